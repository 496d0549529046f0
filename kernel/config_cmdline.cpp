// ParseCommandLine and its companions (declared in kernel/config.h).
#include "kernel/config.h"

#include "kernel/cnum.h"
#include "kernel/errors.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

enum class ParamKind { Integer, Real, Text };

// One parameter specification from the control string, read by ParseParams; `base` and
// `isUnsigned` matter only for Integer parameters.
struct Param {
  ParamKind kind;
  int base = 10; // integers: 8, 10 or 16
  bool isUnsigned = false;
  bool required = false; // '!' (else '%')
  bool sequence = false; // '*'
};

// One blank-separated token of the control string. A token with `letter` 0 is the non-option
// token, and only its `name` is used; lettered options use `description`.
struct Option {
  char letter = 0;       // 0 for the non-option token
  bool required = false; // '!' after the letter
  std::string name;      // the non-option token's name
  std::string description;
  std::vector<Param> params;
};

struct Control {
  std::string program;
  std::vector<Option> options; // the non-option token, if any, is the last entry with letter 0
};

// Reads the parameter specifications starting at `p`; false when one is malformed.
bool ParseParams(const char *&p, const char *end, std::vector<Param> &params) {
  // Each specification is '!' or '%', an optional '*' and one type letter, repeated up to the end
  // of the token. For example, "!d%*x" gives a required decimal integer and then an optional
  // sequence of hexadecimal integers. A token with no specifications gives an empty list and is
  // accepted.
  while (p < end) {
    Param prm{};
    if (*p == '!')
      prm.required = true;
    else if (*p != '%')
      return false;
    ++p;
    if (p < end && *p == '*') {
      prm.sequence = true;
      ++p;
    }
    // A marker at the very end of the token, with no type letter after it, is malformed.
    if (p >= end) return false;
    switch (*p) {
    case 'd':
    case 'D':
      prm.kind = ParamKind::Integer;
      break;
    case 'o':
    case 'O':
      prm.kind = ParamKind::Integer;
      prm.base = 8;
      break;
    case 'x':
    case 'X':
      prm.kind = ParamKind::Integer;
      prm.base = 16;
      break;
    case 'u':
    case 'U':
      prm.kind = ParamKind::Integer;
      prm.isUnsigned = true;
      break;
    case 'f':
    case 'F':
      prm.kind = ParamKind::Real;
      break;
    // Only a lower-case 's' means text; 'S' falls to the default case and is malformed.
    case 's':
      prm.kind = ParamKind::Text;
      break;
    default:
      return false;
    }
    ++p;
    params.push_back(prm);
  }
  return true;
}

// The control string is the program's own constant: a malformed one is a programming error.
Control ParseControl(const char *control) {
  Control c;
  const char *p = control;
  // With no blank at all, the whole string is the program name and no options are parsed.
  const char *blank = strchr(p, ' ');
  c.program.assign(p, blank ? static_cast<size_t>(blank - p) : strlen(p));
  p += c.program.size();
  while (*p) {
    while (*p == ' ') ++p;
    if (!*p) break;
    const char *start = p;
    while (*p && *p != ' ') ++p;
    const char *end = p;
    Option opt;
    const char *q = start;
    // A token counts as an option only when it has a letter, a marker and '-'. Anything else is
    // taken as the non-option token. For example, "b%-Size!d" gives letter 'b', optional,
    // description "Size" and one required integer. The description ends at the first '!' or '%',
    // so it cannot contain either character.
    if (end - start >= 3 && (start[1] == '%' || start[1] == '!') && start[2] == '-') {
      opt.letter = start[0];
      opt.required = start[1] == '!';
      q = start + 3;
      const char *d = q;
      while (d < end && *d != '!' && *d != '%') ++d;
      opt.description.assign(q, d);
      q = d;
    } else {
      const char *d = q;
      while (d < end && *d != '!' && *d != '%') ++d;
      opt.name.assign(q, d);
      q = d;
    }
    if (!ParseParams(q, end, opt.params)) KernelFatalError("ParseCommandLine: malformed control string");
    // Every token without a letter must take exactly one '*s' parameter. Any other form stops the
    // program.
    if (!opt.letter &&
        !(opt.params.size() == 1 && opt.params[0].sequence && opt.params[0].kind == ParamKind::Text))
      KernelFatalError("ParseCommandLine: the non-option token must take texts ('*s')");
    c.options.push_back(std::move(opt));
  }
  return c;
}

// A lone "-" is not an option, so it never moves `lastOption`.
bool IsOption(const char *arg) { return arg[0] == '-' && arg[1] != '\0'; }

// A whole argument read as a number of the parameter's kind.
bool ReadInt(const char *arg, const Param &prm, int *value) {
  // Signed decimal values go through ParsePlainInt. The number of characters it consumed must
  // reach the end of the argument, so "12x" fails.
  if (prm.base == 10 && !prm.isUnsigned) {
    int v = 0;
    size_t n = ParsePlainInt(arg, &v);
    if (n == 0 || arg[n] != '\0') return false;
    *value = v;
    return true;
  }
  // strtoul would skip leading white space and accept a sign (negating the value), so these are
  // rejected before it is called.
  if (!*arg || *arg == ' ' || *arg == '\t' || *arg == '-' || *arg == '+') return false;
  char *end = nullptr;
  errno = 0;
  unsigned long v = strtoul(arg, &end, prm.base);
  if (errno != 0 || *end != '\0' || v > UINT_MAX) return false;
  *value = static_cast<int>(static_cast<unsigned>(v));
  return true;
}

bool ReadReal(const char *arg, double *value) {
  double v = 0.0;
  size_t n = ParsePlainDouble(arg, &v);
  if (n == 0 || arg[n] != '\0') return false;
  *value = v;
  return true;
}

// The slot types each option expects, checked once before parsing.
template <class T> T Slot(const CommandLineSlot &slot) {
  if (!std::holds_alternative<T>(slot))
    KernelFatalError("ParseCommandLine: variables do not match the control string");
  return std::get<T>(slot);
}

// Consumes slots in the same order as the layout computed in ParseCommandLine: one flag for each
// lettered option, then one slot per parameter. Because of this check, the later std::get calls
// always find the expected type.
void CheckSlots(const Control &c, std::span<const CommandLineSlot> slots) {
  size_t k = 0;
  auto next = [&]() -> const CommandLineSlot & {
    if (k >= slots.size()) KernelFatalError("ParseCommandLine: too few variables for the control string");
    return slots[k++];
  };
  for (const Option &o : c.options) {
    if (o.letter) Slot<bool *>(next());
    for (const Param &p : o.params) {
      const CommandLineSlot &s = next();
      if (p.sequence) {
        if (p.kind == ParamKind::Integer)
          Slot<std::vector<int> *>(s);
        else if (p.kind == ParamKind::Real)
          Slot<std::vector<double> *>(s);
        else
          Slot<std::vector<std::string> *>(s);
      } else {
        if (p.kind == ParamKind::Integer)
          Slot<int *>(s);
        else if (p.kind == ParamKind::Real)
          Slot<double *>(s);
        else
          Slot<std::string *>(s);
      }
    }
  }
  if (k != slots.size()) KernelFatalError("ParseCommandLine: too many variables for the control string");
}

// Reads one option's parameters from argv[i...]; advances i. Returns an error number.
int ReadParams(const Option &o, const CommandLineSlot *slot, int argc, const char *const *argv, int &i,
               const char *optionArg, std::string &offending) {
  // `slot` starts at the option's first parameter variable and moves forward with `k`.
  for (size_t k = 0; k < o.params.size(); ++k, ++slot) {
    const Param &p = o.params[k];
    // A sequence takes consecutive arguments while they read as its kind. A text sequence stops at
    // any argument beginning with '-', including a lone "-".
    if (p.sequence) {
      size_t taken = 0;
      while (i < argc) {
        const char *a = argv[i];
        bool ok = false;
        if (p.kind == ParamKind::Text) {
          if (a[0] == '-') break;
          std::get<std::vector<std::string> *>(*slot)->push_back(a);
          ok = true;
        } else if (p.kind == ParamKind::Integer) {
          int v;
          if ((ok = ReadInt(a, p, &v))) std::get<std::vector<int> *>(*slot)->push_back(v);
        } else {
          double v;
          if ((ok = ReadReal(a, &v))) std::get<std::vector<double> *>(*slot)->push_back(v);
        }
        if (!ok) break;
        ++taken, ++i;
      }
      // An optional sequence that took nothing is fine; the next parameter reads from the same
      // argument.
      if (taken == 0 && p.required) {
        offending = optionArg;
        return CMD_LINE_EMPTY_SEQUENCE;
      }
      continue;
    }
    // Running out of arguments is error 4 for optional and required single parameters alike. The
    // option itself is reported as the offending argument.
    if (i >= argc) {
      offending = optionArg;
      return CMD_LINE_NUMBER;
    }
    const char *a = argv[i];
    bool ok = true;
    // A text parameter accepts any argument, even one that begins with '-'.
    if (p.kind == ParamKind::Text)
      *std::get<std::string *>(*slot) = a;
    else if (p.kind == ParamKind::Integer)
      ok = ReadInt(a, p, std::get<int *>(*slot));
    else
      ok = ReadReal(a, std::get<double *>(*slot));
    // ReadInt and ReadReal write only on success, so the variable keeps its value. An optional
    // value that fails also skips the option's remaining parameters.
    if (!ok) {
      if (p.required) {
        offending = a;
        return CMD_LINE_NUMBER;
      }
      return CMD_LINE_OK; // an optional value that does not read ends the option
    }
    ++i;
  }
  return CMD_LINE_OK;
}

} // namespace

int ParseCommandLine(int argc, const char *const *argv, const char *control,
                     std::span<const CommandLineSlot> slots, std::string *offending) {
  const Control c = ParseControl(control);
  CheckSlots(c, slots);
  std::string bad;
  // `offending` is written only on failure; a successful parse leaves it untouched.
  auto fail = [&](int error) {
    if (offending) *offending = bad;
    return error;
  };

  // Where each option's variables start among the slots.
  std::vector<size_t> first;
  // For example, "p a%-!d b%-%s%d F!*s" gives `first` = 0, 2, 5. Option a uses its flag and an
  // int, option b uses its flag, a string and an int, and F starts at 5.
  size_t k = 0;
  for (const Option &o : c.options) {
    first.push_back(k);
    k += (o.letter ? 1 : 0) + o.params.size();
  }
  std::vector<bool> used(c.options.size(), false);

  // Options come before the file names: while any option remains, the next argument must be one.
  int lastOption = 0;
  // Every argument up to the last option-like one must be consumed as an option or a parameter.
  // With "prog -a 3 f1 -b", `lastOption` is 4; after "-a 3", "f1" is error 1.
  for (int j = 1; j < argc; ++j)
    if (IsOption(argv[j])) lastOption = j;
  int i = 1;
  while (i <= lastOption) {
    const char *arg = argv[i];
    if (arg[0] != '-') {
      bad = arg;
      return fail(CMD_LINE_NOT_OPTION);
    }
    size_t o = 0;
    while (o < c.options.size() && !(c.options[o].letter && c.options[o].letter == arg[1])) ++o;
    if (o == c.options.size() || used[o]) {
      bad = arg;
      return fail(CMD_LINE_UNDEFINED);
    }
    used[o] = true;
    ++i;
    const CommandLineSlot *slot = &slots[first[o]];
    *std::get<bool *>(*slot) = arg[2] != '-';
    int err = ReadParams(c.options[o], slot + 1, argc, argv, i, arg, bad);
    if (err != CMD_LINE_OK) return fail(err);
  }

  // The non-option arguments.
  for (size_t o = 0; o < c.options.size(); ++o) {
    const Option &opt = c.options[o];
    if (opt.letter || opt.params.empty()) continue;
    auto *files = std::get<std::vector<std::string> *>(slots[first[o]]);
    for (; i < argc; ++i) files->push_back(argv[i]);
  }

  // The non-option arguments have already been stored when error 5 is returned.
  for (size_t o = 0; o < c.options.size(); ++o)
    if (c.options[o].letter && c.options[o].required && !used[o]) {
      bad = std::string("-") + c.options[o].letter;
      return fail(CMD_LINE_MISSING);
    }
  return CMD_LINE_OK;
}

std::string CommandLineErrorText(int error, const std::string &offending) {
  static const char *const kDescriptions[] = {"Undefined error",          "None option found",
                                              "Undefined option found",   "Empty input for '!*?' seq.",
                                              "Failed on reading number", "Fail to satisfy"};
  // Numbers outside 0 to 5, and CMD_LINE_OK itself, give "Undefined error".
  const char *d = error >= 0 && error <= 5 ? kDescriptions[error] : kDescriptions[0];
  return "Error in command line parsing - " + std::string(d) + " - '" + offending + "'.\n";
}

// For example, "cut b%-Size|Step!d%d F!*s" gives "Usage: cut [-b Size Step] F\n". The brackets
// appear whether or not the option is required, and the non-option name never gets "...".
std::string CommandLineUsage(const char *control) {
  const Control c = ParseControl(control);
  std::string out = "Usage: " + c.program;
  for (const Option &o : c.options) {
    if (!o.letter) {
      out += " " + o.name;
      continue;
    }
    out += " [-";
    out += o.letter;
    if (!o.description.empty()) {
      out += ' ';
      for (char ch : o.description) out += ch == '|' ? ' ' : ch;
    }
    for (const Param &p : o.params)
      if (p.sequence) out += "...";
    out += ']';
  }
  out += '\n';
  return out;
}
