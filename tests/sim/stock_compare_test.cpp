/*
 * Tests StockComparison, which sets the simulated stock's height grid against a final part and
 * sorts each cell into a kind (within, gouge, excess, part above, no part, border or none) with a
 * signed deviation, stock height minus part height. The helpers build a reset stock page, flat
 * height-field parts and the grid column and row nearest a coordinate. The tests cover per-cell
 * kinds and deviations, summaries and their texts, colour ramps and legends, coloured tile strips,
 * when the part's surface is rebuilt, and how the simulation page loads, shows and drops a part.
 */
#include "sim/stock_compare.h"

#include "kernel/data_file.h"
#include "kernel/freeform.h"
#include "kernel/geom_object.h"
#include "kernel/primitives.h"
#include "sim/sim_display.h"
#include "sim/simulation_page.h"
#include "stock_fixture.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using kerfo_test::LogCapture;
using kerfo_test::TempDir;
using kerfo_test::WriteFile;

namespace {

using kerfo_test::HeightFieldPart;
using kerfo_test::PocketPage;
using kerfo_test::PocketPart;
using kerfo_test::RectDistance;

// A flat part at height z over [x0, x1] x [y0, y1].
GeomObjectRef FlatPart(double z, double x0, double y0, double x1, double y1) {
  // The height ignores x and y, so the part is a plane at z over the given rectangle.
  return HeightFieldPart([z](double, double) { return z; }, x0, y0, x1, y1, 1, 1);
}

// A stock over the box at the resolution, reset.
std::unique_ptr<SimulationPageCore> Stock(std::initializer_list<double> box, int resolution) {
  // resetStock must succeed before the engine has a grid to compare. A failure is only recorded,
  // and the stock is still returned.
  auto s = kerfo_test::Stock(box, resolution);
  EXPECT_TRUE(s->resetStock());
  return s;
}

// Rounds to the nearest node. For the 0..40 stock at resolution 801 (0.05 mm cells, scale 20), x =
// 20 gives column 400.
int Column(const SimulationPageCore &s, double x) {
  return static_cast<int>(std::lround((x - s.engine.placement().xMin) * s.engine.placement().scaleX));
}
int Row(const SimulationPageCore &s, double y) {
  return static_cast<int>(std::lround((y - s.engine.placement().yMin) * s.engine.placement().scaleY));
}

// The pocket fixture's flat-end cut leaves its floor at -2. Each row swaps in a part whose floor
// is deeper, shallower or the same.
TEST(StockCompare, FlatEndPocketAgainstDeeperAndShallowerParts) {
  PocketPage f;
  SimulationPageCore &p = *f.page;
  ASSERT_TRUE(p.engine.grid());
  struct Row {
    const char *name;
    double floor;     // the part's pocket floor
    double deviation; // expected over the pocket floor
  } rows[] = {{"deeper", -2.5, 0.5}, {"shallower", -1.5, -0.5}, {"same", -2, 0}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    p.setPartGeometry(PocketPart(row.floor));
    const StockComparison *cmp = p.compareWithPart();
    ASSERT_TRUE(cmp);
    // Every cell of the floor (away from the wall by two cells) deviates by the
    // difference in depth; the top around the pocket lies on the part.
    for (double y = 3.5; y <= 26.5; y += 0.3)
      for (double x = 8.5; x <= 41.5; x += 0.3) {
        // Points near distance 3 from the tool-centre rectangle lie on the pocket wall, where a
        // cell straddles floor and top. They are skipped. Smaller distances are floor, larger ones
        // the top.
        const double d = RectDistance(x, y, 15, 10, 35, 20);
        if (std::fabs(d - 3) < 0.25) continue;
        const CompareCell c = cmp->at(x, y);
        // The deviation is stock minus part. A part floor at -2.5 under a stock floor at -2 gives
        // +0.5 (excess), and one at -1.5 gives -0.5 (gouge).
        ASSERT_NEAR(c.deviation, d < 3 ? row.deviation : 0.0, 1e-6) << x << ", " << y;
      }
    CompareSummary sum = cmp->summarize();
    EXPECT_TRUE(sum.valid);
    if (row.deviation > 0) {
      EXPECT_EQ(sum.gougeCells, 0);
      EXPECT_EQ(sum.maxGouge, 0);
      EXPECT_NEAR(sum.maxExcess, 0.5, 1e-6);
      // The floor (the tool-centre rectangle grown by the radius) but for its cells
      // next to the wall, which see the wall's top within their one-cell allowance.
      EXPECT_NEAR(sum.excessVolume, 0.5 * (20 * 10 + 2.9 * 2 * 30 + M_PI * 2.9 * 2.9), 0.5 * 4);
    } else if (row.deviation < 0) {
      EXPECT_EQ(sum.excessCells, 0);
      EXPECT_NEAR(sum.maxGouge, 0.5, 1e-6);
      // The gouged floor is the 26 x 16 rectangle (20 x 10 grown by the radius 3) with rounded
      // corners: minus four 3 x 3 squares (36), plus four quarter discs (9 pi).
      EXPECT_NEAR(sum.gougeCells * sum.cellArea, 26 * 16 - 36 + 9 * M_PI, 0.1 * 90);
      EXPECT_NEAR(sum.maxGougeAt[0], 25, 14); // somewhere on the floor
    } else {
      EXPECT_EQ(sum.gougeCells + sum.excessCells, 0);
    }
    // The part covers 34 x 24 of the 50 x 30 stock: the rest has no part.
    EXPECT_NEAR(sum.partMissingCells * sum.cellArea, 50 * 30 - 34 * 24, 50 * 30 * 0.02);
    // The flat top of the pocket part never rises above the stock, and its extent fits inside the
    // 50 x 30 box.
    EXPECT_EQ(sum.partAboveCells, 0);
    EXPECT_FALSE(sum.partBeyondBox);
  }
}

TEST(StockCompare, BallEndSlotWithinTolerance) {
  // A 6 mm ball 2 deep along y = 10.02 (0.4 of a 0.05 mm cell off a row of nodes),
  // against the analytic slot: z = 1 - sqrt(9 - d^2) up to the top.
  auto s = Stock({0, 0, -10, 40, 20, 0}, 801);
  // 800 intervals over 40 mm give 0.05 mm cells, the size the tolerances below are built on.
  ASSERT_NEAR(1 / s->engine.placement().scaleX, 0.05, 1e-12);
  // A fine approximation tolerance keeps the ball's geometry error well below the 0.01 comparison
  // tolerance.
  s->settings.geomApprox = 0.002;
  ToolRecord &tool = s->settings.tools[1];
  tool.type = TOOL_BALL_END;
  tool.diameter = 6;
  ASSERT_TRUE(s->buildToolGeometry(1));
  s->updateEngineTools();
  const double yc = 10.02;
  kerfo::Move cut;
  cut.kind = kerfo::MoveKind::Feed;
  cut.tool = 1;
  cut.end = {40, yc, -2};
  // One straight feed from x 0 to 40 at depth -2 along y = 10.02, cut directly on the engine
  // rather than through a program.
  s->engine.cut(cut, {0, yc, -2}, 0, 40);
  // The ball of radius 3 has its centre at z = -2 + 3 = 1, so the slot is 1 - sqrt(9 - d^2),
  // clipped at the top z = 0. At d = 0 that is -2, and at d = sqrt(8) it reaches 0.
  auto slot = [yc](double, double y) {
    const double d = std::fabs(y - yc);
    return d < 3 ? std::min(0.0, 1 - std::sqrt(9 - d * d)) : 0.0;
  };
  // The slope of the part within one cell of distance d from the slot's centre line.
  auto steepest = [](double d) {
    // The slope d / sqrt(9 - d^2) grows with d, so it is taken one cell further out. It is capped
    // at sqrt(8), where the slot meets the top and the slope is sqrt(8).
    const double e = std::min(d + 0.05, std::sqrt(8.0));
    return e / std::sqrt(9 - e * e);
  };
  // Sampled on the rows of the grid.
  GeomObjectRef part = HeightFieldPart(slot, -1, 0, 41, 20, 1, 400);
  StockComparison cmp(s->engine, s->settings);
  ASSERT_TRUE(cmp.update(part));
  CompareSummary sum = cmp.summarize();
  EXPECT_EQ(sum.gougeCells, 0);
  EXPECT_EQ(sum.excessCells, 0);
  EXPECT_LE(sum.maxExcess, 0.01);
  // Nearly all inner cells of the 801-column grid fall within tolerance.
  EXPECT_GT(sum.withinCells, 700L * 390);

  // The cut is exact at the nodes: without the one-cell allowance too nothing lies
  // beyond the tolerance, and no deviation is larger than the slope over one cell.
  cmp.setCellSlack(0);
  ASSERT_TRUE(cmp.update(part));
  sum = cmp.summarize();
  EXPECT_EQ(sum.gougeCells, 0);
  for (int r = 1; r < s->engine.height() - 1; ++r) {
    const double d = std::fabs(s->engine.nodeY(r) - yc);
    for (int c = 1; c < s->engine.width() - 1; c += 37) {
      const CompareCell cell = cmp.cell(c, r);
      // The bound is the tolerance plus one cell's run times the steepest slope. Past d = 2.9 the
      // slot's edge meets the flat top at a corner, so a looser 0.2 applies.
      ASSERT_LE(std::fabs(cell.deviation), 0.01 + (d < 2.9 ? 0.05 * steepest(d) : 0.2)) << c << ", " << r;
    }
  }
}

TEST(StockCompare, KindsAndWhereThePartLiesOutsideTheBox) {
  struct Row {
    const char *name;
    double z; // the flat part's height over the middle of the box (0 .. 10 of 0 .. 20)
    int kind; // what the covered cells are
    double deviation;
    bool below;
  } rows[] = {
      {"on the top", 0, COMPARE_WITHIN, 0, false},
      {"below the top", -4, COMPARE_EXCESS, 4, false},
      {"below the box", -15, COMPARE_EXCESS, 10, true}, // compared as lying at the bottom
      {"above the box", 1, COMPARE_PART_ABOVE, -1, false},
      {"just above within the tolerance", 0.005, COMPARE_WITHIN, -0.005, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // Resolution 201 over 20 mm gives 0.1 mm cells. The stock's top is 0 and its bottom -10.
    auto s = Stock({0, 0, -10, 20, 20, 0}, 201);
    StockComparison cmp(s->engine, s->settings);
    // The part spans x 5..15 but y -2..22, overhanging the box in y, which partBeyondBox reports.
    GeomObjectRef part = FlatPart(row.z, 5, -2, 15, 22);
    ASSERT_TRUE(cmp.update(part));
    const CompareCell in = cmp.at(10, 10);
    EXPECT_EQ(in.kind, row.kind);
    EXPECT_NEAR(in.deviation, row.deviation, 1e-6);
    // x = 2 lies beside the part, so there is no part height and the deviation is NaN.
    EXPECT_EQ(cmp.at(2, 10).kind, COMPARE_NO_PART);
    EXPECT_TRUE(std::isnan(cmp.at(2, 10).deviation));
    // Row 0 is on the grid's edge, so it is a border cell.
    EXPECT_EQ(cmp.cell(100, 0).kind, COMPARE_BORDER);
    // Column -1 and x = 30 both lie outside the grid, so no kind is given.
    EXPECT_EQ(cmp.cell(-1, 5).kind, COMPARE_NONE);
    EXPECT_EQ(cmp.at(30, 5).kind, COMPARE_NONE);
    CompareSummary sum = cmp.summarize();
    // The 201 x 201 nodes without their border ring leave 199 x 199 inner cells.
    const long inner = 199L * 199;
    // Columns 50..150 of 199 inner ones are covered, 48 + 1 + 1 cells wide with slack.
    EXPECT_EQ(sum.partMissingCells + sum.comparedCells + sum.partAboveCells, inner);
    // Columns 1..49 and 151..199, 49 on each side, have no part.
    EXPECT_EQ(sum.partMissingCells, 2 * 49 * 199);
    // Columns 50..150 inclusive are 101 columns, over all 199 rows.
    EXPECT_EQ(sum.partAboveCells, row.kind == COMPARE_PART_ABOVE ? 101 * 199 : 0);
    EXPECT_EQ(sum.gougeCells, 0); // a part above the stock is not the program's gouge
    // A part below the box bottom at -10 is counted separately, and each of its covered cells is
    // compared as lying at -10.
    EXPECT_EQ(sum.partBelowCells, row.below ? 101 * 199 : 0);
    EXPECT_TRUE(sum.partBeyondBox); // y from -2 to 22
  }
}

TEST(StockCompare, FreeformPartIsApproximatedWithTheStocksTolerance) {
  auto s = Stock({0, 0, -20, 40, 20, 0}, 401);
  s->settings.geomApprox = 0.005;
  const double centre[3] = {20, 10, -10};
  // A sphere of radius 8 centred at z -10 has its top at -2 over the point (20, 10).
  GeomObjectRef part = AdoptGeomObject(NewSurfaceObject(nullptr, Sphere(centre, 8, true)));
  StockComparison cmp(s->engine, s->settings);
  ASSERT_TRUE(cmp.update(part));
  double low = 0, high = 0;
  // partBand gives the part's low and high heights at a node. The top must match -2 within the
  // approximation tolerance 0.005.
  ASSERT_TRUE(cmp.partBand(Column(*s, 20), Row(*s, 10), &low, &high));
  EXPECT_NEAR(high, -2, 0.006);
  EXPECT_NEAR(cmp.at(20, 10).deviation, 2, 0.006);
  // (20, 19) is 9 from the centre, outside the sphere's radius of 8.
  EXPECT_EQ(cmp.at(20, 19).kind, COMPARE_NO_PART);
  CompareSummary sum = cmp.summarize();
  // The compared footprint is the sphere's disc, 64 pi, within 3 %.
  EXPECT_NEAR(sum.comparedCells * sum.cellArea, M_PI * 64, M_PI * 64 * 0.03);
}

TEST(StockCompare, PolygonsAndListsFromADataFile) {
  // A list holding a quadrilateral at z = -1 over x 2..8 (no plane given) and a
  // pentagon at z = -3 over x 12..18.
  TempDir dir;
  WriteFile(dir.file("part.otd"),
            "[OBJECT parts\n  [OBJECT quad [POLYGON 4 [2 -1 -1] [8 -1 -1] [8 21 -1] [2 21 -1] ] ]\n"
            "  [OBJECT pent [POLYGON 5 [12 -1 -3] [18 -1 -3] [18 10 -3] [18 21 -3] [12 21 -3] ] ]\n]\n");
  GeomObjectRef part = AdoptGeomObject(ReadDataFile(dir.file("part.otd").c_str()));
  ASSERT_TRUE(part);
  auto s = Stock({0, 0, -10, 20, 20, 0}, 201);
  StockComparison cmp(s->engine, s->settings);
  ASSERT_TRUE(cmp.update(part));
  EXPECT_NEAR(cmp.at(5, 10).deviation, 1, 1e-6);
  // Both halves of the pentagon, either side of its middle vertex at (18, 10), are covered.
  EXPECT_NEAR(cmp.at(15, 3).deviation, 3, 1e-6);
  EXPECT_NEAR(cmp.at(15, 17).deviation, 3, 1e-6);
  // x = 10 lies in the gap between the two polygons.
  EXPECT_EQ(cmp.at(10, 10).kind, COMPARE_NO_PART);
  // A quad gives 2 triangles and a pentagon 3, n - 2 each.
  EXPECT_EQ(cmp.summarize().partTriangles, 2 + 3);
}

TEST(StockCompare, SurfaceIsBuiltOnlyWhenPartGridOrBoxChange) {
  auto s = Stock({0, 0, -10, 20, 20, 0}, 101);
  StockComparison cmp(s->engine, s->settings);
  // Before any update, nothing is built: cells have no kind, the summary is invalid and a null
  // part fails.
  EXPECT_FALSE(cmp.ready());
  EXPECT_EQ(cmp.cell(50, 50).kind, COMPARE_NONE);
  EXPECT_FALSE(cmp.summarize().valid);
  EXPECT_FALSE(cmp.update(nullptr));

  GeomObjectRef part = FlatPart(-1, -1, -1, 21, 21);
  ASSERT_TRUE(cmp.update(part));
  // The same part, grid and box again: update succeeds without a second build.
  EXPECT_TRUE(cmp.update(part));
  EXPECT_EQ(cmp.builds(), 1);
  // Kept to check that later rebuilds advance the version.
  const uint64_t version = cmp.version();

  // The deviations follow the cutting without a rebuild.
  EXPECT_NEAR(cmp.at(10, 10).deviation, 1, 1e-6);
  ToolRecord &tool = s->settings.tools[1];
  tool.type = TOOL_FLAT_END;
  tool.diameter = 4;
  ASSERT_TRUE(s->buildToolGeometry(1));
  // A dwell with no travel plunges the 4 mm flat tool in place at (10, 10) to -1.5.
  kerfo::Move plunge;
  plunge.kind = kerfo::MoveKind::Dwell;
  plunge.tool = 1;
  plunge.end = {10, 10, -1.5};
  s->engine.cut(plunge, plunge.end, 0, 0);
  // The deviation reads the stock live: it drops to -0.5 and the cell turns to gouge with no
  // rebuild.
  EXPECT_NEAR(cmp.at(10, 10).deviation, -0.5, 1e-6);
  EXPECT_EQ(cmp.at(10, 10).kind, COMPARE_GOUGE);
  EXPECT_TRUE(cmp.update(part));
  EXPECT_EQ(cmp.builds(), 1);

  // Each change makes the comparison not ready. The next update rebuilds once, and a repeat does
  // not.
  struct Change {
    const char *name;
    std::function<void()> apply;
  } changes[] = {
      {"another part", [&] { part = FlatPart(-2, -1, -1, 21, 21); }},
      {"the resolution",
       [&] {
         // A new resolution needs a stock reset before the grid matches it.
         s->settings.resolution = 151;
         ASSERT_TRUE(s->resetStock());
       }},
      {"the box",
       [&] {
         s->settings.bboxMax[0] = 25;
         ASSERT_TRUE(s->resetStock());
       }},
      {"the tolerance of approximation", [&] { s->settings.geomApprox = 0.01; }},
      {"the cell slack", [&] { cmp.setCellSlack(2); }},
  };
  long builds = cmp.builds();
  for (const Change &change : changes) {
    SCOPED_TRACE(change.name);
    change.apply();
    EXPECT_FALSE(cmp.ready());
    EXPECT_TRUE(cmp.update(part));
    EXPECT_EQ(cmp.builds(), ++builds);
    EXPECT_TRUE(cmp.update(part));
    EXPECT_EQ(cmp.builds(), builds);
  }
  // The version advances across the rebuilds.
  EXPECT_GT(cmp.version(), version);
  // The box's height only changes what the cells are, not the part's surface.
  s->settings.bboxMin[2] = -20;
  EXPECT_TRUE(cmp.update(part));
  // Only the bottom changed, so no rebuild follows.
  EXPECT_EQ(cmp.builds(), builds);

  // A part released and replaced by another (perhaps at the same address) is rebuilt.
  part.reset();
  // Releasing the caller's reference alone makes the comparison not ready.
  EXPECT_FALSE(cmp.ready());
  part = FlatPart(-3, -1, -1, 21, 21);
  EXPECT_TRUE(cmp.update(part));
  EXPECT_EQ(cmp.builds(), ++builds);
  // The stock is uncut at (5, 5), 3 above the part at -3.
  EXPECT_NEAR(cmp.at(5, 5).deviation, 3, 1e-6);
}

TEST(StockCompare, PartWithoutTrianglesIsReportedOncePerChange) {
  auto s = Stock({0, 0, -10, 20, 20, 0}, 101);
  StockComparison cmp(s->engine, s->settings);
  // A polygon object with two vertices, at x 0 and 1, is a line with no triangles to compare
  // against.
  GeomPolygon *line = NewPolygon(0, nullptr, nullptr);
  for (int k = 0; k < 2; ++k) {
    line->vertices = NewVertex(line->vertices);
    line->vertices->coord[0] = k;
  }
  GeomObjectRef polyline = AdoptGeomObject(NewPolylineObject(line));
  LogCapture log;
  EXPECT_FALSE(cmp.update(polyline));
  EXPECT_FALSE(cmp.update(polyline));
  // Two failed updates on the same part log the message only once.
  EXPECT_EQ(log.count("The final part holds no surface or polygon to compare the stock with."), 1)
      << log.all();
  EXPECT_FALSE(cmp.ready());
}

TEST(StockCompare, ColoursAndLegend) {
  CompareRamp ramp;
  unsigned char rgb[3];
  auto colour = [&](int kind, double d) {
    CompareColor(ramp, {kind, d}, rgb);
    return std::vector<int>{rgb[0], rgb[1], rgb[2]};
  };
  // Within, no part and border all take the stock's own colour.
  const std::vector<int> stock{200, 175, 120};
  EXPECT_EQ(colour(COMPARE_WITHIN, 0.005), stock);
  EXPECT_EQ(colour(COMPARE_NO_PART, std::nan("")), stock);
  EXPECT_EQ(colour(COMPARE_BORDER, std::nan("")), stock);
  EXPECT_EQ(colour(COMPARE_GOUGE, -0.01), (std::vector<int>{255, 60, 40}));
  // The gouge ramp runs from light red at the tolerance to dark red at -1, and stays there beyond.
  EXPECT_EQ(colour(COMPARE_GOUGE, -1), (std::vector<int>{90, 0, 0}));
  EXPECT_EQ(colour(COMPARE_GOUGE, -7), (std::vector<int>{90, 0, 0}));
  EXPECT_EQ(colour(COMPARE_EXCESS, 0.01), (std::vector<int>{150, 200, 255}));
  // The excess ramp runs from light blue to dark blue at +3.
  EXPECT_EQ(colour(COMPARE_EXCESS, 3), (std::vector<int>{0, 30, 150}));
  EXPECT_EQ(colour(COMPARE_PART_ABOVE, -1), (std::vector<int>{200, 0, 200}));
  // Darker with depth, on both ramps.
  int previousGouge = 1000, previousExcess = 1000;
  // Both colours darken as the deviation grows, checked in steps of 0.05 up to 1.
  for (double d = 0.02; d <= 1; d += 0.05) {
    std::vector<int> g = colour(COMPARE_GOUGE, -d), e = colour(COMPARE_EXCESS, d);
    EXPECT_LT(g[0] + g[1] + g[2], previousGouge) << d;
    EXPECT_LT(e[0] + e[1] + e[2], previousExcess) << d;
    EXPECT_GT(g[0], g[2]) << d; // red
    EXPECT_GT(e[2], e[0]) << d; // blue
    previousGouge = g[0] + g[1] + g[2];
    previousExcess = e[0] + e[1] + e[2];
  }

  PageSettings settings;
  settings.stockColor[0] = 10;
  settings.CompareTol = 0.0004;
  // The ramp takes its tolerance from CompareTol, and its range is 100 times that: 0.0004 gives
  // 0.04.
  CompareRamp inch = CompareRampOf(settings);
  EXPECT_EQ(inch.tolerance, 0.0004);
  EXPECT_DOUBLE_EQ(inch.gougeRange, 0.04);
  EXPECT_EQ(inch.stock[0], 10);
  settings.CompareTol = -1;
  // A negative tolerance falls back to the default.
  EXPECT_EQ(CompareRampOf(settings).tolerance, COMPARE_DEFAULT_TOLERANCE);

  std::vector<std::string> texts;
  // The default tolerance (0.010) gives a range of ±1. The middle entries, ±0.505, halve the way
  // from the tolerance to the range's end.
  for (const CompareLegendEntry &e : CompareLegend(CompareRampOf(PageSettings{}))) texts.push_back(e.text);
  EXPECT_EQ(texts, (std::vector<std::string>{">= +1.000", "+0.505", "+0.010", "within 0.010", "-0.010",
                                             "-0.505", "<= -1.000", "part above stock"}));
  // Passing false leaves out the "part above stock" entry, leaving 7. The digits follow the
  // tolerance: five decimals for 0.0004.
  std::vector<CompareLegendEntry> legend = CompareLegend(inch, false);
  ASSERT_EQ(legend.size(), 7u);
  EXPECT_EQ(legend[3].text, "within 0.00040");
  EXPECT_EQ(legend[0].text, ">= +0.04000");
  EXPECT_EQ(legend[0].value, 0.04);
  EXPECT_EQ(legend[6].rgb[0], 90);
  // Entry 6 is the darkest gouge red, and entry 3 (within) takes the stock colour, set to 10
  // above.
  EXPECT_EQ(legend[3].rgb[0], 10);
}

TEST(StockCompare, SummaryText) {
  CompareSummary sum;
  // An invalid summary says there is no comparison.
  EXPECT_EQ(CompareSummaryText(sum, "MM").rfind("No comparison with the part", 0), 0u);
  sum.valid = true;
  sum.tolerance = 0.01;
  sum.partBeyondBox = true;
  // Nothing compared while the part overhangs the box yields the beyond-box text.
  EXPECT_EQ(CompareSummaryText(sum, "MM"),
            "Comparison with the part (tolerance 0.01 MM): the part covers no cell "
            "of the stock; it lies beyond the stock box.\n");
  sum.partBeyondBox = false;
  sum.comparedCells = sum.withinCells = 100;
  EXPECT_EQ(CompareSummaryText(sum, "MM"),
            "Comparison with the part (tolerance 0.01 MM): no gouge; no excess.\n");
  sum.gougeCells = 12;
  sum.maxGouge = 0.5;
  sum.maxGougeAt[0] = 3;
  sum.maxGougeAt[1] = 4.5;
  sum.excessCells = 7;
  sum.excessVolume = 0.25;
  sum.maxExcess = 0.125;
  sum.partAboveCells = 3;
  // Gouge, excess and part-above clauses follow in this order, joined by semicolons, in the given
  // unit.
  EXPECT_EQ(
      CompareSummaryText(sum, "In"),
      "Comparison with the part (tolerance 0.01 In): 12 gouge cells, deepest 0.5 In at (3, 4.5); excess "
      "0.25 In^3 over 7 cells, thickest 0.125 In; the part lies above the stock over 3 cells.\n");
}

// The strips of every tile with their colours: the same points as the stock's own
// strips, each with its cell's colour.
TEST(StockCompare, ColouredStripsMatchTheStocksStripsAndCells) {
  // While the stock is built, useDisplayLists answers true, and the assertion below checks that
  // the grid is split into more than one tile. It is reset afterwards.
  SimDisplay().useDisplayLists = [] { return true; };
  auto s = Stock({0, 0, -10, 30, 20, 0}, 61);
  SimDisplay().useDisplayLists = nullptr;
  ASSERT_GT(s->engine.grid()->tileColumns(), 1);
  StockComparison cmp(s->engine, s->settings);
  // A tilted plane lets deviations and kinds vary across the stock.
  GeomObjectRef part =
      HeightFieldPart([](double x, double y) { return -0.2 * x + 0.1 * y; }, 0, 0, 30, 20, 30, 20);
  ASSERT_TRUE(cmp.update(part));
  const CompareRamp ramp = CompareRampOf(s->settings);
  struct Seen {
    std::vector<std::vector<double>> points;
    std::vector<std::vector<int>> colours;
  };
  for (int ty = 0; ty < s->engine.grid()->tileRows(); ++ty)
    for (int tx = 0; tx < s->engine.grid()->tileColumns(); ++tx) {
      Seen plain, coloured;
      // The stock's uncoloured strips are recorded as upper and lower points plus a last flag,
      // stored as 1 or 0.
      ASSERT_TRUE(s->drawTileStrips(
          tx, ty,
          [](const double u[3], const double l[3], bool last, void *user) {
            auto *seen = static_cast<Seen *>(user);
            seen->points.push_back({u[0], u[1], u[2], l[0], l[1], l[2], last ? 1.0 : 0.0});
          },
          &plain));
      ASSERT_TRUE(cmp.drawTileStrips(
          tx, ty, ramp,
          [](const double u[3], const double l[3], const unsigned char cu[3], const unsigned char cl[3],
             bool last, void *user) {
            auto *seen = static_cast<Seen *>(user);
            seen->points.push_back({u[0], u[1], u[2], l[0], l[1], l[2], last ? 1.0 : 0.0});
            seen->colours.push_back({cu[0], cu[1], cu[2], cl[0], cl[1], cl[2]});
          },
          &coloured));
      // The coloured strips must visit exactly the same points.
      ASSERT_EQ(plain.points, coloured.points);
      for (size_t k = 0; k < coloured.points.size(); ++k) {
        const std::vector<double> &pt = coloured.points[k];
        unsigned char upper[3], lower[3];
        // Each vertex's colour must be CompareColor of the cell under it, found through Column and
        // Row.
        CompareColor(ramp, cmp.cell(Column(*s, pt[0]), Row(*s, pt[1])), upper);
        CompareColor(ramp, cmp.cell(Column(*s, pt[3]), Row(*s, pt[4])), lower);
        ASSERT_EQ(coloured.colours[k],
                  (std::vector<int>{upper[0], upper[1], upper[2], lower[0], lower[1], lower[2]}))
            << tx << "," << ty << " #" << k;
      }
    }
  std::vector<unsigned char> rgb;
  CellRect rect;
  // Tile column 99 lies past the grid, so no colours are produced.
  EXPECT_FALSE(cmp.tileColors(99, 0, ramp, &rgb, &rect));
}

TEST(StockCompare, PageLoadsThePartAndDoesNothingWhileStepping) {
  PocketPage f;
  SimulationPageCore &p = *f.page;
  EXPECT_EQ(p.compareWithPart(), nullptr); // no part
  LogCapture log;
  // A missing file fails and logs one read error.
  EXPECT_FALSE(p.loadPartGeometry(f.dir.file("missing.stl")));
  EXPECT_EQ(log.count("Failed to read geometry file \""), 1) << log.all();
  // One triangle at z -1 over (0, 0), (50, 0) and (50, 30), covering the points where y < 0.6 x.
  WriteFile(f.dir.file("part.stl"),
            "solid p\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 -1\n"
            "   vertex 50 0 -1\n   vertex 50 30 -1\n  endloop\n endfacet\nendsolid p\n");
  ASSERT_TRUE(p.loadPartGeometry(f.dir.file("part.stl")));
  // Running again with the part loaded builds nothing until the comparison is asked for.
  p.runForward();
  while (p.stepOnce()) {
  }
  // Stepping the program never builds the comparison. The first build waits for compareWithPart.
  EXPECT_EQ(p.comparison.builds(), 0);
  const StockComparison *cmp = p.compareWithPart();
  ASSERT_TRUE(cmp);
  // The uncut top at 0 is 1 above the triangle.
  EXPECT_NEAR(cmp->at(45, 2).deviation, 1, 1e-6);   // the top, 1 above the part
  // The pocket floor at -2 is 1 below the triangle's -1.
  EXPECT_NEAR(cmp->at(30, 12).deviation, -1, 1e-6); // the pocket floor, 1 below it
  // (5, 25) lies above the triangle's diagonal, outside it.
  EXPECT_EQ(cmp->at(5, 25).kind, COMPARE_NO_PART);  // beside the one triangle
  p.setPartGeometry(nullptr);
  // Clearing the part drops the comparison.
  EXPECT_FALSE(p.comparison.ready());
  EXPECT_EQ(p.compareWithPart(), nullptr);
}

} // namespace

namespace {

TEST(StockCompare, CellTextForTheStatusBar) {
  const double nan = std::nan("");
  struct Row {
    const char *name;
    CompareCell cell;
    double tolerance;
    const char *text;
  } rows[] = {
      {"gouge", {COMPARE_GOUGE, -0.1234}, 0.01, "Dev -0.123 (gouge)"},
      {"excess", {COMPARE_EXCESS, 0.5}, 0.01, "Dev +0.500 (excess)"},
      {"within", {COMPARE_WITHIN, 0.002}, 0.01, "Dev +0.002 (within)"},
      {"within below", {COMPARE_WITHIN, -0.002}, 0.01, "Dev -0.002 (within)"},
      {"fine tolerance", {COMPARE_GOUGE, -0.0123}, 0.0001, "Dev -0.01230 (gouge)"},
      {"part above", {COMPARE_PART_ABOVE, -3}, 0.01, "Dev -3.000 (part above stock)"},
      {"no part", {COMPARE_NO_PART, nan}, 0.01, "Dev - (no part)"},
      {"border", {COMPARE_BORDER, nan}, 0.01, ""},
      {"none", {COMPARE_NONE, nan}, 0.01, ""},
  };
  // The text's decimals follow the tolerance: three for 0.01, five for 0.0001. Border and none
  // cells give no text.
  for (const Row &row : rows) EXPECT_EQ(CompareCellText(row.cell, row.tolerance), row.text) << row.name;
}

TEST(StockCompare, PageShowsItsComparisonOnlyWhenAskedAndWhileRunning) {
  PocketPage f;
  SimulationPageCore &p = *f.page;
  p.setPartGeometry(PocketPart(-1.5)); // the program's floor is 0.5 too deep
  // A part alone is not shown until comparisonShown is set.
  EXPECT_EQ(p.shownComparison(), nullptr) << "not shown until asked";
  p.comparisonShown = true;
  ASSERT_NE(p.shownComparison(), nullptr);
  EXPECT_EQ(p.statusDeviationText(), "") << "a stopped page has no tool over the stock";
  // Paused with the tool on the pocket floor.
  p.runState = SIM_PAUSED;
  p.toolPosition[0] = 25;
  p.toolPosition[1] = 15;
  // Paused at (25, 15), over the pocket floor: the stock at -2 is 0.5 below the part at -1.5.
  EXPECT_EQ(p.statusDeviationText(), "Dev -0.500 (gouge)");
  p.toolPosition[0] = 45;
  p.toolPosition[1] = 2;
  // (45, 2) lies outside the pocket part's extent.
  EXPECT_EQ(p.statusDeviationText(), "Dev - (no part)");
  p.toolPosition[0] = 40;
  p.toolPosition[1] = 25;
  // (40, 25) is on the uncut top, which meets the part's top exactly.
  EXPECT_EQ(p.statusDeviationText(), "Dev +0.000 (within)");
  // The Z buffer off: the stock is not simulated, nothing is compared.
  p.settings.NCZBuffer = false;
  // With the Z buffer off, nothing is shown or reported even though comparisonShown stays true.
  EXPECT_EQ(p.shownComparison(), nullptr);
  EXPECT_EQ(p.statusDeviationText(), "");
  p.settings.NCZBuffer = true;
  p.comparisonShown = false;
  EXPECT_EQ(p.statusDeviationText(), "");
}

} // namespace
