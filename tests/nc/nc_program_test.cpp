/*
 * Tests the motion table the interpreter builds from text through ReadProgram. The tests cover
 * which programs finish and how modal words carry from line to line. They check defaults with
 * their exact warning texts and the backward filling of the first feed, speed, tool and z. Reverse
 * Z, absolute and relative arc centres, and radius arcs turned into centres with the "invalid
 * radius" error are checked too. So are line numbers, kept texts, texts replaced later,
 * independence from the C locale, and finite values on random input. Each test holds a LogCapture
 * while reading, and many compare whole log texts in order.
 */
#include "kernel/cnum.h"
#include "kernel/errors.h"
#include "nc/nc_program.h"
#include "nc_test_util.h"
#include "test_util.h"

#include <clocale>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using kerfo_test::LogCapture;
using kerfo_test::ProgramOptions;
using kerfo_test::ReadProgram;

namespace {

// Compared whole, newline included; logged at LOG_ERROR whenever an R word cannot give an arc
// centre.
const char kError69[] = "Ovra PRSR Lib: NC GCode with invalid radius R specifications\n";

std::vector<std::string> Texts(const LogCapture &log) {
  std::vector<std::string> v;
  for (const auto &m : log.messages()) v.push_back(m.text);
  return v;
}

TEST(NCProgram, UnusableProgramsDoNotFinish) {
  struct Row {
    const char *name, *text;
  } rows[] = {
      {"empty", ""},
      {"one line", "G1 X1 Y1 Z1 F100"},
      {"comments and M codes only", "(header)\nM3\n%\n; note\nG17 G90\nM30"},
  };
  // A single motion is not enough to finish, and an unfinished reading logs nothing at all.
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    LogCapture log;
    EXPECT_EQ(ReadProgram(r.text).finished, 0);
    EXPECT_TRUE(log.messages().empty());
  }
}

TEST(NCProgram, ModalValuesCarryOver) {
  LogCapture log;
  auto p = ReadProgram("G0 X0 Y0 Z5 S1000 T1\nG1 Z-1 F100\nX10");
  ASSERT_EQ(p.finished, 1);
  ASSERT_EQ(p.count(), 3);
  EXPECT_EQ(p[0].code, MOTION_G0);
  EXPECT_EQ(p[1].code, MOTION_G1);
  EXPECT_EQ(p[2].code, MOTION_G1);
  EXPECT_EQ(p[2].x, 10);
  EXPECT_EQ(p[2].y, 0);
  EXPECT_EQ(p[2].z, -1);
  EXPECT_EQ(p[2].feed, 100);
  EXPECT_EQ(p[2].effectiveFeed, 100);
  EXPECT_EQ(p[2].spindleSpeed, 1000);
  EXPECT_EQ(p[2].tool, 1);
  EXPECT_EQ(p[0].line, 1);
  EXPECT_EQ(p[2].number, 3);
  EXPECT_STREQ(p[2].text, "X10");
  // lastMotion keeps the final modal state but no text of its own.
  EXPECT_EQ(p.program->lastMotion.text, nullptr);
  EXPECT_EQ(p.program->lastMotion.x, 10);
}

struct MessageCase {
  const char *name;
  const char *text;
  ProgramOptions options;
  std::vector<std::string> messages;
};

ProgramOptions Feed(double feed) {
  ProgramOptions o;
  o.feed = feed;
  return o;
}

const MessageCase kMessages[] = {
    {"everything given", "G0 X0 Y0 Z5 F100 S2000 T3\nG1 X1", {}, {}},
    {"no feed anywhere",
     "G0 X0 Y0 Z5 S100 T2\nG1 X2",
     Feed(500),
     {"NC parser: No feedrate detected in NC file - using default 500.000000\n"}},
    {"zero feed on line 1",
     "G1 X1 F0 Z0 S1 T1\nX2",
     Feed(300),
     {"NC parser: Zero feed rate detected in line 1, using 300.000000 instead\n"}},
    {"zero feed uses the smallest feed seen",
     "G1 X1 F250 Z0 S1 T1\nX2 F0",
     Feed(300),
     {"NC parser: Zero feed rate detected in line 2, using 250.000000 instead\n"}},
    {"zero spindle speed",
     "G1 X1 F10 Z0 S0 T1\nX2",
     {},
     {"NC parser: Zero spindle speed detected in line 1, using 5000 instead\n"}},
    {"nothing but coordinates",
     "X1 Y1\nX2",
     {},
     {"NC parser: No feedrate detected in NC file - using default 1.000000\n",
      "NC parser: No spindle speed detected in NC file - using default 5000.000000\n",
      "NC parser: No tool index detected in NC file - using default 1\n",
      "NC parser: No Z values detected in NC file - using 0.0 instead\n",
      "NC parser: No G command detected in file, assume G1 throughout\n"}},
    {"G word after the start",
     "X1 Y1 Z1 F5 S5 T5\nG1 X2",
     {},
     {"NC parser: No G command detected in the beginning of file\n"}},
    {"negative feed, speed and tool are ignored",
     "G1 X1 Z0 F100 S200 T2\nX2 F-5 S-10 T-3",
     {},
     {"NC parser: Negative spindle speed S-10 in line 2 ignored; the previous spindle speed stays\n",
      "NC parser: Negative feed rate F-5 in line 2 ignored; the previous feed rate stays\n",
      "NC parser: Negative tool number T-3 in line 2 ignored; the previous tool stays\n"}},
};

TEST(NCProgram, DefaultsAndTheirMessages) {
  for (const MessageCase &c : kMessages) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    auto p = ReadProgram(c.text, c.options);
    EXPECT_EQ(p.finished, 1);
    EXPECT_EQ(Texts(log), c.messages);
    for (const auto &m : log.messages()) EXPECT_EQ(m.level, LOG_WARNING);
  }
}

TEST(NCProgram, DefaultsFillEveryMotion) {
  LogCapture log;
  ProgramOptions o;
  o.feed = -500; // signs of the defaults are ignored
  o.speed = -7000;
  o.tool = -4;
  // The comment line "(end)" is a motion too and gets the same defaults.
  auto p = ReadProgram("X1 Y1\nX2\n(end)", o);
  ASSERT_EQ(p.finished, 1);
  for (int n = 0; n < p.count(); ++n) {
    EXPECT_EQ(p[n].feed, 500);
    EXPECT_EQ(p[n].effectiveFeed, 500);
    EXPECT_EQ(p[n].spindleSpeed, 7000);
    EXPECT_EQ(p[n].tool, 4);
    EXPECT_EQ(p[n].z, 0.0);
    EXPECT_EQ(p[n].code, MOTION_G1);
  }
}

TEST(NCProgram, FirstFeedSpeedAndToolAreFilledBackwards) {
  std::string text;
  for (int n = 1; n < 20; ++n) text += "G1 X" + std::to_string(n) + "\n";
  text += "G1 X20 F150 S900 T7 Z-1\nX21 F10 S10 T10";
  LogCapture log;
  auto p = ReadProgram(text);
  ASSERT_EQ(p.finished, 1);
  EXPECT_EQ(log.count("No feed rate detected in NC file"), 1);
  for (int n = 0; n < 20; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(p[n].feed, 150);
    EXPECT_EQ(p[n].spindleSpeed, 900);
    EXPECT_EQ(p[n].tool, 7);
    EXPECT_EQ(p[n].z, -1); // the first known z fills the lines before it
  }
  EXPECT_EQ(p[20].feed, 10);
  EXPECT_EQ(p[20].tool, 10);
}

TEST(NCProgram, NegativeWordsKeepThePreviousValueAndDoNotCountAsGiven) {
  LogCapture log;
  auto p = ReadProgram("G1 X1 Z0 F-100 S-1 T-2\nX2 F80 S800 T8", Feed(500));
  ASSERT_EQ(p.finished, 1);
  EXPECT_EQ(p[0].feed, 80); // filled backwards from line 2, not taken for a default
  EXPECT_EQ(p[0].spindleSpeed, 800);
  EXPECT_EQ(p[0].tool, 8);
  // The first given feed also becomes the program's defaultFeed.
  EXPECT_EQ(p.program->defaultFeed, 80);
  EXPECT_EQ(log.count("No feedrate detected"), 0);
}

TEST(NCProgram, ReverseZNegatesZAndK) {
  LogCapture log;
  ProgramOptions o;
  o.reverseZ = 1;
  // K is negated with Z, so K2 becomes -2.
  auto p = ReadProgram("G1 X0 Y0 Z5 K2\nZ-3", o);
  EXPECT_EQ(p[0].z, -5);
  EXPECT_EQ(p[0].k, -2);
  EXPECT_EQ(p[1].z, 3);
}

TEST(NCProgram, ArcCentres) {
  LogCapture log;
  {
    // Absolute centres are modal: J5 of the arc stays on the G1 that follows.
    auto p = ReadProgram("G1 X0 Y0 Z0\nG3 X0 Y10 I0 J5\nG1 X5");
    EXPECT_EQ(p[1].i, 0);
    EXPECT_EQ(p[1].j, 5);
    EXPECT_EQ(p[2].j, 5) << "absolute centres carry over";
  }
  {
    ProgramOptions o;
    o.relative = 1;
    auto p = ReadProgram("G1 X0 Y0 Z0 I7 J7\nG3 X0 Y10 J5\nG1 X5", o);
    EXPECT_EQ(p[1].i, 0) << "relative centres never carry over";
    EXPECT_EQ(p[1].j, 5);
    EXPECT_EQ(p[2].j, 0);
  }
}

TEST(NCProgram, FlagsOfAMotion) {
  LogCapture log;
  auto p = ReadProgram("G1 X1 Y1 Z0 F1\nZ5\nX1.000001 Z6\nX2 Z7\n(comment)\nM5\nG1 F5");
  EXPECT_EQ(p[1].upMove, 1);
  EXPECT_EQ(p[2].upMove, 1) << "x within 1e-5";
  EXPECT_EQ(p[3].upMove, 0);
  EXPECT_EQ(p[4].noWords, 1);
  EXPECT_EQ(p[5].noWords, 1);
  EXPECT_EQ(p[6].noWords, 0);
  EXPECT_EQ(p[6].hasCoords, 0);
  EXPECT_EQ(p[3].hasCoords, 1);
}

struct RadiusCase {
  const char *name;
  const char *program; // the arc is the last line
  int relative;
  double i, j; // expected centre of the last motion
  bool error69;
};

// For the chord from (0,0) to (0,10), half the chord is 5, so the centre lies sqrt(50 - 25) = 5
// off the chord's midpoint (0,5), at (5,5) or (-5,5).
const double kR = 7.0710678118654752; // 5 * sqrt(2)

const RadiusCase kRadius[] = {
    {"G2 +R, quarter circle clockwise", "G1 X0 Y0 Z0\nG2 X10 Y10 R10", 0, 10, 0, false},
    {"G2 -R, three quarters clockwise", "G1 X0 Y0 Z0\nG2 X10 Y10 R-10", 0, 0, 10, false},
    {"G3 +R, quarter circle counter-clockwise", "G1 X0 Y0 Z0\nG3 X10 Y10 R10", 0, 0, 10, false},
    {"G3 -R, three quarters counter-clockwise", "G1 X0 Y0 Z0\nG3 X10 Y10 R-10", 0, 10, 0, false},
    {"steep chord, G2 +R", "G1 X0 Y0 Z0\nG2 X0 Y10 R7.0710678118654752", 0, 5, 5, false},
    {"steep chord, G3 +R", "G1 X0 Y0 Z0\nG3 X0 Y10 R7.0710678118654752", 0, -5, 5, false},
    {"steep chord, G2 -R", "G1 X0 Y0 Z0\nG2 X0 Y10 R-7.0710678118654752", 0, -5, 5, false},
    {"steep chord, G3 -R", "G1 X0 Y0 Z0\nG3 X0 Y10 R-7.0710678118654752", 0, 5, 5, false},
    {"relative centre", "G1 X5 Y5 Z0\nG2 X15 Y15 R10", 1, 10, 0, false},
    {"half circle", "G1 X0 Y0 Z0\nG2 X10 Y0 R5", 0, 5, 0, false},
    {"half circle with rounded numbers", "G1 X0 Y0 Z0\nG2 Y0 X0.15 R0.075", 0, 0.075, 0, false},
    {"chord longer than 2R by rounding only", "G1 X0 Y0 Z0\nG2 X10.000004 Y0 R5", 0, 5.000002, 0, false},
    {"points too far apart", "G1 X0 Y0 Z0 I1 J2\nG2 X20 Y0 R5", 0, 1, 2, true},
    {"chord longer than 2R beyond rounding", "G1 X0 Y0 Z0 I1 J2\nG2 X10.0001 Y0 R5", 0, 1, 2, true},
    {"start and end coincide", "G1 X3 Y4 Z0 I1 J2\nG2 X3 Y4 R5", 0, 1, 2, true},
    {"coinciding in x and y, helical", "G1 X3 Y4 Z0 I1 J2\nG2 X3 Y4 Z-1 R5", 0, 1, 2, true},
    {"R on the first motion", "G2 X3 Y4 R5 I1 J2", 0, 1, 2, true},
    {"R on a linear move", "G1 X0 Y0 Z0 I1 J2\nG1 X3 Y4 R5", 0, 1, 2, true},
    {"R of a canned cycle is its retract plane", "G1 X0 Y0 Z0 I1 J2\nG81 X3 Y4 Z-1 R5", 0, 1, 2, false},
    {"and of the cycle's following lines", "G0 X0 Y0 Z5\nG81 X3 Y4 Z-1 R2\nX6 R1", 0, 0, 0, false},
    {"G80 ends the cycle", "G2 X0 Y0 Z5\nG81 X3 Y4 Z-1 R2\nG80\nX6 R1", 0, 0, 0, true},
};

TEST(NCProgram, RadiusArcs) {
  for (const RadiusCase &c : kRadius) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    ProgramOptions o;
    o.relative = c.relative;
    auto p = ReadProgram(c.program, o);
    // The last motion is the one whose R is under test.
    const NCMotion &m = p[p.count() - 1];
    EXPECT_NEAR(m.i, c.i, 1e-9);
    EXPECT_NEAR(m.j, c.j, 1e-9);
    EXPECT_EQ(log.count(kError69), c.error69 ? 1 : 0) << log.all();
    for (const auto &msg : log.messages()) {
      if (msg.text == kError69) {
        EXPECT_EQ(msg.level, LOG_ERROR);
      }
    }
  }
}

TEST(NCProgram, RadiusArcDepthIsTheMeanOfItsEnds) {
  LogCapture log;
  auto p = ReadProgram("G1 X0 Y0 Z0\nG2 X10 Y10 Z-2 R10");
  // k holds the arc's mean depth, (0 + -2) / 2 = -1. With relative centres it is taken from the
  // start depth: (4 + -2) / 2 - 4 = -3.
  EXPECT_EQ(p[1].k, -1);
  ProgramOptions o;
  o.relative = 1;
  auto q = ReadProgram("G1 X0 Y0 Z4\nG2 X10 Y10 Z-2 R10", o);
  EXPECT_EQ(q[1].k, -3); // 1 - 4
}

TEST(NCProgram, ExactHalfCirclesOfARealProgramAreAccepted) {
  LogCapture log;
  auto p = ReadProgram(kerfo_test::ReadFile(kerfo_test::DataPath("gcode/pycut_g2.gcode")));
  ASSERT_EQ(p.finished, 1);
  EXPECT_EQ(log.count(kError69), 0);
  // "G2 Y0 X0.15 R0.075" from the origin: a half circle about (0.075, 0).
  EXPECT_NEAR(p[8].i, 0.075, 1e-12);
  EXPECT_NEAR(p[8].j, 0, 1e-12);
}

TEST(NCProgram, LineWhoseLastWordHasNoNumberIsStillAMotion) {
  LogCapture log;
  auto p = ReadProgram("G1 X0 Y0 Z0 F100\nG3 X-2.7 Y2.5 I0 J-1.7 F#<cut_speed>\nG1 X5");
  ASSERT_EQ(p.finished, 1);
  EXPECT_EQ(p[1].noWords, 0);
  EXPECT_EQ(p[1].hasCoords, 1);
  EXPECT_EQ(p[1].code, MOTION_G3);
  EXPECT_EQ(p[1].x, -2.7);
  EXPECT_EQ(p[1].j, -1.7);
  EXPECT_EQ(p[1].feed, 100);
}

TEST(NCProgram, LongLinesAreOneMotionEach) {
  LogCapture log;
  std::string longLine = "G1 X1 Y2 Z3 F100 (" + std::string(5000, 'c') + ") ";
  // X9 follows the closing parenthesis; x stays 1, yet the whole line, X9 included, is kept as the
  // text.
  longLine += "X9"; // after the comment: ignored, but the text stays whole
  std::string tail = "G1" + std::string(3000, ' ') + "X7";
  // The three lines end with "\n", "\r\n" and "\r\r\n"; none of the "\r"s is kept in the texts.
  auto p = ReadProgram(longLine + "\n" + tail + "\r\nG0 Z5\r\r\n");
  ASSERT_EQ(p.count(), 3);
  EXPECT_EQ(std::string(p[0].text), longLine);
  EXPECT_EQ(p[0].x, 1);
  EXPECT_EQ(std::string(p[1].text), tail);
  EXPECT_EQ(p[1].x, 7);
  EXPECT_STREQ(p[2].text, "G0 Z5");
  EXPECT_EQ(p[2].line, 3);
}

TEST(NCProgram, NumberIsTheNWordOrTheLine) {
  LogCapture log;
  auto p = ReadProgram("N100 G0 X0 Z1\nG1 X1\nn7 X2");
  EXPECT_EQ(p[0].number, 100);
  EXPECT_EQ(p[1].number, 2);
  // Lower-case n is an N word too.
  EXPECT_EQ(p[2].number, 7);
}

TEST(NCProgram, ReplacedTextsLiveInTheProgram) {
  LogCapture log;
  auto p = ReadProgram("G1 X0 Z0 F100\nG1 X10");
  NCMotion *m = p.program->motions[1];
  std::string longer = "G1 X10 f250.00" + std::string(200000, ' ');
  // The program stores the new text, 200000 blanks longer than the old one, and its memory usage
  // must count it; the other motion's text is untouched.
  ASSERT_EQ(NCMotionSetText(p.program.get(), m, longer.c_str()), 1);
  EXPECT_EQ(std::string(m->text), longer);
  EXPECT_STREQ(p[0].text, "G1 X0 Z0 F100");
  EXPECT_GT(NCProgramMemoryUsage(p.program.get()), longer.size());
}

TEST(NCProgram, ManyLinesKeepTheirOrderAndTexts) {
  LogCapture log;
  std::string text;
  for (int n = 0; n < 30000; ++n)
    text += "G1 X" + std::to_string(n) + " Y" + std::to_string(-n) + " Z0 F10\n";
  auto p = ReadProgram(text);
  ASSERT_EQ(p.finished, 1);
  ASSERT_EQ(p.count(), 30000);
  // Samples every 997th line across the whole program.
  for (int n = 0; n < 30000; n += 997) {
    EXPECT_EQ(p[n].x, n);
    EXPECT_EQ(p[n].line, n + 1);
    EXPECT_EQ(std::string(p[n].text), "G1 X" + std::to_string(n) + " Y" + std::to_string(-n) + " Z0 F10");
  }
}

// Every field of every motion and every message, for comparing two readings.
std::string Dump(const kerfo_test::TestProgram &p, const LogCapture &log) {
  std::string s = "finished " + std::to_string(p.finished) + "\n";
  for (int n = 0; n < p.count(); ++n) {
    const NCMotion &m = p[n];
    // %.17g prints each double so that it reads back exactly, so any difference between the two
    // readings shows.
    s += CFormat("%d %d %d %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %d %d %d %d %s\n", m.line,
                 m.number, m.code, m.x, m.y, m.z, m.i, m.j, m.k, m.feed, m.effectiveFeed, m.spindleSpeed,
                 m.tool, m.upMove, m.noWords, m.hasCoords, m.text);
  }
  return s + log.all();
}

TEST(NCProgram, ADecimalCommaLocaleChangesNothing) {
  const std::string text =
      "G0 X0 Y0 Z5.5\nG1 Z-1.25 F0\nG2 X10.5 Y0 R5.25 S0\nG3 X0.5 Y10.75 I-4.5 J5.5\nX 1e-1 "
      "F12.5e1\nG1 X-0.5 F-2.5";
  ProgramOptions o;
  o.feed = 2.5;
  std::string inC, inGerman;
  {
    LogCapture log;
    auto p = ReadProgram(text, o);
    inC = Dump(p, log);
  }
  // The name is copied because the string setlocale returns may be overwritten by the next call.
  std::string saved = setlocale(LC_ALL, nullptr);
  if (!setlocale(LC_ALL, "de_DE.UTF-8"))
    GTEST_SKIP() << "de_DE.UTF-8 not installed (scripts/bootstrap makes it)";
  {
    LogCapture log;
    auto p = ReadProgram(text, o);
    inGerman = Dump(p, log);
  }
  setlocale(LC_ALL, saved.c_str());
  // A decimal comma locale must change neither the reading of "5.5" nor messages such as
  // "2.500000".
  EXPECT_EQ(inGerman, inC);
  EXPECT_NE(inC.find("using 2.500000 instead"), std::string::npos) << inC;
  EXPECT_NE(inC.find("F-2.5 in line 6"), std::string::npos) << inC;
}

} // namespace

namespace {

TEST(NCProgram, ArbitraryTextGivesFiniteMotions) {
  // Random lines of G-code letters, numbers at the edges of the double range, comment
  // characters and arbitrary bytes: the program finishes or refuses, and every value it
  // keeps is finite.
  const char *pieces[] = {"G0", "G1",    "G2",     "G3",     "G81",   "G91", "X",          "Y",
                          "Z",  "I",     "J",      "K",      "R",     "F",   "S",          "T",
                          "N",  "1e308", "-1e308", "1e-320", "0",     "-0",  "2147483648", ".5",
                          "-",  "e5",    " ",      "(",      ")",     ";",   "#",          "[",
                          "]",  "\xff",  "\r",     "\t",     "0x1p3", "nan", "inf",        "R-1e300"};
  // A fixed seed makes every run produce the same 20 texts; the shift drops the generator's weaker
  // low bits.
  unsigned seed = 12345;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  int finished = 0;
  for (int round = 0; round < 20; ++round) {
    std::string text;
    for (int line = 0; line < 200; ++line) {
      int words = static_cast<int>(next() % 12);
      // Pieces are joined without blanks, so letters and numbers merge, as in "X1e308", "Z0x1p3"
      // or "Rnan".
      for (int w = 0; w < words; ++w) text += pieces[next() % (sizeof pieces / sizeof pieces[0])];
      text += '\n';
    }
    LogCapture log;
    auto p = ReadProgram(text);
    if (!p.finished) continue;
    ++finished;
    for (int n = 0; n < p.count(); ++n) {
      const NCMotion &m = p[n];
      for (double v : {m.x, m.y, m.z, m.i, m.j, m.k, m.feed, m.effectiveFeed, m.spindleSpeed})
        ASSERT_TRUE(std::isfinite(v)) << "round " << round << " line " << m.line << ": " << m.text;
      // Negative feed, speed and tool words are dropped while reading, so no kept value may be
      // below zero.
      ASSERT_GE(m.feed, 0);
      ASSERT_GE(m.spindleSpeed, 0);
      ASSERT_GE(m.tool, 0);
      ASSERT_GE(m.code, MOTION_NONE);
      ASSERT_LE(m.code, MOTION_G3);
    }
  }
  // More than half the rounds must finish, so the checks above are not run on nothing.
  EXPECT_GT(finished, 10);
}

} // namespace
