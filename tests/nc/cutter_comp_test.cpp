// Cutter radius compensation (G40, G41/G42, G41.1/G42.1) held against LinuxCNC 2.9.
//
// Each case is a small program run through kerfo::Interpret with the tool table kTools
// (tool n: n mm across). The expected moves and refusals are what LinuxCNC's stand-alone
// interpreter rs274 makes of the same program: to make a case's rows again, save its
// program as CASE.ngc and run
//
//     python3 tests/data/rs274/make_fixtures.py --program CASE.ngc
//         --tool-table tests/data/rs274/tools.tbl --machine-units mm
//
// (that table gives tools 1-20 the same diameters), then copy the columns line, kind,
// x y z, cx cy cz and turns, four decimals, and the line and message of "# end: error".
// Kind C is an arc that compensation inserted round a convex corner (rs274 prints it as
// an arc; Kerfo must mark it MOVE_COMP_ARC). Lines are 1-based; each compensated move
// carries the line of the block that programmed it (make_fixtures.py attributes rs274's
// moves the same way).
#include "nc/cutter_comp.h"
#include "nc/interpreter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using kerfo::Units;

// The row letters for rapid, feed, programmed arc and corner arc; A and C are both checked as
// MoveKind::Arc, and only C must carry MOVE_COMP_ARC.
enum Kind : char { R = 'r', F = 'f', A = 'a', C = 'c' };

// One expected move, with a 1-based line; straight rows hold zeros in cx, cy, cz and turns, which
// CheckCase compares only for arcs.
struct Row {
  int line;
  Kind kind;
  double x, y, z, cx, cy, cz;
  int turns;
};

// A program with its expected refusal and the moves expected before or without it.
struct Case {
  const char *name;
  const char *program;
  Units units;       // the moves' units (rs274 prints the program's)
  int errorLine;     // 1-based; 0 with error == nullptr: the program runs to its end
  const char *error; // LinuxCNC's message, which Kerfo's message starts with
  // The expected moves in output order, dwells left out because CheckCase drops them from the
  // result.
  std::vector<Row> rows;
  double tol = 1e-4; // rs274 prints four decimals
};

// Ten entries; CheckCase asserts that all ten parse before it runs a program.
const char kTools[] = "T1 P1 D1\nT2 P2 D2\nT3 P3 D3\nT4 P4 D4\nT5 P5 D5\n"
                      "T6 P6 D6\nT7 P7 D7\nT8 P8 D8\nT9 P9 D9\nT10 P10 D10\n";

// The tolerance used by the hand-driven test, which compares against the same four-decimal
// figures.
constexpr double kTol = 1e-4;

// Runs one case: parses the tool table, interprets the program, compares the first error with the
// expected line and message prefix, then compares the moves with the rows in order. A case that
// expects an error still compares the moves put out before the error, which shows how far
// compensation got.
void CheckCase(const Case &c) {
  SCOPED_TRACE(c.name);
  kerfo::Diagnostics diagnostics;
  kerfo::ToolTable tools = kerfo::ParseToolTable(kTools, &diagnostics);
  ASSERT_EQ(tools.entries.size(), 10u);
  kerfo::NCProgram program;
  program.files.emplace_back("comp.ngc", c.program);
  kerfo::InterpreterOptions options;
  // Only the inch program sets Inch here; machine units stay millimetres to match the fixtures.
  options.units = c.units;
  options.machineUnits = Units::Mm;
  options.toolTable = &tools;
  options.relativeArcCentres = true; // I, J, K as offsets, as LinuxCNC reads them
  // Interpret fills program.moves and program.diagnostics, which the rest of this function reads.
  kerfo::Interpret(program, options);

  const kerfo::Diagnostic *error = nullptr;
  // Only the first Error-severity diagnostic is kept; warnings and later errors are ignored.
  for (const kerfo::Diagnostic &d : program.diagnostics)
    if (d.severity == kerfo::Severity::Error && !error) error = &d;
  // With an expected error there must be one, on that line and starting with that text; without
  // one, any error fails and its text is printed.
  if (c.error) {
    ASSERT_NE(error, nullptr) << "expected: line " << c.errorLine << ": " << c.error;
    EXPECT_EQ(error->line, c.errorLine) << error->text;
    // compare(0, n, expected) is 0 only when the first n characters match, so text that the
    // message adds after the expected wording still passes.
    EXPECT_EQ(error->text.compare(0, std::strlen(c.error), c.error), 0) << error->text;
  } else {
    EXPECT_EQ(error, nullptr) << (error ? error->text : std::string());
  }

  std::vector<kerfo::Move> moves;
  // Dwells are dropped because the rows list motion only; in the dwell case the G4 line has no
  // row.
  for (const kerfo::Move &m : program.moves)
    if (m.kind != kerfo::MoveKind::Dwell) moves.push_back(m);
  // An assertion, so a count mismatch stops before the loop reads rows past their end.
  ASSERT_EQ(moves.size(), c.rows.size());
  // The plane is taken from the program text: any G18 means XZ arcs and otherwise XY. No case
  // mixes planes, and the G19 case is refused before any arc is put out.
  kerfo::Plane plane = std::strstr(c.program, "G18") ? kerfo::Plane::XZ : kerfo::Plane::XY;
  for (size_t i = 0; i < moves.size(); ++i) {
    const kerfo::Move &m = moves[i];
    const Row &r = c.rows[i];
    SCOPED_TRACE("row " + std::to_string(i) + ", line " + std::to_string(r.line));
    EXPECT_EQ(m.line + 1, r.line);
    bool arc = r.kind == A || r.kind == C;
    kerfo::MoveKind kind = r.kind == R   ? kerfo::MoveKind::Rapid
                           : r.kind == F ? kerfo::MoveKind::Feed
                                         : kerfo::MoveKind::Arc;
    EXPECT_EQ(m.kind, kind);
    EXPECT_NEAR(m.end.x, r.x, c.tol);
    EXPECT_NEAR(m.end.y, r.y, c.tol);
    EXPECT_NEAR(m.end.z, r.z, c.tol);
    // The flag is checked on every row, so a corner arc without it fails, and so does a programmed
    // arc or straight move that has it.
    EXPECT_EQ((m.flags & kerfo::MOVE_COMP_ARC) != 0, r.kind == C);
    // Only arcs have meaningful centres and turns.
    if (arc) {
      EXPECT_NEAR(m.centre.x, r.cx, c.tol);
      EXPECT_NEAR(m.centre.y, r.cy, c.tol);
      EXPECT_NEAR(m.centre.z, r.cz, c.tol);
      EXPECT_EQ(m.turns, r.turns);
      EXPECT_EQ(m.plane, plane);
    }
  }
}

// clang-format off
const std::vector<Case> kCases = {
    {"convex corners get arcs (G41 outside a square)",
     "G21 G17 G90 T6 M6\n"
     "G0 X-10 Y-10 Z-1\n"
     "G41 G1 X0 Y0 F300\n"
     "G1 Y20\n"
     "G1 X20\n"
     "G1 Y0\n"
     "G1 X0\n"
     "G40 G1 X-10 Y-10\n"
     "M2\n",
     Units::Mm, 0, nullptr,
     {{2, R, -10, -10, -1, 0, 0, 0, 0},
      {3, F, -3, 1.2426, -1, 0, 0, 0, 0},
      {4, F, -3, 20, -1, 0, 0, 0, 0},
      {5, C, 0, 23, -1, 0, 20, -1, -1},
      {5, F, 20, 23, -1, 0, 0, 0, 0},
      {6, C, 23, 20, -1, 20, 20, -1, -1},
      {6, F, 23, 0, -1, 0, 0, 0, 0},
      {7, C, 20, -3, -1, 20, 0, -1, -1},
      {7, F, 0, -3, -1, 0, 0, 0, 0},
      {8, F, -10, -10, -1, 0, 0, 0, 0}}},
    {"concave corners are cut back (G42 inside a square)",
     "G21 G17 G90 T6 M6\n"
     "G0 X10 Y10 Z-1\n"
     "G42 G1 X0 Y0 F300\n"
     "G1 Y20\n"
     "G1 X20\n"
     "G1 Y0\n"
     "G1 X0\n"
     "G40 G1 X10 Y10\n"
     "M2\n",
     Units::Mm, 0, nullptr,
     {{2, R, 10, 10, -1, 0, 0, 0, 0},
      {3, F, 3, 7.2426, -1, 0, 0, 0, 0},
      {4, F, 3, 17, -1, 0, 0, 0, 0},
      {5, F, 17, 17, -1, 0, 0, 0, 0},
      {6, F, 17, 3, -1, 0, 0, 0, 0},
      {7, F, 0, 3, -1, 0, 0, 0, 0},
      {8, F, 10, 10, -1, 0, 0, 0, 0}}},
    {"line-arc and arc-line joins, tool inside and outside",
     "G21 G17 G90 T4 M6\n"
     "G0 X-10 Y-10 Z0\n"
     "G42 G1 X0 Y0 F100\n"
     "G1 Y20\n"
     "G2 X20 Y20 I10 J0\n"
     "G1 Y0\n"
     "G3 X40 Y0 I10 J0\n"
     "G1 Y20\n"
     "G1 X50 Y20\n"
     "G2 X60 Y10 I0 J-10\n"
     "G2 X50 Y0 I-10 J0\n"
     "G1 X45 Y-10\n"
     "G40 G1 X50 Y-20\n"
     "M2\n",
     Units::Mm, 0, nullptr,
     {{2, R, -10, -10, 0, 0, 0, 0, 0},
      {3, F, 1.4142, -1.4142, 0, 0, 0, 0, 0},
      {4, C, 2, 0, 0, 0, 0, 0, 1},
      {4, F, 2, 20, 0, 0, 0, 0, 0},
      {5, A, 18, 20, 0, 10, 20, 0, -1},
      {6, F, 18, 0, 0, 0, 0, 0, 0},
      {7, A, 42, 0, 0, 30, 0, 0, 1},
      {8, F, 42, 18, 0, 0, 0, 0, 0},
      {9, F, 50, 18, 0, 0, 0, 0, 0},
      {10, A, 58, 10, 0, 50, 10, 0, -1},
      {11, A, 50, 2, 0, 50, 10, 0, -1},
      {12, C, 48.2111, 0.8944, 0, 50, 0, 0, 1},
      {12, F, 43.2111, -9.1056, 0, 0, 0, 0, 0},
      {13, F, 50, -20, 0, 0, 0, 0, 0}}},
    {"arc-arc convex corner and tangent arcs (m shape)",
     "G21 G17 G90 T4 M6\n"
     "G0 X-10 Y-10 Z0\n"
     "G41 G1 X0 Y0 F100\n"
     "G1 Y10\n"
     "G2 X20 Y10 I10 J0\n"
     "G2 X40 Y10 I10 J0\n"
     "G1 Y0\n"
     "G40 G1 X50 Y-10\n"
     "M2\n",
     Units::Mm, 0, nullptr,
     {{2, R, -10, -10, 0, 0, 0, 0, 0},
      {3, F, -2, 0.8284, 0, 0, 0, 0, 0},
      {4, F, -2, 10, 0, 0, 0, 0, 0},
      {5, A, 20, 16.6332, 0, 10, 10, 0, -1},
      {6, A, 42, 10, 0, 30, 10, 0, -1},
      {7, F, 42, 0, 0, 0, 0, 0, 0},
      {8, F, 50, -10, 0, 0, 0, 0, 0}}},
    {"line leaving the top of a round (h shape)",
     "G21 G17 G90 T4 M6\n"
     "G0 X-10 Y20 Z0\n"
     "G42 G1 X0 Y20 F100\n"
     "G1 X0 Y10\n"
     "G3 X20 Y10 I10 J0\n"
     "G1 Y30\n"
     "G1 X40\n"
     "G40 G1 X50 Y40\n"
     "M2\n",
     Units::Mm, 0, nullptr,
     {{2, R, -10, 20, 0, 0, 0, 0, 0},
      {3, F, -2, 18, 0, 0, 0, 0, 0},
      {4, F, -2, 10, 0, 0, 0, 0, 0},
      {5, A, 22, 10, 0, 10, 10, 0, 1},
      {6, F, 22, 28, 0, 0, 0, 0, 0},
      {7, F, 40, 28, 0, 0, 0, 0, 0},
      {8, F, 50, 40, 0, 0, 0, 0, 0}}},
    {"arc entry moves (G41 G3 R, G42 G2 I J)",
     "G21 G17 G90 T4 M6\n"
     "G0 X-20 Y0 Z0\n"
     "G41 G3 X0 Y-20 R20 F100\n"
     "G1 X20\n"
     "G2 X30 Y-10 I0 J10\n"
     "G1 Y10\n"
     "G40 G1 X40 Y20\n"
     "G0 X-20 Y0\n"
     "G42 G2 X0 Y20 I20 J0\n"
     "G1 X20\n"
     "G3 X30 Y30 I0 J10\n"
     "G1 Y40\n"
     "G40 G0 X40 Y50\n"
     "M2\n",
     Units::Mm, 0, nullptr,
     {{2, R, -20, 0, 0, 0, 0, 0, 0},
      {3, A, 0, -18, 0, 0, 2.1111, 0, 1},
      {4, F, 11.0557, -18, 0, 0, 0, 0, 0},
      {5, A, 28, -1.0557, 0, 20, -10, 0, -1},
      {6, F, 28, 10, 0, 0, 0, 0, 0},
      {7, F, 40, 20, 0, 0, 0, 0, 0},
      {8, R, -20, 0, 0, 0, 0, 0, 0},
      {9, A, 0, 18, 0, 0, -2.1111, 0, -1},
      {10, F, 20, 18, 0, 0, 0, 0, 0},
      {11, A, 32, 30, 0, 20, 30, 0, 1},
      {12, F, 32, 40, 0, 0, 0, 0, 0},
      {13, R, 40, 50, 0, 0, 0, 0, 0}}},
    {"Z-only moves move with the move before",
     "G21 G17 G90 T6 M6\n"
     "G0 X-10 Y-10 Z5\n"
     "G41 G1 X0 Y0 F200\n"
     "G1 Y20\n"
     "G1 Z-2\n"
     "G1 X20\n"
     "G0 Z5\n"
     "G1 Y0\n"
     "G1 X0 Z-1\n"
     "G1 Y10\n"
     "G1 Z3\n"
     "G1 Z-3\n"
     "G40 G1 X-10 Y-10\n"
     "M2\n",
     Units::Mm, 0, nullptr,
     {{2, R, -10, -10, 5, 0, 0, 0, 0},
      {3, F, -3, 1.2426, 5, 0, 0, 0, 0},
      {4, F, -3, 20, 5, 0, 0, 0, 0},
      {5, F, -3, 20, -2, 0, 0, 0, 0},
      {6, C, 0, 23, -2, 0, 20, -2, -1},
      {6, F, 20, 23, -2, 0, 0, 0, 0},
      {7, R, 20, 23, 5, 0, 0, 0, 0},
      {8, C, 23, 20, 5, 20, 20, 5, -1},
      {8, F, 23, 0, 5, 0, 0, 0, 0},
      {9, C, 20, -3, 5, 20, 0, 5, -1},
      {9, F, 0, -3, -1, 0, 0, 0, 0},
      {10, C, -3, 0, -1, 0, 0, -1, -1},
      {10, F, -3, 10, -1, 0, 0, 0, 0},
      {11, F, -3, 10, 3, 0, 0, 0, 0},
      {12, F, -3, 10, -3, 0, 0, 0, 0},
      {13, F, -10, -10, -3, 0, 0, 0, 0}}},
    {"rapids: entry, straight round a convex corner",
     "G21 G17 G90 T6 M6\n"
     "G0 X-10 Y-10 Z5\n"
     "G41 G0 X0 Y0\n"
     "G0 Y20\n"
     "G0 X20\n"
     "G1 Y0 F100\n"
     "G0 X0\n"
     "G40 G0 X-10 Y-10\n"
     "G42 G0 X0 Y0\n"
     "G0 Y20\n"
     "G1 X20\n"
     "G0 Y0\n"
     "G40 G0 X-10 Y-10\n"
     "M2\n",
     Units::Mm, 0, nullptr,
     {{2, R, -10, -10, 5, 0, 0, 0, 0},
      {3, R, -3, 1.2426, 5, 0, 0, 0, 0},
      {4, R, -3, 20, 5, 0, 0, 0, 0},
      {5, R, 0, 23, 5, 0, 0, 0, 0},
      {5, R, 20, 23, 5, 0, 0, 0, 0},
      {6, C, 23, 20, 5, 20, 20, 5, -1},
      {6, F, 23, 0, 5, 0, 0, 0, 0},
      {7, R, 20, -3, 5, 0, 0, 0, 0},
      {7, R, 0, -3, 5, 0, 0, 0, 0},
      {8, R, -10, -10, 5, 0, 0, 0, 0},
      {9, R, 2.1213, -2.1213, 5, 0, 0, 0, 0},
      {10, R, 3, 0, 5, 0, 0, 0, 0},
      {10, R, 3, 17, 5, 0, 0, 0, 0},
      {11, F, 17, 17, 5, 0, 0, 0, 0},
      {12, R, 17, 0, 5, 0, 0, 0, 0},
      {13, R, -10, -10, 5, 0, 0, 0, 0}}},
    {"XZ plane (G18)",
     "G21 G18 G90 T4 M6\n"
     "G0 X20 Z5 Y0\n"
     "G41 G1 X10 Z0 F100\n"
     "G1 Z-20\n"
     "G1 X15 Z-25\n"
     "G2 X25 Z-35 I10 K0\n"
     "G1 X30\n"
     "G3 X30 Z-45 I0 K-5\n"
     "G1 Z-60\n"
     "G40 G1 X40 Z-70\n"
     "G0 X20 Z5\n"
     "G42 G1 X10 Z0\n"
     "G1 Z-20\n"
     "G1 X20\n"
     "G40 G1 X30 Z-20\n"
     "M2\n",
     Units::Mm, 0, nullptr,
     {{2, R, 20, 0, 5, 0, 0, 0, 0},
      {3, F, 9.1056, 0, 1.7889, 0, 0, 0, 0},
      {4, C, 8, 0, 0, 10, 0, 0, -1},
      {4, F, 8, 0, -20, 0, 0, 0, 0},
      {5, C, 8.5858, 0, -21.4142, 10, 0, -20, -1},
      {5, F, 13.0308, 0, -25.8592, 0, 0, 0, 0},
      {6, A, 25, 0, -37, 25, 0, -25, -1},
      {7, F, 30, 0, -37, 0, 0, 0, 0},
      {8, A, 30, 0, -43, 30, 0, -40, 1},
      {9, C, 28, 0, -45, 30, 0, -45, -1},
      {9, F, 28, 0, -60, 0, 0, 0, 0},
      {10, F, 40, 0, -70, 0, 0, 0, 0},
      {11, R, 20, 0, 5, 0, 0, 0, 0},
      {12, F, 12, 0, -1.2361, 0, 0, 0, 0},
      {13, F, 12, 0, -18, 0, 0, 0, 0},
      {14, F, 20, 0, -18, 0, 0, 0, 0},
      {15, F, 30, 0, -20, 0, 0, 0, 0}}},
    {"inch program",
     "G20 G17 G90 T6 M6\n"
     "G0 X-1 Y-1 Z0.2\n"
     "G41 G1 X0 Y0 F10\n"
     "G1 Y1\n"
     "G2 X1 Y2 R1\n"
     "G1 X2\n"
     "G1 Y0\n"
     "G1 X0\n"
     "G40 G1 X-1 Y-1\n"
     "M2\n",
     Units::Inch, 0, nullptr,
     {{2, R, -1, -1, 0.2, 0, 0, 0, 0},
      {3, F, -0.1181, 0.0489, 0.2, 0, 0, 0, 0},
      {4, F, -0.1181, 1, 0.2, 0, 0, 0, 0},
      {5, A, 1, 2.1181, 0.2, 1, 1, 0.2, -1},
      {6, F, 2, 2.1181, 0.2, 0, 0, 0, 0},
      {7, C, 2.1181, 2, 0.2, 2, 2, 0.2, -1},
      {7, F, 2.1181, 0, 0.2, 0, 0, 0, 0},
      {8, C, 2, -0.1181, 0.2, 2, 0, 0.2, -1},
      {8, F, 0, -0.1181, 0.2, 0, 0, 0, 0},
      {9, F, -1, -1, 0.2, 0, 0, 0, 0}}},
    {"G41.1/G42.1 D and G41 D",
     "G21 G17 G90 T2 M6\n"
     "G0 X-10 Y-10 Z0\n"
     "G41.1 D6 G1 X0 Y0 F100\n"
     "G1 Y10\n"
     "G1 X10\n"
     "G40 G1 X20 Y20\n"
     "G42.1 D3 G1 X10 Y10\n"
     "G1 X0\n"
     "G40 G1 X-10 Y0\n"
     "G41 D10 G1 X0 Y0\n"
     "G1 X10\n"
     "G1 Y-10\n"
     "G40 G1 X20 Y-20\n"
     "M2\n",
     Units::Mm, 0, nullptr,
     {{2, R, -10, -10, 0, 0, 0, 0, 0},
      {3, F, -3, 1.2426, 0, 0, 0, 0, 0},
      {4, F, -3, 10, 0, 0, 0, 0, 0},
      {5, C, 0, 13, 0, 0, 10, 0, -1},
      {5, F, 10, 13, 0, 0, 0, 0, 0},
      {6, F, 20, 20, 0, 0, 0, 0, 0},
      {7, F, 9.3787, 11.5, 0, 0, 0, 0, 0},
      {8, F, 0, 11.5, 0, 0, 0, 0, 0},
      {9, F, -10, 0, 0, 0, 0, 0, 0},
      {10, F, 0, 5, 0, 0, 0, 0, 0},
      {11, F, 10, 5, 0, 0, 0, 0, 0},
      {12, C, 15, 0, 0, 10, 0, 0, -1},
      {12, F, 15, -10, 0, 0, 0, 0, 0},
      {13, F, 20, -20, 0, 0, 0, 0, 0}}},
    {"zero diameter compensates nothing",
     "G21 G17 G90 T4 M6\n"
     "G0 X-10 Y-10 Z0\n"
     "G41.1 D0 G1 X0 Y0 F100\n"
     "G1 Y10\n"
     "G2 X10 Y20 I10 J0\n"
     "G1 X20\n"
     "G40 G1 X30\n"
     "M2\n",
     Units::Mm, 0, nullptr,
     {{2, R, -10, -10, 0, 0, 0, 0, 0},
      {3, F, 0, 0, 0, 0, 0, 0, 0},
      {4, F, 0, 10, 0, 0, 0, 0, 0},
      {5, A, 10, 20, 0, 10, 10, 0, -1},
      {6, F, 20, 20, 0, 0, 0, 0, 0},
      {7, F, 30, 20, 0, 0, 0, 0, 0}}},
    {"entry move not longer than the tool radius",
     "G21 G17 G90 T6 M6\n"
     "G0 X0 Y0 Z0\n"
     "G41 G1 X1 Y0 F100\n"
     "G1 X10\n"
     "M2\n",
     Units::Mm, 3, "Length of cutter compensation entry move is not greater than the tool radius",
     {{2, R, 0, 0, 0, 0, 0, 0, 0}}},
    {"entry arc end within the tool radius",
     "G21 G17 G90 T6 M6\n"
     "G0 X0 Y0 Z0\n"
     "G41 G2 X2 Y0 R5 F100\n"
     "G1 X10\n"
     "M2\n",
     Units::Mm, 3, "Radius of cutter compensation entry arc is not greater than the tool radius",
     {{2, R, 0, 0, 0, 0, 0, 0, 0}}},
    {"entry arc radius not more than the tool radius",
     "G21 G17 G90 T6 M6\n"
     "G0 X0 Y0 Z0\n"
     "G41 G3 X10 Y0 R2.5 F100\n"
     "G1 X20\n"
     "M2\n",
     Units::Mm, 3, "Tool radius not less than arc radius with comp",
     {{2, R, 0, 0, 0, 0, 0, 0, 0}}},
    {"tool inside an arc smaller than itself",
     "G21 G17 G90 T6 M6\n"
     "G0 X0 Y-10 Z0\n"
     "G41 G1 X0 Y0 F100\n"
     "G1 X10\n"
     "G3 X14 Y0 R2\n"
     "G1 X20\n"
     "G40 G1 X30 Y-10\n"
     "M2\n",
     Units::Mm, 5, "Tool radius not less than arc radius with comp",
     {{2, R, 0, -10, 0, 0, 0, 0, 0},
      {3, F, -3, 0, 0, 0, 0, 0, 0},
      {4, C, 0, 3, 0, 0, 0, 0, -1}}},
    {"step too narrow for the tool (straight feed)",
     "G21 G17 G90 T6 M6\n"
     "G0 X0 Y-10 Z0\n"
     "G41 G1 X0 Y0 F100\n"
     "G1 X20\n"
     "G1 Y2\n"
     "G1 X21\n"
     "G1 Y0\n"
     "G1 X30\n"
     "G40 G1 X40 Y-10\n"
     "M2\n",
     Units::Mm, 6, "Straight feed in concave corner cannot be reached by the tool without gouging",
     {{2, R, 0, -10, 0, 0, 0, 0, 0},
      {3, F, -3, 0, 0, 0, 0, 0, 0},
      {4, C, 0, 3, 0, 0, 0, 0, -1},
      {4, F, 17, 3, 0, 0, 0, 0, 0}}},
    {"step too narrow for the tool (rapids)",
     "G21 G17 G90 T6 M6\n"
     "G0 X0 Y-10 Z0\n"
     "G41 G0 X0 Y0\n"
     "G0 X20\n"
     "G0 Y2\n"
     "G0 X21\n"
     "G0 Y0\n"
     "G0 X30\n"
     "M2\n",
     Units::Mm, 6, "Straight traverse in concave corner cannot be reached by the tool without gouging",
     {{2, R, 0, -10, 0, 0, 0, 0, 0},
      {3, R, -3, 0, 0, 0, 0, 0, 0},
      {4, R, 0, 3, 0, 0, 0, 0, 0},
      {4, R, 17, 3, 0, 0, 0, 0, 0}}},
    {"arc to arc corner too small",
     "G21 G17 G90 T6 M6\n"
     "G0 X20 Y-5 Z0\n"
     "G41 G1 X5 Y-5 F100\n"
     "G1 X5 Y0\n"
     "G3 X3 Y4 I-5 J0\n"
     "G3 X6 Y-5 I3 J-4\n"
     "G1 X20\n"
     "G40 G1 X30\n"
     "M2\n",
     Units::Mm, 6, "Arc to arc motion makes a corner the compensated tool can't fit in without gouging",
     {{2, R, 20, -5, 0, 0, 0, 0, 0},
      {3, F, 5, -8, 0, 0, 0, 0, 0},
      {4, C, 2, -5, 0, 5, -5, 0, -1},
      {4, F, 2, 0, 0, 0, 0, 0, 0}}},
    {"arc to straight corner too small",
     "G21 G17 G90 T10 M6\n"
     "G0 X-20 Y8 Z0\n"
     "G42 G1 X0 Y8 F100\n"
     "G2 X8 Y0 I0 J-8\n"
     "G1 X4 Y10\n"
     "G1 X20\n"
     "M2\n",
     Units::Mm, 5, "Arc to straight motion makes a corner the compensated tool can't fit in without gouging",
     {{2, R, -20, 8, 0, 0, 0, 0, 0},
      {3, F, 0, 3, 0, 0, 0, 0, 0}}},
    {"line to arc corner cannot be reached",
     "G21 G17 G90 T3 M6\n"
     "G0 X-30 Y-30 Z0\n"
     "G41 G1 X-20 Y-15 F100\n"
     "G3 X10 Y0 R-40\n"
     "G1 X20\n"
     "M2\n",
     Units::Mm, 4, "Arc move in concave corner cannot be reached by the tool without gouging",
     {{2, R, -30, -30, 0, 0, 0, 0, 0}}},
};

// How the interpreter hands compensation what LinuxCNC does: the exit move after G40
// through CutterCompensation (it starts from the programmed point, and an arc there is
// refused), G4 through dwell(), M0/M1/M60 through flush(), M6 refused while compensation
// is on, units changes allowed, a signed radius to turnOn (a negative G41.1 D swaps the
// side), and LinuxCNC's own wording for its refusals.
const std::vector<Case> kInterpreterCases = {
    {"exit move counts from the programmed point",
     "G21 G17 G90 T6 M6\n"
     "G0 X-10 Y-10 Z0\n"
     "G41 G1 X0 Y0 F100\n"
     "G1 Y20\n"
     "G1 X20\n"
     "G40\n"
     "G0 Z10\n"
     "G91 G0 X-5 Y5\n"
     "G90 G0 X0 Y0\n"
     "M2\n",
     Units::Mm, 0, nullptr,
     {{2, R, -10, -10, 0, 0, 0, 0, 0},
      {3, F, -3, 1.2426, 0, 0, 0, 0, 0},
      {4, F, -3, 20, 0, 0, 0, 0, 0},
      {5, C, 0, 23, 0, 0, 20, 0, -1},
      {5, F, 20, 23, 0, 0, 0, 0, 0},
      {7, R, 20, 20, 10, 0, 0, 0, 0},
      {8, R, 15, 25, 10, 0, 0, 0, 0},
      {9, R, 0, 0, 10, 0, 0, 0, 0}}},
    {"dwell waits behind the held move",
     "G21 G17 G90 T6 M6\n"
     "G0 X-10 Y-10 Z0\n"
     "G42 G1 X0 Y0 F100\n"
     "G1 Y20\n"
     "G4 P1.5\n"
     "G1 X20\n"
     "G1 Y0\n"
     "G40 G1 X30 Y-10\n"
     "M2\n",
     Units::Mm, 0, nullptr,
     {{2, R, -10, -10, 0, 0, 0, 0, 0},
      {3, F, 2.1213, -2.1213, 0, 0, 0, 0, 0},
      {4, C, 3, 0, 0, 0, 0, 0, 1},
      {4, F, 3, 17, 0, 0, 0, 0, 0},
      {6, F, 17, 17, 0, 0, 0, 0, 0},
      {7, F, 17, 0, 0, 0, 0, 0, 0},
      {8, F, 30, -10, 0, 0, 0, 0, 0}}},
    {"M1 puts out the held moves",
     "G21 G17 G90 T4 M6\n"
     "G0 X-10 Y-10 Z0\n"
     "G41 G1 X0 Y0 F100\n"
     "G1 Y20\n"
     "M1\n"
     "G1 X20\n"
     "G1 Y0\n"
     "M0\n"
     "G1 X30\n"
     "G1 X0\n"
     "G40 G1 X-10 Y-10\n"
     "M2\n",
     Units::Mm, 0, nullptr,
     {{2, R, -10, -10, 0, 0, 0, 0, 0},
      {3, F, -2, 0.8284, 0, 0, 0, 0, 0},
      {4, F, -2, 20, 0, 0, 0, 0, 0},
      {6, C, 0, 22, 0, 0, 20, 0, -1},
      {6, F, 20, 22, 0, 0, 0, 0, 0},
      {7, C, 22, 20, 0, 20, 20, 0, -1},
      {7, F, 22, 0, 0, 0, 0, 0, 0},
      {9, F, 30, 2, 0, 0, 0, 0, 0},
      {10, C, 30, -2, 0, 30, 0, 0, -1},
      {10, F, 0, -2, 0, 0, 0, 0, 0},
      {11, F, -10, -10, 0, 0, 0, 0, 0}}},
    {"arc just after G40",
     "G21 G17 G90 T6 M6\n"
     "G0 X-10 Y-10 Z0\n"
     "G41 G1 X0 Y0 F100\n"
     "G1 X20\n"
     "G40\n"
     "G2 X30 Y10 R10\n"
     "M2\n",
     Units::Mm, 6, "The move just after exiting cutter compensation mode must be straight, not an arc",
     {{2, R, -10, -10, 0, 0, 0, 0, 0},
      {3, F, -2.1213, 2.1213, 0, 0, 0, 0, 0},
      {4, C, 0, 3, 0, 0, 0, 0, -1},
      {4, F, 20, 3, 0, 0, 0, 0, 0}}},
    {"tool change with compensation on",
     "G21 G17 G90 T4 M6\n"
     "G0 X-10 Y-10 Z0\n"
     "G41 G1 X0 Y0 F100\n"
     "G1 Y10\n"
     "T2 M6\n"
     "G1 X10\n"
     "M2\n",
     Units::Mm, 5, "Cannot change tools with cutter radius compensation on",
     {{2, R, -10, -10, 0, 0, 0, 0, 0},
      {3, F, -2, 0.8284, 0, 0, 0, 0, 0}}},
    {"negative diameter swaps the side",
     "G21 G17 G90 T4 M6\n"
     "G0 X-10 Y-10 Z0\n"
     "G41.1 D-4 G1 X0 Y0 F100\n"
     "G1 Y10\n"
     "G1 X10\n"
     "G40 G1 X20 Y20\n"
     "M2\n",
     Units::Mm, 0, nullptr,
     {{2, R, -10, -10, 0, 0, 0, 0, 0},
      {3, F, 1.4142, -1.4142, 0, 0, 0, 0, 0},
      {4, C, 2, 0, 0, 0, 0, 0, 1},
      {4, F, 2, 8, 0, 0, 0, 0, 0},
      {5, F, 10, 8, 0, 0, 0, 0, 0},
      {6, F, 20, 20, 0, 0, 0, 0, 0}}},
    {"units may change with compensation on",
     "G21 G17 G90 T6 M6\n"
     "G0 X-10 Y-10 Z0\n"
     "G41 G1 X0 Y0 F100\n"
     "G1 Y20\n"
     "G20\n"
     "G1 X1\n"
     "G1 Y0\n"
     "G21\n"
     "G1 X0\n"
     "G40 G1 X-10 Y-10\n"
     "M2\n",
     Units::Mm, 0, nullptr,
     {{2, R, -10, -10, 0, 0, 0, 0, 0},
      {3, F, -3, 1.2426, 0, 0, 0, 0, 0},
      {4, F, -2.9997, 20, 0, 0, 0, 0, 0},
      {6, C, 0, 22.9997, 0, 0, 20, 0, -1},
      {6, F, 25.4, 22.9997, 0, 0, 0, 0, 0},
      {7, C, 28.3997, 20, 0, 25.4, 20, 0, -1},
      {7, F, 28.4, 0, 0, 0, 0, 0, 0},
      {9, C, 25.4, -3, 0, 25.4, 0, 0, -1},
      {9, F, 0, -3, 0, 0, 0, 0, 0},
      {10, F, -10, -10, 0, 0, 0, 0, 0}},
     2e-3}, // rs274 printed the inch part to four decimals of an inch
    {"compensation turned on twice",
     "G21 G17 G90 T4 M6\n"
     "G0 X-10 Y-10 Z0\n"
     "G41 G1 X0 Y0 F100\n"
     "G42 G1 X10\n"
     "M2\n",
     Units::Mm, 4, "Cannot turn cutter radius comp on when on",
     {{2, R, -10, -10, 0, 0, 0, 0, 0}}},
    {"compensation in the YZ plane",
     "G21 G19 G90 T4 M6\n"
     "G0 Y-10 Z-10 X0\n"
     "G41 G1 Y0 Z0 F100\n"
     "G1 Y10\n"
     "M2\n",
     Units::Mm, 3, "Cutter radius compensation allowed only in XY, XZ planes",
     {{2, R, 0, -10, -10, 0, 0, 0, 0}}},
    {"G41.1 without D",
     "G21 G17 G90 T4 M6\n"
     "G0 X-10 Y-10 Z0\n"
     "G41.1 G1 X0 Y0 F100\n"
     "M2\n",
     Units::Mm, 3, "G41.1 with no D word",
     {{2, R, -10, -10, 0, 0, 0, 0, 0}}},
};
// clang-format on

TEST(CutterCompensation, MovesAsLinuxCNC) {
  // The cases run one after another in a single test, and SCOPED_TRACE in CheckCase names the
  // failing one.
  for (const Case &c : kCases) CheckCase(c);
}

// The interpreter cases check the exit move, G4, M0/M1, M6, units changes and the G41.1 D handling
// described above the list.
TEST(CutterCompensation, ExitMovesDwellsAndStopsAsLinuxCNC) {
  for (const Case &c : kInterpreterCases) CheckCase(c);
}

// Records what compensation puts out, for the parts the interpreter does not reach yet.
class RecordingOut final : public kerfo::MotionOut {
public:
  // Every move put by compensation or by the test, in order.
  std::vector<kerfo::Move> moves;
  // attributes() copies this into each move, so the test sets it before each call to mark which
  // block produced the output.
  int line = 0; // the "block" being run

  // The end of the last move put, so compensation sees the point it last sent out.
  kerfo::Vec3 position() const override { return at_; }
  // A fixed XY plane, millimetres and no spindle, matching the turnOn call in the test.
  kerfo::Plane plane() const override { return kerfo::Plane::XY; }
  bool inch() const override { return false; }
  double spindleSpeed() const override { return 0; }
  // rapid, feed, feedAt and arc keep only the move kind and end; the trailing byte, feedAt's feed
  // and arc's centre, plane and turns are dropped, so only kind, line and end can be checked.
  bool rapid(kerfo::Vec3 end, uint8_t) override { return add(kerfo::MoveKind::Rapid, end); }
  bool feed(kerfo::Vec3 end, uint8_t) override { return add(kerfo::MoveKind::Feed, end); }
  bool feedAt(kerfo::Vec3 end, double, uint8_t) override { return add(kerfo::MoveKind::Feed, end); }
  bool arc(kerfo::Vec3 end, kerfo::Vec3, kerfo::Plane, int, uint8_t) override {
    return add(kerfo::MoveKind::Arc, end);
  }
  // Built from attributes() like the other moves, so the dwell carries the line current at the
  // call and stands at the last end put.
  bool dwell(double seconds) override {
    kerfo::Move m = attributes();
    m.kind = kerfo::MoveKind::Dwell;
    m.end = at_;
    m.dwellSeconds = seconds;
    return put(m);
  }
  kerfo::Move attributes() const override {
    kerfo::Move m;
    m.line = line;
    return m;
  }
  // Every output passes through here and advances at_; it always returns true, so compensation
  // never sees a failed output.
  bool put(const kerfo::Move &m) override {
    moves.push_back(m);
    at_ = m.end;
    return true;
  }

private:
  bool add(kerfo::MoveKind kind, kerfo::Vec3 end) {
    kerfo::Move m = attributes();
    m.kind = kind;
    m.end = end;
    return put(m);
  }
  kerfo::Vec3 at_;
};

// A dwell between two compensated moves waits behind the first and comes out after it,
// at its end cut back for the concave corner that the next move makes (rs274: G42 with
// a 6 mm tool, entry to X0 Y0 from X-10 Y-10, Y20, G4 P1.5, X20, then G40).
TEST(CutterCompensation, DwellWaitsBehindTheHeldMove) {
  using kerfo::MoveKind;
  RecordingOut out;
  out.rapid({-10, -10, 0}, 0);
  kerfo::CutterCompensation comp;
  // Radius 3 is half the 6 mm tool; Right is G42.
  ASSERT_TRUE(comp.turnOn(kerfo::CompSide::Right, 3.0, kerfo::Plane::XY).ok());
  // Compensation must know the uncompensated current point before the entry move, since the entry
  // is measured from it.
  comp.setProgrammed(out.position());
  out.line = 2;
  // No move is put out yet: the entry's end depends on the corner the next move makes.
  ASSERT_TRUE(comp.straight(false, {0, 0, 0}, out).ok());
  out.line = 3;
  ASSERT_TRUE(comp.straight(false, {0, 20, 0}, out).ok());
  out.line = 4;
  // The dwell is held behind the Y20 move, whose end is not yet known. Going up Y with the tool on
  // the right makes a convex corner at the origin, so the entry ends at (2.1213,-2.1213), 3 along
  // the perpendicular of (1,1), and an arc round (0,0) reaches (3,0).
  ASSERT_TRUE(comp.dwell(1.5, out).ok());
  ASSERT_EQ(out.moves.size(), 3u); // the rapid, the entry move, the corner arc
  out.line = 5;
  // X20 turns right from Y20, a concave corner for a right-side tool, so the held move is cut back
  // to y=20-3=17 and put out with the dwell behind it.
  ASSERT_TRUE(comp.straight(false, {20, 20, 0}, out).ok());
  // Turning off puts out the held X20 move at its offset end (20,17).
  ASSERT_TRUE(comp.turnOff(out).ok());

  struct Expect {
    MoveKind kind;
    int line;
    double x, y;
  };
  const Expect expected[] = {{MoveKind::Rapid, 0, -10, -10}, {MoveKind::Feed, 2, 2.1213, -2.1213},
                             {MoveKind::Arc, 3, 3, 0},       {MoveKind::Feed, 3, 3, 17},
                             {MoveKind::Dwell, 4, 3, 17},    {MoveKind::Feed, 5, 20, 17}};
  ASSERT_EQ(out.moves.size(), std::size(expected));
  for (size_t i = 0; i < out.moves.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out.moves[i].kind, expected[i].kind);
    EXPECT_EQ(out.moves[i].line, expected[i].line);
    EXPECT_NEAR(out.moves[i].end.x, expected[i].x, kTol);
    EXPECT_NEAR(out.moves[i].end.y, expected[i].y, kTol);
  }
  EXPECT_EQ(out.moves[4].dwellSeconds, 1.5);
  EXPECT_TRUE(out.moves[2].flags & kerfo::MOVE_COMP_ARC);
  EXPECT_FALSE(comp.active());
  // After G40 the next straight move (the exit move) still comes through, from the
  // programmed point; an arc there is refused.
  EXPECT_TRUE(comp.takesMoves());
  EXPECT_EQ(comp.programmed().x, 20);
  EXPECT_EQ(comp.programmed().y, 20);
  // R-format arc words, refused because the move after G40 must be straight.
  kerfo::ArcWords words;
  words.radiusFormat = true;
  words.r = 10;
  EXPECT_EQ(comp.arc(words, {30, 30, 0}, out).message,
            "The move just after exiting cutter compensation mode must be straight, not an arc");
  // true makes this a rapid; it runs from the programmed point uncompensated, so its end keeps
  // x=20, and after it compensation stops taking moves.
  ASSERT_TRUE(comp.straight(true, {20, 30, 0}, out).ok());
  EXPECT_FALSE(comp.takesMoves());
  EXPECT_EQ(out.moves.back().kind, MoveKind::Rapid);
  EXPECT_EQ(out.moves.back().end.x, 20);
}

} // namespace
