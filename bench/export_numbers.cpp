// "%f" numbers for the height-field export: FormatFixed into a buffer beside
// fprintf("%f"), writing the same ASCII STL text of a stock's facets.
//
// The numbers are those of a 1000 x 1000 height field over a 100 x 100 x 20 stock
// (x and y on the grid, z a machined surface, unit normals), written as STL facets:
// "  facet normal %f %f %f\n    outer loop\n", three "      vertex %f %f %f\n",
// "    endloop\n  endfacet\n". Both writers go to the same kind of file (a temporary
// file, removed afterwards; or the path given), and the two outputs are compared
// byte for byte.
//
// Run: build/bin/bench_export_numbers [facets, default 400000] [output path]
#include "kernel/cnum.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Facet {
  double n[3];
  double v[3][3];
};

std::vector<Facet> MakeFacets(size_t count) {
  std::vector<Facet> out(count);
  const double cell = 0.1;
  for (size_t i = 0; i < count; ++i) {
    size_t q = i / 2;
    double x = (q % 1000) * cell, y = (q / 1000 % 1000) * cell;
    auto h = [](double px, double py) { return -6 + 2.5 * std::sin(px / 6.4) * std::cos(py / 8.0); };
    Facet &f = out[i];
    double xs[3] = {x, x, x + cell}, ys[3] = {y + cell, y, y + cell};
    if (i % 2) xs[0] = x + cell, xs[2] = x + cell, ys[2] = y;
    for (int k = 0; k < 3; ++k) f.v[k][0] = xs[k], f.v[k][1] = ys[k], f.v[k][2] = h(xs[k], ys[k]);
    double a[3], b[3];
    for (int k = 0; k < 3; ++k) a[k] = f.v[1][k] - f.v[0][k], b[k] = f.v[2][k] - f.v[0][k];
    double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    double sign = n[2] > 0 ? 1 : -1;
    for (int k = 0; k < 3; ++k) f.n[k] = sign * n[k] / len;
  }
  return out;
}

void WriteWithFprintf(FILE *fp, const std::vector<Facet> &facets) {
  for (const Facet &f : facets) {
    fprintf(fp, "  facet normal %f %f %f\n    outer loop\n", f.n[0], f.n[1], f.n[2]);
    for (const auto &v : f.v) fprintf(fp, "      vertex %f %f %f\n", v[0], v[1], v[2]);
    fputs("    endloop\n  endfacet\n", fp);
  }
}

// The fast writer: text assembled in a 256 KB buffer, numbers by FormatFixed.
class FastWriter {
public:
  explicit FastWriter(FILE *fp) : fp_(fp) {}
  ~FastWriter() { flush(); }
  void text(const char *s, size_t n) {
    room(n);
    std::memcpy(p_, s, n);
    p_ += n;
  }
  template <size_t N> void text(const char (&s)[N]) { text(s, N - 1); }
  void number(double v) {
    room(400);
    p_ += FormatFixed(p_, v, 6);
  }
  void flush() {
    fwrite(buf_, 1, static_cast<size_t>(p_ - buf_), fp_);
    p_ = buf_;
  }

private:
  void room(size_t n) {
    if (static_cast<size_t>(buf_ + sizeof buf_ - p_) < n) flush();
  }
  FILE *fp_;
  char buf_[256 * 1024];
  char *p_ = buf_;
};

void WriteFast(FILE *fp, const std::vector<Facet> &facets) {
  auto w = std::make_unique<FastWriter>(fp);
  for (const Facet &f : facets) {
    w->text("  facet normal ");
    for (int k = 0; k < 3; ++k) {
      w->number(f.n[k]);
      w->text(k < 2 ? " " : "\n", 1);
    }
    w->text("    outer loop\n");
    for (const auto &v : f.v) {
      w->text("      vertex ");
      for (int k = 0; k < 3; ++k) {
        w->number(v[k]);
        w->text(k < 2 ? " " : "\n", 1);
      }
    }
    w->text("    endloop\n  endfacet\n");
  }
}

std::string ReadAll(const std::string &path) {
  std::string s;
  if (FILE *fp = fopen(path.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) s.append(buf, n);
    fclose(fp);
  }
  return s;
}

template <class Fn> double BestSeconds(int runs, const std::string &path, Fn write) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    FILE *fp = fopen(path.c_str(), "wb");
    if (!fp) return -1;
    auto t0 = std::chrono::steady_clock::now();
    write(fp);
    fclose(fp);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

} // namespace

int main(int argc, char **argv) {
  size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 400000;
  if (count == 0) count = 400000;
  std::string base = argc > 2 ? argv[2] : "/tmp/kerfo_bench_export_" + std::to_string(getpid());
  std::string path_printf = base + ".printf.stl", path_fast = base + ".fast.stl";
  std::vector<Facet> facets = MakeFacets(count);

  CNumericLocale c_numbers; // fprintf in the C locale, as the writers use it
  double t_printf = BestSeconds(3, path_printf, [&](FILE *fp) { WriteWithFprintf(fp, facets); });
  double t_fast = BestSeconds(3, path_fast, [&](FILE *fp) { WriteFast(fp, facets); });
  if (t_printf < 0 || t_fast < 0) {
    std::fprintf(stderr, "cannot write %s\n", base.c_str());
    return 1;
  }
  std::string a = ReadAll(path_printf), b = ReadAll(path_fast);
  std::remove(path_printf.c_str());
  std::remove(path_fast.c_str());

  double mb = a.size() / 1e6, numbers = 12.0 * count;
  std::printf("%zu facets, %.0f numbers, %.1f MB of STL text; outputs identical: %s\n", count, numbers, mb,
              a == b ? "yes" : "NO");
  std::printf("%-22s %8s %10s %12s\n", "writer", "seconds", "MB/s", "Mnumbers/s");
  std::printf("%-22s %8.3f %10.1f %12.1f\n", "fprintf(\"%f\")", t_printf, mb / t_printf,
              numbers / t_printf / 1e6);
  std::printf("%-22s %8.3f %10.1f %12.1f\n", "FormatFixed + buffer", t_fast, mb / t_fast,
              numbers / t_fast / 1e6);
  std::printf("speed-up %.1fx (target >= 3)\n", t_printf / t_fast);
  return a == b ? 0 : 1;
}
