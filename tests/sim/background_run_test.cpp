// A run to the end on a worker thread: the stock it leaves against the page's own
// runToEnd, a cancel that leaves a page that goes on to the same stock, and the page
// kept from the owning thread's commands while the worker has it. Also run under
// ThreadSanitizer (scripts/test), with the owning thread reading and resetting the
// changed tiles while the worker cuts.
#include "sim/background_run.h"

#include "kernel/log.h"
#include "sim/simulation_page.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

using kerfo_test::LogCapture;
using kerfo_test::TempDir;
using kerfo_test::WriteFile;

namespace {

// Two tools, zig-zag passes of short feed moves broken by rapids (so that the run
// reports its progress several times) and a tool change: about 2,600 moves.
std::string ZigZagProgram() {
  std::string p = "G21 G90\nT1 M6\nG0 X2 Y2 Z5\n";
  char line[96];
  int move = 0;
  for (int pass = 0; pass < 8; ++pass) {
    const double y = 2 + pass * 3.2;
    std::snprintf(line, sizeof line, "G0 X2 Y%.3f Z1\nG1 Z-1.5 F600\n", y);
    p += line;
    for (int k = 1; k <= 300; ++k, ++move) {
      std::snprintf(line, sizeof line, "G1 X%.3f Y%.3f\n", 2 + k * 0.12, y + (k % 2 ? 0.4 : 0.0));
      p += line;
    }
    p += "G0 Z5\n";
  }
  p += "T2 M6\nG0 X5 Y5 Z5\nG1 Z-3 F300\n";
  for (int k = 1; k <= 200; ++k) {
    std::snprintf(line, sizeof line, "G1 X%.3f Y%.3f\n", 5 + k * 0.15, 5 + (k % 20) * 0.9);
    p += line;
  }
  p += "G0 Z5\nM2\n";
  return p;
}

const char *const kSettings = "NCZBufferRes\t240\nStockMin\t\"0 0 -10\"\nStockMax\t\"40 30 0\"\n"
                              "Tools\t{\n\"1 Flat-end 3 0\"\n\"2 Ball-end 4 0\"\n}\n";

// A page of the zig-zag program in its own folder, loaded.
struct LoadedPage {
  TempDir dir;
  std::unique_ptr<SimulationPageCore> page;
  LoadedPage() {
    WriteFile(dir.file("zigzag.nc"), ZigZagProgram());
    WriteFile(dir.file("zigzag_kerfo.cfg"), kSettings);
    page = std::make_unique<SimulationPageCore>(dir.file("zigzag.nc"));
    EXPECT_EQ(page->loadProgram(), NC_LOAD_OK);
  }
};

// The number of cells where the two grids differ (-1 when their sizes differ).
long DifferentCells(const SimulationPageCore &a, const SimulationPageCore &b) {
  const TriangleZBuffer *ga = a.engine.grid(), *gb = b.engine.grid();
  if (!ga || !gb || ga->width() != gb->width() || ga->height() != gb->height()) return -1;
  long differ = 0;
  for (int r = 0; r < ga->height(); ++r)
    for (int c = 0; c < ga->width(); ++c)
      if (ga->cell(c, r) != gb->cell(c, r)) ++differ;
  return differ;
}

// The reference: the page's own run to the end on this thread.
std::unique_ptr<LoadedPage> RunOnThisThread() {
  auto ref = std::make_unique<LoadedPage>();
  EXPECT_TRUE(ref->page->runToEnd());
  return ref;
}

} // namespace

TEST(BackgroundRun, LeavesTheSameStockAsRunToEnd) {
  LogCapture log;
  auto ref = RunOnThisThread();
  ASSERT_GT(ref->page->program->moves.size(), 2500u);
  ASSERT_GT(ref->page->removedVolume(), 0);

  LoadedPage f;
  SimulationPageCore &page = *f.page;
  kerfo::BackgroundRun run;
  ASSERT_TRUE(run.start(page));
  EXPECT_TRUE(run.active());
  EXPECT_TRUE(page.inBackground);
  // The owning thread meanwhile reads the progress and takes the changed tiles, as a
  // viewer does, and logs (the log's sink is shared with the worker).
  double lastProgress = 0;
  bool sawTiles = false;
  int ownerMessages = 0;
  while (!run.done()) {
    if (ownerMessages < 50) {
      LogMessage(LOG_INFO, "The owning thread logs meanwhile.\n");
      ++ownerMessages;
    }
    const double p = run.progress();
    EXPECT_GE(p, lastProgress);
    lastProgress = p;
    if (!page.changedTileRange().empty()) sawTiles = true;
    page.mergeChangedTiles(true);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  EXPECT_TRUE(run.finish());
  EXPECT_FALSE(run.active());
  EXPECT_FALSE(page.inBackground);
  EXPECT_EQ(run.progress(), 1.0);
  EXPECT_FALSE(run.cancelled());
  // The last cuts are in the range, whether or not the loop saw earlier ones.
  if (!page.changedTileRange().empty()) sawTiles = true;
  EXPECT_TRUE(sawTiles);

  EXPECT_EQ(DifferentCells(page, *ref->page), 0);
  EXPECT_EQ(page.runState, SIM_STOPPED);
  EXPECT_EQ(page.lastStepResult, -1) << "the end";
  EXPECT_EQ(page.settings.ToolIdx, 2) << "the tool of the last move";
  for (int k = 0; k < 3; ++k) EXPECT_EQ(page.toolPosition[k], ref->page->toolPosition[k]) << k;
  EXPECT_EQ(page.removedVolume(), ref->page->removedVolume());
  EXPECT_EQ(log.count("Starting Simulation to the end: every move cut whole.\n"), 2);
  EXPECT_EQ(log.count("complete: "), 2) << log.all();
  EXPECT_EQ(log.count("The owning thread logs meanwhile.\n"), ownerMessages);
}

TEST(BackgroundRun, ACancelPausesWhereItIsAndTheRunGoesOnToTheSameStock) {
  auto ref = RunOnThisThread();
  const size_t moves = ref->page->program->moves.size();

  // Cancelled at once, and cancelled after the first progress report: either way the
  // page is paused inside the program with the stock cut so far, and a run from there
  // ends with the same stock as one straight run. A worker may get to the end before a
  // cancel reaches it (this thread was not scheduled in time): such a try is repeated.
  for (const bool atOnce : {true, false}) {
    SCOPED_TRACE(atOnce ? "cancelled at once" : "cancelled after the first report");
    std::unique_ptr<LoadedPage> f;
    // Cut to the end, or up to the last move (a rapid that cuts nothing).
    auto atTheEnd = [&] {
      return f->page->currentMove < 0 || static_cast<size_t>(f->page->currentMove) >= moves - 1;
    };
    for (int attempt = 0; attempt < 20 && (!f || atTheEnd()); ++attempt) {
      f = std::make_unique<LoadedPage>();
      kerfo::BackgroundRun run;
      ASSERT_TRUE(run.start(*f->page));
      if (atOnce) run.cancel();
      while (!atOnce && !run.done() && run.progress() == 0) std::this_thread::yield();
      run.cancel();
      EXPECT_TRUE(run.finish());
      EXPECT_TRUE(run.cancelled());
      // At the end the run stopped; else it paused.
      EXPECT_EQ(f->page->runState, run.progress() == 1 ? SIM_STOPPED : SIM_PAUSED);
    }
    SimulationPageCore &page = *f->page;
    ASSERT_FALSE(atTheEnd()) << "no cancel came before the end";
    EXPECT_EQ(page.runState, SIM_PAUSED);
    EXPECT_GT(DifferentCells(page, *ref->page), 0) << "not yet cut";
    // The page is the owner's again: it goes on from where the cancel left it.
    ASSERT_TRUE(page.runToEnd());
    EXPECT_EQ(page.runState, SIM_STOPPED);
    EXPECT_EQ(DifferentCells(page, *ref->page), 0);
    EXPECT_EQ(page.removedVolume(), ref->page->removedVolume());
  }
}

TEST(BackgroundRun, ThePageIgnoresItsCommandsWhileTheWorkerHasIt) {
  LoadedPage f;
  SimulationPageCore &page = *f.page;
  kerfo::BackgroundRun run;
  ASSERT_TRUE(run.start(page));
  // A second run of the same runner, the commands and the stepping leave the page alone.
  EXPECT_FALSE(run.start(page));
  EXPECT_FALSE(page.stepOnce());
  page.pause();
  page.stop();
  page.goToLine(3);
  page.goToSlider(5000);
  run.finish();
  EXPECT_EQ(page.runState, SIM_STOPPED);
  EXPECT_EQ(page.lastStepResult, -1) << "run to the end, not paused or moved";
  // Given back, the commands work again.
  page.goToSlider(0);
  EXPECT_NE(page.lastStepResult, -1);
}

// A worker's messages and the owner's go to the one sink at the same time: none is lost
// or mixed with another.
TEST(BackgroundRun, TheLogTakesMessagesFromTwoThreadsAtOnce) {
  LogCapture log;
  constexpr int kEach = 2000;
  std::thread worker([] {
    for (int k = 0; k < kEach; ++k) LogMessage(LOG_WARNING, "from the worker %d\n", k);
  });
  for (int k = 0; k < kEach; ++k) LogMessage(LOG_INFO, "from the owner %d\n", k);
  worker.join();
  ASSERT_EQ(log.messages().size(), 2u * kEach);
  EXPECT_EQ(log.count("from the worker "), kEach);
  EXPECT_EQ(log.count("from the owner "), kEach);
}

TEST(BackgroundRun, WithoutAProgramNothingStarts) {
  TempDir dir;
  SimulationPageCore page(dir.file("missing.nc"), PageStartup{}, false);
  LogCapture log;
  kerfo::BackgroundRun run;
  EXPECT_FALSE(run.start(page));
  EXPECT_FALSE(run.active());
  EXPECT_FALSE(page.inBackground);
  EXPECT_FALSE(run.finish());
  EXPECT_EQ(log.count("No NC file to execute simulation for"), 1) << log.all();
}
