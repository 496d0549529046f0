// The page's whole simulation of the generated roughing program (bench/gen_inputs.py
// inputs/rough.nc, relative arc centres, stock 0..100 x 0..100 x -20..0, 6 mm flat end
// mill) and of the finishing program (inputs/finish.nc, 6 mm ball), loading excluded:
//   - whole moves:  runToEnd, every move cut whole (what kerfo-cli simulate does);
//   - time mode:    stepping at the default real-time step (the desktop program's run);
//   - fixed steps:  stepping 0.05 mm and 2 mm along the path;
// at 0.1 mm and 0.05 mm cells (1001 and 2001 nodes along a side), with the wall time,
// the volume left and, for the roughing program, its error against the expected
// 89472.6 mm^3 (plus about 70 mm^3 in the four corners its passes never reach) and the
// share of nodes that hold the expected height (top Z-9, a pocket of radius 33 around
// (50, 50) down to Z-15) within 1e-4 mm, away from the pocket's rim and the corners.
// Every way of running must leave the same stock: the last column gives the largest
// difference of any node from the whole-move result.
//
// Run: build/bin/bench_sim_simulate [DIR with inputs/; default: generated in /tmp]
#include "bench/bench_util.h"
#include "kernel/cnum.h"
#include "kernel/log.h"
#include "sim/simulation_page.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using kerfo_bench::Seconds;

namespace {

void SilentLog(int, const char *, void *) {}

// The share of nodes at the roughing program's expected height.
double Matching(const kerfo::StockEngine &e) {
  const TriangleZBuffer &g = *e.grid();
  long good = 0, counted = 0;
  const double cell = 1 / e.placement().scaleX;
  for (int r = 0; r < g.height(); ++r)
    for (int c = 0; c < g.width(); ++c) {
      const double x = e.nodeX(c), y = e.nodeY(r), d = std::hypot(x - 50, y - 50);
      const bool corner = std::min(x, 100 - x) < 5 && std::min(y, 100 - y) < 5;
      if (corner || std::fabs(d - 33) < 2 * cell) continue;
      ++counted;
      good += std::fabs(g.cell(c, r) - (d < 33 ? -15 : -9)) <= 1e-4;
    }
  return counted ? static_cast<double>(good) / counted : 0;
}

double LargestDifference(const kerfo::StockEngine &a, const kerfo::StockEngine &b) {
  double worst = 0;
  for (int r = 0; r < a.height(); ++r) {
    const float *x = a.grid()->row(r), *y = b.grid()->row(r);
    for (int c = 0; c < a.width(); ++c) worst = std::max(worst, std::fabs(static_cast<double>(x[c]) - y[c]));
  }
  return worst;
}

} // namespace

int main(int argc, char **argv) {
  SetLogSink(SilentLog, nullptr);
  const std::string dir = argc > 1 ? argv[1] : "/tmp/kerfo-bench-sim";
  const std::string rough = kerfo_bench::RoughProgram(dir);
  if (rough.empty()) {
    std::printf("no inputs/rough.nc (python3 bench/gen_inputs.py --out DIR)\n");
    return 1;
  }
  const std::string finish = dir + "/inputs/finish.nc";
  std::printf("Whole simulations, loading excluded (wall seconds, %u threads available)\n\n",
              std::thread::hardware_concurrency());
  std::printf("%-10s %6s %-24s %8s %12s %10s %9s %10s\n", "program", "nodes", "run", "seconds", "volume",
              "error", "nodes ok", "max diff");
  for (const std::string &program : {rough, finish}) {
    const bool isRough = program == rough;
    for (int nodes : {1001, 2001}) {
      std::unique_ptr<SimulationPageCore> whole;
      for (int way = 0; way < 4; ++way) {
        auto page = std::make_unique<SimulationPageCore>(program, PageStartup{}, false);
        PageSettings &s = page->settings;
        kerfo_bench::SetUpRoughPage(*page, nodes);
        if (!isRough) {
          s.tools[1].type = TOOL_BALL_END;
          page->buildToolGeometry(1);
        }
        s.MaxRemoveRate = 0;
        if (way >= 2) {
          s.SimMode = SIM_FIXED_STEP;
          s.step = way == 2 ? 0.05 : 2;
          page->stepFromSettings = true;
        }
        if (page->loadProgram() != NC_LOAD_OK) return 1;
        s.NCZBuffer = true;
        long steps = 0;
        const double t = Seconds([&] {
          if (way == 0) {
            page->runToEnd();
          } else {
            page->runForward();
            while (page->stepOnce()) ++steps;
          }
        });
        const std::string run = way == 0   ? "whole moves"
                                : way == 1 ? CFormat("time, %.3g min (%ld steps)", s.step, steps)
                                           : CFormat("fixed %g mm (%ld steps)", s.step, steps);
        const double volume = page->gridVolume();
        const std::string error = isRough ? CFormat("%+.3f%%", (volume - 89472.6) / 89472.6 * 100) : "";
        const std::string ok = isRough ? CFormat("%.3f%%", Matching(page->engine) * 100) : "";
        const std::string diff =
            way == 0 ? "" : CFormat("%.2g", LargestDifference(page->engine, whole->engine));
        std::printf("%-10s %6d %-24s %8.3f %12.2f %10s %9s %10s\n", isRough ? "rough" : "finish", nodes,
                    run.c_str(), t, volume, error.c_str(), ok.c_str(), diff.c_str());
        if (way == 0) whole = std::move(page);
      }
    }
  }
  return 0;
}
