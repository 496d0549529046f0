// What the Info page tells a machinist: an inch program's defaults in inches (the default
// tool, the derived stock and how its top was found), and the removal-rate summary after
// the lines it groups, naming the line and the setting.
#include "app/core/control_ids.h"
#include "app_test_util.h"
#include "sim/gui/simulation_page_wx.h"

#include <gtest/gtest.h>

using namespace kerfo_test;

TEST(UnitsAndMessages, AnInchProgramGetsItsDefaultsInInches) {
  AppFixture app;
  // The load set-up offers the program's own units (G20), confirmed unchanged.
  KerfoSimulationClass *page =
      app.startWith("G20 G90\nG0 X0 Y0 Z0.2\nG1 Z0.2 F10\nG1 Z-0.05 F5\nG1 X1 Y0.5 F10\nG0 Z0.2\nM2\n");
  ASSERT_TRUE(page && page->program);
  EXPECT_EQ(page->settings.Units, UNITS_INCH);
  EXPECT_NEAR(page->settings.tools[1].diameter, 0.1, 1e-12);
  const std::string log = app.log();
  // The box grows by a tenth of the cut's extent and the 0.05 in radius.
  EXPECT_NE(log.find("Stock box derived from the tool path: X -0.15 to 1.15, Y -0.1 to 0.6, Z -0.125 to 0 In "
                     "(State > Simulation Parameters, Stock: Min XYZ Dim. and Max XYZ Dim.).\n"),
            std::string::npos)
      << log;
  EXPECT_NE(
      log.find("Stock top Z0 In: the work zero: every cutting move ends below it (the highest at line 5, "
               "Z-0.05 In) and the tool moves above it. Not taken as the top: 1 vertical plunge and 1 feed "
               "move that does not move.\n"),
      std::string::npos)
      << log;
}

TEST(UnitsAndMessages, TheInfoPageShowsTheRemovalRateSummary) {
  AppFixture app;
  KerfoSimulationClass *page = app.startWith(
      "G21 G90\nG0 X0 Y10 Z5\nG1 Z0 F100\nN40 G1 Z-2\nN50 G1 X40 F200\nG1 Y20 F100\nG0 Z5\nM2\n",
      "NCZBuffer TRUE\nNCZBufferRes 200\nMaxRemoveRate 1.0\nSimMode \"SimStep\"\nSimFixedStep 0.5\n");
  ASSERT_TRUE(page && page->program);
  app.command(KERFO_ID_RUN_FORWARD);
  ASSERT_TRUE(app.runUntil([&] { return page->runState == SIM_STOPPED; }));
  ASSERT_GE(page->checks.mrrEvents.size(), 2u);
  const std::string log = app.log();
  const size_t line = log.find("Material removal rate too high (");
  const size_t summary = log.find("Material removal rate too high on 3 moves of 3 lines, worst ");
  ASSERT_NE(line, std::string::npos) << log;
  ASSERT_NE(summary, std::string::npos) << log;
  EXPECT_LT(line, summary) << "the summary follows the lines it groups";
  const std::string text = log.substr(summary, log.find('\n', summary) - summary);
  EXPECT_NE(text.find(" MM^3/Min at line 5 (N50), above the limit of 1 MM^3/Min (State > Simulation "
                      "Parameters, Max MRR)."),
            std::string::npos)
      << text;
  EXPECT_NE(log.find(", line 4 (N40), \"N40 G1 Z-2\".\n"), std::string::npos) << log;
}
