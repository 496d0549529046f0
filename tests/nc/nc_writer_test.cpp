#include "nc/nc_line.h"
#include "nc/nc_writer.h"
#include "nc_test_util.h"
#include "test_util.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

using kerfo_test::LogCapture;
using kerfo_test::ReadFile;
using kerfo_test::ReadProgram;
using kerfo_test::TempDir;
using kerfo_test::TestProgram;
using kerfo_test::WriteFile;

namespace {

// The program written to a file and read back.
std::string Written(const TestProgram &p) {
  TempDir dir;
  std::string path = dir.file("out.nc");
  EXPECT_EQ(NCProgramWrite(path.c_str(), p.program.get()), 1);
  return ReadFile(path);
}

// Sets the effective feed of the motion of each (line, feed) pair.
void Lower(TestProgram &p, const std::vector<std::pair<int, double>> &feeds) {
  for (auto [line, feed] : feeds) p.program->motions[line - 1]->effectiveFeed = feed;
}

void Reset(TestProgram &p) {
  for (int n = 0; n < p.count(); ++n) p.program->motions[n]->effectiveFeed = p.program->motions[n]->feed;
}

TEST(Writer, ReplaceFeedWord) {
  struct Row {
    const char *text, *written;
  };
  const Row rows[] = {
      {"G1 X10 f400", "G1 X10 f250.00"},
      {"G1 X10 F400", "G1 X10 F250.00"},
      {"G1 X10 F 400.5 Y3", "G1 X10 F 250.00 Y3"},
      {"g1x10f400y5", "g1x10f250.00y5"},
      {"G1 X10 F-20", "G1 X10 F250.00"},
      {"G1 F100 X10 F400", "G1 F100 X10 F250.00"}, // the parser reads the later word
      {"X20", "X20 f250.00"},
      {"X20   ", "X20 f250.00   "},
      {"G1 X20 (finish pass)", "G1 X20 f250.00 (finish pass)"},
      {"G1 X20(finish pass)", "G1 X20 f250.00(finish pass)"},
      {"G1 X20 F400 (finish pass, f300)", "G1 X20 F250.00 (finish pass, f300)"},
      {"G1 X20 ; feed f300", "G1 X20 f250.00 ; feed f300"},
      {"G1 X#1 Y2", "G1 f250.00 X#1 Y2"},
      {"(finish pass)", "(finish pass)"}, // no words: never edited
      {"o7 endif", "o7 endif"},
      {"M30", "M30"},
      {"", ""},
  };
  for (const Row &row : rows) {
    std::string got = NCReplaceFeedWord("250.00", row.text);
    EXPECT_EQ(got, row.written) << row.text;
    NCLineWords w;
    if (NCParseLine(&w, got.c_str()) || w.wordCount) {
      EXPECT_TRUE(w.FPresent) << got;
      EXPECT_EQ(w.F, 250.0) << got;
    }
  }
}

TEST(Writer, UnchangedFeedsWriteTheLinesBack) {
  const char *text = "%\n(header)\r\nG0 X0 Y0 Z5\nG1 Z-1 F300\nX10 y5 (mixed case)\n\nM30\n%";
  TestProgram p = ReadProgram(text);
  ASSERT_TRUE(p.finished);
  EXPECT_EQ(Written(p), "%\n(header)\nG0 X0 Y0 Z5\nG1 Z-1 F300\nX10 y5 (mixed case)\n\nM30\n%\n");
  EXPECT_EQ(NCUpdateFeedWords(p.program.get()), 0);
}

TEST(Writer, LoweredStretchesAndTheirRestoringLine) {
  struct Row {
    const char *name, *text;
    std::vector<std::pair<int, double>> feeds; // (line, effective feed)
    const char *written;
  };
  const Row rows[] = {
      {"lower-case word",
       "G0 X0 Y0 Z0\nG1 X10 f400\nX20",
       {{2, 250}},
       "G0 X0 Y0 Z0\nG1 X10 f250.00\nX20 f400.00\n"},
      {"upper-case word is replaced, not doubled",
       "G0 X0 Y0 Z0\nG1 X10 F400\nX20",
       {{2, 250}},
       "G0 X0 Y0 Z0\nG1 X10 F250.00\nX20 f400.00\n"},
      {"a stretch of lowered lines",
       "G0 X0 Y0 Z0\nG1 X10 F400\nX20\nX30\nX40",
       {{2, 250}, {3, 120.5}},
       "G0 X0 Y0 Z0\nG1 X10 F250.00\nX20 f120.50\nX30 f400.00\nX40\n"},
      {"compact line",
       "G0 X0 Y0 Z0\nG1 X5 F400\ng1x10f400y5\nX20",
       {{3, 250}},
       "G0 X0 Y0 Z0\nG1 X5 F400\ng1x10f250.00y5\nX20 f400.00\n"},
      {"comment",
       "G0 X0 Y0 Z0\nG1 X5 F400\nX10 (finish pass)\nX20",
       {{3, 250}},
       "G0 X0 Y0 Z0\nG1 X5 F400\nX10 f250.00 (finish pass)\nX20 f400.00\n"},
      {"lines without words are passed over",
       "G0 X0 Y0 Z0\nG1 X5 F400\nX10\no7 endif\n(note)\nX20\nX30",
       {{3, 250}},
       "G0 X0 Y0 Z0\nG1 X5 F400\nX10 f250.00\no7 endif\n(note)\nX20 f400.00\nX30\n"},
      {"a restoring line with its own feed word",
       "G0 X0 Y0 Z0\nG1 X5 F400\nX10\nX20 F500",
       {{3, 250}},
       "G0 X0 Y0 Z0\nG1 X5 F400\nX10 f250.00\nX20 F500.00\n"},
      {"a feed too low to print",
       "G0 X0 Y0 Z0\nG1 X5 F400\nX10",
       {{3, 0.001}},
       "G0 X0 Y0 Z0\nG1 X5 F400\nX10 f0.01\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    TestProgram p = ReadProgram(row.text);
    ASSERT_TRUE(p.finished);
    Lower(p, row.feeds);
    std::string out = Written(p);
    EXPECT_EQ(out, row.written);
    // Read again, the written program runs at the effective feeds.
    // (Line 1 lies before the first feed word, which reading back-fills; lines without
    // words move nothing.)
    TestProgram again = ReadProgram(out);
    ASSERT_EQ(again.count(), p.count());
    for (int n = 1; n < p.count(); ++n) {
      if (p[n].noWords) continue;
      EXPECT_EQ(again[n].feed, std::max(0.01, static_cast<int>(p[n].effectiveFeed * 100 + 0.5) / 100.0))
          << "line " << n + 1;
    }
    // The program keeps its texts as read; the written ones are given for display.
    std::string read = std::string(row.text) + "\n";
    for (int n = 0; n < p.count(); ++n) {
      EXPECT_EQ(read.substr(0, read.find('\n')), p[n].text);
      read.erase(0, read.find('\n') + 1);
      EXPECT_EQ(out.substr(0, out.find('\n')), NCMotionWrittenText(p.program.get(), n));
      out.erase(0, out.find('\n') + 1);
    }
  }
}

TEST(Writer, ResetFeedRatesThenSaveWritesTheOriginal) {
  const char *text = "G0 X0 Y0 Z0\nG1 X10 F400\nX20\nX30 (done)\nM30";
  TestProgram p = ReadProgram(text);
  Lower(p, {{2, 250}, {3, 250}});
  EXPECT_EQ(Written(p), "G0 X0 Y0 Z0\nG1 X10 F250.00\nX20 f250.00\nX30 f400.00 (done)\nM30\n");
  Reset(p);
  EXPECT_EQ(Written(p), std::string(text) + "\n");
}

TEST(Writer, TwoSavesInARowCarryNoStaleFeeds) {
  const char *text = "G0 X0 Y0 Z0\nG1 X10 F400\nX20\nX30\nX40";
  TestProgram p = ReadProgram(text);
  Lower(p, {{2, 250}});
  EXPECT_EQ(Written(p), "G0 X0 Y0 Z0\nG1 X10 F250.00\nX20 f400.00\nX30\nX40\n");
  EXPECT_EQ(Written(p), "G0 X0 Y0 Z0\nG1 X10 F250.00\nX20 f400.00\nX30\nX40\n"); // the same again
  // A second run lowers another line.
  Reset(p);
  Lower(p, {{4, 300}});
  EXPECT_EQ(Written(p), "G0 X0 Y0 Z0\nG1 X10 F400\nX20\nX30 f300.00\nX40 f400.00\n");
  EXPECT_STREQ(p[1].text, "G1 X10 F400");
}

TEST(Writer, WrittenTextsForDisplay) {
  TestProgram p = ReadProgram("G0 X0 Y0 Z0\nG1 X10 F400\n(c)\nX20\nX30");
  Lower(p, {{2, 250}});
  const char *want[] = {"G0 X0 Y0 Z0", "G1 X10 F250.00", "(c)", "X20 f400.00", "X30"};
  for (int n = 0; n < p.count(); ++n) EXPECT_EQ(NCMotionWrittenText(p.program.get(), n), want[n]) << n;
  EXPECT_EQ(NCMotionWrittenText(p.program.get(), -1), "");
  EXPECT_EQ(NCMotionWrittenText(p.program.get(), p.count()), "");

  std::vector<std::pair<int, std::string>> edited;
  auto collect = [](int index, const char *text, void *user) {
    static_cast<std::vector<std::pair<int, std::string>> *>(user)->emplace_back(index, text);
  };
  EXPECT_EQ(NCUpdateFeedWords(p.program.get(), collect, &edited), 2);
  std::vector<std::pair<int, std::string>> wantEdited = {{1, "G1 X10 F250.00"}, {3, "X20 f400.00"}};
  EXPECT_EQ(edited, wantEdited);
  EXPECT_STREQ(p[1].text, "G1 X10 F400"); // the text as read stays
}

TEST(Writer, StandardOutput) {
  TestProgram p = ReadProgram("G0 X0 Y0 Z0\nG1 X10 F400\nX20");
  Lower(p, {{2, 250}});
  TempDir dir;
  std::string path = dir.file("stdout.txt");
  fflush(stdout);
  int saved = dup(fileno(stdout));
  ASSERT_NE(freopen(path.c_str(), "w", stdout), nullptr);
  int result = NCProgramWrite("-", p.program.get());
  fflush(stdout);
  dup2(saved, fileno(stdout));
  close(saved);
  clearerr(stdout);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(ReadFile(path), "G0 X0 Y0 Z0\nG1 X10 F250.00\nX20 f400.00\n");
}

TEST(Writer, FailuresReturnZeroAndLeaveTheTargetAlone) {
  TestProgram p = ReadProgram("G0 X0 Y0 Z0\nG1 X10 F400\nX20");
  TempDir dir;
  LogCapture log;
  EXPECT_EQ(NCProgramWrite(dir.file("no/such/folder/out.nc").c_str(), p.program.get()), 0);
  EXPECT_EQ(log.count("Cannot write NC file"), 1) << log.all();
  // A target that cannot be replaced (a folder with a file in it) stays as it was, and
  // no temporary file is left beside it.
  std::string folder = dir.file("taken.nc");
  std::filesystem::create_directory(folder);
  WriteFile(folder + "/keep", "kept");
  log.clear();
  EXPECT_EQ(NCProgramWrite(folder.c_str(), p.program.get()), 0);
  EXPECT_EQ(log.count("Cannot write NC file"), 1) << log.all();
  EXPECT_EQ(ReadFile(folder + "/keep"), "kept");
  int entries = 0;
  for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
  EXPECT_EQ(NCProgramWrite(nullptr, p.program.get()), 0);
  EXPECT_EQ(NCProgramWrite(dir.file("x.nc").c_str(), nullptr), 0);
}

} // namespace
