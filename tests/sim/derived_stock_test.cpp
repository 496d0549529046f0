// The stock box derived from the tool path: where its top is found (feed moves that do
// not move and vertical plunges from above do not raise it), how the log says so, and
// the start-up defaults (the default tool, hence the box's margin) in an inch program.
#include "sim/simulation_page.h"

#include "kernel/log.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using kerfo_test::DataPath;
using kerfo_test::LogCapture;
using kerfo_test::ReadFile;
using kerfo_test::TempDir;
using kerfo_test::WriteFile;

namespace {

// A page for a copy of tests/data/stock_top/<name> with `settings` beside it, loaded.
struct LoadedPage {
  // Each page gets its own temporary folder, so the copied program and its settings file never
  // meet another case's files.
  TempDir dir;
  std::unique_ptr<SimulationPageCore> page;
  LoadedPage(const std::string &name, const std::string &settings, const PageStartup &startup = {}) {
    const std::string path = dir.file("part.nc");
    WriteFile(path, ReadFile(DataPath("stock_top/" + name)));
    // With empty settings no settings file is written, so the page takes its start-up defaults and
    // derives the stock box from the tool path.
    if (!settings.empty()) WriteFile(dir.file("part_kerfo.cfg"), settings);
    page = std::make_unique<SimulationPageCore>(path, startup);
    // EXPECT rather than ASSERT: a failed load is reported with the file's name and the case's own
    // checks then fail too.
    EXPECT_EQ(page->loadProgram(), NC_LOAD_OK) << name;
  }
};

TEST(DerivedStock, TopIgnoresMovesThatDoNotMoveAndPlungesFromAbove) {
  // The default tool is a 2.5 mm ball: the box grows by 0.1 x the cut's extent + 1.25.
  struct Case {
    const char *name;
    const char *file;
    double top, xmin, zmin;
    const char *log; // how the top was found
  } cases[] = {
      {"G1 at the clearance, then a plunge", "feed_at_clearance.nc", 0, -3.25, -2.85,
       "Stock top Z0 MM: the work zero: every cutting move ends below it (the highest at line 6, Z-1 MM) and "
       "the tool moves above it. Not taken as the top: 1 vertical plunge and 1 feed move that does not "
       "move.\n"},
      {"a fast approach plunge, then the cutting plunge", "stepped_plunge.nc", 0, -2.25, -2.85,
       "Stock top Z0 MM: the work zero: every cutting move ends below it (the highest at line 6, Z-1 MM) and "
       "the tool moves above it. Not taken as the top: 2 vertical plunges.\n"},
      {"a pass above z 0 is the top, named with its N word", "facing_above_zero.nc", 2, -2.25, -2.85,
       "Stock top Z2 MM: the highest end of a cutting move, at line 4 (N30). Not taken as the top: 2 "
       "vertical "
       "plunges.\n"},
      {"a ramp is no plunge", "ramp_from_above.nc", 0.5, -2.25, -2.55,
       "Stock top Z0.5 MM: the highest end of a cutting move, at line 3.\n"},
      {"only plunges: the work zero", "drilled_by_plunges.nc", 0, -1.75, -4.75,
       "Stock top Z0 MM: the work zero: the program cuts only by plunging straight down from above it. Not "
       "taken as the top: 2 vertical plunges.\n"},
  };
  // A fresh LogCapture for each case, so every count of 1 covers only that case's load.
  for (const Case &c : cases) {
    LogCapture log;
    LoadedPage p(c.file, "");
    const PageSettings &s = p.page->settings;
    // Exact comparison: the top is taken from a Z in the program or the work zero, not computed.
    EXPECT_DOUBLE_EQ(s.bboxMax[2], c.top) << c.name;
    EXPECT_NEAR(s.bboxMin[0], c.xmin, 1e-12) << c.name;
    EXPECT_NEAR(s.bboxMin[2], c.zmin, 1e-12) << c.name;
    EXPECT_EQ(log.count(c.log), 1) << c.name << "\n" << log.all();
    // The derived box is logged once per load, whatever way its top was found.
    EXPECT_EQ(log.count("Stock box derived from the tool path: X "), 1) << c.name;
    EXPECT_EQ(log.count(" MM (State > Simulation Parameters, Stock: Min XYZ Dim. and Max XYZ Dim.).\n"), 1)
        << c.name << "\n"
        << log.all();
  }
}

TEST(DerivedStock, TheWorkZeroTopLetsASlotBeCutToItsDepth) {
  // Cut with the clearance repeated at feed: a 1 mm slot is 1 mm deep, not 6.
  LoadedPage p("feed_at_clearance.nc", "NCZBuffer\tTRUE\nNCZBufferRes\t300\n");
  // The run happens only after loading, so the cuts see the box derived from the work-zero top.
  ASSERT_TRUE(p.page->runToEnd());
  const kerfo::GridPlacement &at = p.page->engine.placement();
  // Grid column and row of the point X10 Y0, found through the placement's offset and scale; it
  // lies on the slot.
  const int c = static_cast<int>(std::lround((10 - at.xMin) * at.scaleX));
  const int r = static_cast<int>(std::lround((0 - at.yMin) * at.scaleY));
  EXPECT_NEAR(p.page->engine.grid()->cell(c, r), -1, 0.01) << "the slot's floor";
  // Cell (0, 0) is the stock corner at X and Y minimum, untouched by the slot, so it keeps the top
  // Z0.
  EXPECT_EQ(p.page->engine.grid()->cell(0, 0), 0) << "the stock's top, where nothing cut";
  // With the top at Z0, the rapids stay above the stock, so no G0 cut is reported.
  EXPECT_TRUE(p.page->checks.g0CutEvents.empty());
}

TEST(DerivedStock, DefaultLengthsInOtherUnits) {
  struct Case {
    const char *name;
    double length;
    int from, to;
    double expected;
  } cases[] = {
      {"the default ball", 2.5, UNITS_MM, UNITS_INCH, 0.1},
      {"an eighth of an inch", 3.175, UNITS_MM, UNITS_INCH, 0.125},
      {"6 mm to the nearest 0.005 in", 6, UNITS_MM, UNITS_INCH, 0.235},
      {"1 mm keeps two digits", 1, UNITS_MM, UNITS_INCH, 0.039},
      {"a tenth of an inch", 0.1, UNITS_INCH, UNITS_MM, 2.5},
      {"half an inch", 0.5, UNITS_INCH, UNITS_MM, 12.7},
      {"0.03 in keeps two digits", 0.03, UNITS_INCH, UNITS_MM, 0.76},
      {"the same units", 2.5, UNITS_MM, UNITS_MM, 2.5},
  };
  // The cases show the rounding: 6 mm is 0.2362 in, which becomes 0.235 at the nearest 0.005 in; 1
  // mm is 0.0394 in, which keeps two digits as 0.039 and is not rounded to 0.04.
  for (const Case &c : cases)
    EXPECT_NEAR(DefaultLengthIn(c.length, c.from, c.to), c.expected, 1e-12) << c.name;
}

TEST(DerivedStock, TheDefaultToolAndMarginFollowAnInchProgram) {
  // inch_slot.nc: a slot from (0, 0) to (1, 0.5) in at 0.05 in deep.
  PageStartup inchStartup;
  // Used only by the last case: a 0.5 in start-up tool on a millimetre page becomes 12.7 mm.
  inchStartup.units = UNITS_INCH;
  inchStartup.toolDiameter = 0.5;
  struct Case {
    const char *name;
    std::string settings;
    PageStartup startup;
    int units;
    // xmin is the slot's start X 0 less 0.1 x its X extent and the tool radius: on the first inch
    // page, 0 - (0.1 x 1 + 0.05) = -0.15; converted to millimetres, 0 - (2.54 + 1.25) = -3.79.
    double diameter, geomApprox, xmin;
    double tool0; // entry 0, a default tool the settings file leaves
    const char *log;
  } cases[] = {
      {"inch page, built-in defaults: a 0.1 in ball",
       "Units\t\"In\"\n",
       {},
       UNITS_INCH,
       0.1,
       0.01,
       -0.15,
       0.1,
       "Stock top Z0 In: the work zero"},
      {"millimetre page: the program converted, the 2.5 mm ball",
       "",
       {},
       UNITS_MM,
       2.5,
       0.25,
       -3.79,
       2.5,
       "Stock top Z0 MM: the work zero"},
      {"inch page, the settings file's tool stays",
       "Units\t\"In\"\nTools\t{\n\"1 Ball-end 0.25 0\"\n}\n",
       {},
       UNITS_INCH,
       0.25,
       0.01,
       -0.225,
       0.1,
       "Stock top Z0 In"},
      {"inch page, the settings file's tolerance stays",
       "Units\t\"In\"\nGeomApprox\t0.002\n",
       {},
       UNITS_INCH,
       0.1,
       0.002,
       -0.15,
       0.1,
       "Stock top Z0 In"},
      {"start-up tool of 0.5 in, millimetre page", "Units\t\"MM\"\n", inchStartup, UNITS_MM, 12.7, 1.27,
       -(2.54 + 6.35), 12.7, "Stock top Z0 MM"},
  };
  for (const Case &c : cases) {
    LogCapture log;
    LoadedPage p("inch_slot.nc", c.settings, c.startup);
    const PageSettings &s = p.page->settings;
    // ASSERT because every other number of the case depends on the units; a failure here ends the
    // remaining cases too.
    ASSERT_EQ(s.Units, c.units) << c.name;
    EXPECT_NEAR(s.tools[1].diameter, c.diameter, 1e-12) << c.name;
    EXPECT_NEAR(s.tools[0].diameter, c.tool0, 1e-12) << c.name;
    // In these cases the default tolerance is a tenth of entry 0's diameter (0.1 in gives 0.01),
    // even when tool 1 is the file's 0.25 in ball.
    EXPECT_NEAR(s.geomApprox, c.geomApprox, 1e-12) << c.name;
    EXPECT_NEAR(s.bboxMin[0], c.xmin, 1e-9) << c.name;
    EXPECT_EQ(log.count(c.log), 1) << c.name << "\n" << log.all();
    // The engine cuts with the tool the settings show.
    ASSERT_TRUE(p.page->engine.tool(1)) << c.name;
    EXPECT_NEAR(2 * p.page->engine.tool(1)->radius(), c.diameter, 1e-12) << c.name;
  }
}

TEST(DerivedStock, AnUndefinedToolInAnInchProgramCutsAsATenthOfAnInchBall) {
  TempDir dir;
  const std::string path = dir.file("part.nc");
  WriteFile(path, "G20 G90\nT3 M6\nG0 X0 Y0 Z0.2\nG1 Z-0.05 F5\nG1 X1 F10\nG0 Z0.2\nM2\n");
  WriteFile(dir.file("part_kerfo.cfg"), "Units\t\"In\"\nNCZBuffer\tTRUE\nNCZBufferRes\t200\n");
  SimulationPageCore page(path);
  ASSERT_EQ(page.loadProgram(), NC_LOAD_OK);
  // The capture starts after loading, so the counts below come from the run, where the undefined
  // tool is first used.
  LogCapture log;
  ASSERT_TRUE(page.runToEnd());
  EXPECT_EQ(log.count("Tool 3, first used at line 3, is not defined"), 1) << log.all();
  EXPECT_EQ(log.count("it cuts as the default tool, a ball end mill of diameter 0.1 In.\n"), 1) << log.all();
}

} // namespace
