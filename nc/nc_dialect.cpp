#include "nc/nc_dialect.h"

#include "kernel/cnum.h"

#include <cmath>
#include <string>

namespace {

constexpr unsigned Bit(int code) { return 1u << code; }

constexpr unsigned kCannedCycles = Bit(NC_DIALECT_G73) | Bit(NC_DIALECT_G76) | Bit(NC_DIALECT_G81) |
                                   Bit(NC_DIALECT_G82) | Bit(NC_DIALECT_G83) | Bit(NC_DIALECT_G84) |
                                   Bit(NC_DIALECT_G85) | Bit(NC_DIALECT_G86) | Bit(NC_DIALECT_G87) |
                                   Bit(NC_DIALECT_G88) | Bit(NC_DIALECT_G89);

// What a dialect word does to the program as the simulator reads it; null when the
// word needs no warning (G17 is what the simulator assumes, G80 only cancels cycles).
const char *Consequence(int code, int units) {
  switch (code) {
  case NC_DIALECT_G91:
    return "incremental coordinates are read as absolute";
  case NC_DIALECT_G18:
  case NC_DIALECT_G19:
    return "arcs are taken in the XY plane";
  case NC_DIALECT_G20:
    return units == 1 ? "the program is in inches, the simulation in millimeters (see the Units setting)"
                      : nullptr;
  case NC_DIALECT_G21:
    return units == 2 ? "the program is in millimeters, the simulation in inches (see the Units setting)"
                      : nullptr;
  case NC_DIALECT_G41:
  case NC_DIALECT_G42:
    return "cutter compensation is ignored; the tool center follows the programmed path";
  case NC_DIALECT_G43:
    return "tool length offset is ignored";
  default:
    return (kCannedCycles & Bit(code)) ? "canned cycles are not simulated" : nullptr;
  }
}

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The text of the first word of `letter` whose value is a #parameter or an [expression]
// ("X#1", "F#<speed>", "z[#2*2]"), cut to a readable length.
std::string ExpressionWord(const char *text, char letter) {
  char prev = 0;
  for (const char *p = text; *p; prev = *p++) {
    if (*p == '(' || *p == ';' || *p == '%' || *p == '#' || *p == '!') break;
    if ((*p & ~0x20) != letter || IsLetter(prev)) continue;
    const char *q = p + 1;
    while (*q == ' ' || *q == '\t') ++q;
    if (*q != '#' && *q != '[') continue;
    std::string word(1, *p);
    int depth = 0;
    for (; *q && word.size() < 40; ++q) {
      if (depth == 0 && (*q == ' ' || *q == '\t')) break;
      word += *q;
      if (*q == '[') ++depth;
      if (*q == ']' && --depth <= 0) break;
    }
    if (*q && word.size() >= 40) word += "...";
    return word;
  }
  return std::string(1, letter);
}

// The word of `letter` whose number is out of range, as written ("X1e400"; a long one
// is cut after 40 characters).
std::string NumberWord(const char *text, char letter) {
  const bool whole = letter == 'G' || letter == 'N' || letter == 'T';
  char prev = 0;
  for (const char *p = text; *p; prev = *p++) {
    if (*p == '(' || *p == ';' || *p == '%' || *p == '!') break;
    if ((*p & ~0x20) != letter || IsLetter(prev)) continue;
    double v;
    int n;
    const char *q = p + 1;
    if (whole ? ParsePlainInt(q, &n) != 0 : ParsePlainDouble(q, &v) != 0) continue; // read: not this one
    while (*q == ' ' || *q == '\t') ++q;
    std::string word(1, *p);
    auto numeric = [](char c) {
      return (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E';
    };
    for (; numeric(*q) && word.size() < 40; ++q) word += *q;
    if (numeric(*q)) word += "...";
    if (word.size() > 1) return word;
  }
  return std::string(1, letter);
}

// "<word> in line N: <what>" for each letter of `letters` (bit 1 << (letter - 'A')) not
// in `warned` yet, the word as wordOf finds it in the line; the letters join `warned`.
void WarnLettersOnce(NCProgram *prog, unsigned letters, unsigned *warned,
                     std::string (*wordOf)(const char *, char), const char *text, int line, const char *what) {
  letters &= ~*warned;
  *warned |= letters;
  for (int n = 0; letters; ++n) {
    if (!(letters & (1u << n))) continue;
    letters &= ~(1u << n);
    std::string word = wordOf(text, static_cast<char>('A' + n));
    NCWarn(prog, "%s in line %d: %s", word.c_str(), line, what);
  }
}

// Start and end of the arc are equally far from the centre (within 1e-3 of the radius).
bool CentreFits(double cx, double cy, const NCMotion &from, const NCMotion &to) {
  double r1 = std::hypot(from.x - cx, from.y - cy), r2 = std::hypot(to.x - cx, to.y - cy);
  double r = std::fmax(r1, r2);
  return r > 0 && std::fabs(r1 - r2) <= 1e-3 * r;
}

} // namespace

void NCDialectLine(NCProgram *prog, NCDialectState *st, const NCLineWords &w, const char *text, int line) {
  if (w.IPresent) st->absI = w.I;
  if (w.JPresent) st->absJ = w.J;

  unsigned g = w.dialectG;
  if (g) {
    if (g & Bit(NC_DIALECT_G17)) st->plane = 17;
    if (g & Bit(NC_DIALECT_G18)) st->plane = 18;
    if (g & Bit(NC_DIALECT_G19)) st->plane = 19;
    for (int code = 0; code < NC_DIALECT_COUNT; ++code) {
      if (!(g & Bit(code)) || (st->warnedCodes & Bit(code))) continue;
      const char *what = Consequence(code, prog->units);
      if (!what) continue;
      st->warnedCodes |= Bit(code);
      NCWarn(prog, "%s in line %d: %s", NCDialectCodeName(code), line, what);
    }
  }

  // Canned cycles are modal: until G80 or a G0..G3, an R word is their retract plane.
  bool canned = (g & kCannedCycles) != 0, cancel = (g & Bit(NC_DIALECT_G80)) != 0;
  st->rIsRetract = canned || cancel || (st->cycleActive && !w.GPresent);
  st->cycleActive = canned || (st->cycleActive && !cancel && !w.GPresent);

  WarnLettersOnce(prog, w.exprLetters, &st->warnedLetters, ExpressionWord, text, line,
                  "parameters and expressions are not evaluated; the word is ignored");
  WarnLettersOnce(prog, w.rangeLetters, &st->warnedRange, NumberWord, text, line,
                  "the number is out of range; the word is ignored");
}

void NCDialectCheckArc(NCDialectState *st, const NCProgram *prog, const NCMotion &prev, const NCMotion &m,
                       const NCLineWords &w, int line) {
  if (st->plane != 17) return;
  double relX = prev.x + (w.IPresent ? w.I : 0.0), relY = prev.y + (w.JPresent ? w.J : 0.0);
  bool relFits = CentreFits(relX, relY, prev, m);
  bool absFits =
      prog->relativeArcCenters ? CentreFits(st->absI, st->absJ, prev, m) : CentreFits(m.i, m.j, prev, m);
  bool thisFits = prog->relativeArcCenters ? relFits : absFits;
  bool otherFits = prog->relativeArcCenters ? absFits : relFits;
  if (thisFits && !otherFits) ++st->fitOnlyThisWay;
  if (otherFits && !thisFits && st->fitOnlyOtherWay++ == 0) st->firstOtherWayLine = line;
}

void NCDialectFinish(NCProgram *prog, const NCDialectState *st) {
  if (st->fitOnlyOtherWay == 0 || st->fitOnlyOtherWay <= st->fitOnlyThisWay) return;
  if (prog->relativeArcCenters)
    NCWarn(
        prog,
        "Arc centers (I, J) fit the arcs only when read as absolute positions (first in line %d): consider "
        "turning off the \"Relative Arc Centers\" setting",
        st->firstOtherWayLine);
  else
    NCWarn(prog,
           "Arc centers (I, J) fit the arcs only when read as offsets from the arc start (first in line %d): "
           "consider the \"Relative Arc Centers\" setting",
           st->firstOtherWayLine);
}
