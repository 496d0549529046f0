// Real numbers of the text data format.
#include "kernel/cnum.h"
#include "kernel/errors.h"
#include "kernel/log.h"
#include "kernel/text_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

struct RealFormatState {
  std::string format = "%-16.14lg";
  double zero = 1e-13;
  // A format that std::to_chars prints exactly as printf does (no width padding on the
  // left, one conversion): printed without parsing the format for every number.
  bool direct = true;
  std::chars_format style = std::chars_format::general;
  int precision = 14;
  bool upper = false;
  std::string prefix, suffix; // literal text around the conversion ("%%" resolved)
  bool fastGeneral = true;    // a bare %g-style conversion: FastGeneral applies
};

RealFormatState &State() {
  static RealFormatState *s = new RealFormatState;
  return *s;
}

// Checks a format: exactly one double conversion, "%%" elsewhere. Fills the direct-printing
// fields of `st` when the conversion needs no padding on the left.
bool ParseFormat(const char *f, RealFormatState *st) {
  int conversions = 0;
  std::string prefix, suffix;
  bool leftJustify = false, otherFlags = false, hasWidth = false;
  int precision = 6;
  char conv = 0;
  for (const char *p = f; *p;) {
    if (*p != '%') {
      (conversions ? suffix : prefix) += *p++;
      continue;
    }
    ++p;
    if (*p == '%') {
      (conversions ? suffix : prefix) += '%';
      ++p;
      continue;
    }
    if (++conversions > 1) return false;
    while (*p && strchr("-+ #0", *p)) {
      if (*p == '-')
        leftJustify = true;
      else
        otherFlags = true;
      ++p;
    }
    int digits = 0;
    while (*p >= '0' && *p <= '9') ++p, ++digits, hasWidth = true;
    if (digits > 3) return false;
    if (*p == '.') {
      ++p;
      precision = 0;
      digits = 0;
      while (*p >= '0' && *p <= '9') precision = precision * 10 + (*p++ - '0'), ++digits;
      if (digits > 3) return false;
    }
    if (*p == 'l') ++p;
    if (!*p || !strchr("efgEFG", *p)) return false;
    conv = *p++;
  }
  if (conversions != 1) return false;
  st->format = f;
  st->precision = precision;
  st->upper = conv >= 'A' && conv <= 'Z';
  char lower = static_cast<char>(st->upper ? conv - 'A' + 'a' : conv);
  st->style = lower == 'e'   ? std::chars_format::scientific
              : lower == 'f' ? std::chars_format::fixed
                             : std::chars_format::general;
  st->direct = !otherFlags && (leftJustify || !hasWidth) && precision <= 60;
  st->prefix = prefix;
  st->suffix = suffix;
  st->fastGeneral =
      st->direct && st->style == std::chars_format::general && !st->upper && prefix.empty() && suffix.empty();
  return true;
}

constexpr uint64_t kPow5[28] = {1ULL,
                                1ULL * 5,
                                25ULL,
                                125ULL,
                                625ULL,
                                3125ULL,
                                15625ULL,
                                78125ULL,
                                390625ULL,
                                1953125ULL,
                                9765625ULL,
                                48828125ULL,
                                244140625ULL,
                                1220703125ULL,
                                6103515625ULL,
                                30517578125ULL,
                                152587890625ULL,
                                762939453125ULL,
                                3814697265625ULL,
                                19073486328125ULL,
                                95367431640625ULL,
                                476837158203125ULL,
                                2384185791015625ULL,
                                11920928955078125ULL,
                                59604644775390625ULL,
                                298023223876953125ULL,
                                1490116119384765625ULL,
                                7450580596923828125ULL};
constexpr uint64_t kPow10[19] = {1ULL,
                                 10ULL,
                                 100ULL,
                                 1000ULL,
                                 10000ULL,
                                 100000ULL,
                                 1000000ULL,
                                 10000000ULL,
                                 100000000ULL,
                                 1000000000ULL,
                                 10000000000ULL,
                                 100000000000ULL,
                                 1000000000000ULL,
                                 10000000000000ULL,
                                 100000000000000ULL,
                                 1000000000000000ULL,
                                 10000000000000000ULL,
                                 100000000000000000ULL,
                                 1000000000000000000ULL};

using u128 = unsigned __int128;

// floor(|x| 10^p) and whether the dropped part is below, at or above one half (-1, 0, 1,
// or 2 when nothing was dropped), for a normal x and 0 <= p <= 27: |x| 10^p = m 5^p
// 2^(k + p) exactly in 128 bits.
bool ScaledFloor(double x, int p, uint64_t *floorOut, int *restOut) {
  uint64_t bits;
  memcpy(&bits, &x, sizeof bits);
  int biased = static_cast<int>((bits >> 52) & 0x7ff);
  if (biased == 0 || biased == 0x7ff || p < 0 || p > 27) return false;
  uint64_t m = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
  int shift = -(biased - 1075 + p); // right shift of m 5^p
  u128 product = static_cast<u128>(m) * kPow5[p];
  if (shift <= 0) {
    if (shift < -10) return false;
    u128 v = product << -shift;
    if (v >> 64) return false;
    *floorOut = static_cast<uint64_t>(v);
    *restOut = 2;
    return true;
  }
  if (shift >= 120) return false;
  u128 v = product >> shift;
  if (v >> 64) return false;
  u128 rest = product & ((static_cast<u128>(1) << shift) - 1);
  u128 half = static_cast<u128>(1) << (shift - 1);
  *floorOut = static_cast<uint64_t>(v);
  *restOut = rest == 0 ? 2 : rest < half ? -1 : rest == half ? 0 : 1;
  return true;
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// v < 10^9 as exactly nine digits.
void WriteNineDigits(char *out, uint32_t v) {
  for (int i = 7; i >= 1; i -= 2) {
    memcpy(out + i, kDigitPairs + 2 * (v % 100), 2);
    v /= 100;
  }
  out[0] = static_cast<char>('0' + v);
}

// printf("%.<precision>g") for the common magnitudes without a general-purpose
// conversion: the precision significant digits are computed exactly in integers and
// rounded half to even as printf rounds the binary value. False when x is outside the
// range this handles (the caller then converts it another way).
bool FastGeneral(double x, int precision, char *buf, size_t *len) {
  if (precision < 1 || precision > 17 || x == 0 || !std::isfinite(x)) return false;
  double ax = std::fabs(x);
  // The decimal exponent from the binary one (log2(1 + f) taken as f): at most one off,
  // which the loop below corrects.
  uint64_t bits;
  memcpy(&bits, &ax, sizeof bits);
  double log2 = static_cast<double>(static_cast<int>(bits >> 52) - 1023) +
                static_cast<double>(bits & ((uint64_t{1} << 52) - 1)) * 0x1p-52;
  int e10 = static_cast<int>(std::floor(log2 * 0.30102999566398120));
  uint64_t lo = kPow10[precision - 1], hi = kPow10[precision];
  uint64_t n = 0;
  int rest = 2;
  for (int attempt = 0;; ++attempt) {
    if (attempt > 2 || !ScaledFloor(ax, precision - 1 - e10, &n, &rest)) return false;
    if (n < lo)
      --e10;
    else if (n >= hi)
      ++e10;
    else
      break;
  }
  if (rest == 1 || (rest == 0 && (n & 1))) ++n;
  if (n == hi) {
    n = lo;
    ++e10;
  }
  // The digits right-aligned in 18 places, as two independent 9-digit halves.
  char all[18];
  WriteNineDigits(all, static_cast<uint32_t>(n / 1000000000ULL));
  WriteNineDigits(all + 9, static_cast<uint32_t>(n % 1000000000ULL));
  const char *digits = all + 18 - precision;
  int used = precision;
  while (used > 1 && digits[used - 1] == '0') --used; // %g drops trailing zeros
  char *p = buf;
  if (x < 0) *p++ = '-';
  if (e10 >= -4 && e10 < precision) {
    if (e10 >= 0) {
      for (int i = 0; i <= e10; ++i) *p++ = i < used ? digits[i] : '0';
      if (used > e10 + 1) {
        *p++ = '.';
        for (int i = e10 + 1; i < used; ++i) *p++ = digits[i];
      }
    } else {
      *p++ = '0';
      *p++ = '.';
      for (int i = -1; i > e10; --i) *p++ = '0';
      for (int i = 0; i < used; ++i) *p++ = digits[i];
    }
  } else {
    *p++ = digits[0];
    if (used > 1) {
      *p++ = '.';
      for (int i = 1; i < used; ++i) *p++ = digits[i];
    }
    *p++ = 'e';
    *p++ = e10 < 0 ? '-' : '+';
    int ae = e10 < 0 ? -e10 : e10;
    if (ae >= 100) *p++ = static_cast<char>('0' + ae / 100);
    *p++ = static_cast<char>('0' + ae / 10 % 10);
    *p++ = static_cast<char>('0' + ae % 10);
  }
  *len = static_cast<size_t>(p - buf);
  return true;
}

// The format applied without the zero threshold and without clean-up.
size_t RawFormat(const RealFormatState &st, char *buf, double x) {
  if (st.fastGeneral) {
    size_t n;
    if (FastGeneral(x, st.precision == 0 ? 1 : st.precision, buf, &n)) return n;
  }
  if (st.direct && std::isfinite(x)) {
    char *p = buf;
    memcpy(p, st.prefix.data(), st.prefix.size());
    p += st.prefix.size();
    auto res = std::to_chars(p, buf + REAL_TEXT_MAX - 1 - st.suffix.size(), x, st.style, st.precision);
    if (res.ec != std::errc())
      return static_cast<size_t>(CSnprintf(buf, REAL_TEXT_MAX, st.format.c_str(), x));
    if (st.upper)
      for (char *q = p; q < res.ptr; ++q)
        if (*q == 'e') *q = 'E';
    p = res.ptr;
    memcpy(p, st.suffix.data(), st.suffix.size());
    p += st.suffix.size();
    return static_cast<size_t>(p - buf);
  }
  int n = CSnprintf(buf, REAL_TEXT_MAX, st.format.c_str(), x);
  if (n < 0) return 0;
  return std::min(static_cast<size_t>(n), REAL_TEXT_MAX - 1);
}

} // namespace

size_t FormatRealTo(char *buf, double x) {
  const RealFormatState &st = State();
  if (std::fabs(x) < st.zero) {
    buf[0] = '0';
    buf[1] = '\0';
    return 1;
  }
  size_t n;
  if (st.fastGeneral && FastGeneral(x, st.precision == 0 ? 1 : st.precision, buf, &n)) {
    buf[n] = '\0'; // already without blanks and trailing zeros
    return n;
  }
  n = RawFormat(st, buf, x);
  buf[n] = '\0';
  // No digit: the number could not be printed.
  size_t firstDigit = strcspn(buf, "0123456789");
  if (firstDigit >= n || firstDigit >= 256) {
    LogMessage(LOG_WARNING, "Warning: Conversion of real number (%f) failed, zero coerced.\n", x);
    buf[0] = '0';
    buf[1] = '\0';
    return 1;
  }
  while (n > firstDigit + 1 && buf[n - 1] == ' ') --n;
  buf[n] = '\0';
  if (memchr(buf, '.', n) && !memchr(buf, 'e', n) && !memchr(buf, 'E', n)) {
    while (n > 0 && buf[n - 1] == '0') --n;
    buf[n] = '\0';
  }
  return n;
}

const char *FormatReal(double x) {
  static char buffers[6][REAL_TEXT_MAX];
  static int next = 0;
  char *buf = buffers[next];
  next = (next + 1) % 6;
  FormatRealTo(buf, x);
  return buf;
}

bool SetRealFormat(const char *format) {
  RealFormatState parsed;
  if (!format || strlen(format) < 2 || !ParseFormat(format, &parsed)) {
    PrsrReportError(PRSR_ERR_ILLEGAL_FLOAT_FORMAT);
    return false;
  }
  double zero = 1e-6;
  for (int e = -25; e < -6; ++e) {
    zero = std::pow(10.0, e);
    char buf[REAL_TEXT_MAX];
    size_t n = RawFormat(parsed, buf, zero);
    buf[n] = '\0';
    // Read back as "%lf" would: the first number in the text.
    const char *p = buf + strcspn(buf, "+-.0123456789");
    double v = 0;
    if (ParsePlainDouble(p, &v) > 0 && v != 0) break;
    zero = 1e-6;
  }
  parsed.zero = zero;
  State() = parsed;
  return true;
}

const char *RealFormat() { return State().format.c_str(); }
void ResetRealFormat() { State() = RealFormatState(); }
double RealZeroThreshold() { return State().zero; }
