// Reading one line as LinuxCNC reads it. The values here were checked with LinuxCNC's
// stand-alone interpreter rs274 (a line "G1 X[expression]" and the X it prints).
#include "nc/block_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Builds the parameter set every test reads. #2 holds 1, so "##2" reads #1 (5). #2 + 4 is 5, so
// "#[#2 + 4]" reads #5 (7). The named "depth" and "_global" serve the named-parameter rows.
kerfo::Parameters SomeParameters() {
  kerfo::Parameters p;
  p.store(1, 5);
  p.store(2, 1);
  p.store(5, 7);
  p.writeNamed("depth", -1.5);
  p.writeNamed("_global", 3);
  return p;
}

// Each row is a text and the value EvaluateExpression must give within 1e-12. In "[2**3**2]",
// powers group left to right: (2**3)**2 = 64, not 2**9. Angles are in degrees: ATAN[1]/[-1] is 135
// and ACOS[0] is 90. FIX rounds down (-2.5 to -3) and FUP rounds up (-2.5 to -2). "[1 + 2 EQ 3]"
// gives 1 because the sum is taken before the comparison.
TEST(BlockReader, Expressions) {
  struct Row {
    const char *text;
    double value;
  };
  const Row rows[] = {
      {"[2 - 3 * 4 / 5]", -0.4},
      {"[9+8*7/6+5-4*3**2+1]", 9 + 8.0 * 7 / 6 + 5 - 4 * 9 + 1},
      {"[2**3**2]", 64}, // left to right
      {"[-2 ** 2]", 4},  // the sign belongs to the number
      {"-[2 ** 2]", -4},
      {"[-7 MOD 3]", 2}, // never negative
      {"[3 MOD -2]", 1},
      {"[7.5 MOD 2]", 1.5},
      {"[1 EQ 1.00001]", 1}, // EQ and NE within 0.0001
      {"[1 NE 1.00001]", 0},
      {"[1 LT 2]", 1},
      {"[2 LE 2]", 1},
      {"[2 GT 2]", 0},
      {"[2 GE 2]", 1},
      {"[1 LT 2 AND 3 GT 2]", 1}, // relations before logic
      {"[0 OR 0]", 0},
      {"[2 XOR 0]", 1},
      {"[2 XOR 3]", 0},
      {"[1 + 2 EQ 3]", 1}, // arithmetic before relations
      {"ABS[-3]", 3},
      {"ACOS[0]", 90},
      {"ASIN[1]", 90},
      {"ATAN[1]/[-1]", 135},
      {"COS[60]", 0.5},
      {"SIN[30]", 0.5},
      {"TAN[45]", 1},
      {"EXP[0]", 1},
      {"LN[1]", 0},
      {"SQRT[16]", 4},
      {"FIX[-2.5]", -3},
      {"FUP[-2.5]", -2},
      {"ROUND[2.5]", 3}, // halves away from zero
      {"ROUND[-2.5]", -3},
      {"EXISTS[#<depth>]", 1},
      {"EXISTS[#<nothing>]", 0},
      {"EXISTS[#5601]", 1},
      {"EXISTS[#5602]", 0},
      {"#1", 5},
      {"##2", 5}, // the parameter whose number #2 holds
      {"#[#2 + 4]", 7},
      {"#<depth>", -1.5},
      {"#<_global>", 3},
      {"[#1 * #<depth>]", -7.5},
      {"sin[ 3 0 ]", 0.5}, // blanks do not count, letters in either case
      {"1.", 1},
      {".5", 0.5},
      {"+.5", 0.5},
  };
  kerfo::Parameters params = SomeParameters();
  for (const Row &row : rows) {
    double v = 0;
    std::string error;
    // ASSERT stops at the first row that fails to read and shows both its text and the reader's
    // message.
    ASSERT_TRUE(kerfo::EvaluateExpression(row.text, params, &v, &error)) << row.text << ": " << error;
    EXPECT_NEAR(v, row.value, 1e-12) << row.text;
  }
}

// Each row pairs a text that must be refused with a piece of the message. error.find only needs
// that piece to appear somewhere in the text. "#5602" is refused here, while EXISTS[#5602] above
// gives 0: EXISTS reports that the parameter is absent, but a plain read is an error.
TEST(BlockReader, ExpressionErrorsInLinuxCNCsWords) {
  struct Row {
    const char *text, *error;
  };
  const Row rows[] = {
      {"[1/0]", "Attempt to divide by zero"},
      {"[1 MOD 0]", "Attempt to divide by zero"},
      {"[-8 ** 0.5]", "Attempt to raise negative to non-integer power"},
      {"SQRT[-1]", "Negative argument to SQRT"},
      {"LN[0]", "Zero or negative argument to LN"},
      {"ACOS[2]", "Argument to ACOS out of range"},
      {"[1 + 2", "Unclosed expression"},
      {"[1 FOO 2]", "Unknown operation"},
      {"SINE[1]", "Left bracket missing after unary operation name"},
      {"ATAN[1]", "Slash missing after first ATAN argument"},
      {"#0", "Parameter number out of range"},
      {"#5602", "Parameter number out of range"},
      {"#<nothing>", "Named parameter #<nothing> not defined"},
      {"#<open", "Named parameter not terminated"},
      {"#1.5", "Non-integer value for integer"},
      {"[1e3]", "Unknown operation name starting with E"}, // no exponents
      {"1.2.3", "Bad number format"},
      {"EXP[1000]", "Calculation resulted in 'infinity'"},
      {"", "No characters found in reading real value"},
  };
  kerfo::Parameters params = SomeParameters();
  for (const Row &row : rows) {
    double v = 0;
    std::string error;
    EXPECT_FALSE(kerfo::EvaluateExpression(row.text, params, &v, &error)) << row.text;
    EXPECT_NE(error.find(row.error), std::string::npos) << row.text << ": " << error;
  }
  // Deep nesting is refused, not followed to the end of the stack.
  std::string deep = std::string(100000, '[') + "1" + std::string(100000, ']');
  double v;
  std::string error;
  EXPECT_FALSE(kerfo::EvaluateExpression(deep, params, &v, &error));
  EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error;
}

// One Block and one warning list serve every ReadBlock call below. The list is cleared by hand
// before the slip line, so the checks there see only that line's warnings.
TEST(BlockReader, WordsCodesAndComments) {
  kerfo::Parameters params = SomeParameters();
  kerfo::Block b;
  std::string error;
  std::vector<kerfo::ReadWarning> warnings;

  // Several G and M codes in their groups, words after an inline comment, ";".
  ASSERT_TRUE(
      kerfo::ReadBlock("N120 g21 G90 G1 (move) X1 y[#1] M3 S1000 ; X9", params, &b, &error, &warnings))
      << error;
  EXPECT_TRUE(b.hasN);
  EXPECT_EQ(b.n, 120);
  // G codes are kept times ten, so decimals fit in an integer: G21 is 210, G90 is 900, G1 is 10,
  // G38.2 is 382 and G91.1 is 911.
  EXPECT_EQ(b.g[kerfo::GG_UNITS], 210);
  EXPECT_EQ(b.g[kerfo::GG_DISTANCE], 900);
  EXPECT_EQ(b.g[kerfo::GG_MOTION], 10);
  EXPECT_EQ(b.m[kerfo::MG_SPINDLE], 3);
  EXPECT_EQ(b.get('X'), 1);
  // y[#1] reads #1, which is 5 in SomeParameters.
  EXPECT_EQ(b.get('Y'), 5);
  EXPECT_EQ(b.get('S'), 1000);
  ASSERT_EQ(b.comments.size(), 1u);
  EXPECT_EQ(b.comments[0], "move");
  EXPECT_TRUE(warnings.empty());

  // G codes with decimals, G80 beside another motion code, a group twice.
  ASSERT_TRUE(kerfo::ReadBlock("G38.2 G80 Z-1 G91.1", params, &b, &error, &warnings)) << error;
  // G80 beside G38.2 is accepted, and the motion group keeps 382 rather than reporting two codes
  // from one group.
  EXPECT_EQ(b.g[kerfo::GG_MOTION], 382);
  EXPECT_EQ(b.g[kerfo::GG_IJK], 911);
  EXPECT_FALSE(kerfo::ReadBlock("G1 G2 X1", params, &b, &error, &warnings));
  EXPECT_EQ(error, "Two G codes used from same modal group");
  // G1.55 times ten is 15.5, not a whole number, so it is refused.
  EXPECT_FALSE(kerfo::ReadBlock("G1.55 X1", params, &b, &error, &warnings));
  EXPECT_EQ(error, "G code out of range");

  // Parameter settings take effect after the line: the block keeps them apart.
  ASSERT_TRUE(kerfo::ReadBlock("#1=10 #2=#1 #<depth>=[#1*2] X#1", params, &b, &error, &warnings)) << error;
  ASSERT_EQ(b.sets.size(), 2u);
  EXPECT_EQ(b.sets[1], (std::pair<int, double>{2, 5}));
  ASSERT_EQ(b.namedSets.size(), 1u);
  EXPECT_EQ(b.namedSets[0].second, 10);
  EXPECT_EQ(b.get('X'), 5);
  // #5420 is read-only, so setting it is refused.
  EXPECT_FALSE(kerfo::ReadBlock("#5420=1", params, &b, &error, &warnings)); // read only
  EXPECT_FALSE(kerfo::ReadBlock("#1 5", params, &b, &error, &warnings));
  EXPECT_EQ(error, "Equal sign missing in parameter setting");

  // Polar words, block delete, a lone "%".
  ASSERT_TRUE(kerfo::ReadBlock("/G1 @10 ^90", params, &b, &error, &warnings)) << error;
  EXPECT_TRUE(b.blockDelete);
  EXPECT_TRUE(b.hasRadius && b.hasAngle);
  EXPECT_EQ(b.radius, 10);
  ASSERT_TRUE(kerfo::ReadBlock("  %  ", params, &b, &error, &warnings));
  EXPECT_TRUE(b.percent);

  // Slips read one way, with a warning each.
  warnings.clear();
  // The line is read in spite of each slip. The second X overrides the first, and an unknown code,
  // a stray character or an unclosed comment each add a warning instead of failing.
  ASSERT_TRUE(kerfo::ReadBlock("G1 X1 X2 G50 M999 $ (open", params, &b, &error, &warnings)) << error;
  EXPECT_EQ(b.get('X'), 2);
  std::string said;
  for (const kerfo::ReadWarning &w : warnings) said += w.text + "\n";
  EXPECT_NE(said.find("The word X is given twice"), std::string::npos) << said;
  EXPECT_NE(said.find("G50 is not a G code LinuxCNC knows"), std::string::npos) << said;
  EXPECT_NE(said.find("M999 is not an M code LinuxCNC knows"), std::string::npos) << said;
  EXPECT_NE(said.find("Bad character '$'"), std::string::npos) << said;
  EXPECT_NE(said.find("A comment is not closed"), std::string::npos) << said;
}

// Each O-word line is read twice: fully by ReadBlock and for kind and name only by ScanOWord. Both
// must agree on the name. "O0100" drops its leading zeros to "100", and "o<Drill Hole>" loses its
// blank and case to "drillhole". The value is the bracketed expression evaluated: [#1 + 1] is 6,
// and [#1 GT 3] is 1 because #1 is 5.
TEST(BlockReader, ControlLines) {
  kerfo::Parameters params = SomeParameters();
  kerfo::Block b;
  std::string error;
  struct Row {
    const char *text;
    kerfo::OWord kind;
    const char *name;
    bool hasValue;
    double value;
  };
  const Row rows[] = {
      {"o100 sub", kerfo::OWord::Sub, "100", false, 0},
      {"O0100 ENDSUB [#1 + 1]", kerfo::OWord::EndSub, "100", true, 6},
      {"o<Drill Hole> call [1] [#1] (args)", kerfo::OWord::Call, "drillhole", false, 0},
      {"o1 if [#1 GT 3]", kerfo::OWord::If, "1", true, 1},
      {"o1 elseif [0]", kerfo::OWord::ElseIf, "1", true, 0},
      {"o1 else", kerfo::OWord::Else, "1", false, 0},
      {"o2 while [#2 LT 3]", kerfo::OWord::While, "2", true, 1},
      {"o3 repeat [4]", kerfo::OWord::Repeat, "3", true, 4},
      {"N10 o4 return [2]", kerfo::OWord::Return, "4", true, 2},
  };
  for (const Row &row : rows) {
    // A null warning list is accepted here.
    ASSERT_TRUE(kerfo::ReadBlock(row.text, params, &b, &error, nullptr)) << row.text << ": " << error;
    EXPECT_EQ(b.oword, row.kind) << row.text;
    EXPECT_EQ(b.oName, row.name) << row.text;
    EXPECT_EQ(b.hasOValue, row.hasValue) << row.text;
    if (row.hasValue) {
      EXPECT_EQ(b.oValue, row.value) << row.text;
    }
    kerfo::OWord scanned;
    std::string name;
    ASSERT_TRUE(kerfo::ScanOWord(row.text, &scanned, &name)) << row.text;
    EXPECT_EQ(scanned, row.kind);
    EXPECT_EQ(name, row.name);
  }
  ASSERT_TRUE(kerfo::ReadBlock("o<x> call [1] [2]", params, &b, &error, nullptr));
  // Each bracketed argument after "call" is evaluated and kept in order.
  EXPECT_EQ(b.callArgs, (std::vector<double>{1, 2}));
  // No word may follow an O-word's expression on the same line.
  EXPECT_FALSE(kerfo::ReadBlock("o1 if [1] X2", params, &b, &error, nullptr));
  EXPECT_EQ(error, "Unexpected character after O-word");
  EXPECT_FALSE(kerfo::ReadBlock("o1 while", params, &b, &error, nullptr));
  EXPECT_EQ(error, "Left bracket missing after 'while'");
}

// fStart and fEnd bound the F word's value in the text, end exclusive, starting after the letter.
// In "G1 X1 F300 Y2" the F is at 6, so the value covers 7 to 10. In "G1 (F9) F1 2" the F inside
// the comment is skipped, and the span 9 to 12 keeps the blank inside "1 2". fPlain is false when
// the value is a parameter or an expression.
TEST(BlockReader, WhereTheFeedWordStands) {
  kerfo::Parameters params = SomeParameters();
  kerfo::Block b;
  std::string error;
  struct Row {
    const char *text;
    int start, end;
    bool plain;
  };
  const Row rows[] = {
      {"G1 X1 F300 Y2", 7, 10, true}, {"G1 X1 f 300.5", 8, 13, true}, {"G1X1F-20", 5, 8, true},
      {"G1 X1 F#1", 7, 9, false},     {"G1 F[2*3]", 4, 9, false},     {"G1 (F9) F1 2", 9, 12, true},
  };
  for (const Row &row : rows) {
    ASSERT_TRUE(kerfo::ReadBlock(row.text, params, &b, &error, nullptr)) << row.text << ": " << error;
    EXPECT_EQ(b.fStart, row.start) << row.text;
    EXPECT_EQ(b.fEnd, row.end) << row.text;
    EXPECT_EQ(b.fPlain, row.plain) << row.text;
  }
}

} // namespace
