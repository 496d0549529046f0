// Shared pieces of the benchmark programs: the generated inputs, timing and heap use.
#pragma once

#include "kernel/cnum.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <string>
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
