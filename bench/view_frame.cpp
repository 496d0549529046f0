// The viewer's frame time (an X display is needed: run it under xvfb-run):
//  1. the default 1000-cell stock after the generated roughing program (bench/gen_inputs.py
//     inputs/rough.nc, stock 0..100 x 0..100 x -20..0, 6 mm flat end mill) with its tool
//     path and the idle tool, in an 800 x 600 canvas, solid style: the first frame
//     (which compiles every display list) and then frames per second and polygons
//     emitted per frame, with the stock's display lists on (10 x 10 tiles) and off (one
//     tile, the whole height field emitted every frame); the same in a 64 x 48 canvas,
//     where the renderer has hardly any pixels to fill;
//  2. frames while cutting: the same program simulated from the start, one frame every
//     10 steps (the default frame skip): the time of one frame, the tiles recompiled per
//     frame with display lists, and the steps' own time beside it.
// Frame times are wall-clock times of a whole paint (drawing, the buffer swap that
// waits for the renderer, the statistics); Mesa's software renderer under Xvfb draws on
// the processor, so the figures say what the drawing code asks of a renderer, not what a
// graphics card would take.
//
// Run: xvfb-run -a -s "-screen 0 1280x1024x24" build/bin/bench_view_frame [DIR with inputs/rough.nc]
#include "app/core/settings_instance.h"
#include "bench/view_bench.h"
#include "gl_test_util.h"
#include "kernel/log.h"
#include "sim/simulation_page.h"
#include "view/core_scene_page.h"
#include "view/ogl_canvas.h"

#include <GL/gl.h>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using kerfo_bench::Seconds;
using kerfo_gl_test::CanvasWindow;

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
  const std::string rough = kerfo_bench::StartViewBenchmark(argc, argv);
  if (rough.empty()) return 1;
  CanvasWindow win(800, 600);
  KerfoOGLClass *canvas = win.canvas();
  std::printf("renderer: %s, canvas %d x %d\n\n", reinterpret_cast<const char *>(glGetString(GL_RENDERER)),
              canvas->clientWidth, canvas->clientHeight);

  // 1. The machined stock after the whole program, in the full canvas and in a small one
  // where the renderer has almost no pixels to fill (what is left is the vertices).
  CanvasWindow small(64, 48);
  std::printf("After the roughing program, 1000 x 1000 cells:\n");
  std::printf("%-14s %-9s %7s %12s %12s %8s %12s\n", "display lists", "canvas", "tiles", "first frame",
              "frame", "FPS", "polygons");
  for (bool lists : {true, false}) {
    TheDisplaySettings().OGLDispLists = lists;
    std::unique_ptr<SimulationPageCore> core = kerfo_bench::RoughPage(rough, 1000);
    core->runForward();
    while (core->stepOnce()) {
    }
    CoreScenePage page(*core);
    for (CanvasWindow *w : {&win, &small}) {
      KerfoOGLClass *c = w->canvas();
      c->useDisplayLists = lists;
      c->setPage(&page);
      c->ResetTileLists();
      c->RestorePageView(&page, true);
      const double first = Seconds([&] { c->Render(); });
      const int firstPolygons = c->polygonCount;
      std::vector<double> times;
      int polygons = 0;
      for (int k = 0; k < 15; ++k) {
        times.push_back(Seconds([&] { c->Render(); }));
        polygons = c->polygonCount;
      }
      const double frame = Median(times);
      const std::string size = std::to_string(c->clientWidth) + "x" + std::to_string(c->clientHeight);
      std::printf("%-14s %-9s %3d x %-3d %11.1f ms %9.1f ms %8.2f %12d   (first frame emitted %d)\n",
                  lists ? "on" : "off", size.c_str(), core->engine.grid()->tileColumns(),
                  core->engine.grid()->tileRows(), first * 1e3, frame * 1e3, 1 / frame, polygons,
                  firstPolygons);
      if (lists && w == &win)
        w->render().savePng(kerfo_gl_test::ScreenshotFolder() + "/bench_rough_stock.png");
      c->setPage(nullptr);
    }
  }

  // 2. Frames while cutting.
  std::printf("\nWhile cutting (one frame every 10 steps, first 3000 steps of the program):\n");
  std::printf("%-14s %8s %12s %12s %14s %12s\n", "display lists", "frames", "frame", "max frame",
              "tiles/frame", "10 steps");
  for (bool lists : {true, false}) {
    TheDisplaySettings().OGLDispLists = lists;
    canvas->useDisplayLists = lists;
    std::unique_ptr<SimulationPageCore> core = kerfo_bench::RoughPage(rough, 1000);
    CoreScenePage page(*core);
    canvas->setPage(&page);
    canvas->ResetTileLists();
    core->runForward();
    canvas->RestorePageView(&page, true);
    canvas->Render();
    std::vector<double> frames, stepTimes;
    long compiles = 0;
    bool running = true;
    for (int step = 0; step < 3000 && running;) {
      stepTimes.push_back(Seconds([&] {
        for (int k = 0; k < 10 && running; ++k, ++step) running = core->stepOnce();
      }));
      const long before = canvas->tileListCompiles;
      frames.push_back(Seconds([&] { canvas->Render(); }));
      compiles += canvas->tileListCompiles - before;
    }
    std::printf("%-14s %8zu %9.1f ms %9.1f ms %14.2f %9.2f ms\n", lists ? "on" : "off", frames.size(),
                Median(frames) * 1e3, *std::max_element(frames.begin(), frames.end()) * 1e3,
                lists ? double(compiles) / frames.size() : 0.0, Median(stepTimes) * 1e3);
    canvas->setPage(nullptr);
  }
  SetLogSink(nullptr, nullptr);
  return 0;
}
