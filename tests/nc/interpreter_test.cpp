// What the interpreter does beyond matching LinuxCNC move for move (that is checked
// against rs274's own output in tests/cli/cli_moves_golden_test.cpp): the start, the
// units, Kerfo's readings of programs LinuxCNC would refuse, arc-centre detection, the
// call frames of subroutine moves, and errors that end a run.
#include "nc_test_util.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

using kerfo_test::DiagnosticsText;
using kerfo_test::RunProgram;

namespace {

// Looks for `text` as a substring of the whole diagnostics text, so a fragment such as "fit only"
// matches any diagnostic that contains it.
bool Said(const kerfo::NCProgram &p, const std::string &text) {
  return DiagnosticsText(p).find(text) != std::string::npos;
}

// The start is machine zero given in G54 coordinates. G53 moves are given in machine coordinates.
TEST(Interpreter, StartsAtMachineZeroInTheStartFrame) {
  kerfo::ParameterFile params;
  params.values[5221] = 10; // G54 origin x, y, z
  params.values[5222] = 20;
  params.values[5223] = -30;
  kerfo::InterpreterOptions o;
  o.parameterFile = &params;
  kerfo::NCProgram p = RunProgram("G0 X1\nG53 G0 Z0\n", o);
  // Machine zero seen from a G54 origin at (10, 20, -30) is its negation: (0 - 10, 0 - 20, 0 +
  // 30).
  EXPECT_EQ(p.start, (kerfo::Vec3{-10, -20, 30}));
  ASSERT_EQ(p.moves.size(), 2u);
  EXPECT_EQ(p.moves[0].end, (kerfo::Vec3{1, -20, 30})); // moves before the first Z stay at its height
  EXPECT_TRUE(p.moves[0].flags & kerfo::MOVE_NO_Z_YET);
  // G53 Z0 is machine Z zero, which is 30 in the G54 frame, so the second move leaves the point
  // where the first one ended.
  EXPECT_EQ(p.moves[1].end, (kerfo::Vec3{1, -20, 30}));
}

TEST(Interpreter, KerfosReadingsOfWhatLinuxCNCRefuses) {
  struct Row {
    const char *name, *text;
    const char *said;          // a diagnostic, or ""
    std::vector<double> feeds; // of the moves in order
    std::vector<int> tools;    // of the moves in order (empty: not checked)
  } rows[] = {
      {"no feed word at all: the default feed",
       "G1 X1\nX2",
       "No feedrate detected in NC file - using default 7.000000",
       {7, 7},
       {}},
      {"moves before the first feed word take it, rapids too",
       "G0 X1\nG1 X2\nX3 F300\nX4",
       "",
       {300, 300, 300, 300},
       {}},
      {"a zero feed takes the default", "G1 X1 F0", "Zero feed rate detected in line 1", {7}, {}},
      {"no motion code anywhere: G1 throughout",
       "F50\nX1\nX2",
       "No G command detected in file, assume G1 throughout",
       {50, 50},
       {}},
      {"a T word before the first M6 changes the tool",
       "T4\nG1 X1 F10\nT5 M6\nG1 X2\nT6\nG1 X3\nM6\nX4",
       "",
       {10, 10, 10, 10},
       {4, 5, 5, 6}},
  };
  // With a default feed of 7, the first row's diagnostic prints it as 7.000000.
  kerfo::InterpreterOptions o;
  o.defaultFeed = 7;
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    kerfo::NCProgram p = RunProgram(r.text, o);
    EXPECT_TRUE(p.complete) << DiagnosticsText(p);
    // An empty `said` string skips the diagnostic check for that row.
    if (*r.said) {
      EXPECT_TRUE(Said(p, r.said)) << DiagnosticsText(p);
    }
    // ASSERT returns from the whole test, so a count mismatch in one row also skips the rows after
    // it.
    ASSERT_EQ(p.moves.size(), r.feeds.size());
    for (size_t n = 0; n < r.feeds.size(); ++n) EXPECT_EQ(p.moves[n].feed, r.feeds[n]) << n;
    // In the last row, T4 takes effect before any M6, and T5 M6 sets tool 5. After that first M6,
    // T6 alone leaves X3 on tool 5, and the lone M6 then gives X4 tool 6.
    for (size_t n = 0; n < r.tools.size(); ++n) EXPECT_EQ(p.moves[n].tool, r.tools[n]) << n;
  }
}

TEST(Interpreter, ProgramEnds) {
  struct Row {
    const char *name, *text;
    size_t moves;
  } rows[] = {
      {"M2", "G0 X1\nM2\nG0 X2", 1},
      {"M30", "G0 X1\nM30\nG0 X2", 1},
      {"a closing %", "%\nG0 X1\n%\nG0 X2", 1},
      {"a lone % after the start ends it too", "G0 X1\n%\nG0 X2", 1},
      {"the end of the file", "G0 X1\nG0 X2", 2},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    // Each row counts only the moves before the end marker. Whatever follows it is never run.
    kerfo::NCProgram p = RunProgram(r.text);
    EXPECT_TRUE(p.complete) << DiagnosticsText(p);
    EXPECT_EQ(p.moves.size(), r.moves);
  }
}

TEST(Interpreter, UnitsFollowThePageAndTheProgram) {
  struct Row {
    const char *name, *text;
    kerfo::Units page, machine;
    double x; // of the last move, in the page's units
  } rows[] = {
      {"a program that never says: the page's units", "G0 X2", kerfo::Units::Inch, kerfo::Units::Mm, 2},
      {"mm in an inch page", "G21 G0 X25.4", kerfo::Units::Inch, kerfo::Units::Mm, 1},
      {"inch in an mm page", "G20 G0 X1", kerfo::Units::Mm, kerfo::Units::Mm, 25.4},
      {"switching mid-file", "G21 G0 X10\nG20 G91 X1\nG21 X1", kerfo::Units::Mm, kerfo::Units::Mm, 36.4},
      {"a program that says starts in the machine's units", "G0 X1\nG21 X2 Y1", kerfo::Units::Inch,
       kerfo::Units::Inch, 2 / 25.4},
  };
  // The x expected in each row is traced through the units. For example, "switching mid-file"
  // gives G21 X10 = 10, then G20 G91 X1 adds 25.4 for 35.4, then G21 X1 still relative adds 1 for
  // 36.4.
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    kerfo::InterpreterOptions o;
    o.units = r.page;
    o.machineUnits = r.machine;
    kerfo::NCProgram p = RunProgram(r.text, o);
    ASSERT_FALSE(p.moves.empty()) << DiagnosticsText(p);
    EXPECT_NEAR(p.moves.back().end.x, r.x, 1e-12);
    // The program reports the page's units whatever units it declares itself.
    EXPECT_EQ(p.units, r.page);
  }
  // The first move of "a program that says starts in the machine's units": X1 inch.
  kerfo::InterpreterOptions o;
  o.units = kerfo::Units::Mm;
  o.machineUnits = kerfo::Units::Inch;
  // Before G21 appears, X1 is read in the machine's units (inch), which becomes 25.4 on an mm
  // page.
  kerfo::NCProgram p = RunProgram("G0 X1\nG21 X2", o);
  EXPECT_NEAR(p.moves[0].end.x, 25.4, 1e-12);
  // G21 anywhere in the file sets `declaresUnits`, and `firstUnits` records the first unit word
  // found.
  EXPECT_TRUE(p.declaresUnits);
  EXPECT_EQ(p.firstUnits, kerfo::Units::Mm);
}

TEST(Interpreter, ArcCentresTheFileShowsOrSays) {
  struct Row {
    const char *name, *text;
    bool relativeSetting;
    double cx;     // centre x of the last arc
    bool detected; // read the other way than the setting, with an info
  } rows[] = {
      {"offsets that fit only as offsets", "G1 X10 Y0 F10\nG2 X20 Y0 I5 J0", false, 15, true},
      {"centres that fit only as centres", "G1 X10 Y0 F10\nG2 X20 Y0 I15 J0", true, 15, true},
      {"a full circle fits both: the setting", "G1 X10 Y0 F10\nG2 I5 J0", false, 5, false},
      {"a full circle fits both: the setting, relative", "G1 X10 Y0 F10\nG2 I5 J0", true, 15, false},
      {"the file says", "G90.1\nG1 X10 Y0 F10\nG2 X20 Y0 I15 J0", true, 15, false},
  };
  // In the first row, start (10, 0) and end (20, 0) with I5 read absolutely give centre 5, with
  // radii 5 and 15, which is a misfit. Read as an offset, I5 gives centre 15 with both radii 5, so
  // the reading is flipped and reported.
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    kerfo::InterpreterOptions o;
    o.relativeArcCentres = r.relativeSetting;
    // A full circle fits either reading, so the setting decides: I5 gives centre 5 absolutely or
    // 10 + 5 = 15 relatively. G90.1 in the file overrides a relative setting without any
    // detection.
    kerfo::NCProgram p = RunProgram(r.text, o);
    ASSERT_TRUE(p.complete) << DiagnosticsText(p);
    EXPECT_EQ(p.moves.back().kind, kerfo::MoveKind::Arc);
    EXPECT_EQ(p.moves.back().centre.x, r.cx);
    EXPECT_EQ(p.arcCentresDetected, r.detected);
    // The info message reporting a flipped reading contains "fit only", and it appears exactly
    // when the reading was detected.
    EXPECT_EQ(Said(p, "fit only"), r.detected) << DiagnosticsText(p);
  }
  // Without detection, a misfit is LinuxCNC's error.
  kerfo::InterpreterOptions o;
  o.relativeArcCentres = true;
  o.detectArcCentres = false;
  kerfo::NCProgram p = RunProgram("G1 X10 Y0 F10\nG2 X20 Y0 I15 J0", o);
  EXPECT_FALSE(p.complete);
  EXPECT_TRUE(Said(p, "2: Radius to end of arc differs from radius to start")) << DiagnosticsText(p);
}

TEST(Interpreter, ErrorsEndTheRunAtTheirLine) {
  kerfo::NCProgram p = RunProgram("G1 X1 F10\nG1 X2\nG2 X9 Y0 R1\nG1 X3");
  EXPECT_FALSE(p.complete);
  EXPECT_EQ(p.moves.size(), 2u);
  auto error = std::find_if(p.diagnostics.begin(), p.diagnostics.end(),
                            [](const kerfo::Diagnostic &d) { return d.severity == kerfo::Severity::Error; });
  ASSERT_NE(error, p.diagnostics.end()) << DiagnosticsText(p);
  const kerfo::Diagnostic &d = *error;
  // Diagnostic lines count from 1, unlike `Move::line`.
  EXPECT_EQ(d.line, 3);
  EXPECT_EQ(d.text, "Arc radius too small to reach end point; the program is simulated up to here");
}

TEST(Interpreter, SubroutineMovesKnowTheirLinesAndCalls) {
  const char *text = "o<square> sub\n"             // 1
                     "G91 G1 X#1\n"                // 2
                     "Y#1\n"                       // 3
                     "G90\n"                       // 4
                     "o<square> endsub [#1 * 2]\n" // 5
                     "F100\n"                      // 6
                     "o<square> call [2]\n"        // 7
                     "o<square> call [3]\n"        // 8
                     "G1 X#<_value>\n";            // 9
  // The two calls run the relative square with 2 and then 3: (2,0), (2,2), (5,2), (5,5). The
  // second call returns 3 × 2 = 6, so the program has five moves in all.
  kerfo::NCProgram p = RunProgram(text);
  ASSERT_TRUE(p.complete) << DiagnosticsText(p);
  ASSERT_EQ(p.moves.size(), 5u);
  EXPECT_EQ(p.moves[0].line, 1); // the body's own line (0-based)
  EXPECT_EQ(p.mainLine(p.moves[0]), 6);
  EXPECT_EQ(p.mainLine(p.moves[3]), 7);
  // `callLines` lists the call chain of the first move of the second call, which is one call deep.
  EXPECT_EQ(p.callLines(p.moves[2]), std::vector<int>{7});
  // Each call gets its own frame, even when it calls the same subroutine.
  EXPECT_NE(p.moves[0].frame, p.moves[2].frame);
  EXPECT_EQ(p.moves[3].end, (kerfo::Vec3{5, 5, 0}));
  EXPECT_EQ(p.moves[4].end.x, 6); // the value the last call returned
}

TEST(Interpreter, SubroutineFilesBesideTheProgram) {
  kerfo_test::TempDir dir;
  kerfo_test::WriteFile(dir.file("Peck.ngc"), "o<peck> sub\nG1 Z#1\nG0 Z1\no<peck> endsub\nM2\n");
  // The third argument is the program's path, and the subroutine file is looked up in the same
  // directory.
  kerfo::NCProgram p = RunProgram("G1 F100 X1\no<peck> call [-2]\nG1 X2\n", {}, dir.file("main.ngc"));
  ASSERT_TRUE(p.complete) << DiagnosticsText(p);
  // The main program and Peck.ngc are both recorded as files. The M2 after endsub does not end the
  // run, since G1 X2 still follows the call.
  ASSERT_EQ(p.files.size(), 2u);
  ASSERT_EQ(p.moves.size(), 4u);
  EXPECT_EQ(p.moves[1].end.z, -2);
  // The frame of the subroutine's first move points at the second file, index 1.
  EXPECT_EQ(p.frames[static_cast<size_t>(p.moves[1].frame)].file, 1);
  EXPECT_EQ(p.mainLine(p.moves[1]), 1);

  kerfo::NCProgram missing = RunProgram("G1 F100 X1\no<nothere> call\n", {}, dir.file("main.ngc"));
  EXPECT_FALSE(missing.complete);
  EXPECT_TRUE(Said(missing, "Unable to open file for subroutine o<nothere>")) << DiagnosticsText(missing);
  // A subroutine name that leads out of the program's directory leaves the run incomplete.
  kerfo::NCProgram escape = RunProgram("o<../etc> call\n", {}, dir.file("main.ngc"));
  EXPECT_FALSE(escape.complete);
}

TEST(Interpreter, ReverseZAndMessages) {
  kerfo::InterpreterOptions o;
  o.reverseZ = true;
  kerfo::NCProgram p = RunProgram("(MSG, hello there)\nG1 Z5 F1\nG18 G2 X2 Z5 K0 I1", o);
  ASSERT_TRUE(p.complete) << DiagnosticsText(p);
  EXPECT_EQ(p.moves[0].end.z, -5);
  EXPECT_TRUE(Said(p, "1: Message:  hello there")) << DiagnosticsText(p);
}

TEST(Interpreter, ToolDiametersForCompensationWithoutATable) {
  kerfo::InterpreterOptions o;
  o.toolDiameters[2] = 4; // Kerfo's own tool 2: 4 mm
  // A diameter of 4 gives a compensation radius of 2, so G41 on the move along +x offsets it to y
  // = 2.
  kerfo::NCProgram p = RunProgram("T2 M6\nG0 X0 Y0\nG41 G1 X10 F100\nG1 Y10\nG40 G1 X20 Y20", o);
  ASSERT_TRUE(p.complete) << DiagnosticsText(p);
  EXPECT_NEAR(p.moves[1].end.y, 2, 1e-9); // the entry ends 2 mm to the left of the line
  // Tool 7 is in neither the tool table nor `toolDiameters`, so G41 cannot find a radius for it.
  kerfo::NCProgram undefined = RunProgram("T7 M6\nG0 X0 Y0\nG41 G1 X10 F100\nG1 Y10\nG40 G1 X20 Y20", o);
  EXPECT_TRUE(Said(undefined, "Tool 7 is defined neither in the tool table nor in the tool settings"))
      << DiagnosticsText(undefined);
}

} // namespace
