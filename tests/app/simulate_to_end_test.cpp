// State > Simulate to End through the real menu command: the finished stock against the
// page's own run to the end on the test's thread (what kerfo-cli simulate runs), and
// Escape cancelling a long run.
#include "app/core/control_ids.h"
#include "app_test_util.h"
#include "sim/gui/simulation_page_wx.h"
#include "sim/gui/wx_text.h"

#include <gtest/gtest.h>

#include <wx/gauge.h>
#include <wx/menu.h>
#include <wx/slider.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>

#include <cstdio>

using namespace kerfo_test;

namespace {

const char *const kToolsAndStock =
    "Tools\t{\n\"1 Flat-end 3 0\"\n}\nStockMin\t\"-5 0 -10\"\nStockMax\t\"45 40 0\"\n";

// The cells where the page's grid differs from the reference's (-1: no grid or sizes
// differ).
long DifferentCells(const SimulationPageCore &a, const SimulationPageCore &b) {
  const TriangleZBuffer *ga = a.engine.grid(), *gb = b.engine.grid();
  if (!ga || !gb || ga->width() != gb->width() || ga->height() != gb->height()) return -1;
  long differ = 0;
  for (int r = 0; r < ga->height(); ++r)
    for (int c = 0; c < ga->width(); ++c)
      if (ga->cell(c, r) != gb->cell(c, r)) ++differ;
  return differ;
}

// The same file and settings cut by the page's own runToEnd on this thread.
std::unique_ptr<SimulationPageCore> Reference(AppFixture &app) {
  auto ref = std::make_unique<SimulationPageCore>(app.dir.file("part.nc"));
  EXPECT_EQ(ref->loadProgram(), NC_LOAD_OK);
  EXPECT_TRUE(ref->runToEnd());
  return ref;
}

// Full-width passes over 0 <= y <= 40, close together: long enough that a run is far
// from its end when Escape comes at once.
std::string ManyPasses(int passes) {
  std::string text = "G21 G90\nG0 X0 Y0 Z5\nG1 Z-1 F500\n";
  char line[64];
  for (int k = 1; k <= passes; ++k) {
    std::snprintf(line, sizeof line, "G1 X%d Y%.4f\n", k % 2 ? 40 : 0, k * 40.0 / passes);
    text += line;
  }
  return text + "G0 Z5\nM2\n";
}

bool MenuEnabled(AppFixture &app, int id) { return app.frame->GetMenuBar()->IsEnabled(id); }

// A page with a long program; null when it did not load.
KerfoSimulationClass *LongProgram(AppFixture &app) {
  KerfoSimulationClass *page =
      app.startWith(ManyPasses(6000), std::string("NCZBufferRes\t1000\n") + kToolsAndStock);
  return page && page->program ? page : nullptr;
}

// Simulate to End's command handled at once, as the menu or Ctrl+E gives it (the run is
// then under way, far from its end).
void SimulateToEnd(AppFixture &app) {
  wxCommandEvent simulate(wxEVT_MENU, KERFO_ID_SIMULATE_TO_END);
  simulate.SetEventObject(app.frame);
  app.frame->ProcessWindowEvent(simulate);
}

} // namespace

TEST(SimulateToEnd, CutsTheWholeProgramAsTheCoreRunDoes) {
  AppFixture app;
  // Cutting is on by default: the settings say nothing about it.
  KerfoSimulationClass *page =
      app.startWith(kSlotProgram, std::string("NCZBufferRes\t200\n") + kToolsAndStock);
  ASSERT_TRUE(page && page->program);
  ASSERT_TRUE(page->settings.NCZBuffer);
  EXPECT_TRUE(MenuEnabled(app, KERFO_ID_SIMULATE_TO_END));
  EXPECT_FALSE(MenuEnabled(app, KERFO_ID_CANCEL_SIMULATION));
  EXPECT_NE(app.frame->toolBar()->FindById(KERFO_ID_SIMULATE_TO_END), nullptr);

  app.command(KERFO_ID_SIMULATE_TO_END);
  ASSERT_TRUE(app.runUntil([&] { return app.frame->simulatingPage() == nullptr; }));
  EXPECT_FALSE(page->inBackground);
  EXPECT_EQ(page->runState, SIM_STOPPED);
  EXPECT_EQ(page->lastStepResult, -1) << "the end";
  EXPECT_FALSE(app.frame->runGauge()->IsShown());
  EXPECT_TRUE(MenuEnabled(app, KERFO_ID_SIMULATE_TO_END));
  EXPECT_FALSE(MenuEnabled(app, KERFO_ID_CANCEL_SIMULATION));
  EXPECT_TRUE(app.frame->slider()->IsEnabled());
  EXPECT_NE(app.log().find("Starting Simulation to the end: every move cut whole.\n"), std::string::npos);
  EXPECT_NE(app.log().find("complete: "), std::string::npos) << app.log();

  const auto ref = Reference(app);
  EXPECT_GT(ref->removedVolume(), 0);
  EXPECT_EQ(DifferentCells(*page, *ref), 0);
  EXPECT_EQ(page->removedVolume(), ref->removedVolume());
  // The tool at the end of the program.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(page->toolPosition[k], ref->toolPosition[k]) << k;
  EXPECT_EQ(page->toolPosition[0], 40);
  EXPECT_EQ(page->toolPosition[1], 30);
  EXPECT_EQ(page->toolPosition[2], 5);
}

TEST(SimulateToEnd, ARealRoughingProgramAsTheCoreRunCutsIt) {
  AppFixture app;
  // The stock box derived from the tool path, the default tool.
  KerfoSimulationClass *page =
      app.startWith(ReadFile(DataPath("gcode/ugs_headrough.nc")), "NCZBufferRes\t400\n");
  ASSERT_TRUE(page && page->program);
  app.command(KERFO_ID_SIMULATE_TO_END);
  ASSERT_TRUE(app.runUntil([&] { return app.frame->simulatingPage() == nullptr; }, 300));
  EXPECT_EQ(page->runState, SIM_STOPPED);
  const auto ref = Reference(app);
  EXPECT_GT(ref->removedVolume(), 0);
  EXPECT_EQ(DifferentCells(*page, *ref), 0);
  EXPECT_EQ(page->removedVolume(), ref->removedVolume());
  for (int k = 0; k < 3; ++k) EXPECT_EQ(page->toolPosition[k], ref->toolPosition[k]) << k;
}

TEST(SimulateToEnd, EscapeCancelsAndTheRunGoesOnToTheSameStock) {
  AppFixture app;
  KerfoSimulationClass *page = LongProgram(app);
  ASSERT_TRUE(page);
  const size_t moves = page->program->moves.size();

  // Ctrl+E's command and Escape at once, as the window's key hook sees it.
  SimulateToEnd(app);
  ASSERT_EQ(app.frame->simulatingPage(), page);
  EXPECT_TRUE(page->inBackground);
  EXPECT_TRUE(app.frame->runGauge()->IsShown());
  EXPECT_FALSE(MenuEnabled(app, KERFO_ID_SIMULATE_TO_END));
  EXPECT_TRUE(MenuEnabled(app, KERFO_ID_CANCEL_SIMULATION));
  EXPECT_FALSE(app.frame->slider()->IsEnabled());
  EXPECT_FALSE(app.frame->toolBar()->GetToolEnabled(KERFO_ID_RUN_FORWARD));
  EXPECT_FALSE(MenuEnabled(app, KERFO_ID_SIMULATION_PARAMS));
  wxKeyEvent escape(wxEVT_CHAR_HOOK);
  escape.m_keyCode = WXK_ESCAPE;
  escape.SetEventObject(app.frame);
  app.frame->ProcessWindowEvent(escape);
  ASSERT_TRUE(app.runUntil([&] { return app.frame->simulatingPage() == nullptr; }));

  EXPECT_EQ(page->runState, SIM_PAUSED);
  ASSERT_GE(page->currentMove, 0);
  EXPECT_LT(static_cast<size_t>(page->currentMove), moves - 1) << "stopped inside the program";
  EXPECT_NE(app.log().find("Simulate to End cancelled: the run is paused at line "), std::string::npos)
      << app.log();
  EXPECT_EQ(app.log().find("complete: "), std::string::npos);
  EXPECT_FALSE(app.frame->runGauge()->IsShown());
  EXPECT_TRUE(app.frame->slider()->IsEnabled());
  EXPECT_TRUE(app.frame->toolBar()->GetToolEnabled(KERFO_ID_RUN_FORWARD));
  EXPECT_TRUE(MenuEnabled(app, KERFO_ID_SIMULATION_PARAMS));
  const auto ref = Reference(app);
  EXPECT_GT(DifferentCells(*page, *ref), 0) << "not all cut yet";

  // Simulate to End again goes on from the pause to the same stock as one whole run;
  // the menu's cancel command has nothing to cancel once it is over.
  app.command(KERFO_ID_SIMULATE_TO_END);
  ASSERT_TRUE(app.runUntil([&] { return app.frame->simulatingPage() == nullptr; }, 300));
  app.command(KERFO_ID_CANCEL_SIMULATION);
  EXPECT_EQ(page->runState, SIM_STOPPED);
  EXPECT_EQ(DifferentCells(*page, *ref), 0);
  EXPECT_EQ(page->removedVolume(), ref->removedVolume());
}

TEST(SimulateToEnd, TheCancelCommandStopsARun) {
  AppFixture app;
  KerfoSimulationClass *page = LongProgram(app);
  ASSERT_TRUE(page);
  SimulateToEnd(app);
  ASSERT_EQ(app.frame->simulatingPage(), page);
  app.command(KERFO_ID_CANCEL_SIMULATION);
  ASSERT_TRUE(app.runUntil([&] { return app.frame->simulatingPage() == nullptr; }));
  EXPECT_EQ(page->runState, SIM_PAUSED);
  EXPECT_LT(static_cast<size_t>(page->currentMove), page->program->moves.size() - 1);
}

TEST(SimulateToEnd, TheWindowClosesDuringARun) {
  AppFixture app;
  KerfoSimulationClass *page = LongProgram(app);
  ASSERT_TRUE(page);
  SimulateToEnd(app);
  ASSERT_EQ(app.frame->simulatingPage(), page);
  // File > Exit: the run stops where it is and the window goes without a question.
  EXPECT_TRUE(app.exit());
}
