/*
 * Tests NCParseLine, which reads the words of one G-code line into NCLineWords. Each table row
 * gives a line and the expected result, words and word count. The words are compared through
 * Describe, which prints the present words in a fixed letter order, so the order within the line
 * does not matter. A second table checks the dialect bits the parser notes for later warnings.
 * These are dialectG for G codes it does not follow and exprLetters for letters whose value was a
 * parameter or expression.
 */
#include "kernel/cnum.h"
#include "nc/nc_line.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// The read words in a fixed order, e.g. "N10 G0 X0"; a word whose letter was seen but
// had no number does not appear.
std::string Describe(const NCLineWords &w) {
  std::string s;
  // Appends one word only when its present flag is set; words are separated by single blanks, with
  // none before the first.
  auto add = [&](const char *letter, int present, double value) {
    if (!present) return;
    if (!s.empty()) s += ' ';
    // %.10g drops trailing zeros and a needless point, so "G01" prints as G1, "X+4.0" as X4 and
    // "Y-.5" as Y-0.5.
    s += letter + CFormat("%.10g", value);
  };
  add("N", w.NPresent, w.N);
  add("G", w.GPresent, w.G);
  add("X", w.XPresent, w.X);
  add("Y", w.YPresent, w.Y);
  add("Z", w.ZPresent, w.Z);
  add("I", w.IPresent, w.I);
  add("J", w.JPresent, w.J);
  add("K", w.KPresent, w.K);
  add("F", w.FPresent, w.F);
  add("S", w.SPresent, w.S);
  add("R", w.RPresent, w.R);
  add("T", w.TPresent, w.T);
  return s;
}

struct LineCase {
  const char *name;
  const char *text;
  int result;        // NCParseLine's result
  const char *words; // Describe() of the words read
  // Counts the words that got a number. A repeated letter counts twice ("X1 X2" gives 2 but keeps
  // X2), while bracketed values and a number-less last letter do not count.
  int wordCount;
};

// Letters split compact text: in "G2Y0X0.15R0.075" the number of Y stops at X, so "0X" is not
// taken for a hexadecimal prefix. A value that overflows or is nan or inf leaves its letter
// absent. The row's result is the value NCParseLine returns, which each row records as observed
// for that line.
const LineCase kLines[] = {
    {"plain move", "G01 X10.5 Y-3 F200", 1, "G1 X10.5 Y-3 F200", 4},
    {"lower case", "g2 x1 y1 i0.5 j0", 1, "G2 X1 Y1 I0.5 J0", 5},
    {"parenthesis comment", "N10 G0 X0 (MOVE TO X5)", 1, "N10 G0 X0", 3},
    {"text after a closing parenthesis is ignored too", "G0 (a) X5", 1, "G0", 1},
    {"semicolon comment", "G1 X1 ; Y2", 1, "G1 X1", 2},
    {"other G words only", "G17 G90", 0, "", 0},
    {"G91 is not followed", "G91 X5", 1, "X5", 1},
    {"blank between letter and number", "X 12", 1, "X12", 1},
    {"last word without number", "X5 Y", 0, "X5", 1},
    {"G3.5 reads as G3", "G3.5 X1", 1, "G3 X1", 2},
    {"M code with S", "M3 S1200", 1, "S1200", 1},
    {"M code alone", "M30", 0, "", 0},
    {"percent line", "%", 0, "", 0},
    {"parameter assignment", "#100=5", 0, "", 0},
    {"exclamation comment", "!X5", 0, "", 0},
    {"repeated word keeps the later value", "X1 X2", 1, "X2", 2},
    {"compact code", "G0X0.000Y0.000S15000M3", 1, "G0 X0 Y0 S15000", 4},
    {"no hexadecimal: Y0X0.15 is Y0 then X0.15", "G2Y0X0.15R0.075", 1, "G2 X0.15 Y0 R0.075", 4},
    {"explicit plus sign", "X+4.0 Y-.5 Z5.", 1, "X4 Y-0.5 Z5", 3},
    {"exponent", "X1.5e2 Y2E-1", 1, "X150 Y0.2", 2},
    {"an e without digits ends the number", "X1e Y2", 1, "X1 Y2", 2},
    {"nan is no number", "Xnan Y1", 1, "Y1", 1},
    {"inf is no number", "G1 Zinf", 0, "G1", 1},
    {"overflowing double is no number", "X1e999", 0, "", 0},
    {"int overflow is no number", "N99999999999 X1", 1, "X1", 1},
    {"overflowing tool number", "X1 T2147483648", 0, "X1", 1},
    {"largest int", "T2147483647", 1, "T2147483647", 1},
    {"G with a large number is another G word", "G99999999999", 0, "", 0},
    {"G4 dwell", "G4 P1", 0, "", 0},
    {"expression ends the scan at #", "G3 X-2.7 Y2.5 I0 J-1.7 F#<cut_speed>", 0, "G3 X-2.7 Y2.5 I0 J-1.7", 5},
    {"bracketed value is no number", "G1 X[1+2] Y3", 1, "G1 Y3", 2},
    {"a G without number changes nothing", "X1 G", 1, "X1", 1},
    {"tab as blank", "X\t7", 1, "X7", 1},
    {"all words", "N5 G2 X1 Y2 Z3 I4 J5 K6 F7 S8 R9 T10", 1, "N5 G2 X1 Y2 Z3 I4 J5 K6 F7 S8 R9 T10", 12},
    {"empty line", "", 0, "", 0},
};

TEST(NCParseLine, Cases) {
  for (const LineCase &c : kLines) {
    SCOPED_TRACE(c.name);
    NCLineWords w;
    EXPECT_EQ(NCParseLine(&w, c.text), c.result) << c.text;
    EXPECT_EQ(Describe(w), c.words) << c.text;
    EXPECT_EQ(w.wordCount, c.wordCount) << c.text;
  }
}

TEST(NCParseLine, AWordWithoutNumberClearsAnEarlierValue) {
  NCLineWords w;
  // The earlier X5 is cleared by the trailing bare X, while Y1, read between them, keeps its
  // value.
  EXPECT_EQ(NCParseLine(&w, "X5 Y1 X"), 0);
  EXPECT_EQ(w.XPresent, 0);
  EXPECT_EQ(w.YPresent, 1);
}

struct DialectCase {
  const char *name;
  const char *text;
  // dialectG has bit n set for the NC_DIALECT_ code n; exprLetters has one bit per letter, with A
  // as bit 0.
  unsigned dialectG;
  unsigned exprLetters;
};

// G(code) shifts 1 by the code, so each NC_DIALECT_ value must stay below 32. L('X') is 1 << 23.
constexpr unsigned G(int code) { return 1u << code; }
constexpr unsigned L(char letter) { return 1u << (letter - 'A'); }

// Words the interpreter follows or ignores without a warning (G0, G90, G94, G91.1, G40, G49, M, S,
// T) set no bit. The fraction in G42.1 still counts as G42, and G43H1 with no blank still counts
// as G43. A comment's G words and the letters of "o100 if" flow control set nothing.
const DialectCase kDialect[] = {
    {"plain program words", "N1 G0 G17 G21 G90 G94 X1 M3 S100 T1", G(NC_DIALECT_G17) | G(NC_DIALECT_G21), 0},
    {"incremental", "G91 G1 X1", G(NC_DIALECT_G91), 0},
    {"G91.1 only concerns arc centres", "G90 G94 G91.1 G40 G49 G17", G(NC_DIALECT_G17), 0},
    {"planes", "G18 G19", G(NC_DIALECT_G18) | G(NC_DIALECT_G19), 0},
    {"compensation and length offset", "G41 D1 G42.1 G43H1",
     G(NC_DIALECT_G41) | G(NC_DIALECT_G42) | G(NC_DIALECT_G43), 0},
    {"canned cycles", "G81 R2 Z-1 G73 G76 G80 G89",
     G(NC_DIALECT_G81) | G(NC_DIALECT_G73) | G(NC_DIALECT_G76) | G(NC_DIALECT_G80) | G(NC_DIALECT_G89), 0},
    {"parameter", "G1 X#1", 0, L('X')},
    {"named parameter in lower case", "g1 f#<speed>", 0, L('F')},
    {"expressions", "G1 Z[2*2] X [1+1]", 0, L('Z') | L('X')},
    {"the # inside an expression ends the scan", "G1 Z[#2*2] X[1+1]", 0, L('Z')},
    {"flow control words are not words", "o100 if [#1 GT 2]", 0, 0},
    {"a G word in a comment", "G0 X1 (G91 G81)", 0, 0},
};

TEST(NCParseLine, NotesDialectWords) {
  for (const DialectCase &c : kDialect) {
    SCOPED_TRACE(c.name);
    NCLineWords w;
    NCParseLine(&w, c.text);
    EXPECT_EQ(w.dialectG, c.dialectG) << c.text;
    EXPECT_EQ(w.exprLetters, c.exprLetters) << c.text;
  }
}

} // namespace
