// Canned cycles (G73, G74, G76, G81-G89) as the interpreter runs them, held against
// LinuxCNC 2.9's stand-alone interpreter rs274: every cycle with G98 and G99, modal
// repeats, L repeats in G91, the three planes, sticky words over several blocks, G76, and
// LinuxCNC's refusals.
//
// The expected rows were made by rs274 (LinuxCNC 2.9.0~pre1, Debian 12's linuxcnc-uspace)
// and pasted here: `rs274 -g PROGRAM` for the canonical calls in order, the source line of
// each move from `tests/data/rs274/make_fixtures.py --program PROGRAM --units mm`. Rows
// are grouped by source line, "LINE: ROW; ROW; ...", a row per call, "K X Y Z [FEED]" in
// mm and mm/min as rs274 prints them (4 decimals):
//   R  a rapid (STRAIGHT_TRAVERSE)          F  a feed (STRAIGHT_FEED), with its feed
//   S  a feed between START_SPEED_FEED_SYNC and STOP_SPEED_FEED_SYNCH (feed: pitch x S)
//   D  a dwell, "D SECONDS" (DWELL)         r  a rapid of a line that is not a cycle
// Every cycle's move and dwell carries MOVE_CYCLE, its synchronised feeds MOVE_SYNCHED.
// The error cases give rs274's message and line; the rows are what it made before.
#include "nc/canned_cycles.h"
#include "nc/interpreter.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

using kerfo::CannedCycles;
using kerfo::CycleBlock;
using kerfo::Move;
using kerfo::MoveKind;
using kerfo::NCProgram;
using kerfo::Vec3;

namespace {

// One expected canonical call. The line is 1-based as rs274 counts. The kind letter's case also
// tells whether the call belongs to a cycle. hasValue is false when the row gives no feed, and the
// feed then goes unchecked.
struct Row {
  int line = 0;
  char kind = 0;
  double x = 0, y = 0, z = 0;
  double value = 0; // the feed (F, S) or the dwell's seconds (D)
  bool hasValue = false;
};

std::vector<Row> ParseRows(const std::string &text) {
  std::vector<Row> rows;
  std::stringstream groups(text);
  std::string group;
  while (std::getline(groups, group)) {
    size_t colon = group.find(':');
    if (colon == std::string::npos) continue;
    int line = std::stoi(group.substr(0, colon));
    std::stringstream items(group.substr(colon + 1));
    std::string item;
    while (std::getline(items, item, ';')) {
      std::istringstream in(item);
      Row r;
      r.line = line;
      in >> r.kind;
      if (r.kind == 'D') {
        in >> r.value;
        r.hasValue = true;
      } else {
        in >> r.x >> r.y >> r.z;
        // The stream fails when no fourth number follows, so a rapid such as "R 1 0 10" gets
        // hasValue false.
        r.hasValue = static_cast<bool>(in >> r.value);
      }
      rows.push_back(r);
    }
  }
  return rows;
}

// Formats a move for SCOPED_TRACE, adding 1 to its 0-based line to match the rows.
std::string Describe(const Move &m) {
  char buf[160];
  const char *kind = m.kind == MoveKind::Rapid ? "rapid" : m.kind == MoveKind::Feed ? "feed" : "dwell";
  std::snprintf(buf, sizeof buf, "line %d %s (%g, %g, %g) feed %g dwell %g flags %d", m.line + 1, kind,
                m.end.x, m.end.y, m.end.z, m.feed, m.dwellSeconds, m.flags);
  return buf;
}

// Compares the moves with the expected rows (see the top of the file).
void ExpectRows(const std::vector<Move> &moves, const std::string &expected) {
  std::vector<Row> rows = ParseRows(expected);
  // The counts must match before rows are compared one by one. ASSERT returns here, so the index
  // below never runs past either vector.
  ASSERT_EQ(moves.size(), rows.size()) << "move count";
  for (size_t k = 0; k < rows.size(); ++k) {
    const Row &r = rows[k];
    const Move &m = moves[k];
    SCOPED_TRACE("row " + std::to_string(k + 1) + ": " + Describe(m));
    EXPECT_EQ(m.line + 1, r.line);
    // Upper-casing picks the kind: R is a rapid, D is a dwell, and F or S is a feed. The original
    // case is then used for the cycle flag.
    char kind = static_cast<char>(std::toupper(static_cast<unsigned char>(r.kind)));
    EXPECT_EQ(m.kind, kind == 'R' ? MoveKind::Rapid : kind == 'D' ? MoveKind::Dwell : MoveKind::Feed);
    // Upper-case rows must carry MOVE_CYCLE, and a lower-case "r" must not.
    EXPECT_EQ((m.flags & kerfo::MOVE_CYCLE) != 0, std::isupper(static_cast<unsigned char>(r.kind)) != 0);
    EXPECT_EQ((m.flags & kerfo::MOVE_SYNCHED) != 0, kind == 'S');
    if (kind == 'D') {
      EXPECT_NEAR(m.dwellSeconds, r.value, 1e-4);
      // Dwell rows carry no point, so the coordinate checks are skipped.
      continue;
    }
    // rs274 prints 4 decimals, so the tolerance is just over one unit in the last printed digit.
    EXPECT_NEAR(m.end.x, r.x, 1.0001e-4);
    EXPECT_NEAR(m.end.y, r.y, 1.0001e-4);
    EXPECT_NEAR(m.end.z, r.z, 1.0001e-4);
    if (r.hasValue) {
      // The feed tolerance grows with the value, which allows for rs274's rounding of large feeds
      // such as 2343.075.
      EXPECT_NEAR(m.feed, r.value, 1e-4 + 1e-6 * std::fabs(r.value));
    }
  }
}

// Wraps the text as the only file of a program and interprets it with default options. The tests
// then read moves, diagnostics and complete from the result.
NCProgram RunProgram(const std::string &text) {
  NCProgram program;
  program.files.emplace_back("cycles.ngc", text);
  kerfo::Interpret(program, kerfo::InterpreterOptions{});
  return program;
}

struct OracleCase {
  const char *name;
  const char *program;
  const char *rows;
};

const OracleCase kOracleCases[] = {
    {"G81, G98 and G99, modal repeats by X/Y alone, a series started below R",
     "G21 G17 G90 F100 S1000 M3\n"
     "G0 X0 Y0 Z20\n"
     "G98 G81 X10 Y10 Z-5 R2\n"
     "X20\n"
     "G99 Y20 Z-6\n"
     "G80 G0 Z1\n"
     "G98 G81 X40 Y0 Z-5 R5\n"
     "X50\n"
     "M2\n",
     "2: r 0 0 20\n"
     "3: R 10 10 20; R 10 10 2; F 10 10 -5 100; R 10 10 20\n"
     "4: R 20 10 20; R 20 10 2; F 20 10 -5 100; R 20 10 20\n"
     "5: R 20 20 20; R 20 20 2; F 20 20 -6 100; R 20 20 2\n"
     "6: r 20 20 1\n"
     "7: R 20 20 5; R 40 0 5; F 40 0 -5 100; R 40 0 5\n"
     "8: R 40 0 5; R 50 0 5; F 50 0 -5 100; R 50 0 5\n"},
    {"G82, G86, G89 dwell at the bottom; P sticky; G84 takes the last P of any cycle",
     "G21 G17 G90 F100 S1000 M3\n"
     "G0 X0 Y0 Z10\n"
     "G98 G82 X1 Z-2 R1 P0.5\n"
     "G99 X2\n"
     "G86 X3 Z-2 R1 P1\n"
     "G89 X4 Z-3 R1 P0.25\n"
     "X5\n"
     "G80\n"
     "G84 X6 Z-1 R1\n"
     "M2\n",
     "2: r 0 0 10\n"
     "3: R 1 0 10; R 1 0 1; F 1 0 -2 100; D 0.5; R 1 0 10\n"
     "4: R 2 0 10; R 2 0 1; F 2 0 -2 100; D 0.5; R 2 0 1\n"
     "5: R 3 0 1; F 3 0 -2 100; D 1; R 3 0 1\n"
     "6: R 4 0 1; F 4 0 -3 100; D 0.25; F 4 0 1 100\n"
     "7: R 5 0 1; F 5 0 -3 100; D 0.25; F 5 0 1 100\n"
     "9: R 6 0 1; F 6 0 -1 100; D 0.25; F 6 0 1 100\n"},
    {"G73 and G83 pecks, Q sticky, G98 and G99",
     "G21 G17 G90 F100 S1000 M3\n"
     "G0 X0 Y0 Z10\n"
     "G98 G73 X1 Z-3 R1 Q1.2\n"
     "G99 X2\n"
     "G80 G0 Z10\n"
     "G98 G83 X3 Z-2.5 R1 Q1\n"
     "G99 X4\n"
     "M2\n",
     "2: r 0 0 10\n"
     "3: R 1 0 10; R 1 0 1; F 1 0 -0.2 100; R 1 0 0.054; F 1 0 -1.4 100; R 1 0 -1.146\n"
     "3: F 1 0 -2.6 100; R 1 0 -2.346; F 1 0 -3 100; R 1 0 10\n"
     "4: R 2 0 10; R 2 0 1; F 2 0 -0.2 100; R 2 0 0.054; F 2 0 -1.4 100; R 2 0 -1.146\n"
     "4: F 2 0 -2.6 100; R 2 0 -2.346; F 2 0 -3 100; R 2 0 1\n"
     "5: r 2 0 10\n"
     "6: R 3 0 10; R 3 0 1; F 3 0 0 100; R 3 0 1; R 3 0 0.254; F 3 0 -1 100; R 3 0 1\n"
     "6: R 3 0 -0.746; F 3 0 -2 100; R 3 0 1; R 3 0 -1.746; F 3 0 -2.5 100; R 3 0 10\n"
     "7: R 4 0 10; R 4 0 1; F 4 0 0 100; R 4 0 1; R 4 0 0.254; F 4 0 -1 100; R 4 0 1\n"
     "7: R 4 0 -0.746; F 4 0 -2 100; R 4 0 1; R 4 0 -1.746; F 4 0 -2.5 100; R 4 0 1\n"},
    {"G85, G87 back boring, G88 (no retract; its repeat starts where LinuxCNC counts the tool)",
     "G21 G17 G90 F100 S1000 M3\n"
     "G0 X0 Y0 Z10\n"
     "G98 G85 X1 Z-2 R1\n"
     "G99 X2\n"
     "G80 G0 Z10\n"
     "G98 G87 X5 Z-3 R1 I1 J0.5 K-1\n"
     "G80 G0 Z10\n"
     "G98 G88 X6 Z-2 R1 P0.5\n"
     "X7\n"
     "M2\n",
     "2: r 0 0 10\n"
     "3: R 1 0 10; R 1 0 1; F 1 0 -2 100; F 1 0 1 100; R 1 0 10\n"
     "4: R 2 0 10; R 2 0 1; F 2 0 -2 100; F 2 0 1 100; R 2 0 1\n"
     "5: r 2 0 10\n"
     "6: R 5 0 10; R 5 0 1; R 6 0.5 1; R 6 0.5 -3; R 5 0 -3; F 5 0 -1 100; F 5 0 -3 100\n"
     "6: R 6 0.5 -3; R 6 0.5 10; R 5 0 10\n"
     "7: r 5 0 10\n"
     "8: R 6 0 10; R 6 0 1; F 6 0 -2 100; D 0.5\n"
     "9: R 7 0 10; R 7 0 1; F 7 0 -2 100; D 0.5\n"},
    {"G84 and G74 feed out at F to the G98 or G99 level",
     "G21 G17 G90 F100 S1000 M3\n"
     "G0 X0 Y0 Z10\n"
     "G99 G84 X1 Z-2 R1 P0.5\n"
     "G98 X2\n"
     "M4\n"
     "G80 G0 Z10\n"
     "G98 G74 X3 Z-2 R1\n"
     "G99 X4\n"
     "M2\n",
     "2: r 0 0 10\n"
     "3: R 1 0 10; R 1 0 1; F 1 0 -2 100; D 0.5; F 1 0 1 100\n"
     "4: R 2 0 10; R 2 0 1; F 2 0 -2 100; D 0.5; F 2 0 10 100\n"
     "6: r 2 0 10\n"
     "7: R 3 0 10; R 3 0 1; F 3 0 -2 100; D 0.5; F 3 0 10 100\n"
     "8: R 4 0 10; R 4 0 1; F 4 0 -2 100; D 0.5; F 4 0 1 100\n"},
    {"G91: R from the initial level, the depth from R, L steps X/Y",
     "G21 G17 G90 F100 S1000 M3\n"
     "G0 X0 Y0 Z10\n"
     "G91 G99 G81 X2 Y1 Z-3 R-5 L3\n"
     "X1\n"
     "G98 X-1 L2\n"
     "M2\n",
     "2: r 0 0 10\n"
     "3: R 2 1 10; R 2 1 5; F 2 1 2 100; R 2 1 5; R 4 2 5; F 4 2 2 100; R 4 2 5; R 6 3 5\n"
     "3: F 6 3 2 100; R 6 3 5\n"
     "4: R 7 3 5; F 7 3 2 100; R 7 3 5\n"
     "5: R 6 3 10; R 6 3 5; F 6 3 2 100; R 6 3 10; R 5 3 10; R 5 3 5; F 5 3 2 100; R 5 3 10\n"},
    {"G91 below R: every block of the series rises to R first",
     "G21 G17 G90 F100 S1000 M3\n"
     "G0 X0 Y0 Z1\n"
     "G91 G98 G81 X1 R2 Z-4\n"
     "X1\n"
     "M2\n",
     "2: r 0 0 1\n"
     "3: R 0 0 3; R 1 0 3; F 1 0 -1 100; R 1 0 3\n"
     "4: R 1 0 3; R 2 0 3; F 2 0 -1 100; R 2 0 3\n"},
    {"G18: the depth along Y; G87 offsets by K and I, top at J",
     "G21 G90 F100 S1000 M3\n"
     "G0 X0 Y0 Z0\n"
     "G18 G98 G81 X10 Z10 Y-5 R2\n"
     "X20\n"
     "G80 G0 Y0\n"
     "G99 G83 X30 Z10 Y-6 R2 Q2.5\n"
     "G80 G0 Y10\n"
     "G98 G87 X1 Z2 Y-4 R0 I0.5 J-2 K0.3\n"
     "M2\n",
     "2: r 0 0 0\n"
     "3: R 0 2 0; R 10 2 10; F 10 -5 10 100; R 10 2 10\n"
     "4: R 10 2 10; R 20 2 10; F 20 -5 10 100; R 20 2 10\n"
     "5: r 20 0 10\n"
     "6: R 20 2 10; R 30 2 10; F 30 -0.5 10 100; R 30 2 10; R 30 -0.246 10; F 30 -3 10 100\n"
     "6: R 30 2 10; R 30 -2.746 10; F 30 -5.5 10 100; R 30 2 10; R 30 -5.246 10\n"
     "6: F 30 -6 10 100; R 30 2 10\n"
     "7: r 30 10 10\n"
     "8: R 1 10 2; R 1 0 2; R 1.5 0 2.3; R 1.5 -4 2.3; R 1 -4 2; F 1 -2 2 100; F 1 -4 2 100\n"
     "8: R 1.5 -4 2.3; R 1.5 10 2.3; R 1 10 2\n"},
    {"G19: the depth along X; L in G90 repeats in place",
     "G21 G90 F100 S1000 M3\n"
     "G0 X0 Y0 Z0\n"
     "G19 G99 G81 Y10 Z10 X-5 R2\n"
     "G80 G0 X5\n"
     "G98 G73 Y20 X-3 R2 Q1 L2\n"
     "M2\n",
     "2: r 0 0 0\n"
     "3: R 2 0 0; R 2 10 10; F -5 10 10 100; R 2 10 10\n"
     "4: r 5 10 10\n"
     "5: R 5 20 10; R 2 20 10; F 1 20 10 100; R 1.254 20 10; F 0 20 10 100; R 0.254 20 10\n"
     "5: F -1 20 10 100; R -0.746 20 10; F -2 20 10 100; R -1.746 20 10; F -3 20 10 100\n"
     "5: R 5 20 10; R 5 20 10; R 2 20 10; F 1 20 10 100; R 1.254 20 10; F 0 20 10 100\n"
     "5: R 0.254 20 10; F -1 20 10 100; R -0.746 20 10; F -2 20 10 100; R -1.746 20 10\n"
     "5: F -3 20 10 100; R 5 20 10\n"},
    {"G84 in G18 and G19 at LinuxCNC's permuted points",
     "G21 G90 F100 S1000 M3\n"
     "G0 X0 Y0 Z10\n"
     "G18 G99 G84 X1 Y-3 Z2 R1\n"
     "X2\n"
     "G19 G98 G84 X-2 Y5 Z3 R1 P0.5\n"
     "M2\n",
     "2: r 0 0 10\n"
     "3: R 0 1 10; R 1 1 2; F -3 2 1 100; D 0; F 1 2 1 100\n"
     "4: R 1 1 2; R 2 1 2; F -3 2 2 100; D 0; F 1 2 2 100\n"
     "5: R 1 1 2; R 1 5 3; F 3 -2 5 100; D 0.5; F 3 1 5 100\n"},
    {"the initial level outlives G28 and a change of cycle code",
     "G21 G17 G90 F100 S1000 M3\n"
     "G0 X0 Y0 Z10\n"
     "G98 G81 X1 Z-3 R2\n"
     "G28 Z20\n"
     "G99 X5\n"
     "G98 G83 X6 Z-2 R1 Q1.5\n"
     "M2\n",
     "2: r 0 0 10\n"
     "3: R 1 0 10; R 1 0 2; F 1 0 -3 100; R 1 0 10\n"
     "4: r 1 0 20; r 1 0 0\n"
     "5: R 5 0 2; F 5 0 -3 100; R 5 0 2\n"
     "6: R 6 0 2; R 6 0 1; F 6 0 -0.5 100; R 6 0 1; R 6 0 -0.246; F 6 0 -2 100; R 6 0 10\n"},
    {"inch program: G83 stops 0.010 in above the last depth",
     "G20 G17 G90\n"
     "F10 S1000 M3\n"
     "G0 X0 Y0 Z1\n"
     "G99 G83 X0.5 Z-0.25 R0.1 Q0.1\n"
     "M2\n",
     "3: r 0 0 25.4\n"
     "4: R 12.7 0 25.4; R 12.7 0 2.54; F 12.7 0 0 254; R 12.7 0 2.54; R 12.7 0 0.254\n"
     "4: F 12.7 0 -2.54 254; R 12.7 0 2.54; R 12.7 0 -2.286; F 12.7 0 -5.08 254\n"
     "4: R 12.7 0 2.54; R 12.7 0 -4.826; F 12.7 0 -6.35 254; R 12.7 0 2.54\n"},
    {"G76 in G18 with entry and exit tapers and a compound angle",
     "G21 G18 G90 F100 S1000 M3\n"
     "G0 X5 Z10\n"
     "G76 P1.5 Z-5 I-1 J0.5 K1.2 Q29.5 E1 L3\n"
     "M2\n",
     "2: r 5 0 10\n"
     "3: R 5.7 0 9.7171; S 4.7 0 9.7171 2343.075; S 3.5 0 8.7171 2343.075\n"
     "3: S 3.5 0 -3.604 1500; S 4.7 0 -4.604 2343.075; R 5.7 0 -4.604; R 5.2 0 9.4342\n"
     "3: S 4.2 0 9.4342 2343.075; S 3 0 8.4342 2343.075; S 3 0 -3.8868 1500\n"
     "3: S 4.2 0 -4.8868 2343.075; R 5.2 0 -4.8868; R 5 0 9.3211; S 4 0 9.3211 2343.075\n"
     "3: S 2.8 0 8.3211 2343.075; S 2.8 0 -4 1500; S 4 0 -5 2343.075; R 5 0 -5; R 5 0 -5\n"},
    {"G76 boring (I > 0), G91, towards +Z, one spring pass",
     "G21 G17 G90 F100 S1000 M3\n"
     "G0 X1 Y0 Z10\n"
     "G91 G76 P1 Z10 I0.5 J0.3 K0.5 Q30 H1\n"
     "M2\n",
     "2: r 1 0 10\n"
     "3: R 0.8 0 10.1732; R 1.8 0 10.1732; S 1.8 0 19.8845 1000; R 0.8 0 19.8845\n"
     "3: R 1 0 10.2887; R 2 0 10.2887; S 2 0 20 1000; R 1 0 20; R 1 0 10.2887; R 2 0 10.2887\n"
     "3: S 2 0 20 1000; R 1 0 20; R 1 0 20\n"},
};

// Every case must run to the end with no error-severity diagnostic and produce exactly its rows.
TEST(CannedCycles, RunAsRs274Does) {
  for (const OracleCase &c : kOracleCases) {
    SCOPED_TRACE(c.name);
    NCProgram p = RunProgram(c.program);
    EXPECT_TRUE(p.complete);
    for (const kerfo::Diagnostic &d : p.diagnostics) EXPECT_NE(d.severity, kerfo::Severity::Error) << d.text;
    ExpectRows(p.moves, c.rows);
  }
}

// A program rs274 refuses, with the moves it made before the refusal, the line it named and its
// message.
struct ErrorCase {
  const char *lines; // after kErrorStart, which makes the move "2: r 0 0 10"
  const char *rows;  // what rs274 made after that before it stopped
  int line;
  const char *message;
};

// These two lines leave the tool at (0, 0, 10) with the spindle on, which is the position the
// error rows start from.
const char *const kErrorStart = "G21 G17 G90 F100 S1000 M3\nG0 X0 Y0 Z10\n";

const ErrorCase kErrorCases[] = {
    {"G81 X1 Z-1", "", 3, "R clearance plane unspecified in cycle"},
    {"G81 X1 R2", "", 3, "Z value unspecified in xy plane canned cycle"},
    {"G91 G81 X1 Z1 R-2", "", 3, "R less than z in cycle in xy plane"},
    {"G18 G81 X1 Z1 R2", "", 3, "Y value unspecified in xz plane canned cycle"},
    {"G19 G81 Y1 X3 R2", "", 3, "R less than x in cycle in yz plane"},
    {"G82 X1 Z-1 R2", "", 3, "Dwell time p word missing with g82"},
    {"G83 X1 Z-1 R2", "", 3, "Q word missing with g83"},
    {"G73 X1 Z-1 R2 Q0", "3: R 1 0 10; R 1 0 2\n", 3, "Negative or zero q value used"},
    {"G87 X1 Z-1 R2 J1 K1", "", 3, "I word missing with g87"},
    {"G81 X1 Z-1 R2 L0", "", 3, "Cannot do zero repeats of cycle"},
    {"G81 X1 Z-1 R2 L-2", "", 3, "Negative l word used"},
    {"G81 X1 Z-1 R2 L1.5", "", 3, "Non integer value for integer"},
    {"M5 G86 X1 Z-1 R2 P1", "3: R 1 0 10; R 1 0 2\n", 3, "Spindle not turning in g86"},
    {"G81", "", 3, "All axes missing with motion code"},
    {"G99 G81 X1 Z-1 R2\nG83 X2 Q1", "3: R 1 0 10; R 1 0 2; F 1 0 -1 100; R 1 0 2\n", 4,
     "R clearance plane unspecified in cycle"},
    {"G18 G76 P1 Z-10 I0 J0.2 K1", "", 3, "In G76, I must not be 0"},
    {"G18 G76 P1 Z-10 I-1 J0.2", "", 3, "I J or K words missing with G76"},
    {"G18 G76 Z-10 I-1 J0.2 K1", "", 3, "P word missing with G76"},
    {"G18 G76 P1 Z-10 I-1 J0.2 K0.2", "", 3, "In G76, K must be greater than J"},
    {"M5 G18 G76 P1 Z-10 I-1 J0.2 K1", "", 3, "Chosen spindle (0) not turning in G76"},
    {"G98 G82 X1 Z-1 R12", "3: R 0 0 12\n", 3, "Dwell time p word missing with g82"},
};

// The first error-severity diagnostic is checked. rfind(message, 0) == 0 means its text starts
// with the expected message. The moves made before it must match the shared start plus the case's
// rows.
TEST(CannedCycles, RefuseAsRs274Does) {
  for (const ErrorCase &c : kErrorCases) {
    SCOPED_TRACE(c.lines);
    NCProgram p = RunProgram(std::string(kErrorStart) + c.lines + "\nM2\n");
    EXPECT_FALSE(p.complete);
    const kerfo::Diagnostic *error = nullptr;
    for (const kerfo::Diagnostic &d : p.diagnostics)
      if (d.severity == kerfo::Severity::Error && !error) error = &d;
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->line, c.line);
    EXPECT_EQ(error->text.rfind(c.message, 0), 0u) << error->text;
    ExpectRows(p.moves, std::string("2: r 0 0 10\n") + c.rows);
  }
}

// What only the interpreter knows (the spindle's direction, G93), given to CannedCycles
// directly, with the tool at (0, 0, 10).
class RecordingOut final : public kerfo::MotionOut {
public:
  // Every move and dwell is recorded in the order put receives it.
  std::vector<Move> moves;
  // Starts where kErrorStart's G0 leaves the tool, so the expected rows line up.
  Vec3 at{0, 0, 10};
  Vec3 position() const override { return at; }
  kerfo::Plane plane() const override { return kerfo::Plane::XY; }
  bool inch() const override { return false; }
  double spindleSpeed() const override { return 1000; }
  bool rapid(Vec3 end, uint8_t flags) override { return add(MoveKind::Rapid, end, flags, 0); }
  // feed records a fixed 100, the F100 of rs274's program, while feedAt records the rate it is
  // given.
  bool feed(Vec3 end, uint8_t flags) override { return add(MoveKind::Feed, end, flags, 100); }
  bool feedAt(Vec3 end, double mmPerMinute, uint8_t flags) override {
    return add(MoveKind::Feed, end, flags, mmPerMinute);
  }
  // Arcs are refused with false.
  bool arc(Vec3, Vec3, kerfo::Plane, int, uint8_t) override { return false; }
  bool dwell(double seconds) override {
    Move m;
    m.kind = MoveKind::Dwell;
    m.dwellSeconds = seconds;
    return put(m);
  }
  Move attributes() const override {
    Move m;
    m.line = 2; // the cycle's line in rs274's program
    return m;
  }
  // Appends the move and moves the tool to its end, so the next position() call reads it.
  bool put(const Move &m) override {
    moves.push_back(m);
    at = m.end;
    return true;
  }

private:
  bool add(MoveKind kind, Vec3 end, uint8_t flags, double feed) {
    Move m = attributes();
    m.kind = kind;
    m.end = end;
    m.flags = flags;
    m.feed = feed;
    return put(m);
  }
};

// Builds the cycle by hand without the interpreter. code10 keeps the G code times ten, so 840 is
// G84. retractToR selects the G99 return. run's result message is compared with rs274's. With the
// wrong spindle turn, G84 and G74 still rapid over and down to R before refusing, while inverse
// time is refused before any move.
TEST(CannedCycles, RefuseWhatTheInterpreterReports) {
  // G99 X1 Z-1 R2 with the spindle or feed mode of each case (rs274: G21 G17 G90 F100
  // S1000 M3, M4 or M5 / G0 X0 Y0 Z10 / the cycle, G93 on its line for the last case).
  struct Case {
    int code10;
    kerfo::SpindleTurn spindle;
    bool inverseTime;
    const char *rows;
    const char *message;
  } cases[] = {
      {840, kerfo::SpindleTurn::CounterClockwise, false, "3: R 1 0 10; R 1 0 2\n",
       "Spindle turning counterclockwise in G84"},
      {740, kerfo::SpindleTurn::Clockwise, false, "3: R 1 0 10; R 1 0 2\n",
       "Spindle turning clockwise in G74"},
      {840, kerfo::SpindleTurn::Stopped, false, "3: R 1 0 10; R 1 0 2\n", "Spindle not turning in G84"},
      {810, kerfo::SpindleTurn::Clockwise, true, "", "Cannot use inverse time feed with canned cycles"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    CycleBlock b;
    b.code10 = c.code10;
    b.codeGiven = true;
    b.retractToR = true;
    b.spindle = c.spindle;
    b.inverseTime = c.inverseTime;
    for (auto [letter, value] : {std::pair{'X', 1.0}, {'Z', -1.0}, {'R', 2.0}}) {
      // Each letter sets bit (letter - 'A'), and its value sits at the same index, so X sets bit
      // 23.
      b.letters |= 1u << (letter - 'A');
      b.values[letter - 'A'] = value;
    }
    RecordingOut out;
    CannedCycles cycles;
    EXPECT_EQ(cycles.run(b, out).message, c.message);
    ExpectRows(out.moves, c.rows);
  }
}

} // namespace
