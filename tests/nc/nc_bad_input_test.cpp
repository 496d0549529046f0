// NC programs a user should never have to see crash or misread: numbers out of range,
// binary data, empty files, folders, very long lines and very many lines.
#include "nc/nc_load.h"
#include "nc/nc_program.h"
#include "nc_test_util.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace kerfo_test;

TEST(NCBadInput, NumbersOutOfRangeAreReportedAndIgnored) {
  struct Row {
    const char *line;    // the second line, after "G0 X1 Y2 Z3"
    const char *warning; // the parser's warning ("" for none)
    double x, y;         // where the second motion ends
  } rows[] = {
      {"G1 X1e400 Y5 F100", "X1e400 in line 2: the number is out of range; the word is ignored", 1, 5},
      {"G1 X-1E+400 Y5 F100", "X-1E+400 in line 2: the number is out of range; the word is ignored", 1, 5},
      {"G1 X4 Y99999999999999999999 F100", "", 4, 1e20}, // large but finite: read
      {"G1 X4 Y5 F1e999", "F1e999 in line 2: the number is out of range; the word is ignored", 4, 5},
      {"T99999999999 M6", "T99999999999 in line 2: the number is out of range; the word is ignored", 1, 2},
      {"N99999999999 G1 X7", "N99999999999 in line 2: the number is out of range; the word is ignored", 7, 2},
      {"G99999999999 X7", "G99999999999 in line 2: the number is out of range; the word is ignored", 7, 2},
      {"G1 X1e-400 Y5 F100", "", 0, 5}, // underflow reads as zero
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    LogCapture log;
    TestProgram p = ReadProgram(std::string("G21 G90 G0 X1 Y2 Z3\n") + r.line + "\n");
    ASSERT_EQ(p.count(), 2);
    EXPECT_DOUBLE_EQ(p[1].x, r.x);
    EXPECT_DOUBLE_EQ(p[1].y, r.y);
    if (*r.warning)
      EXPECT_EQ(log.count(r.warning), 1) << log.all();
    else
      EXPECT_EQ(log.count("out of range"), 0) << log.all();
  }
  // One warning per letter and file, however often the letter misbehaves.
  LogCapture log;
  TestProgram p = ReadProgram("G0 X1e400\nG0 X1e400\nG0 Y1e400\n");
  EXPECT_EQ(log.count("out of range"), 2) << log.all();
}

TEST(NCBadInput, FilesThatAreNoProgram) {
  TempDir dir;
  std::string longLine = "G1 X" + std::string(1 << 20, '1') + " F100";
  std::string manyLines = "G21 G90\nG0 X0 Y0 Z1\n";
  for (int k = 0; k < 200000; ++k) manyLines += "G1 X" + std::to_string(k % 50) + " Y1 F300\n";
  struct Row {
    const char *name;
    std::string content; // kFolder: a folder of that name
    NCLoadStatus status;
    int motions; // motions read when the status is OK
  } rows[] = {
      {"empty.nc", "", NC_LOAD_NOT_NC, 0},
      {"comments.nc", "(nothing here)\n%\n", NC_LOAD_NOT_NC, 0},
      {"nul.nc", std::string("G0 X1\nG1 X2\0 F3\n", 17), NC_LOAD_BINARY, 0},
      {"folder.nc", kFolder, NC_LOAD_READ_FAILED, 0},
      {"long.nc", "G0 X0 Y0 Z0\n" + longLine + "\nG1 X2 F100\n", NC_LOAD_OK, 3},
      {"many.nc", manyLines, NC_LOAD_OK, 200002},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = dir.file(r.name);
    WriteFileOrFolder(path, r.content);
    LogCapture log;
    NCProgram *prog = NCProgramNewForLoad(NCLoadSettings{});
    ASSERT_TRUE(prog);
    EXPECT_EQ(NCProgramReadFile(prog, path.c_str()), r.status);
    if (r.status == NC_LOAD_OK) {
      EXPECT_EQ(prog->count, r.motions);
    }
    NCProgramFree(prog);
  }
}
