// The exact sweep (sim/sweep.h) over the standard programs, beside the stamp path.
//
//   bench_sim_sweep [DIR] [REPEATS]
//
// DIR holds inputs/rough.nc and inputs/finish.nc (made there with bench/gen_inputs.py
// when missing; default /tmp/kerfo-bench-sweep). The stock is X0..100, Y0..100,
// Z-20..0 (the inputs' README); the roughing program runs a 6 mm flat end mill, the
// finishing program a 6 mm ball. For each program and each cell size (0.1 and 0.05 mm:
// 1001 and 2001 nodes along a side) it prints, as medians of REPEATS runs (default 5;
// 3 for the stamp path), each on a fresh grid:
//   - stamp:     the stamp path the page used before cuts were swept: a stamp of the
//                tool at every fixed step of one cell (StampRun), loading excluded;
//   - per move:  SweepMove on every move, one thread;
//   - chain:     SweepMoves over the whole program, one thread and two threads;
// the speed-ups over the stamp path and between the thread counts, and the stock volume
// left by each (the roughing program leaves 89472.6 mm^3 plus the four corners its
// passes never reach, about 70 mm^3).
//
// Then:
//   - short segments: the finishing program with every feed cut into five 0.1 mm
//     segments (51,258 moves), per move and as a chain, beside the stamp path on the
//     same program;
//   - single large moves on one and two threads (SweepMove with a pool; wall time);
//   - a rapid over the stock that cuts nothing (the cost of a move above the material).
//
// The moves come from Kerfo's interpreter (nc/interpreter.h) with relative arc centres.
// The machine is shared: compare figures of one run; the median of several repeats
// damps the noise.
#include "bench/bench_util.h"
#include "kernel/cnum.h"
#include "kernel/log.h"
#include "nc/cursor.h"
#include "nc/interpreter.h"
#include "nc/program_load.h"
#include "sim/simulation_page.h"
#include "sim/sweep.h"
#include "sim/worker_pool.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

using kerfo_bench::Median;
using kerfo_bench::Seconds;

namespace {

void SilentLog(int, const char *, void *) {}

const double kLo[3] = {0, 0, -20}, kHi[3] = {100, 100, 0};

bool LoadMoves(const std::string &path, kerfo::NCProgram *program) {
  program->files.emplace_back();
  if (!kerfo::ReadSource(path, &program->files[0]).ok()) return false;
  kerfo::InterpreterOptions options;
  options.relativeArcCentres = true;
  options.detectArcCentres = false;
  kerfo::Interpret(*program, options);
  return !program->moves.empty();
}

// A grid of nodes every `cell` over the stock, all at the stock's top.
std::unique_ptr<TriangleZBuffer> StockGrid(int nodes) {
  auto g = TriangleZBuffer::create(nodes, nodes, 1, 1, kLo, kHi);
  g->clearDepth(kHi[2]);
  g->takeChanges();
  return g;
}

// The stock's volume above its bottom by the trapezoid rule.
double Volume(const TriangleZBuffer &g, double cell) {
  const int w = g.width(), h = g.height();
  double sum = 0;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      const double weight = (c == 0 || c == w - 1 ? 0.5 : 1.0) * (r == 0 || r == h - 1 ? 0.5 : 1.0);
      sum += weight * (g.cell(c, r) - kLo[2]);
    }
  return sum * cell * cell;
}

struct Program {
  std::string name;
  std::string path;
  int tool; // the T number the program selects
  int type; // ToolType for the stamp path
  kerfo::ToolProfile profile;
  kerfo::NCProgram moves;
};

// The stamp path, as the page stepped before cuts were swept: the cursor in fixed steps
// of one cell (rapids ToolFastFactor 10 times farther), the tool's stamp put at every
// step position. The stamp here holds the profile's exact heights at the nodes (the
// page's old stamp was a rasterised tessellation, no cheaper to put).
double StampRun(const Program &p, int nodes, double cell, double *volume) {
  auto g = StockGrid(nodes);
  const double radius = p.profile.radius();
  const int half = static_cast<int>(std::ceil(radius / cell)) + 1;
  const int side = 2 * half + 1;
  std::vector<double> stamp(static_cast<size_t>(side) * side, ZBUFFER_INFINITY);
  for (int r = 0; r < side; ++r)
    for (int c = 0; c < side; ++c) {
      const double h = p.profile.height(std::hypot((c - half) * cell, (r - half) * cell));
      if (std::isfinite(h)) stamp[static_cast<size_t>(r) * side + c] = h;
    }
  const ToolImage image = ToolImage::fromStamp(stamp.data(), side, side);
  const std::vector<kerfo::Move> &moves = p.moves.moves;
  const double t = Seconds([&] {
    kerfo::Cursor cursor(p.moves.start, moves, 10.0);
    for (;;) {
      const bool rapid = moves[cursor.current()].kind == kerfo::MoveKind::Rapid;
      const kerfo::CursorStep step = cursor.stepDistance(rapid ? 10 * cell : cell);
      const kerfo::Vec3 at = cursor.position();
      g->putToolImage(image, static_cast<int>(std::floor(at.x / cell + 0.5)),
                      static_cast<int>(std::floor(at.y / cell + 0.5)), at.z);
      if (step.end == kerfo::CursorEnd::End) break;
    }
  });
  *volume = Volume(*g, cell);
  return t;
}

enum class Way { PerMove, Chain };

// The process's CPU time (all threads), seconds.
double ProcessCpu() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// CPU time over wall time of the two-thread runs: about 2 when both cores were free for
// this process, about 1 when other work held the second core (then two threads cannot
// help).
double g_cores_used_cpu = 0, g_cores_used_wall = 0;

double SweepRun(const Program &p, int nodes, double cell, Way way, kerfo::WorkerPool *pool, double *volume) {
  auto g = StockGrid(nodes);
  const kerfo::GridPlacement place{0, 0, 1 / cell, 1 / cell};
  kerfo::SweepOptions options;
  options.pool = pool;
  const std::vector<kerfo::Move> &moves = p.moves.moves;
  const double cpu0 = ProcessCpu();
  const double t = Seconds([&] {
    if (way == Way::Chain) {
      kerfo::SweepMoves(*g, place, p.profile, p.moves.start, moves, options);
    } else {
      kerfo::Vec3 at = p.moves.start;
      for (const kerfo::Move &m : moves) {
        kerfo::SweepMove(*g, place, p.profile, at, m, 0, 1e300, options);
        at = m.end;
      }
    }
  });
  if (pool) {
    g_cores_used_cpu += ProcessCpu() - cpu0;
    g_cores_used_wall += t;
  }
  *volume = Volume(*g, cell);
  return t;
}

// The program's moves with every feed cut into `pieces` equal segments.
std::vector<kerfo::Move> CutFeeds(const kerfo::NCProgram &p, int pieces) {
  std::vector<kerfo::Move> out;
  kerfo::Vec3 at = p.start;
  for (const kerfo::Move &m : p.moves) {
    if (m.kind == kerfo::MoveKind::Feed) {
      for (int k = 1; k <= pieces; ++k) {
        kerfo::Move piece = m;
        piece.end = k == pieces ? m.end : at + (m.end - at) * (static_cast<double>(k) / pieces);
        out.push_back(piece);
      }
    } else {
      out.push_back(m);
    }
    at = m.end;
  }
  return out;
}

// The moves as a G-code program of G0/G1 lines (for the stamp path).
std::string AsGCode(const kerfo::NCProgram &p, const std::vector<kerfo::Move> &moves) {
  std::string out = "G21 G90 G17 G94\nT2 M6\nG0 X" + kerfo_bench::F3(p.start.x) + " Y" +
                    kerfo_bench::F3(p.start.y) + " Z" + kerfo_bench::F3(p.start.z) + "\n";
  for (const kerfo::Move &m : moves) {
    if (m.kind != kerfo::MoveKind::Feed && m.kind != kerfo::MoveKind::Rapid) continue;
    out += CFormat("%s X%.5f Y%.5f Z%.5f F%.0f\n", m.kind == kerfo::MoveKind::Rapid ? "G0" : "G1", m.end.x,
                   m.end.y, m.end.z, m.feed > 0 ? m.feed : 1000.0);
  }
  return out + "M2\n";
}

template <class Fn> double MedianOf(int repeats, double *volume, Fn fn) {
  std::vector<double> times;
  for (int i = 0; i < repeats; ++i) times.push_back(fn(volume));
  return Median(times);
}

} // namespace

int main(int argc, char **argv) {
  SetLogSink(SilentLog, nullptr);
  const std::string dir = argc > 1 ? argv[1] : "/tmp/kerfo-bench-sweep";
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::vector<Program> programs;
  programs.push_back({"rough.nc (flat 6)",
                      kerfo_bench::GeneratedInput(dir, "rough.nc"),
                      1,
                      TOOL_FLAT_END,
                      kerfo::ToolProfile::flat(6),
                      {}});
  programs.push_back({"finish.nc (ball 6)",
                      kerfo_bench::GeneratedInput(dir, "finish.nc"),
                      2,
                      TOOL_BALL_END,
                      kerfo::ToolProfile::ball(6),
                      {}});
  for (Program &p : programs) {
    if (p.path.empty() || !LoadMoves(p.path, &p.moves)) {
      std::printf("cannot read %s under %s (python3 bench/gen_inputs.py --out DIR)\n", p.name.c_str(),
                  dir.c_str());
      return 1;
    }
  }
  kerfo::WorkerPool pool(2);
  std::printf("Exact sweep against the stamp path (seconds, medians of %d runs; stamp path of %d)\n", repeats,
              std::min(repeats, 3));
  std::printf("%-20s %5s %8s | %8s %8s %8s %8s | %7s %7s %6s %5s | %10s %10s\n", "program", "cell", "moves",
              "stamp", "per-move", "chain 1t", "chain 2t", "x stamp", "x 2t", "2t/1t", "cores", "vol stamp",
              "vol sweep");
  for (const Program &p : programs) {
    for (double cell : {0.1, 0.05}) {
      const int nodes = static_cast<int>(100 / cell + 0.5) + 1;
      double volStamp = 0, volMove = 0, volChain = 0, volChain2 = 0;
      const double stamp =
          MedianOf(std::min(repeats, 3), &volStamp, [&](double *v) { return StampRun(p, nodes, cell, v); });
      const double perMove = MedianOf(
          repeats, &volMove, [&](double *v) { return SweepRun(p, nodes, cell, Way::PerMove, nullptr, v); });
      const double chain = MedianOf(
          repeats, &volChain, [&](double *v) { return SweepRun(p, nodes, cell, Way::Chain, nullptr, v); });
      g_cores_used_cpu = g_cores_used_wall = 0;
      const double chain2 = MedianOf(
          repeats, &volChain2, [&](double *v) { return SweepRun(p, nodes, cell, Way::Chain, &pool, v); });
      const double best1 = std::min(perMove, chain);
      std::printf("%-20s %5.2f %8zu | %8.3f %8.3f %8.3f %8.3f | %6.1fx %6.1fx %5.2fx %5.2f | %10.1f %10.1f\n",
                  p.name.c_str(), cell, p.moves.moves.size(), stamp, perMove, chain, chain2, stamp / best1,
                  stamp / chain2, chain / chain2, g_cores_used_cpu / g_cores_used_wall, volStamp, volChain);
      if (std::fabs(volMove - volChain) > 1e-6 * volChain || volChain2 != volChain)
        std::printf("  volumes differ: per move %.4f, chain %.4f, chain with threads %.4f\n", volMove,
                    volChain, volChain2);
    }
  }
  std::printf(
      "\nx stamp: the stamp path's time over the faster one-thread sweep; x 2t: over the chain on two "
      "threads;\ncores: CPU time over wall time of the two-thread runs (about 2 when both cores were free, "
      "about 1 when\nother work held one: then two threads cannot help).\n");

  // Short segments.
  {
    const Program &fin = programs[1];
    Program cut{"finish, 0.1 mm segments", "", 2, TOOL_BALL_END, fin.profile, {}};
    cut.moves.start = fin.moves.start;
    cut.moves.moves = CutFeeds(fin.moves, 5);
    cut.path = kerfo_bench::WriteTemporary(AsGCode(fin.moves, cut.moves.moves));
    std::printf("\nShort segments: %s (%zu moves)\n", cut.name.c_str(), cut.moves.moves.size());
    std::printf("%5s | %8s %8s %8s | %10s %10s\n", "cell", "stamp", "per-move", "chain", "vol stamp",
                "vol chain");
    for (double cell : {0.1, 0.05}) {
      const int nodes = static_cast<int>(100 / cell + 0.5) + 1;
      double volStamp = 0, volMove = 0, volChain = 0;
      const double stamp = cut.path.empty() ? 0 : MedianOf(std::min(repeats, 3), &volStamp, [&](double *v) {
        return StampRun(cut, nodes, cell, v);
      });
      const double perMove = MedianOf(
          repeats, &volMove, [&](double *v) { return SweepRun(cut, nodes, cell, Way::PerMove, nullptr, v); });
      const double chain = MedianOf(
          repeats, &volChain, [&](double *v) { return SweepRun(cut, nodes, cell, Way::Chain, nullptr, v); });
      std::printf("%5.2f | %8.3f %8.3f %8.3f | %10.1f %10.1f\n", cell, stamp, perMove, chain, volStamp,
                  volChain);
    }
    if (!cut.path.empty()) unlink(cut.path.c_str());
  }

  // Single large moves on one and two threads, 0.05 mm cells.
  {
    struct Big {
      const char *name;
      kerfo::ToolProfile profile;
      kerfo::Vec3 start;
      kerfo::Move move;
    };
    auto arc = [](kerfo::Plane plane, kerfo::Vec3 end, kerfo::Vec3 centre, int turns) {
      kerfo::Move m;
      m.kind = kerfo::MoveKind::Arc;
      m.plane = plane;
      m.end = end;
      m.centre = centre;
      m.turns = turns;
      return m;
    };
    auto line = [](kerfo::Vec3 end) {
      kerfo::Move m;
      m.kind = kerfo::MoveKind::Feed;
      m.end = end;
      return m;
    };
    const std::vector<Big> bigs = {
        {"ball, 90 mm ramp", kerfo::ToolProfile::ball(6), {5, 10, -1}, line({95, 80, -8})},
        {"flat, full circle r 40",
         kerfo::ToolProfile::flat(6),
         {90, 50, -3},
         arc(kerfo::Plane::XY, {90, 50, -3}, {50, 50, -3}, 1)},
        {"ball, helix r 30",
         kerfo::ToolProfile::ball(6),
         {80, 50, -1},
         arc(kerfo::Plane::XY, {50, 80, -6}, {50, 50, -1}, 2)},
        {"bull-nose r1, ramp 40 mm", kerfo::ToolProfile::bullNose(6, 1), {30, 30, -1}, line({60, 56, -5})},
        {"bull-nose r1, arc r 20",
         kerfo::ToolProfile::bullNose(6, 1),
         {70, 50, -2},
         arc(kerfo::Plane::XY, {50, 70, -4}, {50, 50, -2}, 1)},
        {"ball, XZ arc r 20",
         kerfo::ToolProfile::ball(6),
         {30, 50, 5},
         arc(kerfo::Plane::XZ, {70, 50, 5}, {50, 50, 5}, -1)},
    };
    std::printf("\nSingle moves, 0.05 mm cells (ms, best of %d; 2t: two threads)\n", repeats);
    std::printf("%-28s %10s %9s %9s %7s %6s\n", "move", "cut nodes", "1t", "2t", "2t/1t", "cores");
    const kerfo::GridPlacement place{0, 0, 20, 20};
    for (const Big &b : bigs) {
      double t1 = 1e30, t2 = 1e30, cpu = 0, wall = 0;
      long long nodes = 0;
      for (int rep = 0; rep < repeats; ++rep)
        for (int threads = 1; threads <= 2; ++threads) {
          auto g = StockGrid(2001);
          kerfo::SweepOptions options;
          if (threads == 2) options.pool = &pool;
          kerfo::SweepResult res;
          const double cpu0 = ProcessCpu();
          const double t = Seconds(
              [&] { res = kerfo::SweepMove(*g, place, b.profile, b.start, b.move, 0, 1e300, options); });
          if (threads == 2) {
            cpu += ProcessCpu() - cpu0;
            wall += t;
          }
          double &best = threads == 1 ? t1 : t2;
          best = std::min(best, t);
          nodes = 0;
          for (int r = std::max(0, res.changed.r0); r <= res.changed.r1; ++r)
            for (int c = res.changed.c0; c <= res.changed.c1; ++c) nodes += g->cell(c, r) < kHi[2];
        }
      std::printf("%-28s %10lld %9.2f %9.2f %6.2fx %6.2f\n", b.name, nodes, t1 * 1e3, t2 * 1e3, t1 / t2,
                  cpu / wall);
    }
  }

  // A rapid above the stock.
  {
    auto g = StockGrid(1001);
    const kerfo::GridPlacement place{0, 0, 10, 10};
    kerfo::Move rapid;
    rapid.kind = kerfo::MoveKind::Rapid;
    rapid.end = {95, 95, 5};
    std::printf(
        "\nA rapid 127 mm long 5 mm above the stock, 0.1 mm cells (a footprint of about 78,000 nodes):\n");
    const std::pair<const char *, kerfo::ToolProfile> tools[] = {
        {"flat 6", kerfo::ToolProfile::flat(6)},
        {"ball 6", kerfo::ToolProfile::ball(6)},
        {"bull-nose 6 r1", kerfo::ToolProfile::bullNose(6, 1)}};
    for (const auto &tool : tools) {
      double best = 1e30;
      for (int rep = 0; rep < repeats; ++rep)
        best = std::min(best, Seconds([&] {
                          kerfo::SweepMove(*g, place, tool.second, {5, 5, 5}, rapid, 0, 1e300);
                        }));
      std::printf("  %-16s %8.1f us\n", tool.first, best * 1e6);
    }
  }
  return 0;
}
