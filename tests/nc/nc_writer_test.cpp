/*
 * Tests how an NC program read by RunProgram is written back with changed feed rates. Feeds turns
 * a list of lowered (1-based line, feed) pairs into one effective feed per move, and Written
 * passes that vector to NCProgramWrite and returns the text it wrote. NCReplaceFeedWord edits a
 * single line, NCUpdateFeedWords reports each edited line through a callback, and
 * NCLineWrittenText gives one line's written text. The tests check that these agree with each
 * other and that the program keeps its texts as read. A lowered stretch is followed by a word that
 * restores the programmed feed on the next line that makes a feed move.
 */
#include "nc/block_reader.h"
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
using kerfo_test::RunProgram;
using kerfo_test::TempDir;
using kerfo_test::WriteFile;

namespace {

// Effective feeds as programmed, with the moves of the given (1-based) lines set.
std::vector<double> Feeds(const kerfo::NCProgram &p, const std::vector<std::pair<int, double>> &lowered) {
  // The vector is indexed like p.moves, and each entry starts at the move's programmed feed, so an
  // empty `lowered` gives the feeds as programmed.
  std::vector<double> feeds(p.moves.size());
  for (size_t n = 0; n < p.moves.size(); ++n) {
    feeds[n] = p.moves[n].feed;
    // move.line is 0-based and the pairs are 1-based, hence the +1: {2, 250} sets the moves whose
    // line is 1. Only cutting moves take the new feed, so a rapid on the same line keeps its own.
    for (auto [line, feed] : lowered)
      if (p.moves[n].line + 1 == line && p.moves[n].cutting()) feeds[n] = feed;
  }
  return feeds;
}

// Writes to a file in a fresh temporary folder, expects NCProgramWrite to report success with 1,
// and returns the file's text, read back while the folder is still in scope.
std::string Written(const kerfo::NCProgram &p, const std::vector<double> &feeds) {
  TempDir dir;
  std::string path = dir.file("out.nc");
  EXPECT_EQ(NCProgramWrite(path.c_str(), p, feeds), 1);
  return ReadFile(path);
}

// Each row is a line as read and as written with the feed text "250.00". An existing F word keeps
// its letter case and spacing and only its number changes. A line without one gets " f250.00"
// after its last word, before trailing blanks and comments.
TEST(Writer, ReplaceFeedWord) {
  struct Row {
    const char *text, *written;
  };
  const Row rows[] = {
      {"G1 X10 f400", "G1 X10 f250.00"},
      {"G1 X10 F400", "G1 X10 F250.00"},
      {"G1 X10 F 400.5 Y3", "G1 X10 F 250.00 Y3"},
      {"g1x10f400y5", "g1x10f250.00y5"},
      {"G1 F100 X10 F400", "G1 F100 X10 F250.00"}, // the reader takes the later word
      {"X20", "X20 f250.00"},
      {"X20   ", "X20 f250.00   "},
      {"G1 X20 (finish pass)", "G1 X20 f250.00 (finish pass)"},
      {"G1 X20(finish pass)", "G1 X20 f250.00(finish pass)"},
      {"G1 X20 F400 (finish pass, f300)", "G1 X20 F250.00 (finish pass, f300)"},
      {"G1 X20 ; feed f300", "G1 X20 f250.00 ; feed f300"},
      {"G1 X#1 Y2", "G1 X#1 Y2 f250.00"},
      {"G1 (a) X2 (b)", "G1 f250.00 (a) X2 (b)"},
      {"(finish pass)", "(finish pass)"}, // no words: never edited
      {"o7 endif", "o7 endif"},
      {"", ""},
  };
  kerfo::Parameters params;
  // Gives #1 a value so the row "G1 X#1 Y2" can be read back by ReadBlock.
  params.store(1, 5);
  for (const Row &row : rows) {
    std::string got = NCReplaceFeedWord("250.00", row.text);
    EXPECT_EQ(got, row.written) << row.text;
    kerfo::Block b;
    std::string error;
    // Only written lines that read as a block with letters are checked, so the comment-only, empty
    // and "o7 endif" rows are passed over; in each checked line the reader must find F at 250.
    if (kerfo::ReadBlock(got, params, &b, &error, nullptr) && b.letters) {
      EXPECT_TRUE(b.has('F')) << got;
      EXPECT_EQ(b.get('F'), 250.0) << got;
    }
  }
}

TEST(Writer, UnchangedFeedsWriteTheLinesBack) {
  // The input mixes a CRLF line end, a blank line and % lines. Written back unchanged, each line
  // ends in a single LF and a line feed follows the last.
  const char *text = "%\n(header)\r\nG0 X0 Y0 Z5\nG1 Z-1 F300\nX10 y5 (mixed case)\n\nM30\n%";
  kerfo::NCProgram p = RunProgram(text);
  EXPECT_EQ(Written(p, Feeds(p, {})),
            "%\n(header)\nG0 X0 Y0 Z5\nG1 Z-1 F300\nX10 y5 (mixed case)\n\nM30\n%\n");
  // An empty feed vector writes the same text as the programmed feeds.
  EXPECT_EQ(Written(p, {}), Written(p, Feeds(p, {})));
  // NCUpdateFeedWords returns how many lines it edits, here none.
  EXPECT_EQ(NCUpdateFeedWords(p, Feeds(p, {})), 0);
}

// A lowered line gets its feed written with two decimals. The next line that makes a feed move
// gets the programmed feed back ("f400.00"), and its own F word is rewritten if it has one. Lines
// with no feed move in between, such as M3, a comment or G0, are passed over.
TEST(Writer, LoweredLinesAndTheLineThatRestoresTheFeed) {
  struct Row {
    const char *name, *text;
    std::vector<std::pair<int, double>> feeds; // (line, effective feed of its moves)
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
      {"comment",
       "G0 X0 Y0 Z0\nG1 X5 F400\nX10 (finish pass)\nX20",
       {{3, 250}},
       "G0 X0 Y0 Z0\nG1 X5 F400\nX10 f250.00 (finish pass)\nX20 f400.00\n"},
      {"lines that make no feed move are passed over",
       "G0 X0 Y0 Z0\nG1 X5 F400\nX10\nM3 S100\n(note)\nG0 Z5\nG1 X20\nX30",
       {{3, 250}},
       "G0 X0 Y0 Z0\nG1 X5 F400\nX10 f250.00\nM3 S100\n(note)\nG0 Z5\nG1 X20 f400.00\nX30\n"},
      {"a restoring line with its own feed word",
       "G0 X0 Y0 Z0\nG1 X5 F400\nX10\nX20 F500",
       {{3, 250}},
       "G0 X0 Y0 Z0\nG1 X5 F400\nX10 f250.00\nX20 F500.00\n"},
      {"the lowest feed of a line's moves (a loop runs it three times)",
       "G0 X0 Y0 Z0\nG1 F400\n#1=0\no1 while [#1 LT 3]\nG91 X1\n#1=[#1+1]\no1 endwhile\nG90 X10",
       {{5, 250}},
       "G0 X0 Y0 Z0\nG1 F400\n#1=0\no1 while [#1 LT 3]\nG91 X1 f250.00\n#1=[#1+1]\no1 endwhile\nG90 X10 "
       "f400.00\n"},
      {"a feed too low to print",
       "G0 X0 Y0 Z0\nG1 X5 F400\nX10",
       {{3, 0.001}},
       "G0 X0 Y0 Z0\nG1 X5 F400\nX10 f0.01\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    kerfo::NCProgram p = RunProgram(row.text);
    ASSERT_TRUE(p.complete) << kerfo_test::DiagnosticsText(p);
    std::vector<double> feeds = Feeds(p, row.feeds);
    std::string out = Written(p, feeds);
    EXPECT_EQ(out, row.written);
    // Read again, the written program runs at the effective feeds (rounded as written).
    kerfo::NCProgram again = RunProgram(out);
    ASSERT_EQ(again.moves.size(), p.moves.size());
    // The rewritten program must run at the given feeds rounded to hundredths, with 0.01 as the
    // floor. For example, 120.5 gives int(12050.5) / 100 = 120.5, while 0.001 gives int(0.6) = 0,
    // which is raised to 0.01.
    for (size_t n = 0; n < p.moves.size(); ++n)
      if (p.moves[n].cutting())
        EXPECT_EQ(again.moves[n].feed, std::max(0.01, static_cast<int>(feeds[n] * 100 + 0.5) / 100.0)) << n;
    // The written texts are given for display; the program keeps its texts as read.
    for (int n = 0; n < p.main().lineCount(); ++n) {
      // out is consumed one line per iteration, so line n of the written file is compared with
      // NCLineWrittenText for the 0-based index n.
      EXPECT_EQ(out.substr(0, out.find('\n')), NCLineWrittenText(p, feeds, n));
      out.erase(0, out.find('\n') + 1);
    }
  }
}

// A feed word given as a parameter, as an expression or under inverse time (G93) is not edited.
// The lowered line is written as read, and one log message gives the reason, naming the N word
// when the line has one.
TEST(Writer, LinesWhoseFeedWordCannotBeEditedAreLeftAndSaidSo) {
  struct Row {
    const char *name, *text;
    int line;        // whose moves run lower
    const char *why; // in the log
  };
  const Row rows[] = {
      {"a parameter", "G0 X0 Y0 Z0\n#1=400\nG1 X10 F#1\nX20", 3, "not a plain number"},
      {"an expression", "G0 X0 Y0 Z0\nG1 X10 F[200*2]\nX20", 2, "not a plain number"},
      {"inverse time", "G0 X0 Y0 Z0\nG93 G1 X10 F2\nG94 G1 X20 F300", 2, "inverse time"},
      {"a numbered line, named with its N word", "G0 X0 Y0 Z0\n#1=400\nN30 G1 X10 F#1\nX20", 3,
       "The feed rate of line 3 (N30) is kept: "},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    kerfo::NCProgram p = RunProgram(row.text);
    ASSERT_TRUE(p.complete) << kerfo_test::DiagnosticsText(p);
    LogCapture log;
    std::string out = Written(p, Feeds(p, {{row.line, 10}}));
    std::string text = std::string(row.text);
    std::string lineText = text;
    // Cuts the text down to its row.line-th line (1-based) so that line can be looked for,
    // unchanged, in the output.
    for (int k = 1; k < row.line; ++k) lineText.erase(0, lineText.find('\n') + 1);
    lineText = lineText.substr(0, lineText.find('\n'));
    EXPECT_NE(out.find(lineText + "\n"), std::string::npos) << out;
    // The F and f letters in the output must be as many as the F letters of the input, so no line
    // gains a feed word, not even the line after the one that was to be lowered.
    EXPECT_EQ(std::count(out.begin(), out.end(), 'F') + std::count(out.begin(), out.end(), 'f'),
              std::count(text.begin(), text.end(), 'F'))
        << "never a second feed word: " << out;
    EXPECT_EQ(log.count(row.why), 1) << log.all();
  }
}

// Writing does not change p, so writing the same feeds twice gives the same text, and writing the
// programmed feeds gives the input back with a final line feed.
TEST(Writer, ResetFeedsThenSaveWritesTheOriginalAndSavesDoNotStack) {
  const char *text = "G0 X0 Y0 Z0\nG1 X10 F400\nX20\nX30 (done)\nM30";
  kerfo::NCProgram p = RunProgram(text);
  std::vector<double> feeds = Feeds(p, {{2, 250}, {3, 250}});
  EXPECT_EQ(Written(p, feeds), "G0 X0 Y0 Z0\nG1 X10 F250.00\nX20 f250.00\nX30 f400.00 (done)\nM30\n");
  EXPECT_EQ(Written(p, feeds), "G0 X0 Y0 Z0\nG1 X10 F250.00\nX20 f250.00\nX30 f400.00 (done)\nM30\n");
  EXPECT_EQ(Written(p, Feeds(p, {})), std::string(text) + "\n");
  EXPECT_EQ(p.main().line(1), "G1 X10 F400"); // the text as read stays

  std::vector<std::pair<int, std::string>> edited;
  // A lambda without captures converts to a plain function pointer; the edited list travels
  // through the void* user argument.
  auto collect = [](int line, const char *t, void *user) {
    static_cast<std::vector<std::pair<int, std::string>> *>(user)->emplace_back(line, t);
  };
  EXPECT_EQ(NCUpdateFeedWords(p, Feeds(p, {{2, 250}}), collect, &edited), 2);
  std::vector<std::pair<int, std::string>> want = {{1, "G1 X10 F250.00"}, {2, "X20 f400.00"}};
  EXPECT_EQ(edited, want);
  // Indexes outside 0 .. lineCount() - 1 give an empty string.
  EXPECT_EQ(NCLineWrittenText(p, feeds, -1), "");
  EXPECT_EQ(NCLineWrittenText(p, feeds, p.main().lineCount()), "");
}

// The path "-" makes NCProgramWrite write to standard output.
TEST(Writer, StandardOutput) {
  kerfo::NCProgram p = RunProgram("G0 X0 Y0 Z0\nG1 X10 F400\nX20");
  TempDir dir;
  std::string path = dir.file("stdout.txt");
  // Buffered output is flushed before stdout is redirected to the file, so nothing written earlier
  // lands in it.
  fflush(stdout);
  // The original descriptor is kept so dup2 can put stdout back after the write.
  int saved = dup(fileno(stdout));
  ASSERT_NE(freopen(path.c_str(), "w", stdout), nullptr);
  int result = NCProgramWrite("-", p, Feeds(p, {{2, 250}}));
  // Flushes the written program into the file before the descriptor is restored; clearerr then
  // clears any error or end-of-file flag left on stdout.
  fflush(stdout);
  dup2(saved, fileno(stdout));
  close(saved);
  clearerr(stdout);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(ReadFile(path), "G0 X0 Y0 Z0\nG1 X10 F250.00\nX20 f400.00\n");
}

// Each failure returns 0 and logs "Cannot write NC file" once.
TEST(Writer, FailuresReturnZeroAndLeaveTheTargetAlone) {
  kerfo::NCProgram p = RunProgram("G0 X0 Y0 Z0\nG1 X10 F400\nX20");
  TempDir dir;
  LogCapture log;
  EXPECT_EQ(NCProgramWrite(dir.file("no/such/folder/out.nc").c_str(), p, {}), 0);
  EXPECT_EQ(log.count("Cannot write NC file"), 1) << log.all();
  // A target that cannot be replaced (a folder with a file in it) stays as it was, and
  // no temporary file is left beside it.
  std::string folder = dir.file("taken.nc");
  std::filesystem::create_directory(folder);
  WriteFile(folder + "/keep", "kept");
  log.clear();
  EXPECT_EQ(NCProgramWrite(folder.c_str(), p, {}), 0);
  EXPECT_EQ(log.count("Cannot write NC file"), 1) << log.all();
  EXPECT_EQ(ReadFile(folder + "/keep"), "kept");
  // Counts the entries of the temporary folder; only taken.nc may be there.
  int entries = 0;
  for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
  // A null path also returns 0.
  EXPECT_EQ(NCProgramWrite(nullptr, p, {}), 0);
}

} // namespace
