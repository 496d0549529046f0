// The simulation core's speed and accuracy:
//  1. stamping with the stamps buildToolStamp makes for 6 mm ball, flat and torus (1 mm
//     corner) tools on the default 1000-cell grid over a 100 x 100 stock (0.1 mm cells):
//     stamps per second and cell updates per second when every stamp lowers its whole
//     footprint, beside a bare loop `g = min(g, s + z)` over the same footprint;
//  2. the whole simulation of the generated roughing program (bench/gen_inputs.py
//     inputs/rough.nc, with relative arc centres, stock 0..100 x 0..100 x -20..0, 6 mm
//     flat tool) at resolutions 250, 500, 1000 and 2000, with the default real-time step
//     and in fixed steps of 0.1 mm, and its accuracy against the expected result (top
//     at Z-9, a pocket of radius 33 around (50, 50) down to Z-15, 89472.6 mm^3 left);
//  3. writing the machined stock as ASCII STL beside fprintf("%f") writing the same text.
//
// Run: build/bin/bench_sim_simulate [DIR with inputs/rough.nc; default: generated in /tmp]
#include "bench/bench_util.h"
#include "kernel/cnum.h"
#include "kernel/log.h"
#include "sim/simulation_page.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using kerfo_bench::Seconds;

namespace {

void SilentLog(int, const char *, void *) {}

std::string ReadAllText(const std::string &path) {
  std::string out;
  FILE *fp = fopen(path.c_str(), "rb");
  if (!fp) return out;
  char buf[1 << 16];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, fp)) > 0) out.append(buf, n);
  fclose(fp);
  return out;
}

struct StampFigures {
  double stampsPerSecond, cellsPerSecond, bareCellsPerSecond;
  int footprint, reached;
};

StampFigures MeasureStamp(KerfoZBufferClass &stock, const ToolRecord &tool) {
  TriangleZBuffer &g = *stock.grid;
  int reached = 0;
  for (double v : tool.stamp) reached += v < ZBUFFER_INFINITY;
  std::vector<float> values(tool.stamp.size());
  for (size_t k = 0; k < values.size(); ++k)
    values[k] = tool.stamp[k] < ZBUFFER_INFINITY ? static_cast<float>(tool.stamp[k]) : INFINITY;
  const int w = tool.stampWidth, h = tool.stampHeight;
  // Positions on a 40 x 40 raster over the stock, every stamp 0.001 deeper, so every
  // reached cell of every footprint is lowered.
  const int n = 40 * 40 * 4;
  double z = 0;
  auto positions = [&](auto &&stamp) {
    for (int k = 0; k < n; ++k) {
      int c = 100 + (k % 40) * 20, r = 100 + ((k / 40) % 40) * 20;
      z -= 0.001;
      stamp(c, r, z);
    }
  };
  double best = 1e30, bestBare = 1e30;
  for (int pass = 0; pass < 5; ++pass) {
    best = std::min(best, Seconds([&] {
                      positions([&](int c, int r, double zz) { g.putToolImage(tool.image, c, r, zz); });
                    }));
    bestBare = std::min(bestBare, Seconds([&] {
                          positions([&](int c, int r, double zz) {
                            const float zf = static_cast<float>(zz);
                            for (int y = 0; y < h; ++y) {
                              float *row = const_cast<float *>(g.row(r - h / 2 + y)) + (c - w / 2);
                              const float *s = &values[static_cast<size_t>(y) * w];
                              for (int x = 0; x < w; ++x) row[x] = std::min(row[x], s[x] + zf);
                            }
                          });
                        }));
  }
  return {n / best, static_cast<double>(n) * reached / best, static_cast<double>(n) * reached / bestBare,
          w * h, reached};
}

// The remaining volume by the trapezoid rule over the cells (the border ring, kept at
// the bottom for drawing, taken at its inner neighbours' heights), and the share of
// cells that hold the expected height within 0.01 mm, away from the pocket's edge and
// the four corners the passes' turns never reach.
void Accuracy(const KerfoZBufferClass &s, double *volume, double *matching) {
  const TriangleZBuffer &g = *s.grid;
  const int w = g.width(), h = g.height();
  auto height = [&](int c, int r) {
    return static_cast<double>(g.cell(std::clamp(c, 1, w - 2), std::clamp(r, 1, h - 2)));
  };
  double sum = 0;
  long good = 0, counted = 0;
  const double cell = 1 / s.scaleX;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      double weight = (c == 0 || c == w - 1 ? 0.5 : 1.0) * (r == 0 || r == h - 1 ? 0.5 : 1.0);
      double z = height(c, r);
      sum += weight * (z + 20);
      double x = s.cellX(c), y = s.cellY(r);
      double d = std::hypot(x - 50, y - 50);
      bool corner = std::min(x, 100 - x) < 5 && std::min(y, 100 - y) < 5;
      if (corner || std::fabs(d - 33) < 2 * cell) continue;
      ++counted;
      good += std::fabs(z - (d < 33 ? -15 : -9)) < 0.01;
    }
  *volume = sum / (s.scaleX * s.scaleY);
  *matching = counted ? static_cast<double>(good) / counted : 0;
}

} // namespace

int main(int argc, char **argv) {
  SetLogSink(SilentLog, nullptr);
  std::printf("Simulation core benchmark (one core)\n\n");

  // 1. Stamps.
  {
    KerfoZBufferClass stock;
    const double lo[3] = {0, 0, -20}, hi[3] = {100, 100, 0};
    std::copy(lo, lo + 3, stock.settings.bboxMin);
    std::copy(hi, hi + 3, stock.settings.bboxMax);
    stock.settings.resolution = 1000;
    stock.settings.geomApprox = 0.01;
    stock.resetStock();
    struct {
      const char *name;
      int type;
      double corner;
    } tools[] = {
        {"ball 6", TOOL_BALL_END, 0}, {"flat 6", TOOL_FLAT_END, 0}, {"torus 6 r1", TOOL_TORUS_END, 1}};
    std::printf("Stamps on %d x %d cells of %.4f mm (every stamp lowers its whole footprint):\n", stock.width,
                stock.height, 1 / stock.scaleX);
    std::printf("%-12s %9s %8s %12s %14s %14s %7s\n", "tool", "footprint", "reached", "stamps/s", "cells/s",
                "bare cells/s", "ratio");
    for (auto &t : tools) {
      ToolRecord &rec = stock.settings.tools[2];
      rec.type = t.type;
      rec.diameter = 6;
      rec.torusRadius = t.corner;
      stock.buildToolGeometry(2);
      StampFigures f = MeasureStamp(stock, rec);
      std::printf("%-12s %9d %8d %12.0f %13.2fG %13.2fG %6.2fx\n", t.name, f.footprint, f.reached,
                  f.stampsPerSecond, f.cellsPerSecond / 1e9, f.bareCellsPerSecond / 1e9,
                  f.bareCellsPerSecond / f.cellsPerSecond);
    }
    std::printf("grid memory: %.2f bytes per cell\n\n", 4.0);
  }

  // 2. The roughing program.
  std::string rough = kerfo_bench::RoughProgram(argc > 1 ? argv[1] : "/tmp/kerfo-bench-sim");
  if (rough.empty()) {
    std::printf("no inputs/rough.nc (python3 bench/gen_inputs.py --out DIR)\n");
    return 1;
  }
  std::printf("Whole simulation of %s (load excluded), expected 89472.6 mm^3 left:\n", rough.c_str());
  std::printf("%6s %-22s %8s %9s %12s %12s %9s\n", "res", "step", "steps", "seconds", "volume", "volume err",
              "cells ok");
  SimulationPageCore *kept = nullptr;
  for (int res : {250, 500, 1000, 2000})
    for (int fixed = 0; fixed < 2; ++fixed) {
      auto *page = new SimulationPageCore(rough, {}, false);
      PageSettings &s = page->settings;
      kerfo_bench::SetUpRoughPage(*page, res);
      if (fixed) {
        s.SimMode = SIM_FIXED_STEP;
        s.step = 0.1;
        page->stepFromSettings = true;
      }
      page->loadProgram();
      s.NCZBuffer = true;
      long steps = 0;
      double t = Seconds([&] {
        page->runForward();
        while (page->stepOnce()) ++steps;
      });
      double volume, matching;
      Accuracy(*page, &volume, &matching);
      std::string step = fixed ? "fixed 0.1 mm" : CFormat("real time %.3g min", s.step);
      std::printf("%6d %-22s %8ld %9.3f %12.1f %11.2f%% %8.2f%%\n", res, step.c_str(), steps, t, volume,
                  (volume - 89472.6) / 89472.6 * 100, matching * 100);
      if (res == 1000 && fixed) {
        kept = page;
      } else {
        delete page;
      }
    }

  // 3. STL export of the 1000-cell result.
  if (kept) {
    const TriangleZBuffer &g = *kept->grid;
    std::string a = "/tmp/kerfo-bench-export-a.stl", b = "/tmp/kerfo-bench-export-b.stl";
    double tFast = 1e30, tPrintf = 1e30;
    long triangles = 0;
    for (int pass = 0; pass < 2; ++pass) {
      tFast = std::min(tFast, Seconds([&] {
                         FILE *fp = fopen(a.c_str(), "w");
                         triangles = kept->exportHeightField(fp, HEIGHT_FIELD_STL);
                         fclose(fp);
                       }));
      tPrintf = std::min(tPrintf, Seconds([&] {
                           CNumericLocale c;
                           FILE *fp = fopen(b.c_str(), "w");
                           const int nx = g.width() - 1, ny = g.height() - 1;
                           const double dxc = 100.0 / nx, dyc = 100.0 / ny;
                           auto facet = [&](const double *p1, const double *p2, const double *p3) {
                             double u[3], v[3], n[3];
                             for (int k = 0; k < 3; ++k) u[k] = p2[k] - p1[k], v[k] = p3[k] - p1[k];
                             n[0] = u[1] * v[2] - u[2] * v[1];
                             n[1] = u[2] * v[0] - u[0] * v[2];
                             n[2] = u[0] * v[1] - u[1] * v[0];
                             double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                             if (len > 1e-30)
                               for (double &c : n) c /= len;
                             if (n[2] <= 0)
                               for (double &c : n) c = -c;
                             for (double &c : n) c += 0.0;
                             fprintf(fp, "  facet normal %f %f %f\n    outer loop\n", n[0], n[1], n[2]);
                             for (const double *p : {p1, p2, p3})
                               fprintf(fp, "      vertex %f %f %f\n", p[0], p[1], p[2]);
                             fputs("    endloop\n  endfacet\n", fp);
                           };
                           for (int j = 0; j < ny; ++j)
                             for (int i = 0; i < nx; ++i) {
                               const double p[3] = {i * dxc, (j + 1) * dyc, g.cell(i, j + 1)};
                               const double q[3] = {i * dxc, j * dyc, g.cell(i, j)};
                               const double r[3] = {(i + 1) * dxc, (j + 1) * dyc, g.cell(i + 1, j + 1)};
                               const double s[3] = {(i + 1) * dxc, j * dyc, g.cell(i + 1, j)};
                               facet(p, q, r);
                               facet(r, q, s);
                             }
                           fclose(fp);
                         }));
    }
    std::string ta = ReadAllText(a), tb = ReadAllText(b);
    double mb = ta.size() / 1e6;
    std::printf("\nSTL export of the %d x %d result: %ld triangles, %.1f MB, identical to fprintf: %s\n",
                g.width(), g.height(), triangles, mb, ta == tb ? "yes" : "NO");
    std::printf("%-22s %8.3f s %9.1f MB/s\n%-22s %8.3f s %9.1f MB/s\nspeed-up %.1fx (target >= 3)\n",
                "exportHeightField", tFast, mb / tFast, "fprintf(\"%f\")", tPrintf, mb / tPrintf,
                tPrintf / tFast);
    std::remove(a.c_str());
    std::remove(b.c_str());
    delete kept;
  }
  return 0;
}
