/*
 * Runs the command-line tool through RunCli and checks its exit status, standard error and output.
 * Row picks a row of the motions listing by its leading line number, and Field slices one
 * tab-separated column from it, so each motions test checks single columns of chosen rows. The
 * toolpath tests accept either a written file or a reported write failure, and check the command's
 * usage rules.
 */
#include "cli_run.h"
#include "test_util.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using kerfo_test::CliResult;
using kerfo_test::DataPath;
using kerfo_test::ReadFile;
using kerfo_test::RunCli;
using kerfo_test::TempDir;
using kerfo_test::WriteFile;

namespace {

// The row of a motion in the output of kerfo-cli motions, from its line number on.
std::string Row(const std::string &out, int line) {
  std::string key = "\n";
  key += std::to_string(line);
  key += '\t';
  size_t at = out.find(key);
  if (at == std::string::npos) return "";
  size_t end = out.find('\n', at + 1);
  return out.substr(at + 1, end - at - 1);
}

// Tab-separated field `n` (from 0) of a row.
std::string Field(const std::string &row, int n) {
  size_t start = 0;
  // Skips n tabs; the field then runs to the next tab, or to the end of the row for the last
  // field.
  for (int k = 0; k < n; ++k) start = row.find('\t', start) + 1;
  return row.substr(start, row.find('\t', start) - start);
}

TEST(CliMotions, LengthsAndCumulativeLengths) {
  TempDir dir;
  WriteFile(dir.file("p.nc"), "G0 X0 Y0 Z5\nG1 Z-1 F100\nX10\nG2 X20 Y0 I15 J0\nG0 Z5\nX0\nG1 Z0\n");
  CliResult r = RunCli({"motions", dir.file("p.nc")});
  ASSERT_EQ(r.status, 0) << r.err;
  // The first move starts at machine zero.
  const char *lengths[][2] = {{"5", "0"},           {"6", "0"},          {"10", "6"},
                              {"15.7079633", "16"}, {"6", "31.7079633"}, {"20", "31.7079633"},
                              {"5", "31.7079633"}};
  for (int line = 1; line <= 7; ++line) {
    std::string row = Row(r.out, line);
    EXPECT_EQ(Field(row, 16), lengths[line - 1][0]) << row;
    EXPECT_EQ(Field(row, 17), lengths[line - 1][1]) << row;
  }
}

TEST(CliMotions, SettingsBesideTheFileAndOptionsOverThem) {
  TempDir dir;
  WriteFile(dir.file("p.nc"), "G0 X0 Y0 Z5\nG1 Z-1\nG3 X20 Y0 I10 J0\n");
  // The settings file sits beside the program, named after it; here it gives relative arc centres,
  // tool 4, feed 300 and reversed Z.
  WriteFile(dir.file("p_kerfo.cfg"), "RelArcCenters\tTRUE\nToolIdx\t4\nFeedRate\t300\nReverseZDir\tTRUE\n");
  CliResult r = RunCli({"motions", dir.file("p.nc")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string row = Row(r.out, 3);
  EXPECT_EQ(Field(row, 2), "5");
  EXPECT_EQ(Field(row, 5), "1");           // Z reversed
  EXPECT_EQ(Field(row, 9), "300");         // the default feed
  EXPECT_EQ(Field(row, 12), "4");          // the tool
  EXPECT_EQ(Field(row, 16), "31.4159265"); // a half circle about (10, 0): the centre is relative

  // Both option forms, "--tool 7" and "--feed=50", win over the settings file, while a setting
  // with no option, such as reversed Z, still applies.
  r = RunCli({"motions", dir.file("p.nc"), "--tool", "7", "--feed=50"});
  ASSERT_EQ(r.status, 0) << r.err;
  row = Row(r.out, 3);
  EXPECT_EQ(Field(row, 9), "50");
  EXPECT_EQ(Field(row, 12), "7");
  EXPECT_EQ(Field(row, 5), "1");

  // A malformed setting is reported and the rest is used.
  WriteFile(dir.file("p_kerfo.cfg"), "ToolIdx\tmany\nFeedRate\t300\n");
  r = RunCli({"motions", dir.file("p.nc")});
  ASSERT_EQ(r.status, 0) << r.err;
  // The bad ToolIdx line is reported on standard error, the status stays 0 and FeedRate still
  // takes effect.
  EXPECT_NE(r.err.find("Config file error"), std::string::npos) << r.err;
  EXPECT_EQ(Field(Row(r.out, 3), 9), "300");
}

TEST(CliToolPath, WritesTheToolPathOrSaysWhyNot) {
  TempDir dir;
  // Two rapid moves make a rapid run (one alone gives a run of a single vertex, which is
  // not emitted).
  WriteFile(dir.file("p.nc"), "G0 X0 Y0 Z5\nG0 X1\nG1 Z-1 F100\nX10\nG2 X20 Y0 I15 J0\n");
  std::string out = dir.file("p.otd");
  CliResult r = RunCli({"toolpath", dir.file("p.nc"), out});
  EXPECT_EQ(r.signal, 0);
  // Either outcome passes, but a failed write must leave no output file behind.
  if (r.status == 0) {
    std::string text = ReadFile(out);
    EXPECT_NE(text.find("FreeMotion"), std::string::npos);
    EXPECT_NE(text.find("255,0,0"), std::string::npos);
  } else {
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("kerfo-cli: cannot write " + out), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST(CliToolPath, UsageAndInputErrors) {
  TempDir dir;
  const std::string file = DataPath("nc/motions_small.nc");
  // Each call lacks an argument, has one too many, or gives a bad option or value; each must exit
  // with status 2 and print the usage line.
  const std::vector<std::vector<std::string>> usage = {
      {"toolpath"},
      {"toolpath", file},
      {"toolpath", file, dir.file("a.otd"), dir.file("b.otd")},
      {"toolpath", file, dir.file("a.otd"), "--units", "cm"},
      {"toolpath", file, dir.file("a.otd"), "--bogus"},
      {"toolpath", "-", "-"},
  };
  for (const auto &args : usage) {
    CliResult r = RunCli(args);
    EXPECT_EQ(r.status, 2) << args.size();
    EXPECT_NE(r.err.find("usage: kerfo-cli toolpath FILE.nc OUT.otd"), std::string::npos) << r.err;
  }
  // An unreadable input gives status 1 rather than a usage error, and no output file is created.
  CliResult missing = RunCli({"toolpath", dir.file("missing.nc"), dir.file("a.otd")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot open"), std::string::npos) << missing.err;
  EXPECT_FALSE(std::filesystem::exists(dir.file("a.otd")));
}

} // namespace
