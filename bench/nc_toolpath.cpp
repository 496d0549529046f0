// Building the tool path of a long NC program, and walking it.
//
//   bench_nc_toolpath [FILE]
//
// FILE defaults to a generated program of 1,000,000 "G1 X Y Z F" lines (the text of
// data/big_g1.nc of bench/gen_inputs.py). Prints, as medians of several runs in one
// process:
//   - reading the file into a motion list (NCProgramReadFile);
//   - building its tool path (NCProgramToolPath: the List object and every motion's
//     path curve and length), and releasing it;
//   - a full traversal forward in distance steps of 0.1 length units
//     (NCTraversalStepDistance), in steps per second;
// and the heap bytes the tool path adds per motion.
// Target: the tool path builds in at most 2 times the time the reading takes.
#include "nc/nc_toolpath.h"
#include "bench/bench_util.h"
#include "kernel/geom_object.h"
#include "nc/nc_load.h"
#include "nc/nc_traversal.h"

#include <fstream>
#include <sstream>

using namespace kerfo_bench;

namespace {

NCProgram *Read(const std::string &path) {
  NCProgram *prog = NCProgramNew(1, 0, 0, nullptr, 1.0, 5000.0);
  if (NCProgramReadFile(prog, path.c_str()) != NC_LOAD_OK) {
    NCProgramFree(prog);
    return nullptr;
  }
  return prog;
}

} // namespace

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

  const int runs = 5;
  std::vector<double> tRead, tBuild, tFree, tWalk;
  long steps = 0;
  int motions = 0;
  double total = 0, heapPerMotion = 0;
  for (int r = 0; r < runs; ++r) {
    NCProgram *prog = nullptr;
    tRead.push_back(Seconds([&] { prog = Read(path); }));
    if (!prog) {
      fprintf(stderr, "bench_nc_toolpath: %s is not a usable NC program\n", path.c_str());
      return 1;
    }
    motions = prog->count;
    size_t before = HeapInUse();
    GeomObject *toolPath = nullptr;
    tBuild.push_back(Seconds([&] { toolPath = NCProgramToolPath(prog); }));
    // Later runs reuse the kernel's record pools, so only the first shows what they take.
    if (r == 0) heapPerMotion = static_cast<double>(HeapInUse() - before) / motions;

    total = NCTraversalInit(prog, 10.0, 1.0);
    tWalk.push_back(Seconds([&] {
      double position[3], elapsed = 0;
      NCMotion *current = nullptr;
      steps = 0;
      while (NCTraversalStepDistance(prog, 0.1, position, &elapsed, &current) >= 0) ++steps;
    }));
    tFree.push_back(Seconds([&] {
      FreeObject(toolPath);
      NCProgramFree(prog);
    }));
  }

  double read = Median(tRead), build = Median(tBuild), walk = Median(tWalk), release = Median(tFree);
  printf("input: %s, %d motions\n", argc > 1 ? argv[1] : "generated big_g1 program", motions);
  printf("reading (NCProgramReadFile):            %7.3f s\n", read);
  printf("tool path (NCProgramToolPath):          %7.3f s  %.2f x reading\n", build, build / read);
  printf("releasing tool path and program:        %7.3f s\n", release);
  printf("tool path heap per motion:              %7.1f bytes\n", heapPerMotion);
  printf("path length %.1f; traversal by 0.1:      %7.3f s for %ld steps  %.2f M steps/s\n", total, walk,
         steps, steps / walk / 1e6);
  printf("target: tool path <= 2.00 x reading (%s)\n", build <= 2 * read ? "met" : "NOT met");
  if (temporary) unlink(path.c_str());
  return 0;
}
