#include "kernel/cnum.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace {
locale_t CLocale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}
} // namespace

CNumericLocale::CNumericLocale() : previous_(uselocale(CLocale())) {}
CNumericLocale::~CNumericLocale() { uselocale(static_cast<locale_t>(previous_)); }

int CSnprintf(char *buf, size_t size, const char *format, ...) {
  CNumericLocale c_numbers;
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buf, size, format, args);
  va_end(args);
  return n;
}

std::string CFormatV(const char *format, va_list args) {
  CNumericLocale c_numbers;
  va_list copy;
  va_copy(copy, args);
  char small[256];
  int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n), '\0');
  vsnprintf(out.data(), out.size() + 1, format, args);
  return out;
}

std::string CFormat(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = CFormatV(format, args);
  va_end(args);
  return s;
}

double CStrtod(const char *text, char **end) { return strtod_l(text, end, CLocale()); }

size_t ParsePlainDouble(const char *text, double *value) {
  const char *p = text;
  while (*p == ' ' || *p == '\t') ++p;
  const char *start = p;
  if (*p == '+' || *p == '-') ++p;
  size_t ndigits = 0;
  while (*p >= '0' && *p <= '9') ++p, ++ndigits;
  if (*p == '.') {
    ++p;
    while (*p >= '0' && *p <= '9') ++p, ++ndigits;
  }
  if (ndigits == 0) return 0;
  if (*p == 'e' || *p == 'E') {
    const char *q = p + 1;
    if (*q == '+' || *q == '-') ++q;
    if (*q >= '0' && *q <= '9') {
      while (*q >= '0' && *q <= '9') ++q;
      p = q;
    }
  }
  // from_chars takes no leading '+'.
  const char *first = (*start == '+') ? start + 1 : start;
  double v = 0.0;
  auto res = std::from_chars(first, p, v, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    // Rare: let strtod decide between underflow (reads as a tiny value or zero) and
    // overflow (HUGE_VAL, not finite, so no number).
    std::string copy(first, p);
    v = strtod_l(copy.c_str(), nullptr, CLocale());
  } else if (res.ec != std::errc() || res.ptr != p) {
    return 0;
  }
  if (!std::isfinite(v)) return 0;
  *value = v;
  return static_cast<size_t>(p - text);
}

size_t ParsePlainInt(const char *text, int *value) {
  const char *p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = (*p++ == '-');
  if (!(*p >= '0' && *p <= '9')) return 0;
  long long v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + (*p - '0');
    if (v > static_cast<long long>(INT_MAX) + 1) return 0;
    ++p;
  }
  if (neg) v = -v;
  if (v > INT_MAX || v < INT_MIN) return 0;
  *value = static_cast<int>(v);
  return static_cast<size_t>(p - text);
}

size_t FormatFixed(char *buf, double value, int precision) {
  if (std::isnan(value) || std::isinf(value)) {
    int n = CSnprintf(buf, 16, "%.*f", precision, value);
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
  auto res = std::to_chars(buf, buf + 400 + precision, value, std::chars_format::fixed, precision);
  return static_cast<size_t>(res.ptr - buf);
}

std::string FormatRoundTrip(double value) {
  char buf[64];
  if (!std::isfinite(value)) {
    int n = CSnprintf(buf, sizeof buf, "%g", value);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
  }
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, res.ptr);
}
