#include "sim/simulation_page.h"

#include "kernel/log.h"
#include "nc/program.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using kerfo_test::LogCapture;
using kerfo_test::TempDir;
using kerfo_test::WriteFile;

namespace {

// A page that records what it asks of the GUI.
class RecordingPage : public SimulationPageCore {
public:
  using SimulationPageCore::SimulationPageCore;
  std::vector<std::pair<int, bool>> highlights;
  int statusUpdates = 0, ended = 0, refreshes = 0, tileInvalidations = 0;
  std::vector<std::string> warnings;
  std::vector<PageField> fields;

protected:
  void highlightLine(int line, bool on) override { highlights.push_back({line, on}); }
  void refreshMainWindow() override { ++refreshes; }
  void statusChanged() override { ++statusUpdates; }
  void refreshDialogField(PageField f) override { fields.push_back(f); }
  void invalidateTileLists() override { ++tileInvalidations; }
  void runEnded() override { ++ended; }
  void showWarning(const char *text) override { warnings.push_back(text); }
};

struct PageFixture {
  TempDir dir;
  std::unique_ptr<RecordingPage> page;
  explicit PageFixture(const std::string &program, const std::string &settings = "") {
    std::string path = dir.file("part.nc");
    WriteFile(path, program);
    if (!settings.empty()) WriteFile(dir.file("part_kerfo.cfg"), settings);
    page = std::make_unique<RecordingPage>(path);
  }
  RecordingPage &load() {
    std::string text;
    EXPECT_EQ(page->loadProgram(nullptr, &text), NC_LOAD_OK);
    return *page;
  }
  // Steps until the page stops running (bounded).
  int run(int limit = 10000000) {
    int n = 0;
    while (n < limit && page->stepOnce()) ++n;
    return n;
  }
};

const char *kSlot = "G21 G90\nG0 X0 Y10 Z5\nG1 Z-2 F100\nG1 X40 F200\nG0 Z5\nM2\n";

TEST(SimulationPage, ForwardWithTheZBufferOffOnlyAnimates) {
  PageFixture f(kSlot, "NCZBuffer\tFALSE\n");
  RecordingPage &p = f.load();
  LogCapture log;
  p.runForward();
  EXPECT_EQ(p.runState, SIM_RUNNING);
  EXPECT_EQ(log.count("Starting Simulation in real time mode.\n"), 1);
  EXPECT_EQ(log.count("NC Z buffer is off - only animating tool's motions (State > Simulation Parameters, NC "
                      "Z-Buffer).\n"),
            1);
  f.run();
  EXPECT_EQ(p.runState, SIM_STOPPED);
  EXPECT_FALSE(p.engine.grid());
  EXPECT_EQ(p.lastStepResult, -1) << "the end";
  EXPECT_EQ(p.ended, 1);
  EXPECT_DOUBLE_EQ(p.toolPosition[0], 40);
}

TEST(SimulationPage, SpeedCommands) {
  PageFixture f(kSlot);
  RecordingPage &p = f.load();
  p.doubleSpeed();
  p.doubleSpeed();
  p.doubleSpeed();
  EXPECT_EQ(p.speedFactor, 8);
  p.halveSpeed();
  EXPECT_EQ(p.speedFactor, 4);
  p.runBackward();
  EXPECT_EQ(p.speedFactor, -1);
  p.doubleSpeed(); // backward: halves
  EXPECT_EQ(p.speedFactor, -0.5);
  p.halveSpeed(); // backward: doubles
  EXPECT_EQ(p.speedFactor, -1);
}

TEST(SimulationPage, WithoutAProgramTheCommandsWarn) {
  TempDir dir;
  RecordingPage p(dir.file("none.nc"));
  p.runForward();
  p.pause();
  EXPECT_EQ(p.warnings, (std::vector<std::string>{"No NC file to execute simulation for",
                                                  "No NC file to execute simulation for"}));
  EXPECT_FALSE(p.stepOnce());
}

TEST(SimulationPage, SingleStepPausesWhenTheNextMotionBegins) {
  PageFixture f(kSlot);
  RecordingPage &p = f.load();
  p.settings.SimMode = SIM_FIXED_STEP;
  p.settings.step = 0.5;
  p.stepForward();
  f.run();
  EXPECT_EQ(p.runState, SIM_PAUSED);
  ASSERT_TRUE(p.currentMoveRecord());
  const long first = p.currentMove;
  p.stepForward();
  f.run();
  EXPECT_EQ(p.runState, SIM_PAUSED);
  EXPECT_EQ(p.currentMove, first + 1);
}

TEST(SimulationPage, BackwardPastTheStartStops) {
  PageFixture f(kSlot);
  RecordingPage &p = f.load();
  p.runForward();
  for (int i = 0; i < 5; ++i) p.stepOnce();
  p.runBackward();
  f.run();
  EXPECT_EQ(p.runState, SIM_STOPPED);
  EXPECT_EQ(p.lastStepResult, -2) << "the start";
  EXPECT_EQ(p.ended, 1);
}

TEST(SimulationPage, StopAsks) {
  PageFixture f(kSlot);
  RecordingPage &p = f.load();
  p.runForward();
  SetQuestionBoxDefault(false);
  p.stop();
  EXPECT_EQ(p.runState, SIM_RUNNING);
  SetQuestionBoxDefault(true);
  p.stop();
  EXPECT_EQ(p.runState, SIM_STOPPED);
}

TEST(SimulationPage, AStepOfZeroIsAdjustedInBothModes) {
  for (int mode : {SIM_FIXED_STEP, SIM_REAL_TIME}) {
    PageFixture f(kSlot);
    RecordingPage &p = f.load();
    p.settings.SimMode = mode;
    p.settings.step = 0;
    LogCapture log;
    p.runForward();
    p.stepOnce();
    EXPECT_EQ(log.count("Simulation Step size was zero - adjusted to"), 1) << log.all();
    // A quarter of the default 2.5 tool: by length, or by time at the fastest feed (200).
    EXPECT_DOUBLE_EQ(p.settings.step, mode == SIM_FIXED_STEP ? 0.625 : 0.625 / 200) << mode;
    f.run();
    EXPECT_EQ(p.runState, SIM_STOPPED);
  }
}

TEST(SimulationPage, DefaultRealTimeStepFollowsTheFastestCuttingFeed) {
  PageFixture f(kSlot);
  RecordingPage &p = f.load();
  EXPECT_DOUBLE_EQ(p.settings.step, 0.625 / 200);
  // A step from the settings file stays.
  PageFixture g(kSlot, "SimFixedStep\t0.02\n");
  EXPECT_DOUBLE_EQ(g.load().settings.step, 0.02);
}

TEST(SimulationPage, UndefinedToolsCutAsTheDefaultToolWithOneWarning) {
  // Tool 7 (and 150, beyond the table) are selected twice each; the current tool (1, a
  // 2.5 ball by default) stands in for them and each is said once.
  for (int tool : {7, 150}) {
    const std::string t = "T" + std::to_string(tool) + " M6\n";
    std::string program =
        "G0 X0 Y10 Z5\n" + t + "G1 Z-2 F100\nG1 X40\nG0 Z5\nT1 M6\n" + t + "G1 X0 Z-1\nM2\n";
    PageFixture f(program, "NCZBuffer\tTRUE\nStockMin\t\"-5 0 -10\"\nStockMax\t\"45 20 0\"\n");
    RecordingPage &p = f.load();
    LogCapture log;
    p.runForward();
    f.run();
    EXPECT_EQ(p.settings.ToolIdx, tool);
    EXPECT_EQ(log.count("Tool " + std::to_string(tool) + ", first used at line 3, is not defined"), 1)
        << log.all();
    EXPECT_EQ(log.count("it cuts as the default tool, a ball end mill of diameter 2.5 MM"), 1) << log.all();
    ASSERT_TRUE(p.engine.grid());
    // The slot of the 2.5 ball: its depth 2 over 40 mm, with its ends.
    EXPECT_GT(p.removedVolume(), 40 * 2 * 2.0) << tool;
  }
}

TEST(SimulationPage, GoToLineFindsTheLinesMoveOrTheNextOne) {
  // kSlot's lines: 1 makes no move, 2..5 one move each (the first from machine zero), 6
  // (M2) none. The jumps run one after the other.
  struct Row {
    const char *name;
    int line;
    int currentLine;
    double at[3]; // the tool's position afterwards
  } rows[] = {
      {"beyond the end: the end", 120, 5, {40, 10, 5}},
      {"a line's move starts", 3, 3, {0, 10, 5}},
      {"a line without a move: the next line's", 1, 2, {0, 0, 0}},
      {"the last line, which makes no move: the end", 6, 5, {40, 10, 5}},
      {"back to a middle line", 4, 4, {0, 10, -2}},
  };
  PageFixture f(kSlot);
  RecordingPage &p = f.load();
  p.runForward();
  p.stepOnce();
  p.pause();
  LogCapture log;
  for (const Row &r : rows) {
    p.goToLine(r.line);
    EXPECT_EQ(p.currentLine, r.currentLine) << r.name;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(p.toolPosition[k], r.at[k], 1e-12) << r.name << ", axis " << k;
    EXPECT_EQ(p.runState, SIM_PAUSED) << r.name;
  }
}

TEST(SimulationPage, ASubroutinesMovesShowTheCallingLine) {
  PageFixture f("o100 sub\nG1 X10 F100\nG1 Y10\no100 endsub\nG0 X0 Y0 Z1\no100 call\nG0 Z5\nM2\n",
                "SimMode\t\"SimStep\"\nSimFixedStep\t0.05\n");
  RecordingPage &p = f.load();
  ASSERT_EQ(p.program->moves.size(), 4u);
  p.runForward();
  f.run();
  std::vector<int> shown;
  for (auto [line, on] : p.highlights)
    if (on) shown.push_back(line);
  EXPECT_EQ(shown, (std::vector<int>{5, 6, 7}));
  // A jump to the call goes to the body's first move.
  p.runForward();
  p.stepOnce();
  p.pause();
  p.goToLine(6);
  EXPECT_EQ(p.currentLine, 6);
  EXPECT_EQ(p.currentMove, 1);
  EXPECT_EQ(p.currentMotionText(), "o100 call");
}

TEST(SimulationPage, StatusTextsArePerMinute) {
  PageFixture f(kSlot, "ToolIdx\t1\n");
  RecordingPage &p = f.load();
  p.runForward();
  p.stepOnce();
  EXPECT_EQ(p.statusPositionText().find(" Mins ("), 4u) << p.statusPositionText();
  EXPECT_NE(p.statusPositionText().find("(Run)"), std::string::npos);
  EXPECT_EQ(p.statusToolText(), "T1, FR = 100 MM/Min, SS = 5000 RPM, MRR = 0 MM^3/Min");
  p.settings.SimMode = SIM_FIXED_STEP;
  p.settings.Units = UNITS_INCH;
  EXPECT_EQ(p.statusToolText().rfind("T1, Stp = ", 0), 0u);
  EXPECT_NE(p.statusToolText().find(" In, SS = 5000 RPM, MRR = 0 In^3/Mnt"), std::string::npos);
  EXPECT_GT(p.statusUpdates, 0);
  EXPECT_FALSE(p.highlights.empty());
}

// Loaded: the program's machining time up front; run to the end: "Finished", 100 %, the
// time, the removed volume and the run's warnings and errors; a jump forgets it.
TEST(SimulationPage, ReadyAndFinishedTexts) {
  PageFixture f("G0 X0 Y0 Z5\nT4 M6\nG1 Z-1 F100\nG1 X10 F200\nG0 Z5\nM2\n",
                "NCZBuffer\tTRUE\nStockMin\t\"-5 -5 -5\"\nStockMax\t\"15 5 0\"\nToolFastFactor\t10\n");
  LogCapture log;
  RecordingPage &p = f.load();
  // 6 mm down at 100 and 10 mm at 200: 0.06 + 0.05 min; the rapids (5 + 6 mm at 2000) 0.0055.
  EXPECT_EQ(p.statusPositionText(), "Ready: 0.12 Mins to machine (feed moves 0.11, rapid moves 0.01) (Stop)");
  EXPECT_EQ(log.count("machining time 0.12 Mins (feed moves 0.11, rapid moves 0.01 at 10 x their feed"), 1)
      << log.all();
  EXPECT_EQ(log.count("Tool path extents: X0 to 10, Y0 to 0, Z-1 to 5 MM; stock box X-5 to 15"), 1) << log.all();
  LogMessage(LOG_WARNING, "Before the run: not counted.\n");
  // In the run: the warning about tool 4, which nobody defined.
  ASSERT_TRUE(p.runToEnd());
  const std::string end = p.statusPositionText();
  EXPECT_EQ(end.rfind("Finished: 0.12 Mins (100%), ", 0), 0u) << end;
  EXPECT_NE(end.find(" MM^3 removed, 1 warning, 0 errors (Stop)"), std::string::npos) << end;
  EXPECT_EQ(log.count("Finished: 0.12 Mins (100%)"), 1) << log.all();
  p.goToSlider(5000);
  EXPECT_EQ(p.statusPositionText().find("Finished"), std::string::npos);
}

TEST(SimulationPage, LineTable) {
  TempDir dir;
  RecordingPage p(dir.file("x.nc"));
  p.buildLineTable(NCDisplayLine(1, "G0 X1") + NCDisplayLine(2, "G1 X2"));
  EXPECT_EQ(p.numberOfLines, 2);
  EXPECT_EQ(p.lineStarts, (std::vector<size_t>{0, 13, 26}));
  EXPECT_EQ(NCDisplayLine(7, "M2"), "   7 | M2\n");
}

TEST(SimulationPage, DerivedStockBoxKeepsRapidsAboveTheStock) {
  PageFixture f("G0 X0 Y0 Z25\nG1 Z-1 F100\nG1 X10 Y5\nG1 Z1\nG0 Z25\nX0\nM2\n", "NCZBuffer\tTRUE\n");
  LogCapture log;
  RecordingPage &p = f.load();
  // The cut box runs from the first plunge's start (z 25) down to -1: x 0..10 grown by 1
  // + 1.25, y 0..5 by 0.5 + 1.25, the bottom by 2.6 + 1.25; the top at the highest end
  // of a cutting move (1), not at the clearance height.
  EXPECT_DOUBLE_EQ(p.settings.bboxMin[0], -2.25);
  EXPECT_DOUBLE_EQ(p.settings.bboxMax[1], 6.75);
  EXPECT_NEAR(p.settings.bboxMin[2], -4.85, 1e-12);
  EXPECT_DOUBLE_EQ(p.settings.bboxMax[2], 1);
  EXPECT_EQ(log.count("Stock box derived from the tool path"), 1) << log.all();
  p.runForward();
  f.run();
  EXPECT_TRUE(p.checks.g0CutEvents.empty());
  EXPECT_GT(p.removedVolume(), 0);
}

TEST(SimulationPage, DerivedStockTopIsTheWorkZeroWhenEveryCutIsBelowIt) {
  // An engraving at one depth: every cutting move ends at -0.5, the rapids at 5. The
  // stock top is the work zero, so the grooves are cut.
  PageFixture f("G0 X0 Y0 Z5\nG1 Z-0.5 F100\nG1 X10 Y5\nG0 Z5\nX0\nM2\n", "NCZBuffer\tTRUE\n");
  RecordingPage &p = f.load();
  EXPECT_DOUBLE_EQ(p.settings.bboxMax[2], 0);
  p.runForward();
  f.run();
  EXPECT_GT(p.removedVolume(), 0);
  EXPECT_TRUE(p.checks.g0CutEvents.empty());

  // A program that never rises to 0 keeps the highest cutting end as its top.
  PageFixture g("G0 X0 Y0 Z-2\nG1 Z-3 F100\nG1 X10 Y5\nG1 Z-2.5\nM2\n", "NCZBuffer\tTRUE\n");
  EXPECT_DOUBLE_EQ(g.load().settings.bboxMax[2], -2.5);
}

TEST(SimulationPage, BallEndSlotHasTheBallsCrossSection) {
  // A 6 mm ball 2 mm deep along y = 10 in fixed steps of 0.05 mm on 0.05 mm cells.
  PageFixture f(
      "G0 X0 Y10 Z5\nG1 Z-2 F100\nG1 X40 F200\nG0 Z5\nM2\n",
      "NCZBuffer\tTRUE\nSimMode\t\"SimStep\"\nSimFixedStep\t0.05\nNCZBufferRes\t1001\nGeomApprox\t0.005\n"
      "Tools\t{\n\"1 Ball-end 6 0\"\n}\nStockMin\t\"-5 0 -10\"\nStockMax\t\"45 20 0\"\n");
  RecordingPage &p = f.load();
  p.runForward();
  f.run();
  ASSERT_TRUE(p.engine.grid());
  for (double y = 7.2; y <= 12.8; y += 0.1) {
    const int r =
        static_cast<int>(std::lround((y - p.engine.placement().yMin) * p.engine.placement().scaleY));
    const double d = std::fabs(p.engine.nodeY(r) - 10);
    const double expected = std::min(0.0, -2 + (3 - std::sqrt(std::max(0.0, 9 - d * d))));
    for (double x : {10.0, 20.0, 30.0}) {
      const int c =
          static_cast<int>(std::lround((x - p.engine.placement().xMin) * p.engine.placement().scaleX));
      // The exact cross-section at the node, within float rounding.
      ASSERT_NEAR(p.engine.grid()->cell(c, r), expected, 1e-5) << "x " << x << " y " << y;
    }
  }
}

} // namespace
