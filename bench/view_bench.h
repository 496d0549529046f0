// Shared start of the viewer's benchmarks: the roughing program, the toolkit on an X
// display, fresh viewer settings and a quiet log, and the roughing program's page.
#pragma once

#include "app/core/settings_instance.h"
#include "bench/bench_util.h"
#include "gl_test_util.h"
#include "kernel/log.h"
#include "sim/simulation_page.h"
#include "view/core_scene_page.h"

#include <cstdio>
#include <memory>
#include <string>

namespace kerfo_bench {

inline void QuietLog(int, const char *, void *) {}

// The path of inputs/rough.nc (under argv[1], else /tmp/kerfo-bench-sim, generated there
// when missing) with the toolkit started, the viewer's settings fresh and the log quiet;
// "" (said why) when there is no program or no display.
inline std::string StartViewBenchmark(int argc, char **argv) {
  const std::string rough = RoughProgram(argc > 1 ? argv[1] : "/tmp/kerfo-bench-sim");
  if (rough.empty()) {
    std::printf("no inputs/rough.nc (python3 bench/gen_inputs.py --out DIR)\n");
    return "";
  }
  if (!kerfo_gl_test::StartToolkit()) {
    std::printf("no X display: run under xvfb-run\n");
    return "";
  }
  kerfo_gl_test::ResetViewerSettings();
  InstallViewerSimDisplay();
  SetLogSink(QuietLog, nullptr);
  return rough;
}

// The roughing program loaded on a page of `resolution` cells with the Z buffer on.
inline std::unique_ptr<SimulationPageCore> RoughPage(const std::string &path, int resolution) {
  auto page = std::make_unique<SimulationPageCore>(path, PageStartup{}, false);
  SetUpRoughPage(*page, resolution);
  page->loadProgram();
  page->settings.NCZBuffer = true;
  return page;
}

} // namespace kerfo_bench
