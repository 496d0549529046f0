// Comparing the machined stock with the final part, on the default 1000-cell grid (1000
// x 1000 cells over a 100 x 100 stock, 0.1 mm cells) against a part of 100,352
// triangles (a height field z = -6 + 2.5 sin(2 pi x / 40) cos(2 pi y / 50) on 224 x 224
// squares, the surface bench/gen_inputs.py's finishing program follows). The stock
// lies on that surface but for a wave of +-0.3 mm, so there are gouges, excess and
// cells within the tolerance alike.
//
// Figures (medians of five runs, milliseconds):
//   surface   the part's surface on the grid: its triangles rasterised and the
//             one-cell band (once per part, grid or box; cached after that);
//   summary   every cell's deviation and kind, gouge and excess sums;
//   colours   every cell's colour (what the viewer needs to draw the whole stock once);
//   strips    the stock's tile strips with colours, beside the plain strips the viewer
//             draws the stock from today (the core's share of drawing a frame);
//   tile      the colours of one tile of 10 x 10 (display lists: what a frame
//             recolours where cutting changed one tile);
//   cell      one cell's deviation (the status bar at the tool position), nanoseconds.
// The viewer measures the frame itself; compare `colours` with its whole-stock frame.
//
// Run: build/bin/bench_compare
#include "bench/bench_util.h"
#include "sim/sim_display.h"
#include "sim/simulation_page.h"
#include "sim/stock_compare.h"
#include "tests/height_field_part.h"

#include "kernel/geom_object.h"
#include "kernel/log.h"

#include <cmath>
#include <cstdio>
#include <memory>

using kerfo_bench::HeapInUse;
using kerfo_bench::MedianSeconds;

namespace {

void SilentLog(int, const char *, void *) {}

double Surface(double x, double y) {
  return -6 + 2.5 * std::sin(2 * M_PI * x / 40) * std::cos(2 * M_PI * y / 50);
}

GeomObjectRef Part(int n) { return kerfo_test::HeightFieldPart(Surface, 0, 0, 100, 100, n, n); }

std::unique_ptr<SimulationPageCore> Stock(bool tiles) {
  SimDisplay().useDisplayLists = [tiles] { return tiles; };
  auto s = std::make_unique<SimulationPageCore>("stock.nc", PageStartup{}, false);
  const double lo[3] = {0, 0, -20}, hi[3] = {100, 100, 0};
  std::copy(lo, lo + 3, s->settings.bboxMin);
  std::copy(hi, hi + 3, s->settings.bboxMax);
  s->settings.resolution = 1000;
  s->rebuildBBoxFrame();
  s->resetStock();
  SimDisplay().useDisplayLists = nullptr;
  TriangleZBuffer &g = *s->engine.grid();
  g.setDepthTest(DepthTest::Always);
  for (int r = 1; r < g.height() - 1; ++r)
    for (int c = 1; c < g.width() - 1; ++c) {
      const double x = s->engine.nodeX(c), y = s->engine.nodeY(r);
      g.putCell(c, r, Surface(x, y) + 0.3 * std::sin(x / 7 + y / 11));
    }
  g.setDepthTest(DepthTest::Less);
  g.takeChanges();
  return s;
}

struct Sink {
  double sum = 0;
  static void Plain(const double u[3], const double l[3], bool, void *user) {
    static_cast<Sink *>(user)->sum += u[2] + l[2];
  }
  static void Coloured(const double u[3], const double l[3], const unsigned char cu[3],
                       const unsigned char cl[3], bool, void *user) {
    static_cast<Sink *>(user)->sum += u[2] + l[2] + cu[0] + cl[2];
  }
};

} // namespace

int main() {
  SetLogSink(SilentLog, nullptr);
  std::printf("Comparison with the part (one core)\n\n");
  const GeomObjectRef part = Part(224);
  long triangles = 0;
  for (const GeomPolygon *q = part->u.polys; q; q = q->next) ++triangles;

  for (bool tiles : {false, true}) {
    auto stock = Stock(tiles);
    StockComparison cmp(stock->engine, stock->settings);
    const size_t heapBefore = HeapInUse();
    cmp.update(part);
    const double surfaceBytes =
        static_cast<double>(HeapInUse() - heapBefore) / (stock->engine.width() * stock->engine.height());
    const double surface = MedianSeconds([&] {
      cmp.forget();
      cmp.update(part);
    });
    CompareSummary sum;
    const double summary = MedianSeconds([&] { sum = cmp.summarize(); });
    const CompareRamp ramp = CompareRampOf(stock->settings);
    std::vector<unsigned char> rgb;
    const int tilesX = stock->engine.grid()->tileColumns(), tilesY = stock->engine.grid()->tileRows();
    const double colours = MedianSeconds([&] {
      for (int ty = 0; ty < tilesY; ++ty)
        for (int tx = 0; tx < tilesX; ++tx) cmp.tileColors(tx, ty, ramp, &rgb, nullptr);
    });
    Sink sink;
    const double plain = MedianSeconds([&] {
      for (int ty = 0; ty < tilesY; ++ty)
        for (int tx = 0; tx < tilesX; ++tx) stock->drawTileStrips(tx, ty, Sink::Plain, &sink);
    });
    const double coloured = MedianSeconds([&] {
      for (int ty = 0; ty < tilesY; ++ty)
        for (int tx = 0; tx < tilesX; ++tx) cmp.drawTileStrips(tx, ty, ramp, Sink::Coloured, &sink);
    });
    const double tile = MedianSeconds([&] { cmp.tileColors(tilesX / 2, tilesY / 2, ramp, &rgb, nullptr); });
    const int queries = 1000000;
    double devSum = 0;
    const double cell = MedianSeconds([&] {
      for (int k = 0; k < queries; ++k) devSum += cmp.cell(1 + k % 997, 1 + (k / 997) % 997).deviation;
    });

    std::printf("%d x %d cells, %d x %d tiles, part of %ld triangles:\n", stock->engine.width(),
                stock->engine.height(), tilesX, tilesY, triangles);
    std::printf("  surface  %8.1f ms   (%.1f bytes per cell kept)\n", surface * 1e3, surfaceBytes);
    std::printf(
        "  summary  %8.1f ms   (%ld gouge, %ld excess, %ld within; max gouge %.3f, max excess %.3f)\n",
        summary * 1e3, sum.gougeCells, sum.excessCells, sum.withinCells, sum.maxGouge, sum.maxExcess);
    std::printf("  colours  %8.1f ms   (every cell)\n", colours * 1e3);
    std::printf("  strips   %8.1f ms coloured, %.1f ms plain\n", coloured * 1e3, plain * 1e3);
    if (tiles) std::printf("  tile     %8.2f ms   (one tile's colours)\n", tile * 1e3);
    std::printf("  cell     %8.1f ns\n\n", cell * 1e9 / queries);
    if (sink.sum == 1234.5 || devSum == 1234.5) std::printf(" \n");
  }
  return 0;
}
