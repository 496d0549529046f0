// Real numbers of the text data format.
#include "kernel/cnum.h"
#include "kernel/errors.h"
#include "kernel/log.h"
#include "kernel/text_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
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
  return true;
}

// The format applied without the zero threshold and without clean-up.
size_t RawFormat(const RealFormatState &st, char *buf, double x) {
  if (st.direct && std::isfinite(x)) {
    char *p = buf;
    memcpy(p, st.prefix.data(), st.prefix.size());
    p += st.prefix.size();
    auto res = std::to_chars(p, buf + REAL_TEXT_MAX - 1 - st.suffix.size(), x, st.style, st.precision);
    if (res.ec != std::errc()) return static_cast<size_t>(CSnprintf(buf, REAL_TEXT_MAX, st.format.c_str(), x));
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
  size_t n = RawFormat(st, buf, x);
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
