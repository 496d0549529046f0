// Reading speed and memory of the NC motion list.
//
//   bench_nc_read [FILE]
//
// FILE defaults to a generated program of 1,000,000 "G1 X Y Z F" lines (the same text
// as data/big_g1.nc of bench/gen_inputs.py). Prints, for the same text in one run:
//   - a bare baseline scanner: split into lines, strtod the numbers after X, Y, Z, F;
//   - NCProgramAddLine over the lines in memory (NCProgramNew ... NCProgramFinish);
//   - the file loader (NCProgramReadFile) on the file in the page cache;
// each the median of several runs, and the heap bytes per motion (texts included).
// Targets: the motion list within 3 times the baseline's time, at most 250 bytes per
// motion.
#include "bench/bench_util.h"
#include "nc/nc_load.h"
#include "nc/nc_program.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace kerfo_bench;

// The baseline: lines by memchr, numbers after X, Y, Z, F by strtod.
double Baseline(const std::string &text, long *lines) {
  double sum = 0;
  long count = 0;
  const char *p = text.data(), *end = p + text.size();
  while (p < end) {
    const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!nl) nl = end;
    for (const char *q = p; q < nl; ++q) {
      if (*q == 'X' || *q == 'Y' || *q == 'Z' || *q == 'F') {
        char *after = nullptr;
        sum += strtod(q + 1, &after);
        q = after - 1;
      }
    }
    ++count;
    p = nl + 1;
  }
  *lines = count;
  return sum;
}

NCProgram *ReadFromMemory(const std::string &text) {
  NCProgram *prog = NCProgramNew(1, 0, 0, nullptr, 1.0, 5000.0);
  const char *p = text.data(), *end = p + text.size();
  int line = 0;
  while (p < end) {
    const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!nl) nl = end;
    NCProgramAddLineN(prog, p, static_cast<size_t>(nl - p), ++line);
    p = nl + 1;
  }
  NCProgramFinish(prog);
  return prog;
}

} // namespace

int main(int argc, char **argv) {
  std::string text, path;
  bool temporary = false;
  if (argc > 1) {
    path = argv[1];
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      fprintf(stderr, "bench_nc_read: cannot open %s\n", argv[1]);
      return 1;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  } else {
    text = GenerateBigG1(1000000);
    path = WriteTemporary(text);
    if (path.empty()) {
      fprintf(stderr, "bench_nc_read: cannot write a temporary file\n");
      return 1;
    }
    temporary = true;
  }

  const int runs = 7;
  std::vector<double> tBase, tMem, tFile;
  long lines = 0;
  double sink = 0;
  int motions = 0;
  for (int r = 0; r < runs; ++r) {
    tBase.push_back(Seconds([&] { sink += Baseline(text, &lines); }));
    NCProgram *prog = nullptr;
    tMem.push_back(Seconds([&] { prog = ReadFromMemory(text); }));
    motions = prog->count;
    NCProgramFree(prog);
    tFile.push_back(Seconds([&] {
      NCProgram *p = NCProgramNew(1, 0, 0, nullptr, 1.0, 5000.0);
      NCProgramReadFile(p, path.c_str());
      NCProgramFree(p);
    }));
  }

  // Memory: what the heap holds for a loaded program, against what the program counts.
  size_t before = HeapInUse();
  NCProgram *prog = ReadFromMemory(text);
  size_t heap = HeapInUse() - before;
  size_t counted = NCProgramMemoryUsage(prog);
  size_t textBytes = 0;
  for (int n = 0; n < prog->count; ++n) textBytes += strlen(prog->motions[n]->text) + 1;
  int capacity = prog->capacity;
  NCProgramFree(prog);

  double base = Median(tBase), mem = Median(tMem), file = Median(tFile);
  printf("input: %s, %ld lines, %zu bytes\n", argc > 1 ? argv[1] : "generated big_g1 program", lines,
         text.size());
  printf("baseline scanner (strtod after X Y Z F): %8.3f s  %6.2f M lines/s\n", base, lines / base / 1e6);
  printf("motion list from memory (AddLine+Finish): %8.3f s  %6.2f M lines/s  %.2f x baseline\n", mem,
         lines / mem / 1e6, mem / base);
  printf("motion list from file (NCProgramReadFile): %7.3f s  %6.2f M lines/s  %.2f x baseline\n", file,
         lines / file / 1e6, file / base);
  printf("motions: %d\n", motions);
  printf("heap per motion (malloc in use): %.1f bytes\n", static_cast<double>(heap) / motions);
  printf("counted per motion: %.1f bytes = record %zu + text %.1f + array slot %.1f + rest\n",
         static_cast<double>(counted) / motions, sizeof(NCMotion), static_cast<double>(textBytes) / motions,
         8.0 * capacity / motions);
  printf("targets: time <= 3.00 x baseline (%s), <= 250 bytes per motion (%s)\n",
         mem <= 3 * base ? "met" : "NOT met", static_cast<double>(heap) / motions <= 250 ? "met" : "NOT met");
  if (temporary) unlink(path.c_str());
  return sink == 12345.678 ? 1 : 0; // keeps the baseline's sums alive
}
