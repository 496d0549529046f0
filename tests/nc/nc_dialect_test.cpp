/*
 * Checks the interpreter's dialect warnings, the messages for G-code words it reads but does not
 * follow. Each table case reads a text with given page settings through ReadProgram, collects the
 * captured warnings in order and compares them with the expected list. Two further tests show that
 * warnings are counted per file, not per process. They also show that two real programs draw the
 * arc-centre hint only when their centres are read the wrong way. A LogCapture must be alive
 * before each reading so its messages are caught.
 */
#include "nc_test_util.h"
#include "test_util.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using kerfo_test::LogCapture;
using kerfo_test::ProgramOptions;
using kerfo_test::ReadProgram;

namespace {

const std::string kStart = "G0 X0 Y0 Z5 F100 S1000 T1\n";

ProgramOptions Page(int units, int relative = 0) {
  ProgramOptions o;
  o.units = units;
  o.relative = relative;
  return o;
}

struct DialectCase {
  const char *name;
  std::string text;
  ProgramOptions page;
  std::vector<std::string> warnings;
};

const DialectCase kCases[] = {
    {"a clean absolute program",
     "%\n(header)\nN10 G17 G21 G90 G94 G40 G49 G80\nT1 M6\nS12000 M3\nG0 X0 Y0 Z5\nG1 Z-1 F200\nG1 X10 Y10\n"
     "G2 X20 Y10 I15 J10\nG3 X10 Y10 I15 J10\nG2 X20 Y20 R10\nG1 X0 Y0 ; done\nG0 Z5\nM5\nM30\n%",
     Page(1),
     {}},
    {"a clean program with relative centres",
     "G21 G90 G91.1\nT1 M6\nS12000 M3\nG0 X0 Y0 Z5\nG1 Z-1 F200\nG1 X10 Y10\nG2 X20 Y10 I5 J0\n"
     "G3 X10 Y10 I-5\nG0 Z5\nM30",
     Page(1, 1),
     {}},
    {"a clean inch program", "G20 G90\n" + kStart + "G1 X1", Page(2), {}},
    {"incremental coordinates, once",
     kStart + "G1 X1\nG91 G1 Z-1\nG90 X2\nG91 X1\nG90",
     Page(1),
     {"NC parser: G91 in line 3: incremental coordinates are read as absolute\n"}},
    {"inch program on a millimeter page",
     "G20\n" + kStart + "G1 X1\nG20",
     Page(1),
     {"NC parser: G20 in line 1: the program is in inches, the simulation in millimeters (see the Units "
      "setting)\n"}},
    {"millimeter program on an inch page",
     kStart + "G21 G1 X1",
     Page(2),
     {"NC parser: G21 in line 2: the program is in millimeters, the simulation in inches (see the Units "
      "setting)\n"}},
    {"units words without page units", "G20\n" + kStart + "G21 G1 X1", Page(0), {}},
    {"planes, once each",
     kStart + "G18\nG2 X1 Z1 I1 K0\nG19\nG18\nG17",
     Page(1),
     {"NC parser: G18 in line 2: arcs are taken in the XY plane\n",
      "NC parser: G19 in line 4: arcs are taken in the XY plane\n"}},
    {"compensation and length offsets",
     kStart + "G43 H1 Z5\nG41 D1 G1 X1\nG40\nG42 X2\nG43.1 Z4",
     Page(1),
     {"NC parser: G43 in line 2: tool length offset is ignored\n",
      "NC parser: G41 in line 3: cutter compensation is ignored; the tool center follows the programmed "
      "path\n",
      "NC parser: G42 in line 5: cutter compensation is ignored; the tool center follows the programmed "
      "path\n"}},
    {"canned cycles, once per cycle",
     kStart + "G1 X1\nG81 X1 Y1 Z-1 R2\nX2\nG81 X3 Y3 Z-1 R2\nG83 X4 Y4 Z-2 R2 Q1\nG80\nG73 X1 R1\nG76 X1",
     Page(1),
     {"NC parser: G81 in line 3: canned cycles are not simulated\n",
      "NC parser: G83 in line 6: canned cycles are not simulated\n",
      "NC parser: G73 in line 8: canned cycles are not simulated\n",
      "NC parser: G76 in line 9: canned cycles are not simulated\n"}},
    {"parameters and expressions, once per letter",
     kStart + "#1=5\nG1 X#1\nG1 X#2 Y1\nG1 F#<feed>\nG1 Z[#3*2] Y3\ng1 y[1 + 2] x5",
     Page(1),
     {"NC parser: X#1 in line 3: parameters and expressions are not evaluated; the word is ignored\n",
      "NC parser: F#<feed> in line 5: parameters and expressions are not evaluated; the word is ignored\n",
      "NC parser: Z[#3*2] in line 6: parameters and expressions are not evaluated; the word is ignored\n",
      "NC parser: y[1 + 2] in line 7: parameters and expressions are not evaluated; the word is ignored\n"}},
    {"relative centres on an absolute page",
     kStart + "G1 X10 Y10\nG1 X20 Y20\nG2 X30 Y20 I5 J0\nG3 X20 Y20 I-5 J0",
     Page(1),
     {"NC parser: Arc centers (I, J) fit the arcs only when read as offsets from the arc start (first in "
      "line 4): "
      "consider the \"Relative Arc Centers\" setting\n"}},
    {"absolute centres on a relative page",
     kStart + "G1 X10 Y10\nG2 X20 Y10 I15 J10\nG1 X30 Y30\nG3 X40 Y30 J30 I35",
     Page(1, 1),
     {"NC parser: Arc centers (I, J) fit the arcs only when read as absolute positions (first in line 3): "
      "consider turning off the \"Relative Arc Centers\" setting\n"}},
    {"arcs out of the XY plane are not weighed",
     kStart + "G18\nG1 X10 Y10\nG2 X20 Z-1 I5 K0",
     Page(1),
     {"NC parser: G18 in line 2: arcs are taken in the XY plane\n"}},
};

TEST(NCDialect, WarnsOncePerWordAndFileWithItsFirstLine) {
  for (const DialectCase &c : kCases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    auto p = ReadProgram(c.text, c.page);
    EXPECT_EQ(p.finished, 1);
    std::vector<std::string> texts;
    for (const auto &m : log.messages()) {
      // Dialect messages and defaults' messages are all warnings; the filter below only separates
      // the two kinds.
      EXPECT_EQ(m.level, LOG_WARNING);
      // The defaults' own messages ("No feed rate detected ...") are not dialect warnings.
      if (m.text.find(" detected ") == std::string::npos) texts.push_back(m.text);
    }
    EXPECT_EQ(texts, c.warnings);
  }
}

TEST(NCDialect, EveryFileGetsItsOwnWarnings) {
  LogCapture log;
  ReadProgram(kStart + "G91 X1", Page(1));
  ReadProgram(kStart + "G91 X1", Page(1));
  // Both readings log their own G91 warning; a once-per-word memory kept across files would leave
  // the count at 1.
  EXPECT_EQ(log.count("G91 in line 2"), 2);
}

TEST(NCDialect, RealProgramsWithRelativeCentresFitWhenReadThatWay) {
  for (const char *name : {"gcode/ugs_ordbot_handle.nc", "gcode/ugs_Gates_combined_R12.nc"}) {
    SCOPED_TRACE(name);
    std::string text = kerfo_test::ReadFile(kerfo_test::DataPath(name));
    {
      LogCapture log;
      ReadProgram(text, Page(1, 0));
      // The absolute reading makes the centres miss, so the hint is logged once for the whole
      // file.
      EXPECT_EQ(log.count("\"Relative Arc Centers\" setting"), 1);
    }
    {
      LogCapture log;
      ReadProgram(text, Page(1, 1));
      // The text is matched without quotes, so any message naming the setting would count.
      EXPECT_EQ(log.count("Relative Arc Centers"), 0);
    }
  }
}

} // namespace
