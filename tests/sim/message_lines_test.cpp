// Messages about a move name its line as the editor numbers it, with the line's N word
// ("line 6 (N60)"); the removal-rate and rapid-move summaries group the repeats and read
// as one sentence, naming the setting that decides.
#include "sim/simulation_page.h"

#include "kernel/log.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <string>

using kerfo_test::LogCapture;
using kerfo_test::TempDir;
using kerfo_test::WriteFile;

namespace {

// A 2.5 mm ball: a slow plunge (line 3), a slot (line 4), a rapid down into the stock
// (line 6), in a subroutine called from line 10 a second rapid into it (line 8), and a
// third with tool 3, which nobody defined (line 12).
const char *const kNumbered = "N10 G21 G90\n"
                              "N20 G0 X0 Y0 Z5\n"
                              "N30 G1 Z-1 F10\n"
                              "N40 G1 X10 F100\n"
                              "N50 G0 Z5\n"
                              "N60 G0 X5 Y1 Z-0.5\n"
                              "o100 sub\n"
                              "N80 G0 X2 Y-1 Z-0.5\n"
                              "o100 endsub\n"
                              "N100 o100 call\n"
                              "N110 T3 M6\n"
                              "N120 G0 X8 Y0 Z-0.8\n"
                              "M2\n";

std::string RunAndLog(const std::string &program, const std::string &settings) {
  TempDir dir;
  WriteFile(dir.file("part.nc"), program);
  WriteFile(dir.file("part_kerfo.cfg"), settings);
  LogCapture log;
  SimulationPageCore page(dir.file("part.nc"));
  if (page.loadProgram() != NC_LOAD_OK) return "not loaded\n" + log.all();
  page.runToEnd();
  return log.all();
}

TEST(MessageLines, EveryMessageAboutAMoveNamesItsLineAndNWord) {
  struct Case {
    const char *name;
    const char *settings;
    const char *expected; // a part of the log
  } cases[] = {
      {"a rapid into the stock", "NCZBuffer\tTRUE\nNCZBufferRes\t200\n",
       "Cutting material in G0, \"part.nc\" line 6 (N60), \"N60 G0 X5 Y1 Z-0.5\".\n"},
      {"a rapid into the stock in a subroutine", "NCZBuffer\tTRUE\nNCZBufferRes\t200\n",
       "line 8 (N80), called from line 10 (N100), \"N100 o100 call\".\n"},
      {"the rapids' summary", "NCZBuffer\tTRUE\nNCZBufferRes\t200\n",
       "Rapid moves (G0) cut material on 3 moves of 3 lines, the first at line 6 (N60).\n"},
      {"a rapid into the stock, paused", "NCZBuffer\tTRUE\nNCZBufferRes\t200\nPauseOnError\tTRUE\n",
       "\"N60 G0 X5 Y1 Z-0.5\" (paused: State > Simulation Parameters, Pause on Error).\n"},
      {"the removal rate's line", "NCZBuffer\tTRUE\nNCZBufferRes\t200\nMaxRemoveRate\t1\n",
       "MM^3/Min, limit 1) in \"part.nc\", line 4 (N40), \"N40 G1 X10 F100\".\n"},
      {"an undefined tool", "NCZBuffer\tTRUE\nNCZBufferRes\t200\n",
       "Tool 3, first used at line 12 (N120), is not defined (State > Simulation Parameters, Tools; or a "
       "tool "
       "table): it cuts as the default tool, a ball end mill of diameter 2.5 MM.\n"},
      {"the stock top", "",
       "Stock top Z0 MM: the work zero: every cutting move ends below it (the highest at line 4 (N40), Z-1 "
       "MM) "
       "and the tool moves above it. Not taken as the top: 1 vertical plunge.\n"},
      {"the Z buffer off", "NCZBuffer\tFALSE\n",
       "NC Z buffer is off - only animating tool's motions (State > Simulation "
       "Parameters, NC Z-Buffer).\n"},
  };
  for (const Case &c : cases) {
    const std::string log = RunAndLog(kNumbered, c.settings);
    // The file is named by its full path; the row gives the part from its name on.
    std::string text = log;
    for (size_t at; (at = text.find("\"/")) != std::string::npos;) {
      const size_t name = text.find("part.nc\"", at);
      if (name == std::string::npos) break;
      text.erase(at + 1, name - at - 1);
    }
    EXPECT_NE(text.find(c.expected), std::string::npos) << c.name << "\n" << log;
  }
}

TEST(MessageLines, RemovalRateSummaryReadsAsOneSentence) {
  // The slot (line 4) is the worst: 10 mm at 100 mm/min; the plunge is slow.
  const std::string log = RunAndLog(kNumbered, "NCZBuffer\tTRUE\nNCZBufferRes\t200\nMaxRemoveRate\t1\n");
  const size_t at = log.find("Material removal rate too high on 2 moves of 2 lines, worst ");
  ASSERT_NE(at, std::string::npos) << log;
  const std::string summary = log.substr(at, log.find('\n', at) - at);
  EXPECT_NE(summary.find(" MM^3/Min at line 4 (N40), above the limit of 1 MM^3/Min (State > Simulation "
                         "Parameters, Max MRR)."),
            std::string::npos)
      << summary;

  // One move: the singular, no count of lines.
  const std::string one = RunAndLog("G21 G90\nG0 X0 Y0 Z5\nG1 Z0 F10\nN40 G1 X10 Z-1 F100\nG0 Z5\nM2\n",
                                    "NCZBuffer\tTRUE\nNCZBufferRes\t200\nMaxRemoveRate\t50\n");
  EXPECT_NE(one.find("Material removal rate too high on 1 move, worst "), std::string::npos) << one;
}

TEST(MessageLines, RatesAreShownWithoutExponents) {
  struct Case {
    double rate;
    const char *text;
  } cases[] = {{0.5, "0.5"}, {31.94, "31.9"}, {999.4, "999"}, {7320.4, "7320"}, {2.5e7, "25000000"}};
  for (const Case &c : cases) EXPECT_EQ(RateText(c.rate), c.text) << c.rate;
}

} // namespace
