// The checks that read the engine's cuts: each move's removal rate (its volume over its
// time) against MaxRemoveRate, each offending line said once and a summary at the end,
// lowered feeds, pauses; rapid moves that cut the stock.
#include "sim/simulation_page.h"

#include "kernel/log.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using kerfo_test::LogCapture;
using kerfo_test::TempDir;
using kerfo_test::WriteFile;

namespace {

// A 6 mm flat end mill, stock 0..40 x 0..30 x -10..0 on 0.1 mm cells:
//   line 3  plunge 6 mm at 300 mm/min to 1 deep: 9 pi mm^3 in 0.02 min
//   line 4  a slot 30 long at 600 mm/min: 30 x 6 x 1 in 0.05 min (3600 mm^3/min; the
//           half disc at its end makes up for the half of the plunge's disc it crosses)
//   line 5  a rapid straight up (cuts nothing new)
//   line 6  a rapid down into the stock (N60), line 7 up again
//   line 10 (in a subroutine called from lines 15 and 17, at two depths) passes of 30 mm
//           at 1200 mm/min; the plunges before them (lines 14, 16) slow enough
const char *const kProgram = "G21 G90\n"
                             "G0 X5 Y15.05 Z5\n"
                             "G1 Z-1 F300\n"
                             "G1 X35 F600\n"
                             "G0 Z5\n"
                             "N60 G0 X5 Y22 Z-0.5\n"
                             "G0 Z5\n"
                             "G0 X5 Y8 Z5\n"
                             "o100 sub\n"
                             "G1 X35 F1200\n"
                             "G0 Z5\n"
                             "G0 X5\n"
                             "o100 endsub\n"
                             "G1 Z-1 F100\n"
                             "o100 call\n"
                             "G1 Z-2 F100\n"
                             "o100 call\n"
                             "M2\n";

struct Page {
  TempDir dir;
  std::unique_ptr<SimulationPageCore> page;
  explicit Page(const std::string &settings) {
    WriteFile(dir.file("part.nc"), kProgram);
    WriteFile(dir.file("part_kerfo.cfg"),
              "NCZBuffer\tTRUE\nNCZBufferRes\t401\nStockMin\t\"0 0 -10\"\nStockMax\t\"40 30 0\"\n"
              "Tools\t{\n\"1 Flat-end 6 0\"\n}\n" +
                  settings);
    page = std::make_unique<SimulationPageCore>(dir.file("part.nc"));
    EXPECT_EQ(page->loadProgram(), NC_LOAD_OK);
  }
  // The index of the first move line `line` (1-based) makes.
  size_t move(int line) const {
    for (size_t n = 0; n < page->program->moves.size(); ++n)
      if (page->program->moves[n].line + 1 == line) return n;
    return SIZE_MAX;
  }
};

TEST(CutChecks, RatesArePerMoveAndEachLineIsSaidOnce) {
  Page p("MaxRemoveRate\t1000\n");
  LogCapture log;
  ASSERT_TRUE(p.page->runToEnd());
  const CutChecks &c = p.page->checks;
  // The plunge, the slot and the subroutine's pass at both depths offend; the passes
  // back at rapid and the moves that cut nothing do not.
  ASSERT_EQ(c.mrrEvents.size(), 4u);
  EXPECT_EQ(c.mrrEvents[0].line, 3);
  EXPECT_NEAR(c.mrrEvents[0].rate, 9 * M_PI / 0.02, 0.01 * 9 * M_PI / 0.02);
  EXPECT_EQ(c.mrrEvents[1].line, 4);
  const double slot = 30 * 6 / 0.05;
  EXPECT_NEAR(c.mrrEvents[1].rate, slot, 0.01 * slot);
  EXPECT_EQ(c.mrrEvents[1].effectiveFeed, 600) << "the feed is not lowered unless asked";
  EXPECT_EQ(c.mrrEvents[2].move, p.move(10));
  EXPECT_EQ(c.mrrEvents[2].line, 15) << "a subroutine body's move is shown at its calling line";
  EXPECT_EQ(c.mrrEvents[3].line, 17);
  // One message for each line: the subroutine's line once, though it offended from two
  // calls.
  EXPECT_EQ(log.count("Material removal rate too high ("), 3) << log.all();
  EXPECT_EQ(log.count("in \"" + p.dir.file("part.nc") + "\", line 4, \"G1 X35 F600\".\n"), 1) << log.all();
  EXPECT_EQ(log.count("MM^3/Min, limit 1000)"), 3) << log.all();
  // Then the summary: how many moves, the worst and where, the setting.
  EXPECT_EQ(log.count("Material removal rate too high on 4 moves of 3 lines, worst "), 1) << log.all();
  EXPECT_EQ(log.count(" MM^3/Min at line 10, called from line 15, above the limit of 1000 MM^3/Min (State > "
                      "Simulation Parameters, Max MRR).\n"),
            1)
      << log.all();

  // Stepping through the run in time mode finds the same moves at the same rates.
  Page q("MaxRemoveRate\t1000\nSimMode\t\"SimTime\"\n");
  q.page->runForward();
  while (q.page->stepOnce()) {
  }
  ASSERT_EQ(q.page->checks.mrrEvents.size(), 4u);
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(q.page->checks.mrrEvents[k].move, c.mrrEvents[k].move) << k;
    EXPECT_NEAR(q.page->checks.mrrEvents[k].rate, c.mrrEvents[k].rate, 1e-6 * c.mrrEvents[k].rate) << k;
  }
}

TEST(CutChecks, NoLimitByDefault) {
  Page p("");
  EXPECT_EQ(p.page->settings.MaxRemoveRate, 0);
  LogCapture log;
  ASSERT_TRUE(p.page->runToEnd());
  EXPECT_TRUE(p.page->checks.mrrEvents.empty());
  EXPECT_EQ(log.count("Material removal rate"), 0) << log.all();
}

TEST(CutChecks, LoweredFeedsAndPauses) {
  // Lowering: the offending move's effective feed scaled down to the limit, the
  // program's feed kept; a second run measures the lowered move at the limit.
  Page p("MaxRemoveRate\t1000\nUpdateFeedRate\tTRUE\n");
  LogCapture log;
  ASSERT_TRUE(p.page->runToEnd());
  const size_t slot = p.move(4);
  const double rate = 30 * 6 / 0.05;
  EXPECT_NEAR(p.page->effectiveFeeds[slot], LoweredFeed(1000, 600, rate), 1e-9);
  EXPECT_LT(p.page->effectiveFeeds[slot], 170);
  EXPECT_EQ(p.page->program->moves[slot].feed, 600) << "the program keeps its feed";
  EXPECT_EQ(log.count("\"G1 X35 F600\", updating feedrate to 166.6 (State > Simulation Parameters, Update "
                      "Feedrates).\n"),
            1)
      << log.all();

  // PauseOnError: stepping pauses at the end of the first offending move, once per run
  // of the page's stepping; resumed, it runs on.
  Page q("MaxRemoveRate\t1000\nPauseOnError\tTRUE\nSimMode\t\"SimStep\"\nSimFixedStep\t0.5\n");
  q.page->runForward();
  while (q.page->stepOnce()) {
  }
  EXPECT_EQ(q.page->runState, SIM_PAUSED);
  EXPECT_EQ(q.page->checks.mrrEvents.size(), 1u);
  EXPECT_EQ(q.page->currentMove, static_cast<long>(q.move(4))) << "paused where the tool left the plunge";
}

TEST(CutChecks, RapidMovesIntoTheStock) {
  Page p("");
  LogCapture log;
  ASSERT_TRUE(p.page->runToEnd());
  // Only the rapid down into the stock; the rapids straight up and above do not count.
  const CutChecks &c = p.page->checks;
  ASSERT_EQ(c.g0CutEvents.size(), 1u);
  EXPECT_EQ(c.g0CutEvents[0].line, 6);
  EXPECT_EQ(c.g0CutEvents[0].move, p.move(6));
  EXPECT_EQ(log.count("Cutting material in G0, \"" + p.dir.file("part.nc") +
                      "\" line 6 (N60), \"N60 G0 X5 Y22 Z-0.5\".\n"),
            1)
      << log.all();
}

} // namespace
