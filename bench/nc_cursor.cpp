// Walking a long list of moves with the cursor, and seeking in it.
//
//   bench_nc_cursor [MOVES]
//
// MOVES (default 1,000,000) moves are generated in memory: a zig-zag of feeds with
// quarter arcs in the three planes, helices of two turns, slightly spiral arcs, rapids
// and dwells, in a fixed mix. Prints, as medians of several runs in one process:
//   - making the cursor (lengths and cumulative times of every move);
//   - a full walk forward in equal time steps and one in equal distance steps (about
//     ten steps per move), in steps per second;
//   - seeks to random times, distances and move starts, in nanoseconds per seek;
//   - building the tool-path object of the moves (MovesToToolPath), and the heap it
//     takes per move.
#include "bench/bench_util.h"
#include "kernel/geom_object.h"
#include "nc/cursor.h"
#include "nc/move_path.h"

#include <cstdlib>
#include <random>

using namespace kerfo_bench;
using kerfo::Cursor;
using kerfo::Move;
using kerfo::MoveKind;
using kerfo::Plane;
using kerfo::Vec3;

namespace {

std::vector<Move> GenerateMoves(size_t count) {
  std::vector<Move> moves;
  moves.reserve(count);
  Vec3 at{0, 0, 5};
  auto add = [&](MoveKind kind, Vec3 end, double feed) -> Move & {
    Move m;
    m.kind = kind;
    m.end = end;
    m.feed = feed;
    m.tool = 1;
    m.spindleSpeed = 12000;
    m.line = static_cast<int32_t>(moves.size());
    moves.push_back(m);
    at = end;
    return moves.back();
  };
  auto arc = [&](Plane plane, Vec3 end, Vec3 centre, int turns) {
    Move &m = add(MoveKind::Arc, end, 800);
    m.plane = plane;
    m.centre = centre;
    m.turns = turns;
  };
  for (size_t i = 0; moves.size() < count; ++i) {
    switch (i % 10) {
    case 0: // a quarter arc in XY (centre to the left of the tool)
      arc(Plane::XY, {at.x - 2, at.y + 2, at.z}, {at.x - 2, at.y, at.z}, 1);
      break;
    case 1: // a quarter in XZ, going down
      arc(Plane::XZ, {at.x + 1, at.y, at.z - 1}, {at.x, at.y, at.z - 1}, -1);
      break;
    case 2: // a quarter in YZ, coming up
      arc(Plane::YZ, {at.x, at.y + 1, at.z + 1}, {at.x, at.y + 1, at.z}, 1);
      break;
    case 3: // a helix of two turns down by 0.5
      arc(Plane::XY, {at.x, at.y, at.z - 0.5}, {at.x + 1.5, at.y, at.z}, -2);
      break;
    case 4: // a half circle whose end radius is 0.01 larger: a spiral
      arc(Plane::XY, {at.x + 3.01, at.y, at.z}, {at.x + 1.5, at.y, at.z}, 1);
      break;
    case 5:
    case 6:
      add(MoveKind::Feed, {at.x + 0.7, at.y + (i % 20 < 10 ? 0.2 : -0.2), at.z + 0.05}, 1500);
      break;
    case 7:
      add(MoveKind::Rapid, {at.x, at.y, at.z + 2}, 1500);
      break;
    case 8:
      add(MoveKind::Rapid, {at.x + 1, at.y, at.z - 2}, 1500);
      break;
    case 9: {
      Move &m = add(MoveKind::Dwell, at, 1500);
      m.dwellSeconds = 0.1;
      break;
    }
    }
  }
  return moves;
}

} // namespace

int main(int argc, char **argv) {
  size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  if (count == 0) count = 1000000;
  const std::vector<Move> moves = GenerateMoves(count);
  const Vec3 start{0, 0, 5};

  double sink = 0;
  double make = MedianSeconds([&] {
    Cursor made(start, moves, 10.0);
    sink += made.totalTime();
  });
  Cursor cursor(start, moves, 10.0);
  const double stepsPerMove = 10;
  const double dt = cursor.totalTime() / (stepsPerMove * count),
               ds = cursor.totalLength() / (stepsPerMove * count);

  long timeSteps = 0, distanceSteps = 0;
  double walkTime = MedianSeconds([&] {
    cursor.seekMove(0);
    timeSteps = 0;
    while (cursor.stepTime(dt).end != kerfo::CursorEnd::End) ++timeSteps;
  });
  double walkDistance = MedianSeconds([&] {
    cursor.seekMove(0);
    distanceSteps = 0;
    while (cursor.stepDistance(ds).end != kerfo::CursorEnd::End) ++distanceSteps;
  });

  const int seeks = 1000000;
  std::mt19937_64 random(12345);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> where(seeks);
  for (double &w : where) w = unit(random);
  double seekTime = MedianSeconds([&] {
    for (double w : where) {
      cursor.seekTime(w * cursor.totalTime());
      sink += cursor.position().x;
    }
  });
  double seekDistance = MedianSeconds([&] {
    for (double w : where) {
      cursor.seekDistance(w * cursor.totalLength());
      sink += cursor.position().x;
    }
  });
  double seekMove = MedianSeconds([&] {
    for (double w : where) {
      cursor.seekMove(static_cast<size_t>(w * count));
      sink += cursor.position().x;
    }
  });

  size_t before = HeapInUse();
  GeomObject *path = nullptr;
  double build = Seconds([&] { path = kerfo::MovesToToolPath(start, moves); });
  double heapPerMove = static_cast<double>(HeapInUse() - before) / count;
  double release = Seconds([&] { FreeObject(path); });

  printf("input: %zu generated moves (arcs in three planes, helices, spirals, feeds, rapids, dwells)\n",
         count);
  printf("program: %.1f minutes, path length %.1f (cutting %.1f, rapid %.1f)\n", cursor.totalTime(),
         cursor.totalLength(), cursor.cuttingLength(), cursor.rapidLength());
  printf("making the cursor:                 %7.3f s  %6.1f ns per move\n", make, make / count * 1e9);
  printf("walk by time (%ld steps):     %7.3f s  %6.2f M steps/s\n", timeSteps, walkTime,
         timeSteps / walkTime / 1e6);
  printf("walk by distance (%ld steps): %7.3f s  %6.2f M steps/s\n", distanceSteps, walkDistance,
         distanceSteps / walkDistance / 1e6);
  printf("seek to a time:                    %7.1f ns\n", seekTime / seeks * 1e9);
  printf("seek to a distance:                %7.1f ns\n", seekDistance / seeks * 1e9);
  printf("seek to a move:                    %7.1f ns\n", seekMove / seeks * 1e9);
  printf("tool path (MovesToToolPath):       %7.3f s  %.1f bytes of heap per move; released in %.3f s\n",
         build, heapPerMove, release);
  if (sink == 0.12345) printf(" ");
  return 0;
}
