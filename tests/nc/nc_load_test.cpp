/*
 * Tests NCLoadProgram, which reads a G-code file into a kerfo::NCProgram. The tests cover
 * splitting long lines with mixed line ends, progress reports, refusal statuses with their reason
 * and log, and NCLoadSettings reaching the interpreter. They also cover naming lines in
 * diagnostics, in the Cursor's and tool path's warnings, and through NCMoveLineName, and
 * cancelling through the observer. Each test writes its input into a TempDir and captures the log
 * while loading, so expected messages can be counted and unexpected ones do not leak.
 */
#include "kernel/geom_object.h"
#include "nc/cursor.h"
#include "nc/nc_load.h"
#include "nc/nc_toolpath.h"
#include "nc/program_load.h"
#include "test_util.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using kerfo_test::LogCapture;
using kerfo_test::TempDir;
using kerfo_test::WriteFile;

namespace {

TEST(NCLoad, EveryPhysicalLineIsALineWhateverItsLengthAndEnd) {
  // Lines longer than the reader's block and every kind of line end; the last line has
  // none.
  std::vector<std::string> lines;
  for (int n = 0; n < 40000; ++n)
    lines.push_back("G1 X" + std::to_string(n) + " Y" + std::to_string(n % 7) + " Z-1");
  // The feed on the first line keeps the "no feed" default out of the log.
  lines[0] = "G1 F100 X0 Y0 Z-1";
  lines[5] = "G0 Z5 (" + std::string(3 << 20, 'x') + ")";
  lines[6] = "G1 X1" + std::string(1 << 20, ' ') + "Y2";
  std::string file;
  for (size_t n = 0; n < lines.size(); ++n) {
    file += lines[n];
    if (n + 1 < lines.size()) file += (n % 3 == 0) ? "\n" : (n % 3 == 1) ? "\r\n" : "\r\r\n";
  }
  TempDir dir;
  WriteFile(dir.file("big.nc"), file);
  LogCapture log;
  kerfo::NCProgram p;
  std::vector<double> progress;
  NCLoadObserver observer;
  observer.progress = [&](double f) { progress.push_back(f); };
  ASSERT_EQ(NCLoadProgram(dir.file("big.nc"), {}, &p, &observer), NC_LOAD_OK);
  ASSERT_EQ(p.main().lineCount(), 40000);
  for (size_t n = 0; n < lines.size(); ++n) {
    ASSERT_EQ(p.main().line(static_cast<int>(n)), lines[n]) << "line " << n + 1;
  }
  ASSERT_EQ(p.moves.size(), 40000u);
  // The Y2 after a megabyte of blanks is still read as the move's y.
  EXPECT_EQ(p.moves[6].end.y, 2);
  ASSERT_FALSE(progress.empty());
  // Progress fractions never go back and never pass 1.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_LE(progress.back(), 1.0);
}

TEST(NCLoad, RefusesWhatIsNotAnNCProgramAndSaysWhy) {
  TempDir dir;
  WriteFile(dir.file("empty.nc"), "");
  WriteFile(dir.file("comments.nc"), "(just a comment)\n%\n");
  WriteFile(dir.file("binary.nc"), std::string("G0 X1\nG1 X2\nG1 \0X3\nG1 X4\n", 24));
  struct Row {
    const char *name;
    std::string path;
    NCLoadStatus status;
    const char *why;    // in the loader's reason, or null
    const char *logged; // the one message logged, or null for none
  } rows[] = {
      {"missing", dir.file("missing.nc"), NC_LOAD_OPEN_FAILED, "No such file or directory", nullptr},
      {"directory", dir.path().string(), NC_LOAD_OPEN_FAILED, "Is a directory", nullptr},
      {"empty", dir.file("empty.nc"), NC_LOAD_NOT_NC, nullptr, nullptr},
      {"comments only", dir.file("comments.nc"), NC_LOAD_NOT_NC, nullptr, nullptr},
      {"binary", dir.file("binary.nc"), NC_LOAD_BINARY, "line 3",
       "Ovra PRSR Lib: Line 3: Binary information in text file\n"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    LogCapture log;
    kerfo::NCProgram p;
    std::string why;
    EXPECT_EQ(NCLoadProgram(r.path, {}, &p, nullptr, &why), r.status);
    // The reason is matched by substring because it may carry the system's error text, such as
    // strerror's wording for a missing file.
    if (r.why) {
      EXPECT_NE(why.find(r.why), std::string::npos) << why;
    }
    if (r.logged) {
      ASSERT_EQ(log.messages().size(), 1u) << log.all();
      EXPECT_EQ(log.messages()[0].text, r.logged);
      EXPECT_EQ(log.messages()[0].level, LOG_ERROR);
    } else {
      EXPECT_TRUE(log.messages().empty()) << log.all();
    }
  }
}

TEST(NCLoad, PageSettingsReachTheInterpreter) {
  TempDir dir;
  WriteFile(dir.file("p.nc"), "G0 X1 Z1\nG1 X2\nG2 X4 Y0 I1 J0\n");
  WriteFile(dir.file("tools.tbl"), "T3 P3 D0.5\n");
  NCLoadSettings s;
  s.units = 2;
  s.feed = 600; // an inch page divides the default feed by 60
  s.speed = 1200;
  s.tool = 3;
  // Negates Z, so moves[0], programmed at Z1, ends at -1.
  s.reverseZ = 1;
  s.toolTable = dir.file("tools.tbl");
  s.machineUnits = 2;
  kerfo::NCProgram p;
  LogCapture log;
  ASSERT_EQ(NCLoadProgram(dir.file("p.nc"), s, &p), NC_LOAD_OK);
  ASSERT_EQ(p.moves.size(), 3u);
  EXPECT_EQ(p.units, kerfo::Units::Inch);
  EXPECT_DOUBLE_EQ(p.moves[0].end.z, -1);
  // The file has no F, so the move takes the page feed, 600 / 60 = 10 on this inch page.
  EXPECT_EQ(p.moves[1].feed, 10);
  EXPECT_EQ(p.moves[1].spindleSpeed, 1200);
  EXPECT_EQ(p.moves[1].tool, 3);
  // The arc starts at (2,0), and I1 read as an offset gives a centre x of 3.
  EXPECT_DOUBLE_EQ(p.moves[2].centre.x, 3); // relative centres by default (LinuxCNC's G91.1)
  EXPECT_EQ(p.diagnostics.front().text, "No feedrate detected in NC file - using default 10.000000");
  // A side file that cannot be read is said, and the program runs without it.
  s.toolTable = dir.file("none.tbl");
  log.clear();
  ASSERT_EQ(NCLoadProgram(dir.file("p.nc"), s, &p), NC_LOAD_OK);
  EXPECT_NE(log.all().find("none.tbl"), std::string::npos) << log.all();
}

TEST(NCLoad, DiagnosticsNameTheLineAsTheEditorShowsIt) {
  TempDir dir;
  WriteFile(dir.file("p.nc"), "G21 G0 X0 Z1\nN120 G1 X1 F-5\nG1 X2 F100\nN140 G2 X5 Y0 R1\n");
  kerfo::NCProgram p;
  LogCapture log;
  ASSERT_EQ(NCLoadProgram(dir.file("p.nc"), {}, &p), NC_LOAD_OK);
  // Sends the program's diagnostics to the log, where each names the physical line counted from 1,
  // with its N word in parentheses.
  NCLogDiagnostics(p);
  EXPECT_EQ(log.count("NC parser: line 2 (N120): Negative feed rate"), 1) << log.all();
  EXPECT_EQ(log.count("NC parser: line 4 (N140): Arc radius too small to reach end point"), 1) << log.all();
  EXPECT_FALSE(p.complete);
  EXPECT_EQ(p.moves.size(), 3u); // the moves before the error stand
}

TEST(NCLoad, WarningsAboutMovesNameTheLineWithItsNWord) {
  // The cursor's and the tool path's warnings, given the loader's names of the lines (a
  // subroutine body's line with its calling line); without them, the line alone.
  TempDir dir;
  WriteFile(dir.file("p.nc"), "G21 G90\n"
                              "N20 G0 X10 Y0 Z0\n"
                              "o100 sub\n"
                              "N40 G1 X20 F100\n"
                              "o100 endsub\n"
                              "N60 o100 call\n"
                              "N70 G2 X20 Y0 Z-1 I-10 J0 P1000000\n"
                              "M2\n");
  kerfo::NCProgram p;
  ASSERT_EQ(NCLoadProgram(dir.file("p.nc"), {}, &p), NC_LOAD_OK);
  ASSERT_EQ(p.moves.size(), 3u);
  const kerfo::MoveLineNamer named = [&p](const kerfo::Move &m) { return NCMoveLineName(p, m); };
  struct Case {
    const char *name;
    // One feed per move; the zero picks the move whose warning is expected.
    std::vector<double> feeds;
    bool named;
    const char *expected;
  } cases[] = {
      {"a feed in a subroutine",
       {100, 0, 100},
       true,
       "Feed rate 0 in line 4 (N40), called from line 6 (N60) is too small to move at"},
      {"a feed of a numbered line",
       {100, 100, 0},
       true,
       "Feed rate 0 in line 7 (N70) is too small to move at"},
      {"without names: the line alone",
       {100, 0, 100},
       false,
       "Feed rate 0 in line 4 is too small to move at"},
  };
  for (const Case &c : cases) {
    LogCapture log;
    // A default-constructed MoveLineNamer gives no names, so the warning shows the bare line.
    kerfo::Cursor cursor(p.start, p.moves, 10, c.feeds, c.named ? named : kerfo::MoveLineNamer());
    EXPECT_EQ(log.count(c.expected), 1) << c.name << "\n" << log.all();
    LogCapture quiet;
    // The extra true argument silences the Cursor, so the same zero feed with names must log
    // nothing.
    kerfo::Cursor again(p.start, p.moves, 10, c.feeds, named, true);
    EXPECT_TRUE(quiet.messages().empty()) << c.name << "\n" << quiet.all();
  }
  LogCapture log;
  FreeObject(NCProgramToolPath(p));
  // The N70 helix is reported once, with a count and the first line it occurs in, named with its N
  // word.
  EXPECT_EQ(log.count("1 arc cannot be drawn as arcs (the first in line 7 (N70): "), 1) << log.all();
}

TEST(NCLoad, CancelStopsReadingAndRunning) {
  TempDir dir;
  std::string text = "G21 G1 F100\n";
  // 200000 lines make sure reading is not over before the first progress report.
  for (int n = 0; n < 200000; ++n) text += "X" + std::to_string(n % 100) + "\n";
  WriteFile(dir.file("long.nc"), text);
  std::atomic<bool> cancel{false};
  NCLoadObserver observer;
  observer.cancel = &cancel;
  // The first progress report sets the flag. The loader must check cancel after reporting and
  // return NC_LOAD_CANCELLED with only part of the moves.
  observer.progress = [&](double) { cancel = true; };
  kerfo::NCProgram p;
  LogCapture log;
  EXPECT_EQ(NCLoadProgram(dir.file("long.nc"), {}, &p, &observer), NC_LOAD_CANCELLED);
  EXPECT_LT(p.moves.size(), 200000u);
}

} // namespace
