// Stamping speed of the stock grid: stamps per second and cell updates per second for
// ball, flat and torus tools, beside a bare loop that lowers the same footprint.
//
// The grid is the default 1000 x 1000 cells over a 100 x 100 stock (0.1 mm cells);
// the tools are 6 mm across (a 61 x 61 footprint; the torus has a 1 mm corner), and a
// 20 mm face mill (201 x 201) shows the path for wide footprints. Two motions:
//   path:   zig-zag passes 1 mm apart, one stamp per cell along each pass, one depth
//           (what a simulation at 0.1 mm steps does: only the leading edge cuts);
//   plunge: the same positions, every stamp 0.01 mm deeper than the one before, so
//           every reached cell of every footprint is lowered.
// "footprint" counts all cells of a stamp's square, "reached" only those inside the
// tool's outline. The bare loop is `g = min(g, s + z)` over the whole footprint with
// +infinity outside the outline. Each is measured in the baseline x86-64 code and,
// where the processor has it, in AVX2 (the grid picks AVX2 by itself); the ratio
// compares the two built for the same instruction set. Contenders run in turns and
// the best pass counts, so a busy machine slows them alike.
//
// Run: build/bin/bench_zbuffer_stamp [seconds per figure, default 0.5]
#include "sim/triangle_zbuffer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double CELL = 0.1; // mm per cell
constexpr int GRID = 1000;

struct Stamp {
  std::string name;
  int size = 0;
  std::vector<double> heights; // ZBUFFER_INFINITY outside the tool
  int reached = 0;
};

// Height of the tool's lower surface above its tip at distance d from the axis, or a
// negative value outside the tool.
Stamp MakeStamp(const std::string &name, double radius, double corner) {
  Stamp s;
  s.name = name;
  int half = static_cast<int>(std::floor(radius / CELL + 1e-9));
  s.size = 2 * half + 1;
  s.heights.assign(static_cast<size_t>(s.size) * s.size, ZBUFFER_INFINITY);
  for (int r = 0; r < s.size; ++r)
    for (int c = 0; c < s.size; ++c) {
      double d = std::hypot((c - half) * CELL, (r - half) * CELL);
      if (d > radius + 1e-9) continue;
      double h;
      double flat = radius - corner; // radius of the flat bottom
      if (d <= flat) {
        h = 0;
      } else {
        double u = d - flat;
        h = corner - std::sqrt(std::max(0.0, corner * corner - u * u));
      }
      s.heights[static_cast<size_t>(r) * s.size + c] = h;
      ++s.reached;
    }
  return s;
}

struct Position {
  int column, row;
  double z;
};

// Zig-zag passes 10 cells apart over the grid, keeping the footprint inside it.
std::vector<Position> PathPositions(bool plunge, int size) {
  std::vector<Position> out;
  double z = -1.0;
  bool forward = true;
  int lo = size / 2 + 10, hi = GRID - size / 2 - 10;
  for (int row = lo; row <= hi; row += 10) {
    for (int i = lo; i <= hi; ++i) {
      out.push_back({forward ? i : lo + hi - i, row, z});
      if (plunge) z -= 0.01;
    }
    forward = !forward;
  }
  return out;
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Best time of one pass over the positions for each of the contenders, run in turns
// until `budget` seconds are spent (at least 5 turns), so that a busy machine slows
// them alike; `reset` runs before each pass, untimed.
struct Contender {
  std::function<void()> reset, pass;
  double best = 1e300;
};
void RunInTurns(double budget, std::vector<Contender> &cs) {
  double spent = 0;
  for (int turn = 0; spent < budget || turn < 5; ++turn)
    for (Contender &c : cs) {
      c.reset();
      auto t0 = Clock::now();
      c.pass();
      double t = Seconds(t0, Clock::now());
      c.best = std::min(c.best, t);
      spent += t;
    }
}

// The bare loop: lower every footprint cell to stamp + z.
void BareLoopBody(float *grid, int width, const float *stamp, int size, const std::vector<Position> &pos) {
  for (const Position &p : pos) {
    float z = static_cast<float>(p.z);
    float *g0 = grid + static_cast<size_t>(p.row - size / 2) * width + (p.column - size / 2);
    for (int r = 0; r < size; ++r) {
      float *g = g0 + static_cast<size_t>(r) * width;
      const float *s = stamp + static_cast<size_t>(r) * size;
      for (int c = 0; c < size; ++c) g[c] = std::min(g[c], s[c] + z);
    }
  }
}

__attribute__((noinline)) void BareLoop(float *grid, int width, const float *stamp, int size,
                                        const std::vector<Position> &pos) {
  BareLoopBody(grid, width, stamp, size, pos);
}

__attribute__((noinline, target("avx2"))) void BareLoopAvx2(float *grid, int width, const float *stamp,
                                                            int size, const std::vector<Position> &pos) {
  BareLoopBody(grid, width, stamp, size, pos);
}

} // namespace

int main(int argc, char **argv) {
  double budget = argc > 1 ? std::atof(argv[1]) : 0.5;
  if (!(budget > 0)) budget = 0.5;
  __builtin_cpu_init();
  bool avx2 = __builtin_cpu_supports("avx2");
  const double box_min[3] = {0, 0, -20}, box_max[3] = {100, 100, 0};
  auto grid = TriangleZBuffer::create(GRID, GRID, 1, 1, box_min, box_max);
  if (!grid) {
    std::fprintf(stderr, "cannot create the grid\n");
    return 1;
  }
  std::vector<float> bare(static_cast<size_t>(GRID) * GRID);

  std::printf("grid %d x %d cells (0.1 mm); CPU has AVX2: %s\n", GRID, GRID, avx2 ? "yes" : "no");
  std::printf("%-9s %-6s %-8s %9s %12s %10s %11s %6s\n", "tool", "motion", "code", "kstamps/s",
              "Gfootprint/s", "Greached/s", "bare Gfp/s", "ratio");
  const Stamp stamps[] = {MakeStamp("ball 6", 3.0, 3.0), MakeStamp("flat 6", 3.0, 0.0),
                          MakeStamp("torus 6", 3.0, 1.0), MakeStamp("flat 20", 10.0, 0.0)};
  for (const Stamp &st : stamps) {
    ToolImage image = ToolImage::fromStamp(st.heights.data(), st.size, st.size);
    std::vector<float> fstamp(st.heights.size());
    for (size_t i = 0; i < fstamp.size(); ++i)
      fstamp[i] = st.heights[i] < ZBUFFER_INFINITY ? static_cast<float>(st.heights[i])
                                                   : std::numeric_limits<float>::infinity();
    for (bool plunge : {false, true}) {
      std::vector<Position> pos = PathPositions(plunge, st.size);
      double removed = 0;
      auto reset_grid = [&] {
        grid->clearDepth(0.0);
      };
      auto stamp_all = [&] {
        for (const Position &p : pos) removed += grid->putToolImage(image, p.column, p.row, p.z);
      };
      auto reset_bare = [&] { std::fill(bare.begin(), bare.end(), 0.0f); };
      // Stamp and bare loop, once in the baseline code and once in AVX2.
      std::vector<Contender> cs = {
          {[&] {
             SetStampVectors(false);
             reset_grid();
           },
           stamp_all},
          {reset_bare, [&] { BareLoop(bare.data(), GRID, fstamp.data(), st.size, pos); }},
      };
      if (avx2) {
        cs.push_back({[&] {
                        SetStampVectors(true);
                        reset_grid();
                      },
                      stamp_all});
        cs.push_back({reset_bare, [&] { BareLoopAvx2(bare.data(), GRID, fstamp.data(), st.size, pos); }});
      }
      RunInTurns(budget, cs);
      double n = static_cast<double>(pos.size());
      double fp = n * st.size * st.size;
      for (size_t k = 0; k + 1 < cs.size(); k += 2) {
        double t_stamp = cs[k].best, t_bare = cs[k + 1].best;
        std::printf("%-9s %-6s %-8s %9.0f %12.2f %10.2f %11.2f %6.2f\n", st.name.c_str(),
                    plunge ? "plunge" : "path", k == 0 ? "baseline" : "avx2", n / t_stamp / 1e3,
                    fp / t_stamp / 1e9, n * st.reached / t_stamp / 1e9, fp / t_bare / 1e9, t_stamp / t_bare);
      }
      if (removed < 0) std::printf("(removed %g)\n", removed); // keeps the work observable
    }
  }
  SetStampVectors(true);
  std::printf("ratio = stamp time / bare loop time in the same code (target <= 1.5)\nfootprints: ");
  for (const Stamp &st : stamps)
    std::printf("%s: %dx%d, %d reached; ", st.name.c_str(), st.size, st.size, st.reached);
  std::printf("\n");
  return 0;
}
