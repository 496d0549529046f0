#include "nc/nc_line.h"

#include "kernel/cnum.h"

#include <cstring>

namespace {

enum CharKind : unsigned char {
  OTHER = 0,
  COMMENT,
  WORD_F,
  WORD_G,
  WORD_I,
  WORD_J,
  WORD_K,
  WORD_N,
  WORD_R,
  WORD_S,
  WORD_T,
  WORD_X,
  WORD_Y,
  WORD_Z,
};

struct CharTable {
  unsigned char kind[256] = {};
  constexpr CharTable() {
    for (const char *c = "(;%#!"; *c; ++c) kind[static_cast<unsigned char>(*c)] = COMMENT;
    const char letters[] = "FGIJKNRSTXYZ";
    for (int w = 0; letters[w]; ++w) {
      kind[static_cast<unsigned char>(letters[w])] = static_cast<unsigned char>(WORD_F + w);
      kind[static_cast<unsigned char>(letters[w] - 'A' + 'a')] = static_cast<unsigned char>(WORD_F + w);
    }
  }
};
constexpr CharTable kChars;

// The present flag and value of each real-valued word, by CharKind - WORD_F.
struct DoubleWord {
  int NCLineWords::*present;
  double NCLineWords::*value;
};
const DoubleWord kDoubleWords[] = {
    {&NCLineWords::FPresent, &NCLineWords::F},
    {nullptr, nullptr}, // G is an integer word
    {&NCLineWords::IPresent, &NCLineWords::I},
    {&NCLineWords::JPresent, &NCLineWords::J},
    {&NCLineWords::KPresent, &NCLineWords::K},
    {nullptr, nullptr}, // N is an integer word
    {&NCLineWords::RPresent, &NCLineWords::R},
    {&NCLineWords::SPresent, &NCLineWords::S},
    {nullptr, nullptr}, // T is an integer word
    {&NCLineWords::XPresent, &NCLineWords::X},
    {&NCLineWords::YPresent, &NCLineWords::Y},
    {&NCLineWords::ZPresent, &NCLineWords::Z},
};

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A G word outside G0..G3: its dialect code, or -1 when it does not matter here.
// `tenths` is the first digit after a decimal point, -1 when there is none.
int DialectCodeOf(int g, int tenths) {
  bool whole = tenths <= 0; // "G91" or "G91.0"
  switch (g) {
  case 17:
    return whole ? NC_DIALECT_G17 : -1;
  case 18:
    return whole ? NC_DIALECT_G18 : -1;
  case 19:
    return whole ? NC_DIALECT_G19 : -1;
  case 20:
    return whole ? NC_DIALECT_G20 : -1;
  case 21:
    return whole ? NC_DIALECT_G21 : -1;
  case 41:
    return NC_DIALECT_G41;
  case 42:
    return NC_DIALECT_G42;
  case 43:
    return NC_DIALECT_G43;
  case 73:
    return whole ? NC_DIALECT_G73 : -1;
  case 76:
    return whole ? NC_DIALECT_G76 : -1;
  case 91:
    return whole ? NC_DIALECT_G91 : -1; // G91.1 only makes arc centres relative
  default:
    if (g >= 80 && g <= 89 && whole) return NC_DIALECT_G80 + (g - 80);
    return -1;
  }
}

const char *const kDialectNames[NC_DIALECT_COUNT] = {
    "G17", "G18", "G19", "G20", "G21", "G41", "G42", "G43", "G73", "G76", "G80",
    "G81", "G82", "G83", "G84", "G85", "G86", "G87", "G88", "G89", "G91",
};

// Blanks, an optional sign, then a digit or a point before a digit.
bool LooksLikeNumber(const char *p) {
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '+' || *p == '-') ++p;
  if (*p == '.') ++p;
  return *p >= '0' && *p <= '9';
}

} // namespace

const char *NCDialectCodeName(int code) {
  return (code >= 0 && code < NC_DIALECT_COUNT) ? kDialectNames[code] : "G?";
}

int NCParseLine(NCLineWords *w, const char *text) {
  memset(w, 0, sizeof *w);
  int result = 0;
  char prev = 0;
  const char *p = text;
  while (*p) {
    unsigned char kind = kChars.kind[static_cast<unsigned char>(*p)];
    if (kind == OTHER) {
      prev = *p++;
      continue;
    }
    if (kind == COMMENT) break;

    const char *num = p + 1;
    // A value given as #parameter or [expression] is not evaluated; remember the letter
    // (only where a word can start, so the 'f' of "if [...]" is not taken for one).
    if (!IsLetter(prev)) {
      const char *q = num;
      while (*q == ' ' || *q == '\t') ++q;
      if (*q == '#' || *q == '[') w->exprLetters |= 1u << ((*p & ~0x20) - 'A');
    }

    size_t used = 0;
    if (kind == WORD_G || kind == WORD_N || kind == WORD_T) {
      int v = 0;
      used = ParsePlainInt(num, &v);
      if (kind == WORD_G) {
        if (used) {
          if (v >= 0 && v <= 3) {
            w->GPresent = 1;
            w->G = v;
            result = 1;
            ++w->wordCount;
          } else {
            int tenths = -1;
            if (num[used] == '.' && num[used + 1] >= '0' && num[used + 1] <= '9')
              tenths = num[used + 1] - '0';
            int code = DialectCodeOf(v, tenths);
            if (code >= 0) w->dialectG |= 1u << code;
          }
        }
        // Any other G word, or a G without number, changes nothing.
      } else {
        int *present = kind == WORD_N ? &w->NPresent : &w->TPresent;
        *present = used ? 1 : 0;
        if (used) {
          (kind == WORD_N ? w->N : w->T) = v;
          ++w->wordCount;
        }
        result = *present;
      }
    } else {
      double v = 0.0;
      used = ParsePlainDouble(num, &v);
      const DoubleWord &dw = kDoubleWords[kind - WORD_F];
      int *present = &(w->*dw.present);
      double *value = &(w->*dw.value);
      *present = used ? 1 : 0;
      if (used) {
        *value = v;
        ++w->wordCount;
        if (kind == WORD_F) {
          size_t at = static_cast<size_t>(num - text);
          w->FNumberEnd = at + used;
          while (text[at] == ' ' || text[at] == '\t') ++at;
          w->FNumberStart = at;
        }
      }
      result = *present;
    }
    // Digits that give no number are out of range (not finite, or beyond an int).
    if (!used && LooksLikeNumber(num)) w->rangeLetters |= 1u << ((*p & ~0x20) - 'A');
    // The characters of a number are blanks, digits, signs, '.', 'e' and 'E': none of
    // them is a word letter or a comment character, so the scan may jump past them.
    prev = *p;
    p = num + used;
    if (used) prev = p[-1];
  }
  return result;
}
