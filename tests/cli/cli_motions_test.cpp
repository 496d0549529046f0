#include "cli_run.h"
#include "test_util.h"

#include <algorithm>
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

const char kHeader[] =
    "line\tnumber\tcode\tx\ty\tz\ti\tj\tk\tfeed\teffective_feed\tspeed\ttool\tup\tnowords\thascoords\t"
    "length\tcumlength\ttext\n";

size_t CountLines(const std::string &s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

// Exit 1 with exactly one line on standard error that names the problem.
void ExpectOneLineFailure(const CliResult &r, const std::string &needle) {
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.signal, 0);
  EXPECT_TRUE(r.out.empty());
  EXPECT_EQ(r.err.rfind("kerfo-cli: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(needle), std::string::npos) << r.err;
}

TEST(CliMotions, EveryCorpusFileIsReadOrRefusedWithAMessage) {
  for (const std::string &file : kerfo_test::CorpusFiles()) {
    SCOPED_TRACE(file);
    CliResult r = RunCli({"motions", file});
    ASSERT_FALSE(r.timedOut);
    ASSERT_EQ(r.signal, 0) << r.err;
    ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status;
    if (r.status == 1) {
      EXPECT_NE(r.err.find("kerfo-cli: "), std::string::npos);
      continue;
    }
    EXPECT_EQ(r.out.rfind(kHeader, 0), 0u);
    // One row per physical line of the file.
    std::string text = ReadFile(file);
    size_t lines = CountLines(text) + (!text.empty() && text.back() != '\n' ? 1 : 0);
    EXPECT_EQ(CountLines(r.out), lines + 1);
    // Every message is a parser warning or a kernel error, one per line.
    size_t start = 0;
    while (start < r.err.size()) {
      size_t end = r.err.find('\n', start);
      std::string line = r.err.substr(start, end - start);
      EXPECT_TRUE(line.rfind("NC parser: ", 0) == 0 || line.rfind("Ovra PRSR Lib: ", 0) == 0) << line;
      start = end == std::string::npos ? r.err.size() : end + 1;
    }
  }
}

// The program starts at machine zero, reads its arcs' centres as absolute (only that
// reading fits), keeps the feed over F-20 and F0 with a warning, and stops at line 15
// (a G91 arc whose radius cannot reach its end): the rows after it keep line 14's state.
TEST(CliMotions, GoldenTable) {
  CliResult r = RunCli({"motions", DataPath("nc/motions_small.nc")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, ReadFile(DataPath("nc/motions_small.tsv")));
  EXPECT_EQ(r.err, ReadFile(DataPath("nc/motions_small.err")));
}

TEST(CliMotions, Summary) {
  CliResult r = RunCli({"motions", "--summary", DataPath("nc/motions_small.nc")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "motions: 18\nmoves: 9\n");
}

TEST(CliMotions, OptionsReachTheReader) {
  TempDir dir;
  // A program in mm simulated in inches: its moves come out in inches (5 mm = 0.19685 in);
  // the default feed of 120 mm/min becomes 2 in/min.
  WriteFile(dir.file("p.nc"), "G21 G0 X0 Y0 Z5\nG1 Z-1\nG3 X20 Y0 I10 J0\n");
  CliResult r = RunCli({"motions", dir.file("p.nc"), "--reverse-z", "--relative-arcs", "--units", "in",
                        "--feed=120", "--speed", "900", "--tool", "4"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\n1\t1\t2\t0\t0\t-0.196850394\t0\t0\t0\t2\t2\t900\t4\t0\t0\t1\t0.196850394\t0\t"),
            std::string::npos)
      << r.out;
  EXPECT_NE(
      r.out.find("\n2\t2\t3\t0\t0\t0.0393700787\t0\t0\t0\t2\t2\t900\t4\t1\t0\t1\t0.236220472\t0\tG1 Z-1\n"),
      std::string::npos)
      << r.out;
  // The centre is 10 mm from the start (relative), at the start's z.
  EXPECT_NE(r.out.find("\n3\t3\t5\t0.787401575\t0\t0.0393700787\t0.393700787\t0\t0.0393700787\t"),
            std::string::npos)
      << r.out;
}

TEST(CliMotions, InputsThatAreNotNCPrograms) {
  TempDir dir;
  WriteFile(dir.file("empty.nc"), "");
  WriteFile(dir.file("words.nc"), "(only a comment)\nM30\n");
  WriteFile(dir.file("binary.nc"), std::string("G0 X1\n\x7f"
                                               "ELF\0\0\0",
                                               12));
  ExpectOneLineFailure(RunCli({"motions", dir.file("missing.nc")}), "cannot open");
  ExpectOneLineFailure(RunCli({"motions", dir.path().string()}), "Is a directory");
  ExpectOneLineFailure(RunCli({"motions", dir.file("empty.nc")}), "not a usable NC program");
  ExpectOneLineFailure(RunCli({"motions", dir.file("words.nc")}), "not a usable NC program");
  CliResult bin = RunCli({"motions", dir.file("binary.nc")});
  EXPECT_EQ(bin.status, 1);
  EXPECT_NE(bin.err.find("Ovra PRSR Lib: Line 2: Binary information in text file\n"), std::string::npos);
  EXPECT_NE(bin.err.find("kerfo-cli: "), std::string::npos);
}

// The text column keeps a row to its 19 fields: a tab in a line is written as a backslash
// and "t", a backslash as two backslashes.
TEST(CliMotions, TabsAndBackslashesInTheTextAreEscaped) {
  TempDir dir;
  WriteFile(dir.file("p.nc"), "G0 X1\tY2 (a\\b)\n\t\nG1 X3 F10\n");
  CliResult r = RunCli({"motions", dir.file("p.nc")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\tG0 X1\\tY2 (a\\\\b)\n2\t"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\t\\t\n3\t"), std::string::npos) << r.out;
  size_t start = 0;
  while (start < r.out.size()) {
    size_t end = r.out.find('\n', start);
    std::string row = r.out.substr(start, end - start);
    EXPECT_EQ(std::count(row.begin(), row.end(), '\t'), 18) << row;
    start = end + 1;
  }
}

TEST(CliMotions, UsageErrors) {
  const std::string file = DataPath("nc/motions_small.nc");
  const std::vector<std::vector<std::string>> rows = {
      {"motions"},
      {"motions", file, file},
      {"motions", file, "--bogus"},
      {"motions", file, "--units", "cm"},
      {"motions", file, "--units"},
      {"motions", file, "--feed", "fast"},
      {"motions", file, "--feed", "0"},
      {"motions", file, "--speed", "0x10"},
      {"motions", file, "--tool", "-1"},
      {"motions", file, "--tool", "1.5"},
  };
  for (const auto &args : rows) {
    CliResult r = RunCli(args);
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("usage: kerfo-cli motions FILE"), std::string::npos) << r.err;
  }
}

} // namespace
