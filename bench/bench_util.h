// Shared pieces of the benchmark programs: the generated inputs, timing and heap use.
#pragma once

#include "kernel/cnum.h"
#include "sim/tool_record.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kerfo_bench {

inline std::string F3(double v) {
  std::string s = CFormat("%.3f", v);
  return s == "-0.000" ? "0.000" : s;
}

// The parse-speed program of gen_inputs.py (data/big_g1.nc): a 0.1 mm zig-zag raster
// with a wavy z, one "G1 X Y Z F" line per motion.
inline std::string GenerateBigG1(int n) {
  std::string out = "G21 G90 G17 G94\nG0 Z5.000\nG0 X0.000 Y0.000\n";
  out.reserve(static_cast<size_t>(n) * 36);
  const int perRow = 1000;
  int i = 0;
  for (int r = 0; i < n; ++r) {
    double y = r * 0.1;
    for (int k = 0; k < perRow && i < n; ++k, ++i) {
      int kk = r % 2 == 0 ? k : perRow - 1 - k;
      double x = kk * 0.1;
      double z = -1.0 - 0.5 * std::sin(x * 0.2) * std::cos(y * 0.15);
      out += "G1 X" + F3(x) + " Y" + F3(y) + " Z" + F3(z) + " F" + std::to_string(1000 + (i % 500)) + "\n";
    }
  }
  out += "M2\n";
  return out;
}

// A generated program (gen_inputs.py inputs/<name>) under `dir`, generated there first
// when missing; "" when it cannot be had.
inline std::string GeneratedInput(const std::string &dir, const std::string &name) {
  std::string path = dir + "/inputs/" + name;
  if (access(path.c_str(), R_OK) == 0) return path;
  pid_t pid = fork();
  if (pid == 0) {
    std::string script = std::string(KERFO_SOURCE_DIR) + "/bench/gen_inputs.py";
    execlp("python3", "python3", script.c_str(), "--out", dir.c_str(), "--skip-big",
           static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return access(path.c_str(), R_OK) == 0 ? path : "";
}

// The generated roughing program (inputs/rough.nc) under `dir`.
inline std::string RoughProgram(const std::string &dir) { return GeneratedInput(dir, "rough.nc"); }

// The set-up of the roughing program's page (before loadProgram): relative arc centres,
// the stock 0..100 x 0..100 x -20..0 at `resolution` cells along a side, a 6 mm flat end
// mill as tool 1 (built), no removal-rate limit.
template <class Page> void SetUpRoughPage(Page &page, int resolution) {
  auto &s = page.settings;
  s.RelArcCenters = true;
  const double lo[3] = {0, 0, -20}, hi[3] = {100, 100, 0};
  std::copy(lo, lo + 3, s.bboxMin);
  std::copy(hi, hi + 3, s.bboxMax);
  s.resolution = resolution;
  s.geomApprox = 0.01;
  s.MaxRemoveRate = 1e12;
  s.tools[1].type = TOOL_FLAT_END;
  s.tools[1].diameter = 6;
  page.buildToolGeometry(1);
}

// Writes `text` to a new temporary file; its path, or "" when it cannot be written.
inline std::string WriteTemporary(const std::string &text) {
  char name[] = "/tmp/kerfo-bench-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return "";
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!ok) {
    unlink(name);
    return "";
  }
  return name;
}

inline double Seconds(const std::function<void()> &fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The median of five timed runs of fn, in seconds.
inline double MedianSeconds(const std::function<void()> &fn) {
  std::vector<double> times;
  for (int rep = 0; rep < 5; ++rep) times.push_back(Seconds(fn));
  return Median(times);
}

inline size_t HeapInUse() {
  struct mallinfo2 mi = mallinfo2();
  return mi.uordblks + mi.hblkhd;
}

} // namespace kerfo_bench
