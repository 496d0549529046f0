// Reading and running a long NC program: speed and memory.
//
//   bench_nc_read [FILE]
//
// FILE defaults to a generated program of 1,000,000 "G1 X Y Z F" lines (the same text
// as data/big_g1.nc of bench/gen_inputs.py), written to a temporary file. Prints, for the
// same text in one run, each the median of several runs:
//   - a bare baseline scanner: split into lines, strtod the numbers after X, Y, Z, F;
//   - ReadSource: the file (in the page cache) into its text and line table;
//   - Interpret: running the lines read into moves;
//   - NCLoadProgram: the whole load (read and run) as a page loads a file;
// and the heap a loaded program holds, per move and per source line (text and line table
// included).
// Targets: reading and running (ReadSource + Interpret) at most 0.4 s, half the speed of
// the old per-line reader's 0.2 s at the least; at most 200 bytes per move together with
// its plain source line (one move per line, as in big_g1).
#include "bench/bench_util.h"
#include "kernel/log.h"
#include "nc/interpreter.h"
#include "nc/nc_load.h"
#include "nc/program_load.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The interpreter's options as NCLoadProgram sets them from default load settings.
kerfo::InterpreterOptions DefaultOptions() {
  kerfo::InterpreterOptions options;
  options.relativeArcCentres = true;
  return options;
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
      fprintf(stderr, "bench_nc_read: cannot write a temporary file\n");
      return 1;
    }
    temporary = true;
  }
  kerfo::SourceFile source;
  kerfo::ReadResult first = kerfo::ReadSource(path, &source);
  if (!first.ok()) {
    fprintf(stderr, "bench_nc_read: %s\n", first.describe(path).c_str());
    return 1;
  }
  const std::string text = source.text();
  SetLogSink([](int, const char *, void *) {}, nullptr); // the program's messages are not timed

  const int runs = 7;
  std::vector<double> tBase, tRead, tRun, tLoad;
  long lines = 0;
  double sink = 0;
  size_t moves = 0;
  bool complete = false;
  for (int r = 0; r < runs; ++r) {
    tBase.push_back(Seconds([&] { sink += Baseline(text, &lines); }));
    kerfo::NCProgram program;
    program.files.emplace_back();
    tRead.push_back(Seconds([&] { kerfo::ReadSource(path, &program.files[0]); }));
    tRun.push_back(Seconds([&] { complete = kerfo::Interpret(program, DefaultOptions()); }));
    moves = program.moves.size();
    tLoad.push_back(Seconds([&] {
      kerfo::NCProgram loaded;
      NCLoadProgram(path, NCLoadSettings(), &loaded);
    }));
  }

  // Memory: what the heap holds for a loaded program, against what the program counts.
  size_t heap = 0, counted = 0, textBytes = 0;
  {
    const size_t before = HeapInUse();
    kerfo::NCProgram program;
    NCLoadProgram(path, NCLoadSettings(), &program);
    heap = HeapInUse() - before;
    counted = program.memoryUsage();
    textBytes = program.main().text().size();
  }
  SetLogSink(nullptr, nullptr);

  const double base = Median(tBase), read = Median(tRead), run = Median(tRun), load = Median(tLoad);
  const double perMove = moves ? static_cast<double>(heap) / static_cast<double>(moves) : 0;
  const double perLine = lines ? static_cast<double>(heap) / static_cast<double>(lines) : 0;
  printf("input: %s, %ld lines, %zu bytes; %zu moves (%s)\n", argc > 1 ? argv[1] : "generated big_g1 program",
         lines, text.size(), moves, complete ? "ran to its end" : "stopped early");
  printf("baseline scanner (strtod after X Y Z F): %7.3f s  %6.2f M lines/s\n", base, lines / base / 1e6);
  printf("ReadSource (text and line table):        %7.3f s  %6.2f M lines/s\n", read, lines / read / 1e6);
  printf("Interpret (lines to moves):              %7.3f s  %6.2f M lines/s\n", run, lines / run / 1e6);
  printf("read + interpret:                        %7.3f s  %.2f x baseline\n", read + run,
         (read + run) / base);
  printf("NCLoadProgram (the whole load):          %7.3f s  %.2f x baseline\n", load, load / base);
  printf("heap of a loaded program: %.1f MB; per move %.1f bytes, per source line %.1f bytes\n", heap / 1e6,
         perMove, perLine);
  printf("counted by the program: per move %.1f bytes = move %zu + text %.1f + line table %.1f + rest\n",
         moves ? static_cast<double>(counted) / static_cast<double>(moves) : 0.0, sizeof(kerfo::Move),
         moves ? static_cast<double>(textBytes) / static_cast<double>(moves) : 0.0,
         moves ? 4.0 * static_cast<double>(lines) / static_cast<double>(moves) : 0.0);
  printf("targets: read + interpret <= 0.400 s (%s), <= 200 bytes per move with its source line (%s)\n",
         read + run <= 0.4 ? "met" : "NOT met", perMove <= 200 && perLine <= 200 ? "met" : "NOT met");
  if (temporary) unlink(path.c_str());
  return sink == 12345.678 ? 1 : 0; // keeps the baseline's sums alive
}
