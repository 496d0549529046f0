/*
 * Reads one line of G-code into a Block as LinuxCNC's interpreter does, and also evaluates single
 * values and scans O-word lines. Compact first strips blanks and lowers letters outside comments,
 * noting where comments start. Reader then walks that text and computes real values by recursion
 * through numbers, parameters, unary functions and bracketed expressions, which an operator stack
 * evaluates by precedence. BlockReader::read dispatches each word into the Block and sends O lines
 * to ReadOLine. Errors keep the first message and return false, while words that are passed over
 * go to the optional warnings list. A Reader refers to its Compact's text, so the Compact must
 * outlive it.
 */
#include "nc/block_reader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

namespace kerfo {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kEqualTolerance = 0.0001; // EQ and NE compare within this, as LinuxCNC does
constexpr int kMaxNesting = 200;           // brackets and parameter indirections within a value

// Newline is not among these, neither here nor in the kind table below, so a newline is kept as a
// plain character.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
// Lower case for ASCII letters only, independent of the C locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits with at most one '.' to a double, correctly rounded: exactly while the
// digits fit 2^53 and at most 22 of them follow the point (one correctly rounded
// division of two exact numbers), else by from_chars. False when they are no number.
bool DecimalValue(std::string_view digits, double *value) {
  static const double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  // decimals stays -1 until a point is seen and then counts the digits after it. Example: "12.50"
  // gives mantissa 1250 and decimals 2, so the value is 1250 / 100 = 12.5.
  unsigned long long mantissa = 0;
  int decimals = -1, count = 0;
  for (char c : digits) {
    if (c == '.') {
      if (decimals >= 0) return false;
      decimals = 0;
      continue;
    }
    // Up to fifteen digits the mantissa stays below 10^15 < 2^53 and is exact, and the divisor is
    // at most 10^15. The sixteenth digit switches to from_chars on the whole text, point included.
    if (++count > 15) { // may exceed 2^53: the careful way
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), *value);
      return r.ec == std::errc() && r.ptr == digits.data() + digits.size();
    }
    mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
    if (decimals >= 0) ++decimals;
  }
  // A lone point has no digits and is no number.
  if (count == 0) return false;
  *value = decimals > 0 ? static_cast<double>(mantissa) / kPowers[decimals] : static_cast<double>(mantissa);
  return true;
}

// Binary operators with LinuxCNC's precedence (higher binds tighter; all left to right).
enum class Op { Close, And, Xor, Or, Eq, Ne, Gt, Ge, Lt, Le, Plus, Minus, Times, Divide, Mod, Power };

// Close ranks lowest, so a ']' makes every pending operation apply before the expression ends.
int Precedence(Op op) {
  switch (op) {
  case Op::Close:
    return 1;
  case Op::And:
  case Op::Xor:
  case Op::Or:
    return 2;
  case Op::Eq:
  case Op::Ne:
  case Op::Gt:
  case Op::Ge:
  case Op::Lt:
  case Op::Le:
    return 3;
  case Op::Plus:
  case Op::Minus:
    return 4;
  case Op::Times:
  case Op::Divide:
  case Op::Mod:
    return 5;
  case Op::Power:
    return 6;
  }
  return 0;
}

bool Apply(Op op, double left, double right, double *out, std::string *error) {
  switch (op) {
  case Op::Plus:
    *out = left + right;
    return true;
  case Op::Minus:
    *out = left - right;
    return true;
  case Op::Times:
    *out = left * right;
    return true;
  case Op::Divide:
    if (right == 0.0) {
      *error = "Attempt to divide by zero";
      return false;
    }
    *out = left / right;
    return true;
  case Op::Mod:
    if (right == 0.0) {
      *error = "Attempt to divide by zero";
      return false;
    }
    *out = std::fmod(left, right);
    // Example: -7 mod 3 gives -1 from fmod, which takes the sign of left, and 2 after adding |3|.
    if (*out < 0.0) *out += std::fabs(right); // the result is never negative
    return true;
  case Op::Power:
    // A negative base with a fractional exponent has no real power, so it is refused before pow is
    // called: -8 ** 2 is allowed and -8 ** 0.5 is not.
    if (left < 0.0 && std::floor(right) != right) {
      *error = "Attempt to raise negative to non-integer power";
      return false;
    }
    *out = std::pow(left, right);
    return true;
  case Op::And:
    *out = (left == 0.0 || right == 0.0) ? 0.0 : 1.0;
    return true;
  case Op::Xor:
    *out = ((left == 0.0) != (right == 0.0)) ? 1.0 : 0.0;
    return true;
  case Op::Or:
    *out = (left != 0.0 || right != 0.0) ? 1.0 : 0.0;
    return true;
  // EQ and NE compare within kEqualTolerance, so 1.00005 EQ 1 gives 1; the ordering comparisons
  // are exact.
  case Op::Eq:
    *out = std::fabs(left - right) < kEqualTolerance ? 1.0 : 0.0;
    return true;
  case Op::Ne:
    *out = std::fabs(left - right) >= kEqualTolerance ? 1.0 : 0.0;
    return true;
  case Op::Gt:
    *out = left > right ? 1.0 : 0.0;
    return true;
  case Op::Ge:
    *out = left >= right ? 1.0 : 0.0;
    return true;
  case Op::Lt:
    *out = left < right ? 1.0 : 0.0;
    return true;
  case Op::Le:
    *out = left <= right ? 1.0 : 0.0;
    return true;
  // Close only ends an expression: expression breaks before stacking it, so it never reaches this
  // switch from there.
  case Op::Close:
    break;
  }
  *error = "Unknown operation";
  return false;
}

enum class Fn { Abs, Acos, Asin, Atan, Cos, Exp, Exists, Fix, Fup, Ln, Round, Sin, Sqrt, Tan };

struct FnName {
  const char *name;
  Fn fn;
};
// Longer names before their prefixes ("exists" before "exp" does not matter: they differ
// at the third letter; "asin"/"acos"/"atan"/"abs" likewise).
const FnName kFunctions[] = {
    {"abs", Fn::Abs},       {"acos", Fn::Acos}, {"asin", Fn::Asin}, {"atan", Fn::Atan}, {"cos", Fn::Cos},
    {"exists", Fn::Exists}, {"exp", Fn::Exp},   {"fix", Fn::Fix},   {"fup", Fn::Fup},   {"ln", Fn::Ln},
    {"round", Fn::Round},   {"sin", Fn::Sin},   {"sqrt", Fn::Sqrt}, {"tan", Fn::Tan}};

bool ApplyUnary(Fn fn, double x, double *out, std::string *error) {
  // The trigonometric functions take and return degrees, converted here.
  const double toRad = kPi / 180.0, toDeg = 180.0 / kPi;
  switch (fn) {
  case Fn::Abs:
    *out = std::fabs(x);
    return true;
  case Fn::Acos:
    if (x < -1.0 || x > 1.0) {
      *error = "Argument to ACOS out of range";
      return false;
    }
    *out = std::acos(x) * toDeg;
    return true;
  case Fn::Asin:
    if (x < -1.0 || x > 1.0) {
      *error = "Argument to ASIN out of range";
      return false;
    }
    *out = std::asin(x) * toDeg;
    return true;
  case Fn::Cos:
    *out = std::cos(x * toRad);
    return true;
  case Fn::Exp:
    *out = std::exp(x);
    return true;
  // FIX rounds down and FUP rounds up, negatives included: FIX[-1.5] is -2.
  case Fn::Fix:
    *out = std::floor(x);
    return true;
  case Fn::Fup:
    *out = std::ceil(x);
    return true;
  case Fn::Ln:
    if (x <= 0.0) {
      *error = "Zero or negative argument to LN";
      return false;
    }
    *out = std::log(x);
    return true;
  // Example: ROUND[-2.5] gives -3 and ROUND[2.4] gives 2.
  case Fn::Round:
    *out = x < 0.0 ? std::ceil(x - 0.5) : std::floor(x + 0.5); // halves away from zero
    return true;
  case Fn::Sin:
    *out = std::sin(x * toRad);
    return true;
  case Fn::Sqrt:
    if (x < 0.0) {
      *error = "Negative argument to SQRT";
      return false;
    }
    *out = std::sqrt(x);
    return true;
  case Fn::Tan:
    *out = std::tan(x * toRad);
    return true;
  // ATAN takes two bracketed values and EXISTS takes a parameter reference. unary evaluates both
  // itself and never hands them to this function.
  case Fn::Atan:
  case Fn::Exists:
    break;
  }
  *error = "Unknown operation";
  return false;
}

// G codes LinuxCNC knows, as ten times their number, with their modal group.
int GroupOfG(int c) {
  switch (c) {
  case 40:
  case 100:
  case 280:
  case 281:
  case 300:
  case 301:
  case 520:
  case 530:
  case 920:
  case 921:
  case 922:
  case 923:
    return GG_NONMODAL;
  case 0:
  case 10:
  case 20:
  case 30:
  case 50:
  case 51:
  case 52:
  case 53:
  case 330:
  case 331:
  case 382:
  case 383:
  case 384:
  case 385:
  case 730:
  case 740:
  case 760:
  case 800:
  case 810:
  case 820:
  case 830:
  case 840:
  case 850:
  case 860:
  case 870:
  case 880:
  case 890:
    return GG_MOTION;
  case 170:
  case 171:
  case 180:
  case 181:
  case 190:
  case 191:
    return GG_PLANE;
  case 900:
  case 910:
    return GG_DISTANCE;
  case 901:
  case 911:
    return GG_IJK;
  case 930:
  case 940:
  case 950:
    return GG_FEED;
  case 200:
  case 210:
    return GG_UNITS;
  case 400:
  case 410:
  case 411:
  case 420:
  case 421:
    return GG_COMP;
  case 430:
  case 431:
  case 432:
  case 490:
    return GG_LENGTH;
  case 980:
  case 990:
    return GG_RETRACT;
  case 540:
  case 550:
  case 560:
  case 570:
  case 580:
  case 590:
  case 591:
  case 592:
  case 593:
    return GG_COORD;
  case 610:
  case 611:
  case 640:
    return GG_PATH;
  case 960:
  case 970:
    return GG_SPINDLE;
  case 70:
  case 80:
    return GG_LATHE;
  default:
    return -1;
  }
}

// M100 to M199 are user codes as well; any other unlisted number gives -1.
int GroupOfM(int c) {
  switch (c) {
  case 0:
  case 1:
  case 2:
  case 30:
  case 60:
    return MG_STOP;
  case 62:
  case 63:
  case 64:
  case 65:
  case 66:
  case 67:
  case 68:
    return MG_IO;
  case 6:
  case 61:
    return MG_TOOL;
  case 3:
  case 4:
  case 5:
  case 19:
    return MG_SPINDLE;
  case 7:
  case 8:
  case 9:
    return MG_COOLANT;
  case 48:
  case 49:
  case 50:
  case 51:
  case 52:
  case 53:
    return MG_OVERRIDE;
  case 70:
  case 71:
  case 72:
  case 73:
    return MG_USER;
  default:
    return c >= 100 && c <= 199 ? MG_USER : -1;
  }
}

// Formats one double; snprintf truncates output longer than 63 characters.
std::string Format(const char *format, double value) {
  char buf[64];
  snprintf(buf, sizeof buf, format, value);
  return buf;
}

// What a character is to the compaction below, and its lower case.
enum : unsigned char { kPlain = 0, kBlankChar = 1, kSpecial = 2 };
// Built at compile time, holding each byte value's kind and its ASCII lower case, so build needs a
// single look-up for most characters.
struct CharKinds {
  unsigned char kind[256];
  char lower[256];
  constexpr CharKinds() : kind(), lower() {
    for (int c = 0; c < 256; ++c) {
      kind[c] = (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') ? kBlankChar
                : (c == '(' || c == ';')                                     ? kSpecial
                                                                             : kPlain;
      lower[c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
  }
};
constexpr CharKinds kCharKinds;

// The line with blanks outside comments removed and letters outside comments in lower
// case (comments kept as written); origin() maps a kept character back to its place in
// the line.
struct Compact {
  std::string text;
  std::string_view line;
  int commentStart = -1; // first "(" or ";" in the line
  bool unclosedComment = false;

  // The output needs at most one byte per input byte, plus the ')' added to an unclosed comment,
  // hence size + 1. Comments are copied verbatim with their brackets, and nothing after a ';' is
  // kept. Example: "G1 X(Aa)5 ; Stop" becomes "g1x(Aa)5;".
  void build(std::string_view from) {
    line = from;
    commentStart = -1;
    unclosedComment = false;
    text.resize(from.size() + 1);
    char *out = text.data();
    const char *p = from.data(), *end = p + from.size();
    while (p < end) {
      char c = *p;
      const unsigned char kind = kCharKinds.kind[static_cast<unsigned char>(c)];
      if (kind == kPlain) { // the common case: one table look-up
        *out++ = kCharKinds.lower[static_cast<unsigned char>(c)];
        ++p;
        continue;
      }
      if (kind == kBlankChar) {
        ++p;
        continue;
      }
      if (c == '(') {
        if (commentStart < 0) commentStart = static_cast<int>(p - from.data());
        // The comment ends at the first ')' after the '(', so comments do not nest: in "(a(b)c)"
        // the text "c)" is read as ordinary characters.
        const char *close = static_cast<const char *>(memchr(p + 1, ')', static_cast<size_t>(end - p - 1)));
        const char *stop = close ? close + 1 : end;
        memcpy(out, p, static_cast<size_t>(stop - p));
        out += stop - p;
        p = stop;
        if (!close) { // closed for the reader
          unclosedComment = true;
          *out++ = ')';
        }
        continue;
      }
      if (c == ';') {
        if (commentStart < 0) commentStart = static_cast<int>(p - from.data());
        *out++ = ';';
        break;
      }
      ++p;
      if (IsBlank(c)) continue;
      *out++ = Lower(c);
    }
    // Shrinks the text to what was written; the capacity stays for the next line.
    text.resize(static_cast<size_t>(out - text.data()));
  }

  // Where kept character k (or the end, for k = text.size()) stands in the line.
  int origin(size_t k) const {
    size_t kept = 0;
    for (size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      if (c == '(') {
        size_t close = line.find(')', i);
        size_t stop = close == std::string_view::npos ? line.size() : close + 1;
        if (k < kept + (stop - i)) return static_cast<int>(i + (k - kept));
        kept += stop - i;
        i = stop - 1;
        continue;
      }
      if (IsBlank(c)) continue;
      if (kept == k) return static_cast<int>(i);
      ++kept;
    }
    // Reached for k at or past the kept length, including the ')' that build adds to an unclosed
    // comment.
    return static_cast<int>(line.size());
  }
};

// Evaluates values from the compacted text and advances pos. pos is public so that the line's word
// loop can step over letters, comments and signs between calls.
class Reader {
public:
  Reader(const Compact &c, const Parameters &params, std::string *error)
      : c_(c), s_(c.text), params_(params), error_(error) {}

  size_t pos = 0;

  // '\0' stands for the end of the text; several callers test for it instead of calling atEnd.
  char peek(size_t ahead = 0) const { return pos + ahead < s_.size() ? s_[pos + ahead] : '\0'; }
  bool atEnd() const { return pos >= s_.size(); }
  int origin(size_t k) const { return c_.origin(k); }

  // Only the first message is kept, so an outer caller that also fails does not replace the inner
  // cause. Returning false lets callers write return fail(...). Apply and ApplyUnary write their
  // messages directly instead.
  bool fail(std::string message) {
    if (error_->empty()) *error_ = std::move(message);
    return false;
  }

  // A real value (see the header). Rejects NaN and infinity.
  bool realValue(double *v) {
    // depth_ is shared with expression, so each bracket level costs two counts and each sign or #
    // indirection costs one; 200 allows about a hundred nested brackets.
    if (++depth_ > kMaxNesting) return fail("Expression nested too deeply");
    bool ok = realValueInner(v);
    --depth_;
    if (!ok) return false;
    // Checked after every value, nested ones included: EXP[1000] overflows to infinity and fails
    // here.
    if (std::isnan(*v)) return fail("Calculation resulted in 'not a number'");
    if (std::isinf(*v)) return fail("Calculation resulted in 'infinity'");
    return true;
  }

  // A real value that must lie within 0.0001 of an integer.
  bool integerValue(int *v) {
    double d;
    if (!realValue(&d)) return false;
    return toInteger(d, v);
  }

  bool toInteger(double d, int *v) {
    // A value within 0.0001 of an integer counts as that integer: 2.99995 becomes 3 and 2.00005
    // becomes 2, while 2.5 is refused.
    double f = std::floor(d);
    if (d - f > 0.9999)
      f = std::ceil(d);
    else if (d - f > 0.0001)
      return fail("Non-integer value for integer");
    // Checked after rounding, so the cast to int cannot overflow.
    if (f > 2147483647.0 || f < -2147483648.0) return fail("Integer value out of range");
    *v = static_cast<int>(f);
    return true;
  }

  // "[" expression "]".
  bool expression(double *v) {
    if (peek() != '[') return fail("Left bracket missing");
    ++pos;
    if (++depth_ > kMaxNesting) return fail("Expression nested too deeply");
    // Two stacks hold values[0..top] and the operators between them. Each new operator first
    // applies every stacked one of equal or higher precedence, so equal levels group left to
    // right. Example: [2-3-4] applies 2-3 when the second '-' arrives and gives -5, while [1+2*3]
    // stacks both operators and applies them at ']' to give 7.
    double values[8];
    Op ops[8];
    int top = 0; // values[0..top], ops[0..top-1]
    bool ok = realValue(&values[0]);
    while (ok) {
      Op op;
      if (!operation(&op)) {
        ok = false;
        break;
      }
      while (top > 0 && Precedence(ops[top - 1]) >= Precedence(op)) {
        if (!Apply(ops[top - 1], values[top - 1], values[top], &values[top - 1], error_)) {
          ok = false;
          break;
        }
        --top;
      }
      if (!ok || op == Op::Close) break;
      ops[top++] = op; // at most six precedence levels are ever stacked
      ok = realValue(&values[top]);
    }
    --depth_;
    if (!ok) return false;
    *v = values[0];
    return true;
  }

  // "#" followed by a parameter: its value.
  bool parameterValue(double *v) {
    // After '#' comes either <name> or any value, so ##1 reads the parameter whose number is held
    // in #1, and #[1+2] reads #3.
    ++pos; // '#'
    if (peek() == '<') {
      std::string name;
      if (!readName(&name)) return false;
      std::string message;
      if (!params_.readNamed(name, v, &message)) return fail(message);
      return true;
    }
    int index;
    if (!integerValue(&index)) return false;
    std::string message;
    if (!params_.read(index, v, &message)) return fail(message);
    return true;
  }

  // "<" name ">" (name already lower case, without blanks).
  bool readName(std::string *name) {
    ++pos; // '<'
    // The name runs to the first '>'. Compaction has already removed its blanks and lowered it, so
    // #<My Var> is read as myvar.
    size_t close = s_.find('>', pos);
    if (close == std::string::npos) return fail("Named parameter not terminated");
    name->assign(s_, pos, close - pos);
    pos = close + 1;
    if (name->empty()) return fail("Named parameter has no name");
    return true;
  }

  bool number(double *v) {
    size_t start = pos;
    const char *p = s_.data() + pos, *end = s_.data() + s_.size();
    bool negative = false;
    int signs = 0;
    while (p < end && (*p == '+' || *p == '-')) {
      negative = *p == '-';
      ++signs;
      ++p;
    }
    // The common case in one pass: at most 15 digits, at most 22 after the point.
    unsigned long long mantissa = 0;
    // decimals is -1 until the first point. The loop stops at a second point, which the while
    // below then swallows together with any digits after it.
    int digits = 0, decimals = -1;
    const char *digitsStart = p;
    for (; p < end; ++p) {
      char c = *p;
      if (IsDigit(c)) {
        mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
        ++digits;
        if (decimals >= 0) ++decimals;
      } else if (c == '.') {
        if (decimals >= 0) break;
        decimals = 0;
      } else {
        break;
      }
    }
    // LinuxCNC takes every digit and point that follows as the number's.
    while (p < end && (IsDigit(*p) || *p == '.')) ++p;
    pos = static_cast<size_t>(p - s_.data());
    std::string_view all(s_.data() + start, pos - start);
    std::string_view number(digitsStart, static_cast<size_t>(p - digitsStart));
    // An empty number means no digit or point followed the signs. Nothing at all is reported as a
    // missing value or a bad character, and a lone sign as a failed conversion.
    if (number.empty()) {
      if (all.empty()) {
        if (atEnd()) return fail("No characters found in reading real value");
        return fail(std::string("Bad number format: '") + peek() + "'");
      }
      return fail("Bad number format (conversion failed) parsing '" + std::string(all) + "'");
    }
    // A point alone, as in "X.", has no digits and is refused.
    if (signs > 1 || digits == 0)
      return fail("Bad number format (conversion failed) parsing '" + std::string(all) + "'");
    double value;
    // The fast path is skipped when the span holds a second point, as in "1.2.3"; DecimalValue
    // then refuses it with the trailing-characters message. Spans of more than 15 digits also go
    // through DecimalValue.
    if (static_cast<size_t>(digits + (decimals >= 0 ? 1 : 0)) == number.size() && digits <= 15 &&
        decimals <= 22) {
      static const double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
      // Exact operands and one correctly rounded division: the nearest double.
      value =
          decimals > 0 ? static_cast<double>(mantissa) / kPowers[decimals] : static_cast<double>(mantissa);
    } else if (!DecimalValue(number, &value)) {
      return fail("Bad number format (trailing characters) parsing '" + std::string(all) + "'");
    }
    if (!std::isfinite(value)) return fail("Number out of range: '" + std::string(all) + "'");
    *v = negative ? -value : value;
    return true;
  }

  bool operation(Op *op) {
    // pos moves past the first character before the switch, so word compares only the rest of a
    // spelled operator. Letters are already lower case, so AND and and both match.
    char c = peek();
    ++pos;
    auto word = [&](const char *rest, Op result) {
      size_t n = strlen(rest);
      if (s_.compare(pos, n, rest) != 0) return false;
      pos += n;
      *op = result;
      return true;
    };
    switch (c) {
    case '+':
      *op = Op::Plus;
      return true;
    case '-':
      *op = Op::Minus;
      return true;
    case '/':
      *op = Op::Divide;
      return true;
    case '*':
      if (peek() == '*') {
        ++pos;
        *op = Op::Power;
      } else {
        *op = Op::Times;
      }
      return true;
    case ']':
      *op = Op::Close;
      return true;
    case 'a':
      if (word("nd", Op::And)) return true;
      return fail("Unknown operation name starting with A");
    case 'm':
      if (word("od", Op::Mod)) return true;
      return fail("Unknown operation name starting with M");
    case 'o':
      if (word("r", Op::Or)) return true;
      return fail("Unknown operation name starting with O");
    case 'x':
      if (word("or", Op::Xor)) return true;
      return fail("Unknown operation name starting with X");
    case 'e':
      if (word("q", Op::Eq)) return true;
      return fail("Unknown operation name starting with E");
    case 'n':
      if (word("e", Op::Ne)) return true;
      return fail("Unknown operation name starting with N");
    case 'g':
      if (word("e", Op::Ge) || word("t", Op::Gt)) return true;
      return fail("Unknown operation name starting with G");
    case 'l':
      if (word("e", Op::Le) || word("t", Op::Lt)) return true;
      return fail("Unknown operation name starting with L");
    // peek gives '\0' at the end of the text, which here means the closing ']' never came.
    case '\0':
      return fail("Unclosed expression");
    default:
      return fail("Unknown operation");
    }
  }

private:
  const Compact &c_;
  const std::string &s_;
  const Parameters &params_;
  std::string *error_;
  int depth_ = 0;

  // Dispatches on the first character. A sign followed by anything but a digit or point negates a
  // whole value, as in -[2], -#1 or -sin[30]. A sign before a digit or point is read by number.
  bool realValueInner(double *v) {
    char c = peek(), c1 = peek(1);
    if (c == '\0') return fail("No characters found in reading real value");
    if (c == '[') return expression(v);
    if (c == '#') return parameterValue(v);
    if ((c == '+' || c == '-') && c1 && !std::isdigit(static_cast<unsigned char>(c1)) && c1 != '.') {
      ++pos;
      if (!realValue(v)) return false;
      if (c == '-') *v = -*v;
      return true;
    }
    // Any letter starts a function name; letters were already lowered in compaction.
    if (c >= 'a' && c <= 'z') return unary(v);
    return number(v);
  }

  bool unary(double *v) {
    const FnName *found = nullptr;
    for (const FnName &f : kFunctions) {
      size_t n = strlen(f.name);
      if (s_.compare(pos, n, f.name) == 0) {
        found = &f;
        break;
      }
    }
    // Example: "foo[1]" fails with "Unknown word starting with F".
    if (!found)
      return fail(std::string("Unknown word starting with ") + static_cast<char>(std::toupper(peek())));
    pos += strlen(found->name);
    if (peek() != '[') return fail("Left bracket missing after unary operation name");
    // EXISTS takes a parameter reference, not a value. A named parameter is looked up in the
    // parameters, while a numbered one only has to lie from 1 to kCount - 1.
    if (found->fn == Fn::Exists) {
      ++pos;
      if (peek() != '#') return fail("Expected # reading parameter");
      ++pos;
      if (peek() == '<') {
        std::string name;
        if (!readName(&name)) return false;
        *v = params_.existsNamed(name) ? 1.0 : 0.0;
      } else {
        int index;
        if (!integerValue(&index)) return false;
        *v = index >= 1 && index < Parameters::kCount ? 1.0 : 0.0;
      }
      if (peek() != ']') return fail("Expected ] reading bracketed parameter");
      ++pos;
      return true;
    }
    double x;
    if (!expression(&x)) return false;
    // ATAN[y]/[x] passes the first value as atan2's first argument and returns degrees:
    // ATAN[1]/[1] is 45 and ATAN[1]/[-1] is 135.
    if (found->fn == Fn::Atan) {
      if (peek() != '/') return fail("Slash missing after first ATAN argument");
      ++pos;
      if (peek() != '[') return fail("Left bracket missing after slash with ATAN");
      double y;
      if (!expression(&y)) return false;
      *v = std::atan2(x, y) * 180.0 / kPi;
      return true;
    }
    return ApplyUnary(found->fn, x, v, error_);
  }
};

// OWordName indexes this table with the OWord value, so entry k names the kind whose value is k;
// entry 0 is empty.
const char *const kOWordNames[] = {"",      "sub",      "endsub", "call",      "return", "do",
                                   "while", "endwhile", "repeat", "endrepeat", "if",     "elseif",
                                   "else",  "endif",    "break",  "continue"};

struct Keyword {
  const char *text;
  OWord kind;
};
// Longer keywords first where one is a prefix of another.
const Keyword kKeywords[] = {{"sub", OWord::Sub},
                             {"endsub", OWord::EndSub},
                             {"call", OWord::Call},
                             {"do", OWord::Do},
                             {"while", OWord::While},
                             {"repeat", OWord::Repeat},
                             {"if", OWord::If},
                             {"elseif", OWord::ElseIf},
                             {"else", OWord::Else},
                             {"endif", OWord::EndIf},
                             {"break", OWord::Break},
                             {"continue", OWord::Continue},
                             {"endwhile", OWord::EndWhile},
                             {"endrepeat", OWord::EndRepeat},
                             {"return", OWord::Return}};

// Matches the O-word keyword at `pos` the way LinuxCNC does (first match in its order).
OWord MatchKeyword(const std::string &s, size_t *pos) {
  // "elseif" stands before "else", since otherwise "elseif" would match else and leave "if"
  // behind. Only a prefix has to match: "subx" matches sub and leaves "x", which the O-line reader
  // then rejects.
  for (const Keyword &k : kKeywords) {
    size_t n = strlen(k.text);
    if (s.compare(*pos, n, k.text) == 0) {
      *pos += n;
      return k.kind;
    }
  }
  return OWord::None;
}

// Skips the optional "/" and N word at the start of a compacted line.
size_t SkipLead(const std::string &s, bool *blockDelete, bool *hasN, long *n) {
  // A '/' marks block delete, and n counts as an N word only when a digit follows it. Digits are
  // accumulated until the value reaches 10^11 and are passed over after that; a fractional part
  // such as the .5 of N10.5 is skipped.
  size_t k = 0;
  if (k < s.size() && s[k] == '/') {
    if (blockDelete) *blockDelete = true;
    ++k;
  }
  if (k < s.size() && s[k] == 'n' && k + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[k + 1]))) {
    ++k;
    long value = 0;
    while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) {
      if (value < 100000000000L) value = value * 10 + (s[k] - '0');
      ++k;
    }
    if (k + 1 < s.size() && s[k] == '.' && std::isdigit(static_cast<unsigned char>(s[k + 1]))) {
      ++k; // fractional line numbers are read and not used
      while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) ++k;
    }
    // The outputs may be null, which lets ScanOWord skip the lead without a Block.
    if (hasN) *hasN = true;
    if (n) *n = value;
  }
  return k;
}

bool ReadComment(Reader &r, const std::string &s, Block *block) {
  // Called with pos on a '('. build closes every comment, so a ')' is always found. The stored
  // text leaves out the brackets and keeps its case.
  size_t close = s.find(')', r.pos);
  block->comments.emplace_back(s, r.pos + 1, close - r.pos - 1);
  r.pos = close + 1;
  return true;
}

bool ReadOLine(Reader &r, const std::string &s, Block *block, std::string *error) {
  ++r.pos; // 'o'
  if (r.peek() == '<') {
    // The O number may be any value that is an integer, such as o[1+2] or o#1, and is stored
    // without leading zeros: o010 has the name "10".
    if (!r.readName(&block->oName)) return false;
  } else {
    int number;
    if (!r.integerValue(&number)) return false;
    block->oName = std::to_string(number);
  }
  block->oword = MatchKeyword(s, &r.pos);
  switch (block->oword) {
  // Only comments or the end after the number means the O word has no keyword.
  case OWord::None: {
    if (r.atEnd() || r.peek() == '(' || r.peek() == ';')
      return r.fail("O word without a command (Fanuc-style O programs are not read)");
    return r.fail("Unknown command in O line");
  }
  case OWord::Call:
    // Arguments are bracketed expressions, and comments may stand between them; more than
    // Parameters::kSubArgs arguments is an error. Example: "o100 call [1] [2]" compacts to
    // "o100call[1][2]" and gives two arguments.
    while (r.peek() == '[' || r.peek() == '(') {
      if (r.peek() == '(') {
        ReadComment(r, s, block);
        continue;
      }
      if (block->callArgs.size() >= static_cast<size_t>(Parameters::kSubArgs))
        return r.fail("Too many subroutine parameters");
      double v;
      if (!r.expression(&v)) return false;
      block->callArgs.push_back(v);
    }
    break;
  case OWord::While:
  case OWord::If:
  case OWord::ElseIf:
  case OWord::Repeat:
    // These four keywords need a condition or count in brackets, while return and endsub may
    // optionally carry a value.
    if (r.peek() != '[')
      return r.fail(std::string("Left bracket missing after '") + OWordName(block->oword) + "'");
    if (!r.expression(&block->oValue)) return false;
    block->hasOValue = true;
    break;
  case OWord::Return:
  case OWord::EndSub:
    if (r.peek() == '[') {
      if (!r.expression(&block->oValue)) return false;
      block->hasOValue = true;
    }
    break;
  default:
    break;
  }
  // Whatever follows the command may only be comments or a ';' comment.
  while (!r.atEnd()) {
    if (r.peek() == ';') break;
    if (r.peek() == '(') {
      ReadComment(r, s, block);
      continue;
    }
    return r.fail("Unexpected character after O-word");
  }
  (void)error;
  return true;
}

} // namespace

const char *OWordName(OWord kind) { return kOWordNames[static_cast<int>(kind)]; }
int GCodeGroup(int code10) { return GroupOfG(code10); }
int MCodeGroup(int code) { return GroupOfM(code); }

Block::Block() { reset(); }

// -1 in g and m marks an unused modal group, and in fStart a missing F position. values are left
// as they are, and the letters mask tells which ones this line set.
void Block::reset() {
  blockDelete = percent = hasN = false;
  n = 0;
  oword = OWord::None;
  oName.clear();
  hasOValue = false;
  oValue = 0;
  callArgs.clear();
  letters = 0;
  for (int &x : g) x = -1;
  for (int &x : m) x = -1;
  gCount = mCount = 0;
  hasRadius = hasAngle = false;
  radius = angle = 0;
  sets.clear();
  namedSets.clear();
  comments.clear();
  fStart = fEnd = -1;
  fPlain = false;
  commentStart = -1;
}

// Kept across read calls so that the compacted text's capacity is reused from line to line.
struct BlockReader::Scratch {
  Compact compact;
  bool positions = false; // find where the F word stands (for the writer)
};

BlockReader::BlockReader() : scratch_(new Scratch) {}
BlockReader::~BlockReader() { delete scratch_; }

// A one-off reader that also records the F word's place in the line.
bool ReadBlock(std::string_view text, const Parameters &params, Block *block, std::string *error,
               std::vector<ReadWarning> *warnings) {
  BlockReader reader;
  reader.findPositions();
  return reader.read(text, params, block, error, warnings);
}

void BlockReader::findPositions() { scratch_->positions = true; }

bool BlockReader::read(std::string_view text, const Parameters &params, Block *block, std::string *error,
                       std::vector<ReadWarning> *warnings) {
  // The block and the error are cleared first, so a failed read leaves the words read so far
  // together with the message.
  block->reset();
  error->clear();
  Compact &c = scratch_->compact;
  c.build(text);
  const std::string &s = c.text;
  // Without a comment, the comment start is the line's length.
  block->commentStart = c.commentStart >= 0 ? c.commentStart : static_cast<int>(text.size());
  if (c.unclosedComment && warnings)
    warnings->push_back({"unclosed-comment", "A comment is not closed; it is read to the end of the line"});
  // Compared after compaction, so blanks around the % do not matter.
  if (s == "%") {
    block->percent = true;
    return true;
  }
  Reader r(c, params, error);
  r.pos = SkipLead(s, &block->blockDelete, &block->hasN, &block->n);
  // An O line is read whole by ReadOLine, and no other words may stand on it.
  if (r.peek() == 'o') return ReadOLine(r, s, block, error);

  auto warn = [&](std::string key, std::string message) {
    if (warnings) warnings->push_back({std::move(key), std::move(message)});
  };
  while (!r.atEnd()) {
    char ch = r.peek();
    size_t wordStart = r.pos;
    if (ch == ';') break;
    if (ch == '(') {
      ReadComment(r, s, block);
      continue;
    }
    // #1=5 and #<name>=5 are collected in order in sets and namedSets; this loop does not assign
    // them. Numbered parameters must lie from 1 to kCount - 1 and must not be read only.
    if (ch == '#') { // a parameter setting
      ++r.pos;
      bool named = r.peek() == '<';
      std::string name;
      int index = 0;
      if (named) {
        if (!r.readName(&name)) return false;
      } else {
        if (!r.integerValue(&index)) return false;
        if (index < 1 || index >= Parameters::kCount) return r.fail("Parameter number out of range");
        if (Parameters::readOnly(index)) return r.fail("Parameter number is read only");
      }
      if (r.peek() != '=') return r.fail("Equal sign missing in parameter setting");
      ++r.pos;
      double v;
      if (!r.realValue(&v)) return false;
      if (named)
        block->namedSets.emplace_back(std::move(name), v);
      else
        block->sets.emplace_back(index, v);
      continue;
    }
    if (ch == '@' || ch == '^') {
      ++r.pos;
      double v;
      if (!r.realValue(&v)) return false;
      // @ and ^ are handled alike: a second occurrence warns, and its value replaces the first.
      bool &flag = ch == '@' ? block->hasRadius : block->hasAngle;
      if (flag)
        warn(std::string("twice-") + ch,
             std::string("The word ") + ch + " is given twice; the later value counts");
      flag = true;
      (ch == '@' ? block->radius : block->angle) = v;
      continue;
    }
    if (ch == 'g') {
      ++r.pos;
      double v;
      if (!r.realValue(&v)) return false;
      // G numbers are kept as ten times their value, allowing 0.001 of a tenth: G38.2 gives 382,
      // G1.05 is refused, and G100 is out of range.
      double tenfold = v * 10.0;
      double f = std::floor(tenfold);
      if (tenfold - f > 0.999)
        f = std::ceil(tenfold);
      else if (tenfold - f > 0.001)
        return r.fail("G code out of range");
      if (f > 999) return r.fail("G code out of range");
      if (f < 0) return r.fail("Negative G code used");
      int code = static_cast<int>(f);
      int group = GroupOfG(code);
      if (group < 0) {
        // Example: 382 is named G38.2, and 120 is named G12.
        std::string name = code % 10 ? Format("G%.1f", code / 10.0) : "G" + std::to_string(code / 10);
        warn("g-" + std::to_string(code), name + " is not a G code LinuxCNC knows; it is passed over");
        continue;
      }
      if (code == 800 && block->g[group] != -1) continue; // G80 beside another motion code: ignored
      // A G80 already present is replaced by a later motion code without counting it twice, so
      // "G80 G1" and "G1 G80" both leave G1. Any other second code in a group is an error,
      // including the same code repeated.
      if (block->g[group] != -1 && block->g[group] != 800)
        return r.fail("Two G codes used from same modal group");
      if (block->g[group] == -1) ++block->gCount;
      block->g[group] = code;
      continue;
    }
    if (ch == 'm') {
      ++r.pos;
      int v;
      // M codes must be integers. An unknown one warns and is skipped, and two from one group fail
      // even when they are equal.
      if (!r.integerValue(&v)) return false;
      if (v < 0) return r.fail("Negative M code used");
      int group = GroupOfM(v);
      if (group < 0) {
        warn("m-" + std::to_string(v),
             "M" + std::to_string(v) + " is not an M code LinuxCNC knows; it is passed over");
        continue;
      }
      if (block->m[group] != -1) return r.fail("Two M codes used from same modal group");
      block->m[group] = v;
      ++block->mCount;
      continue;
    }
    // Only the first N counts: a late N sets the number when the line had none, clamped to 0 ..
    // 10^11, and it always warns.
    if (ch == 'n' && std::isdigit(static_cast<unsigned char>(r.peek(1)))) { // an N word after the start
      ++r.pos;
      double v;
      if (!r.realValue(&v)) return false;
      if (!block->hasN) {
        block->hasN = true;
        block->n = v >= 1e11 ? 100000000000L : v <= 0 ? 0L : static_cast<long>(v);
      }
      warn("n-late", "An N word stands after the start of a line; it is read as the line's number");
      continue;
    }
    // Every other letter starts a value word. An n without a digit after it, and any o, fall
    // through to the bad-character case below.
    if (ch >= 'a' && ch <= 'z' && ch != 'n' && ch != 'o') {
      char letter = static_cast<char>(ch - 'a' + 'A');
      ++r.pos;
      size_t valueStart = r.pos;
      double v;
      if (!r.realValue(&v)) return false;
      if (block->has(letter))
        warn(std::string("twice-") + letter,
             std::string("The word ") + letter + " is given twice on a line; the later value counts");
      // Letters take bits 0..25 of the mask, and values is indexed the same way.
      block->letters |= 1u << (letter - 'A');
      block->values[letter - 'A'] = v;
      if (letter == 'F' && scratch_->positions) {
        // Positions in the original line: for "G1 F 100", fStart is 5 and fEnd is 8, one past the
        // last '0'.
        block->fStart = r.origin(valueStart);
        block->fEnd = r.pos > valueStart ? r.origin(r.pos - 1) + 1 : block->fStart;
        // Plain: only a number's characters between the letter and the end of the value.
        block->fPlain = true;
        // F#1 and F[100] are not plain; F100 and F-1.5 are.
        for (size_t k = valueStart; k < r.pos; ++k)
          if (!(std::isdigit(static_cast<unsigned char>(s[k])) || s[k] == '.' || s[k] == '+' || s[k] == '-'))
            block->fPlain = false;
      }
      continue;
    }
    // A character that starts no word: passed over with the number after it.
    std::string shown = std::isprint(static_cast<unsigned char>(ch))
                            ? std::string(1, ch)
                            : "\\x" + Format("%02x", static_cast<unsigned char>(ch));
    warn(std::string("char-") + ch, "Bad character '" + shown + "' used; it is passed over");
    ++r.pos;
    while (std::isdigit(static_cast<unsigned char>(r.peek())) || r.peek() == '.' || r.peek() == '+' ||
           r.peek() == '-')
      ++r.pos;
    (void)wordStart;
  }
  return true;
}

// Finds an O line's kind and name without evaluating values or reading parameters.
bool ScanOWord(std::string_view text, OWord *kind, std::string *name) {
  // Only the start of the line matters: compact just enough of it.
  Compact c;
  // Only the first 512 characters are compacted.
  c.build(text.substr(0, std::min<size_t>(text.size(), 512)));
  const std::string &s = c.text;
  size_t k = SkipLead(s, nullptr, nullptr, nullptr);
  if (k >= s.size() || s[k] != 'o') return false;
  ++k;
  if (k < s.size() && s[k] == '<') {
    size_t close = s.find('>', k + 1);
    if (close == std::string::npos || close == k + 1) return false;
    name->assign(s, k + 1, close - k - 1);
    k = close + 1;
  } else {
    size_t start = k;
    while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) ++k;
    // Only a literal of 1 to 9 digits is taken, so stol cannot overflow, and o[1] or o#1 find no
    // match here even though ReadOLine reads them. The name drops leading zeros as ReadOLine's
    // does: o010 gives "10".
    if (k == start || k - start > 9) return false;
    if (k < s.size() && s[k] == '.') return false; // "o1.5": not an integer literal
    *name = std::to_string(std::stol(s.substr(start, k - start)));
  }
  *kind = MatchKeyword(s, &k);
  // The rest of the line after the keyword is not checked.
  return *kind != OWord::None;
}

// The whole text must be one value: "[1+2]" gives 3, and "1 2" is compacted to "12" and gives 12.
bool EvaluateExpression(std::string_view text, const Parameters &params, double *value, std::string *error) {
  Compact c;
  c.build(text);
  error->clear();
  Reader r(c, params, error);
  if (!r.realValue(value)) return false;
  if (!r.atEnd()) return r.fail("Unexpected characters after the value");
  return true;
}

} // namespace kerfo
