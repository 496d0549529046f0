// NC programs a user should never have to see crash, hang or be misread without a word:
// numbers out of range, slips LinuxCNC refuses, binary data, empty files, folders, very
// long lines and very many lines, loops that never end.
#include "nc/nc_load.h"
#include "nc_test_util.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace kerfo_test;

TEST(NCBadInput, SlipsAreReadOneWayAndSaid) {
  struct Row {
    const char *line; // the second line, after "G21 G90 G0 X1 Y2 Z3"
    const char *said; // in the diagnostics ("" for nothing)
    double x, y;      // where the last move ends
    bool complete;    // the run went on to the end
  } rows[] = {
      {"G1 X1e400 Y5 F100", "E word with no code that uses it", 1, 5, true}, // no exponents: X1 E400
      {"G1 X4 Y99999999999999999999 F100", "", 4, 1e20, true},               // large but finite: read
      {"G1 X4 X5 F100", "The word X is given twice on a line; the later value counts", 5, 2, true},
      {"G1 X4 Y5 I3 F100", "I word with no code that uses it", 4, 5, true},
      {"T99999999999 M6 G1 X7 F100", "Tool number T1e+11 in line 2 ignored", 7, 2, true},
      {"G1 X7 $3 Y4 F100", "Bad character '$' used; it is passed over", 7, 4, true},
      {"G1 X7 (no end F100", "A comment is not closed", 7, 2, true},
      {"G99999999999 X7", "G code out of range", 1, 2, false},
      {"G1 X[1/0]", "Attempt to divide by zero", 1, 2, false},
      {"G1 X#<nothing>", "Named parameter #<nothing> not defined", 1, 2, false},
      {"G1 G0 X7", "Two G codes used from same modal group", 1, 2, false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    kerfo::NCProgram p = RunProgram(std::string("G21 G90 G0 X1 Y2 Z3\n") + r.line + "\nM2\n");
    ASSERT_FALSE(p.moves.empty());
    EXPECT_DOUBLE_EQ(p.moves.back().end.x, r.x);
    EXPECT_DOUBLE_EQ(p.moves.back().end.y, r.y);
    EXPECT_EQ(p.complete, r.complete) << DiagnosticsText(p);
    if (*r.said) {
      EXPECT_NE(DiagnosticsText(p).find(r.said), std::string::npos) << DiagnosticsText(p);
    }
  }
  // One warning per slip and file, however often it comes.
  kerfo::NCProgram p = RunProgram("G1 X1 I2 F100\nG1 X2 I2\nG1 X3 J2\n");
  EXPECT_EQ(p.diagnostics.size(), 3u) << DiagnosticsText(p); // I, J and the spindle speed
}

TEST(NCBadInput, LimitsStopLoopsThatNeverEndAndDeepRecursion) {
  kerfo::InterpreterOptions o;
  o.limits.maxBlocks = 100000;
  o.limits.maxMoves = 5000;
  struct Row {
    const char *name, *text, *said;
  } rows[] = {
      {"a loop without moves", "o1 while [1]\n#1=[#1+1]\no1 endwhile\n", "runs more than 100000 lines"},
      {"a loop with moves", "G1 F100\no1 while [1]\nG91 X1\no1 endwhile\n", "makes more than 5000 moves"},
      {"recursion", "o1 sub\no1 call\no1 endsub\no1 call\n", "Too many nested subroutine calls"},
      {"a huge repeat", "G1 F100\no1 repeat [1000000000000]\nG91 X1\no1 endrepeat\n",
       "makes more than 5000 moves"},
      {"a huge P", "G1 F100 X1\nG2 X1 Y0 I1 P2000000000\n", ""},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    kerfo::NCProgram p = RunProgram(r.text, o);
    if (*r.said) {
      EXPECT_FALSE(p.complete);
      EXPECT_NE(DiagnosticsText(p).find(r.said), std::string::npos) << DiagnosticsText(p);
    }
  }
}

TEST(NCBadInput, FilesThatAreNoProgram) {
  TempDir dir;
  std::string longLine = "G1 X1 F100 (" + std::string(1 << 20, 'x') + ")";
  std::string longNumber = "G1 X" + std::string(1 << 20, '1') + " F100"; // beyond a double: LinuxCNC's error
  std::string manyLines = "G21 G90\nG0 X0 Y0 Z1\n";
  for (int k = 0; k < 200000; ++k) manyLines += "G1 X" + std::to_string(k % 50) + " Y1 F300\n";
  struct Row {
    const char *name;
    std::string content; // kFolder: a folder of that name
    NCLoadStatus status;
    size_t moves; // made when the status is OK
  } rows[] = {
      {"empty.nc", "", NC_LOAD_NOT_NC, 0},
      {"comments.nc", "(nothing here)\n%\n", NC_LOAD_NOT_NC, 0},
      {"nul.nc", std::string("G0 X1\nG1 X2\0 F3\n", 17), NC_LOAD_BINARY, 0},
      {"folder.nc", kFolder, NC_LOAD_OPEN_FAILED, 0},
      {"long.nc", "G0 X0 Y0 Z0\n" + longLine + "\nG1 X2 F100\n", NC_LOAD_OK, 3},
      {"long number.nc", "G0 X0 Y0 Z0\n" + longNumber + "\nG1 X2 F100\n", NC_LOAD_OK, 1},
      {"many.nc", manyLines, NC_LOAD_OK, 200001},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = dir.file(r.name);
    WriteFileOrFolder(path, r.content);
    LogCapture log;
    kerfo::NCProgram p;
    EXPECT_EQ(NCLoadProgram(path, {}, &p), r.status);
    if (r.status == NC_LOAD_OK) {
      EXPECT_EQ(p.moves.size(), r.moves);
    }
  }
}
