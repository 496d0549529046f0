// Stocks, final parts and a simulated pocket for the simulation tests (and the viewer's
// tests of the comparison with the part).
#pragma once

#include "kernel/geom_object.h"
#include "sim/simulation_page.h"
#include "sim/tool_record.h"
#include "test_util.h"
#include "tests/height_field_part.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <memory>

namespace kerfo_test {

// A page (for a file that is not read) with a stock over the box (xmin, ymin, zmin, xmax,
// ymax, zmax) at the given resolution and the default tools; no grid until resetStock.
inline std::unique_ptr<SimulationPageCore> Stock(std::initializer_list<double> box, int resolution) {
  auto s = std::make_unique<SimulationPageCore>("stock.nc", PageStartup{}, false);
  auto it = box.begin();
  for (double &v : s->settings.bboxMin) v = *it++;
  for (double &v : s->settings.bboxMax) v = *it++;
  s->settings.resolution = resolution;
  s->rebuildBBoxFrame();
  return s;
}

// Distance from (x, y) to the rectangle [x0, x1] x [y0, y1] (0 inside).
inline double RectDistance(double x, double y, double x0, double y0, double x1, double y1) {
  const double dx = std::max({x0 - x, 0.0, x - x1}), dy = std::max({y0 - y, 0.0, y - y1});
  return std::hypot(dx, dy);
}

// A 6 mm flat end mill 2 deep around and across the tool-centre rectangle 15..35 x
// 10..20 (its contour, then passes 2 mm apart): the pocket is that rectangle grown by
// the tool's radius, with round corners. Stock 0..50 x 0..30 x -10..0 on 0.1 mm cells.
inline const char *const kPocket =
    "G21 G90\nG0 X15 Y10 Z5\nG1 Z-2 F300\nG1 X35\nG1 Y20\nG1 X15\nG1 Y10\n"
    "G1 Y12\nG1 X35\nG1 Y14\nG1 X15\nG1 Y16\nG1 X35\nG1 Y18\nG1 X15\nG0 Z5\nM2\n";
inline const char *const kPocketSettings =
    "NCZBuffer\tTRUE\nSimMode\t\"SimStep\"\nSimFixedStep\t0.05\nNCZBufferRes\t501\n"
    "GeomApprox\t0.01\nTools\t{\n\"1 Flat-end 6 0\"\n}\nStockMin\t\"0 0 -10\"\n"
    "StockMax\t\"50 30 0\"\n";

// The pocket program simulated on a page.
struct PocketPage {
  TempDir dir;
  std::unique_ptr<SimulationPageCore> page;
  PocketPage() {
    WriteFile(dir.file("pocket.nc"), kPocket);
    WriteFile(dir.file("pocket_kerfo.cfg"), kPocketSettings);
    page = std::make_unique<SimulationPageCore>(dir.file("pocket.nc"));
    EXPECT_EQ(page->loadProgram(), NC_LOAD_OK);
    page->runForward();
    while (page->stepOnce()) {
    }
  }
};

// The pocket's part with its floor at `floor` (the rest of the top at 0) over 8..42 x
// 3..27, on the stock's cells (0.1 mm) around the pocket.
inline GeomObjectRef PocketPart(double floor) {
  return HeightFieldPart(
      [floor](double x, double y) { return RectDistance(x, y, 15, 10, 35, 20) <= 3 + 1e-9 ? floor : 0.0; }, 8,
      3, 42, 27, 340, 240);
}

} // namespace kerfo_test
