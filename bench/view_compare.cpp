// The stock coloured by its comparison with the final part, in the viewer (an X display is
// needed: run it under xvfb-run), beside the plain stock's frames:
//  - the default 1000-cell stock after the generated roughing program (bench/gen_inputs.py
//    inputs/rough.nc, stock 0..100 x 0..100 x -20..0, 6 mm flat end mill), with its tool
//    path and the idle tool, in an 800 x 600 canvas, solid style;
//  - a final part of 100,352 triangles (224 x 224 squares over the stock) close to what
//    the program leaves: the top at -9 and the round pocket of radius 33 at -15, each with
//    a wave of +-0.25, so that gouges, excess and cells within the tolerance all occur.
// Figures (medians, milliseconds):
//   plain frame      the stock drawn as without the comparison: every tile emitted and
//                    compiled (a first frame, or a frame after a stock reset), replayed
//                    from the tiles' display lists, and the whole field emitted every
//                    frame (display lists off, the default);
//   surface          the part's surface on the grid (once per part, grid or box);
//   colouring        every cell's deviation and colour (the core's work when the whole
//                    stock is recoloured), against the plain frame of the whole field;
//   coloured frame   the same three frames with the colours;
// (the frames also in a 64 x 48 canvas, where the renderer has almost no pixels to fill);
//   while cutting    a frame every 10 steps of the program's first 1500, display lists
//                    on, comparison off and on.
// Frame times are wall-clock times of a whole paint; Mesa's software renderer draws on the
// processor, so they say what the drawing asks of a renderer, not what a card would take.
//
// Run: xvfb-run -a -s "-screen 0 1280x1024x24" build/bin/bench_view_compare [DIR with inputs/rough.nc]
#include "app/core/settings_instance.h"
#include "bench/view_bench.h"
#include "gl_test_util.h"
#include "kernel/log.h"
#include "sim/simulation_page.h"
#include "tests/height_field_part.h"
#include "view/core_scene_page.h"
#include "view/ogl_canvas.h"

#include <GL/gl.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

using kerfo_bench::Median;
using kerfo_bench::Seconds;
using kerfo_gl_test::CanvasWindow;

namespace {

double PartHeight(double x, double y) {
  if (std::hypot(x - 50, y - 50) < 33) return -15 + 0.25 * std::sin(2 * M_PI * x / 25);
  return -9 - 0.25 * std::sin(2 * M_PI * y / 30);
}

struct Frames {
  double first = 0, replay = 0, whole = 0;
};

// The first frame and replayed frames with display lists, and frames of the whole field.
Frames MeasureFrames(KerfoOGLClass *c) {
  Frames f;
  std::vector<double> first, replay, whole;
  for (int k = 0; k < 5; ++k) {
    c->useDisplayLists = true;
    c->ResetTileLists();
    first.push_back(Seconds([&] { c->Render(); }));
    for (int r = 0; r < 3; ++r) replay.push_back(Seconds([&] { c->Render(); }));
    c->useDisplayLists = false;
    whole.push_back(Seconds([&] { c->Render(); }));
  }
  c->useDisplayLists = true;
  c->ResetTileLists();
  return {Median(first), Median(replay), Median(whole)};
}

void PrintFrames(const char *name, const Frames &f) {
  std::printf("  %-16s %9.1f ms first %9.1f ms replayed %9.1f ms whole field\n", name, f.first * 1e3,
              f.replay * 1e3, f.whole * 1e3);
}

} // namespace

int main(int argc, char **argv) {
  const std::string rough = kerfo_bench::StartViewBenchmark(argc, argv);
  if (rough.empty()) return 1;
  TheDisplaySettings().OGLDispLists = true; // the grid in 10 x 10 tiles
  CanvasWindow win(800, 600);
  KerfoOGLClass *canvas = win.canvas();
  std::printf("renderer: %s, canvas %d x %d\n\n", reinterpret_cast<const char *>(glGetString(GL_RENDERER)),
              canvas->clientWidth, canvas->clientHeight);

  const GeomObjectRef part = kerfo_test::HeightFieldPart(PartHeight, 0, 0, 100, 100, 224, 224);
  long triangles = 0;
  for (const GeomPolygon *q = part->u.polys; q; q = q->next) ++triangles;

  std::unique_ptr<SimulationPageCore> core = kerfo_bench::RoughPage(rough, 1000);
  core->runForward();
  while (core->stepOnce()) {
  }
  core->setPartGeometry(part);
  CoreScenePage page(*core);
  canvas->setPage(&page);
  canvas->RestorePageView(&page, true);
  std::printf("After the roughing program, %d x %d cells in %d x %d tiles; part of %ld triangles:\n",
              core->engine.grid()->width(), core->engine.grid()->height(), core->engine.grid()->tileColumns(),
              core->engine.grid()->tileRows(), triangles);

  // The same in a 64 x 48 canvas, where the renderer has almost no pixels to fill: what
  // is left is the vertices and their colours.
  CanvasWindow small(64, 48);
  small.canvas()->setPage(&page);
  const Frames plain = MeasureFrames(canvas), plainSmall = MeasureFrames(small.canvas());
  PrintFrames("plain frame", plain);
  PrintFrames("  in 64 x 48", plainSmall);

  const double surface = kerfo_bench::MedianSeconds([&] {
    core->comparison.forget();
    core->compareWithPart();
  });
  const StockComparison *cmp = core->compareWithPart();
  const CompareRamp ramp = CompareRampOf(core->settings);
  std::vector<unsigned char> rgb;
  const int tilesX = core->engine.grid()->tileColumns(), tilesY = core->engine.grid()->tileRows();
  const double colouring = kerfo_bench::MedianSeconds([&] {
    for (int ty = 0; ty < tilesY; ++ty)
      for (int tx = 0; tx < tilesX; ++tx) cmp->tileColors(tx, ty, ramp, &rgb, nullptr);
  });
  const CompareSummary sum = cmp->summarize();
  std::printf("  %-16s %9.1f ms\n", "surface", surface * 1e3);
  std::printf("  %-16s %9.1f ms   (%ld gouge, %ld excess, %ld within cells): %.2f of the whole-field frame\n",
              "colouring", colouring * 1e3, sum.gougeCells, sum.excessCells, sum.withinCells,
              colouring / plain.whole);

  core->comparisonShown = true;
  const Frames coloured = MeasureFrames(canvas), colouredSmall = MeasureFrames(small.canvas());
  PrintFrames("coloured frame", coloured);
  PrintFrames("  in 64 x 48", colouredSmall);
  std::printf("  %-16s %+9.1f ms first %+9.1f ms replayed %+9.1f ms whole field (coloured - plain)\n",
              "difference", (coloured.first - plain.first) * 1e3, (coloured.replay - plain.replay) * 1e3,
              (coloured.whole - plain.whole) * 1e3);
  std::printf("  %-16s %+9.1f ms first %+9.1f ms replayed %+9.1f ms whole field\n", "  in 64 x 48",
              (colouredSmall.first - plainSmall.first) * 1e3,
              (colouredSmall.replay - plainSmall.replay) * 1e3,
              (colouredSmall.whole - plainSmall.whole) * 1e3);
  small.canvas()->setPage(nullptr);
  canvas->Render();
  win.render().savePng(kerfo_gl_test::ScreenshotFolder() + "/bench_compared_rough_stock.png");
  canvas->setPage(nullptr);

  // Frames while cutting, one every 10 steps, with the comparison off and on.
  std::printf("\nWhile cutting (one frame every 10 steps, first 1500 steps, display lists on):\n");
  std::printf("  %-12s %8s %12s %12s %14s\n", "comparison", "frames", "frame", "max frame", "tiles/frame");
  for (bool on : {false, true}) {
    std::unique_ptr<SimulationPageCore> cutting = kerfo_bench::RoughPage(rough, 1000);
    cutting->setPartGeometry(part);
    cutting->comparisonShown = on;
    CoreScenePage cuttingPage(*cutting);
    canvas->useDisplayLists = true;
    canvas->setPage(&cuttingPage);
    canvas->ResetTileLists();
    cutting->runForward();
    canvas->RestorePageView(&cuttingPage, true);
    canvas->Render();
    std::vector<double> frames;
    long compiles = 0;
    bool running = true;
    for (int step = 0; step < 1500 && running;) {
      for (int k = 0; k < 10 && running; ++k, ++step) running = cutting->stepOnce();
      const long before = canvas->tileListCompiles;
      frames.push_back(Seconds([&] { canvas->Render(); }));
      compiles += canvas->tileListCompiles - before;
    }
    std::printf("  %-12s %8zu %9.1f ms %9.1f ms %14.2f\n", on ? "on" : "off", frames.size(),
                Median(frames) * 1e3, *std::max_element(frames.begin(), frames.end()) * 1e3,
                double(compiles) / frames.size());
    canvas->setPage(nullptr);
  }
  SetLogSink(nullptr, nullptr);
  return 0;
}
