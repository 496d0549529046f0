// Building the tool path of a long NC program, and walking its moves with the cursor.
//
//   bench_nc_toolpath [FILE]
//
// FILE defaults to a generated program of 1,000,000 "G1 X Y Z F" lines (the text of
// data/big_g1.nc of bench/gen_inputs.py). Prints, as medians of several runs in one
// process:
//   - loading the file (NCLoadProgram: read and run);
//   - building its tool path (NCProgramToolPath: the List object of runs and curves), and
//     releasing it;
//   - making the cursor (every move's length and duration, the cumulative sums);
//   - a full walk forward in distance steps of 0.1 length units (Cursor::stepDistance),
//     and one in time steps of a thousandth of a minute (Cursor::stepTime), in steps per
//     second;
// and the heap bytes per move that the tool path and the cursor add.
// Target: the tool path builds in at most 2 times the time the loading takes.
#include "nc/nc_toolpath.h"
#include "bench/bench_util.h"
#include "kernel/geom_object.h"
#include "kernel/log.h"
#include "nc/cursor.h"
#include "nc/nc_load.h"

using namespace kerfo_bench;

int main(int argc, char **argv) {
  std::string path;
  bool temporary = false;
  if (argc > 1) {
    path = argv[1];
  } else {
    path = WriteTemporary(GenerateBigG1(1000000));
    if (path.empty()) {
      fprintf(stderr, "bench_nc_toolpath: cannot write a temporary file\n");
      return 1;
    }
    temporary = true;
  }
  SetLogSink([](int, const char *, void *) {}, nullptr);

  const int runs = 5;
  std::vector<double> tLoad, tBuild, tFree, tCursor, tWalk, tWalkTime;
  long steps = 0, timeSteps = 0;
  size_t moves = 0;
  double total = 0, totalTime = 0, pathHeapPerMove = 0, cursorHeapPerMove = 0;
  for (int r = 0; r < runs; ++r) {
    kerfo::NCProgram program;
    NCLoadStatus status = NC_LOAD_OK;
    tLoad.push_back(Seconds([&] { status = NCLoadProgram(path, NCLoadSettings(), &program); }));
    if (status != NC_LOAD_OK) {
      fprintf(stderr, "bench_nc_toolpath: %s is not a usable NC program\n", path.c_str());
      return 1;
    }
    moves = program.moves.size();
    size_t before = HeapInUse();
    GeomObject *toolPath = nullptr;
    tBuild.push_back(Seconds([&] { toolPath = NCProgramToolPath(program); }));
    // Later runs reuse the kernel's record pools, so only the first shows what they take.
    if (r == 0) pathHeapPerMove = static_cast<double>(HeapInUse() - before) / static_cast<double>(moves);

    before = HeapInUse();
    kerfo::Cursor cursor;
    tCursor.push_back(Seconds([&] { cursor = kerfo::Cursor(program.start, program.moves, 10.0); }));
    cursorHeapPerMove = static_cast<double>(HeapInUse() - before) / static_cast<double>(moves);
    total = cursor.totalLength();
    totalTime = cursor.totalTime();
    tWalk.push_back(Seconds([&] {
      cursor.seekMove(0);
      steps = 0;
      while (cursor.stepDistance(0.1).end != kerfo::CursorEnd::End) ++steps;
    }));
    tWalkTime.push_back(Seconds([&] {
      cursor.seekMove(0);
      timeSteps = 0;
      while (cursor.stepTime(0.001).end != kerfo::CursorEnd::End) ++timeSteps;
    }));
    tFree.push_back(Seconds([&] { FreeObject(toolPath); }));
  }
  SetLogSink(nullptr, nullptr);

  const double load = Median(tLoad), build = Median(tBuild), release = Median(tFree);
  const double make = Median(tCursor), walk = Median(tWalk), walkTime = Median(tWalkTime);
  printf("input: %s, %zu moves\n", argc > 1 ? argv[1] : "generated big_g1 program", moves);
  printf("loading (NCLoadProgram):                %7.3f s\n", load);
  printf("tool path (NCProgramToolPath):          %7.3f s  %.2f x loading\n", build, build / load);
  printf("releasing the tool path:                %7.3f s\n", release);
  printf("tool path heap per move:                %7.1f bytes\n", pathHeapPerMove);
  printf("cursor (lengths, times, sums):          %7.3f s  %.1f bytes per move\n", make, cursorHeapPerMove);
  printf("path length %.1f; walk by 0.1:           %7.3f s for %ld steps  %.2f M steps/s\n", total, walk,
         steps, steps / walk / 1e6);
  printf("time %.1f min; walk by 0.001 min:        %7.3f s for %ld steps  %.2f M steps/s\n", totalTime,
         walkTime, timeSteps, timeSteps / walkTime / 1e6);
  printf("target: tool path <= 2.00 x loading (%s)\n", build <= 2 * load ? "met" : "NOT met");
  if (temporary) unlink(path.c_str());
  return 0;
}
