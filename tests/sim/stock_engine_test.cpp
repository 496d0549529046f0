// The stock engine on a page: the cut does not depend on how the run steps (time mode,
// fixed steps short and long, playback at 1x and 16x, whole moves at once), and it is
// the exact envelope of the tool along the programmed path, against a reference
// computed here from the path (nc/move_geometry.h) and the tool's height written out
// afresh; the volume bookkeeping; tools nobody defined.
#include "sim/simulation_page.h"

#include "kernel/log.h"
#include "nc/move_geometry.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using kerfo_test::LogCapture;
using kerfo_test::TempDir;
using kerfo_test::WriteFile;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Lines, a plunge, a ramp, an arc and a helix in XY, an arc in XZ, short segments,
// rapids above the stock; stock 0..40 x 0..30 x -10..0 on 0.2 mm cells.
const char *const kProgram = "G21 G90 G17\n"
                             "G0 X5 Y5 Z5\n"
                             "G1 Z-1.5 F300\n"
                             "G1 X30 Y8 F600\n"
                             "G1 X33 Y20 Z-3\n"
                             "G2 X20 Y25 I-8 J0 F400\n"
                             "G3 X20 Y25 Z-4 I0 J-5\n"
                             "G0 Z5\n"
                             "G0 X8 Y15\n"
                             "G18 G1 Z-1 F300\n"
                             "G2 X16 Z-1 I4 K0\n"
                             "G17 G1 X16.1 Y15.05\nX16.2 Y15.12\nX16.3 Y15.2\nX16.4 Y15.3\n"
                             "G0 Z5\n"
                             "M2\n";
const char *const kSettings =
    "NCZBuffer\tTRUE\nNCZBufferRes\t201\nStockMin\t\"0 0 -10\"\nStockMax\t\"40 30 0\"\n";

struct Tool {
  const char *name;
  const char *entry; // the settings file's Tools entry
  double radius;
  std::function<double(double)> height; // the lower surface above the tip at distance d
};

std::vector<Tool> Tools() {
  return {
      {"ball 6", "1 Ball-end 6 0", 3, [](double d) { return 3 - std::sqrt(std::max(0.0, 9 - d * d)); }},
      {"flat 4", "1 Flat-end 4 0", 2, [](double) { return 0.0; }},
      {"torus 6 r1", "1 Torus-end 6 1", 3,
       [](double d) { return d <= 2 ? 0.0 : 1 - std::sqrt(std::max(0.0, 1 - (d - 2) * (d - 2))); }},
      {"V-bit 6 90 tip 1", "1 V-bit 6 1 90", 3, [](double d) { return std::max(0.0, d - 0.5); }},
  };
}

// The page of kProgram with the tool and mode; loaded.
std::unique_ptr<SimulationPageCore> Page(TempDir &dir, const Tool &tool, const std::string &mode) {
  WriteFile(dir.file("part.nc"), kProgram);
  WriteFile(dir.file("part_kerfo.cfg"),
            std::string(kSettings) + "Tools\t{\n\"" + tool.entry + "\"\n}\n" + mode);
  auto page = std::make_unique<SimulationPageCore>(dir.file("part.nc"));
  EXPECT_EQ(page->loadProgram(), NC_LOAD_OK);
  return page;
}

std::vector<float> Nodes(const kerfo::StockEngine &e) {
  std::vector<float> out;
  for (int r = 0; r < e.height(); ++r) out.insert(out.end(), e.grid()->row(r), e.grid()->row(r) + e.width());
  return out;
}

// The reference: per node the least of z(s) + h(d(s)) over every move, sampled every
// 0.02 along the path, each sampled local minimum within 0.05 of the sampled least
// refined by golden-section search over its two neighbouring samples, and where the node enters the tool's
// reach bisected to the rim. Every value is the tool's height at a real position, so the reference is never
// below the exact envelope; refinement brings it within 1e-9 of it wherever the minimum's basin is wider than
// a sample (every feature here is).
std::vector<double> Reference(const kerfo::NCProgram &program, const kerfo::StockEngine &e,
                              const Tool &tool) {
  std::vector<double> ref(static_cast<size_t>(e.width()) * e.height(), 0.0);
  kerfo::Vec3 start = program.start;
  for (const kerfo::Move &m : program.moves) {
    const double length = kerfo::MoveLength(start, m);
    const kerfo::ArcGeometry arc = kerfo::ArcOf(start, m);
    const int n = std::max(1, static_cast<int>(std::ceil(length / 0.02)));
    std::vector<kerfo::Vec3> p(n + 1);
    for (int k = 0; k <= n; ++k) p[k] = kerfo::PointAtLength(start, m, arc, length, length * k / n);
    double lo[2] = {kInf, kInf}, hi[2] = {-kInf, -kInf};
    for (const kerfo::Vec3 &q : p)
      for (int a = 0; a < 2; ++a) lo[a] = std::min(lo[a], q[a]), hi[a] = std::max(hi[a], q[a]);
    const double scale = e.placement().scaleX;
    const int c0 = std::max(0, static_cast<int>(std::floor((lo[0] - tool.radius) * scale)) - 1);
    const int c1 = std::min(e.width() - 1, static_cast<int>(std::ceil((hi[0] + tool.radius) * scale)) + 1);
    const int r0 = std::max(0, static_cast<int>(std::floor((lo[1] - tool.radius) * scale)) - 1);
    const int r1 = std::min(e.height() - 1, static_cast<int>(std::ceil((hi[1] + tool.radius) * scale)) + 1);
    for (int r = r0; r <= r1; ++r)
      for (int c = c0; c <= c1; ++c) {
        const double x = e.nodeX(c), y = e.nodeY(r);
        auto at = [&](double s) {
          const kerfo::Vec3 q = kerfo::PointAtLength(start, m, arc, length, s);
          const double d = std::sqrt((q.x - x) * (q.x - x) + (q.y - y) * (q.y - y));
          return d <= tool.radius ? q.z + tool.height(d) : kInf;
        };
        std::vector<double> f(n + 1);
        double best = kInf;
        for (int k = 0; k <= n; ++k) {
          const double d = std::sqrt((p[k].x - x) * (p[k].x - x) + (p[k].y - y) * (p[k].y - y));
          best = std::min(best, f[k] = d <= tool.radius ? p[k].z + tool.height(d) : kInf);
        }
        if (!std::isfinite(best)) continue;
        const double sampled = best;
        for (int k = 0; k <= n; ++k) {
          // Golden-section search around each sampled local minimum near the least.
          if (!(f[k] <= sampled + 0.05) || (k > 0 && f[k - 1] < f[k]) || (k < n && f[k + 1] < f[k])) continue;
          double a = length * std::max(0, k - 1) / n, b = length * std::min(n, k + 1) / n;
          const double g = (std::sqrt(5.0) - 1) / 2;
          for (int i = 0; i < 80; ++i) {
            const double u = b - g * (b - a), v = a + g * (b - a);
            const double fu = at(u), fv = at(v);
            best = std::min({best, fu, fv});
            (fu <= fv ? b : a) = fu <= fv ? v : u;
          }
        }
        for (int k = 0; k < n; ++k) {
          // The rim: the node enters or leaves the tool's reach between two samples.
          if (std::isfinite(f[k]) == std::isfinite(f[k + 1])) continue;
          double in = length * k / n, out = length * (k + 1) / n;
          if (!std::isfinite(f[k])) std::swap(in, out);
          for (int i = 0; i < 60; ++i) {
            const double mid = 0.5 * (in + out), fm = at(mid);
            if (std::isfinite(fm)) {
              best = std::min(best, fm);
              in = mid;
            } else {
              out = mid;
            }
          }
        }
        double &node = ref[static_cast<size_t>(r) * e.width() + c];
        node = std::min(node, best);
      }
    start = m.end;
  }
  return ref;
}

// Whether node (c, r) lies within 1e-5 of the edge of some move's footprint, where
// rounding decides whether the tool reaches it.
bool OnAFootprintEdge(const kerfo::NCProgram &program, double x, double y, double radius) {
  kerfo::Vec3 start = program.start;
  for (const kerfo::Move &m : program.moves) {
    const double length = kerfo::MoveLength(start, m);
    const kerfo::ArcGeometry arc = kerfo::ArcOf(start, m);
    const int n = std::max(1, static_cast<int>(std::ceil(length / 0.01)));
    double least = kInf;
    for (int k = 0; k <= n; ++k) {
      const kerfo::Vec3 q = kerfo::PointAtLength(start, m, arc, length, length * k / n);
      least = std::min(least, std::hypot(q.x - x, q.y - y));
    }
    // Sampled every 0.01: the least distance lies within 0.005 of the samples'.
    if (std::fabs(least - radius) < 0.006) return true;
    start = m.end;
  }
  return false;
}

TEST(StockEngine, EveryWayOfRunningLeavesTheExactEnvelope) {
  struct Run {
    const char *name;
    std::string mode; // settings lines
    double speed;     // playback speed factor (0: runToEnd)
  } runs[] = {
      {"whole moves", "", 0},
      {"time mode, 1x", "SimMode\t\"SimTime\"\n", 1},
      {"time mode, 16x", "SimMode\t\"SimTime\"\n", 16},
      {"fixed steps of 0.05", "SimMode\t\"SimStep\"\nSimFixedStep\t0.05\n", 1},
      {"fixed steps of 2", "SimMode\t\"SimStep\"\nSimFixedStep\t2\n", 1},
  };
  for (const Tool &tool : Tools()) {
    SCOPED_TRACE(tool.name);
    std::vector<float> whole;
    for (const Run &run : runs) {
      SCOPED_TRACE(run.name);
      TempDir dir;
      auto page = Page(dir, tool, run.mode);
      if (run.speed == 0) {
        ASSERT_TRUE(page->runToEnd());
      } else {
        page->runForward();
        page->speedFactor = run.speed;
        int steps = 0;
        while (page->stepOnce() && ++steps < 10000000) {
        }
      }
      EXPECT_EQ(page->runState, SIM_STOPPED);
      ASSERT_TRUE(page->engine.grid());
      const std::vector<float> nodes = Nodes(page->engine);
      if (whole.empty()) {
        whole = nodes;
        // Against the reference, every node but those within 1e-5 of a footprint's edge.
        const std::vector<double> ref = Reference(*page->program, page->engine, tool);
        int checked = 0;
        for (int r = 0; r < page->engine.height(); ++r)
          for (int c = 0; c < page->engine.width(); ++c) {
            const size_t i = static_cast<size_t>(r) * page->engine.width() + c;
            const double expect = std::min(0.0, ref[i]);
            if (std::fabs(nodes[i] - expect) <= 1e-4) {
              ++checked;
              continue;
            }
            if (OnAFootprintEdge(*page->program, page->engine.nodeX(c), page->engine.nodeY(r), tool.radius))
              continue;
            ADD_FAILURE() << "node " << c << "," << r << ": " << nodes[i] << ", the envelope " << expect;
            return;
          }
        EXPECT_GT(checked, 201 * 151 - 100);
      } else {
        // The same stock, node for node (float rounding aside, and the footprints' edges,
        // where rounding decides).
        const int w = page->engine.width();
        for (size_t i = 0; i < nodes.size(); ++i) {
          if (std::fabs(nodes[i] - whole[i]) <= 1e-5) continue;
          const int c = static_cast<int>(i % w), r = static_cast<int>(i / w);
          if (OnAFootprintEdge(*page->program, page->engine.nodeX(c), page->engine.nodeY(r), tool.radius))
            continue;
          ADD_FAILURE() << "node " << c << "," << r << ": " << nodes[i] << ", whole moves " << whole[i];
          return;
        }
      }
    }
  }
}

TEST(StockEngine, RemovedVolumeIsTheStocksVolumeChange) {
  TempDir dir;
  auto page = Page(dir, Tools()[0], "");
  ASSERT_TRUE(page->runToEnd());
  const double box = 40.0 * 30 * 10;
  EXPECT_NEAR(page->removedVolume() + page->gridVolume(), box, 1e-6 * box);
  EXPECT_GT(page->removedVolume(), 100);

  // On a fresh stock, a slot right across it counts the material out to the box's sides:
  // a 6 mm ball 1 deep, its cross-section the circle's segment below the top.
  ASSERT_TRUE(page->resetStock());
  kerfo::Move slot;
  slot.kind = kerfo::MoveKind::Feed;
  slot.tool = 1;
  slot.end = {45, 15.05, -1};
  page->engine.cut(slot, {-5, 15.05, -1}, 0, 50);
  const double segment = 9 * std::acos(2.0 / 3) - 2 * std::sqrt(5.0);
  EXPECT_NEAR(page->removedVolume(), 40 * segment, 0.005 * 40 * segment);
}

TEST(StockEngine, ToolsNobodyDefinedCutAsTheDefaultTool) {
  TempDir dir;
  WriteFile(dir.file("part.nc"), "G0 X10 Y10.1 Z5\nT4 M6\nG1 Z-1 F100\nG1 X20\nM2\n");
  WriteFile(dir.file("part_kerfo.cfg"), std::string(kSettings) + "Tools\t{\n\"1 Flat-end 6 0\"\n}\n");
  SimulationPageCore page(dir.file("part.nc"));
  ASSERT_EQ(page.loadProgram(), NC_LOAD_OK);
  LogCapture log;
  ASSERT_TRUE(page.runToEnd());
  EXPECT_EQ(log.count("Tool 4, first used at line 3, is not defined"), 1) << log.all();
  EXPECT_EQ(log.count("a flat end mill of diameter 6 MM"), 1) << log.all();
  // The 6 mm flat's slot: 1 deep, 6 wide, 10 long with round ends (its sides between
  // rows of nodes).
  EXPECT_NEAR(page.removedVolume(), 10 * 6 + M_PI * 9, 0.01 * (10 * 6 + M_PI * 9));
}

// Each engine owns its tools, caches and workers: two engines cutting at the same time
// on two threads (each with its own pool) leave what each leaves alone.
TEST(StockEngine, TwoEnginesOnTwoThreadsCutAsEachAlone) {
  const double boxMin[3] = {0, 0, -10}, boxMax[3] = {40, 30, 0};
  std::vector<kerfo::Move> moves;
  auto add = [&](double x, double y, double z, kerfo::MoveKind kind = kerfo::MoveKind::Feed) {
    kerfo::Move m;
    m.kind = kind;
    m.tool = 1;
    m.end = {x, y, z};
    moves.push_back(m);
  };
  add(5, 5, -2);
  add(35, 8, -3);
  add(30, 25, -1.5);
  for (int i = 0; i < 60; ++i) add(30 - 0.3 * i, 25 - 0.1 * (i % 7), -2 - 0.01 * i);
  kerfo::Move arc;
  arc.kind = kerfo::MoveKind::Arc;
  arc.tool = 1;
  arc.end = {8, 20, -4};
  arc.centre = {10, 15, -2.59};
  arc.turns = 1;
  moves.push_back(arc);

  auto run = [&](kerfo::StockEngine &engine, const kerfo::ToolProfile &tool) {
    ASSERT_EQ(engine.reset(boxMin, boxMax, 201, 151, 4, 4), kerfo::StockResetStatus::Ok);
    engine.setTool(1, tool);
    kerfo::Vec3 at{5, 5, 5};
    for (const kerfo::Move &m : moves) {
      engine.cut(m, at, 0, kInf);
      at = m.end;
    }
  };
  const kerfo::ToolProfile ball = kerfo::ToolProfile::ball(6), vbit = kerfo::ToolProfile::vBit(8, 60, 0.5);
  kerfo::StockEngine aloneBall(2), aloneVBit(2), a(2), b(2);
  run(aloneBall, ball);
  run(aloneVBit, vbit);
  std::thread ta([&] { run(a, ball); });
  std::thread tb([&] { run(b, vbit); });
  ta.join();
  tb.join();
  for (int r = 0; r < a.height(); ++r)
    for (int c = 0; c < a.width(); ++c) {
      ASSERT_EQ(a.grid()->cell(c, r), aloneBall.grid()->cell(c, r)) << c << "," << r;
      ASSERT_EQ(b.grid()->cell(c, r), aloneVBit.grid()->cell(c, r)) << c << "," << r;
    }
  EXPECT_GT(a.removedVolume(), 100);
  EXPECT_NE(a.removedVolume(), b.removedVolume());
}

} // namespace
