// Numbers in files: always the C locale's decimal point, whatever the user's locale.
//
// The toolkit may set LC_NUMERIC at start-up (a decimal-comma locale would make
// "%lf" read "X10.5" as 10 and "%f" write "250,00"), so every reader and writer of
// file numbers goes through these helpers.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

// Switches the calling thread to the C locale for its lifetime (uselocale), so that
// printf/scanf families inside the scope use '.' as the decimal point.
class CNumericLocale {
public:
  CNumericLocale();
  ~CNumericLocale();
  CNumericLocale(const CNumericLocale &) = delete;
  CNumericLocale &operator=(const CNumericLocale &) = delete;

private:
  void *previous_;
};

// snprintf / vsnprintf / std::string formatting in the C locale.
int CSnprintf(char *buf, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
std::string CFormat(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string CFormatV(const char *format, va_list args);

// strtod in the C locale. Accepts what strtod accepts (hex, nan, inf included).
double CStrtod(const char *text, char **end);

// A plain decimal number: optional blanks, an optional sign, digits with an optional
// decimal point (at least one digit), an optional exponent (e/E, optional sign,
// digits). Hexadecimal, "nan", "inf" and anything whose value is not finite are not
// numbers. On success stores the value, returns the number of characters consumed
// (blanks included) and > 0; returns 0 when no number starts here.
size_t ParsePlainDouble(const char *text, double *value);
// Like ParsePlainDouble for an integer: optional blanks, optional sign, digits. A
// value outside the int range is not a number (returns 0). Like "%d", the digits end
// at the first non-digit ("3.5" reads 3 and consumes "3").
size_t ParsePlainInt(const char *text, int *value);

// Appends value formatted exactly as printf("%.<precision>f") would in the C locale;
// returns the number of characters written to buf (which must hold at least
// 350 + precision characters for the largest doubles). Fast: no locale, no parsing of
// a format string.
size_t FormatFixed(char *buf, double value, int precision);
// Shortest text that reads back (with strtod in the C locale) to exactly `value`.
std::string FormatRoundTrip(double value);
