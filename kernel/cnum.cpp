#include "kernel/cnum.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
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

namespace {
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
constexpr uint64_t kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
constexpr uint32_t kPow5[] = {1, 5, 25, 125, 625, 3125, 15625, 78125, 390625, 1953125};

// round(|value| x 10^precision) with ties to even, exactly as printf rounds the
// binary value, for 0 <= precision <= 9 and |value| < 2^30: value = m x 2^e, so the
// product is m x 5^p x 2^(e + p), which fits 128 bits and is shifted right with the
// dropped bits deciding the rounding. False when the value is out of that range.
bool ScaledDigits(double value, int precision, uint64_t *out) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  int biased = static_cast<int>((bits >> 52) & 0x7ff);
  uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  if (biased == 0) { // zero or subnormal: far below half a unit of the last digit
    *out = 0;
    return true;
  }
  if (biased >= 1023 + 30) return false; // |value| >= 2^30 > 1e9
  uint64_t m = fraction | (uint64_t{1} << 52);
  // value x 10^p = m x 5^p / 2^shift, with shift > 13 below 2^30.
  int shift = -(biased - 1075 + precision);
  using u128 = unsigned __int128;
  u128 product = static_cast<u128>(m) * kPow5[precision];
  if (shift >= 76) { // product < 2^74: below half
    *out = 0;
    return true;
  }
  uint64_t n = static_cast<uint64_t>(product >> shift);
  u128 rest = product & ((static_cast<u128>(1) << shift) - 1);
  u128 half = static_cast<u128>(1) << (shift - 1);
  if (rest > half || (rest == half && (n & 1))) ++n;
  *out = n;
  return true;
}

// Writes n in decimal with exactly `width` digits (leading zeros), width <= 20.
char *WriteDigits(char *p, uint64_t n, int width) {
  char *end = p + width;
  char *q = end;
  while (width >= 2) {
    q -= 2;
    std::memcpy(q, kDigitPairs + 2 * (n % 100), 2);
    n /= 100;
    width -= 2;
  }
  if (width) *--q = static_cast<char>('0' + n % 10);
  return end;
}

int DecimalLength(uint64_t n) {
  int len = 1;
  while (n >= 10) n /= 10, ++len;
  return len;
}
} // namespace

size_t FormatFixed(char *buf, double value, int precision) {
  uint64_t scaled;
  if (precision >= 0 && precision <= 9 && ScaledDigits(value, precision, &scaled)) {
    char *p = buf;
    if (std::signbit(value)) *p++ = '-'; // as printf: "-0.000000" for -0.0 and -1e-9
    uint64_t unit = kPow10[precision];
    uint64_t whole = scaled / unit;
    p = WriteDigits(p, whole, DecimalLength(whole));
    if (precision > 0) {
      *p++ = '.';
      p = WriteDigits(p, scaled - whole * unit, precision);
    }
    return static_cast<size_t>(p - buf);
  }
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
