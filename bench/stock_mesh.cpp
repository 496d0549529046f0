// The machined stock as a closed mesh (sim/stock_mesh.h): build time, triangle and
// vertex counts, exact and decimated within 0.001, 0.01 and 0.1 mm, and the sizes of
// the binary and ASCII STL files, for a 1000 x 1000 and a 4000 x 4000 height field of a
// roughed part.
//
// The part (stock 0..100 x 0..100 x -20..0 mm, nodes as the page's grid places them,
// the border ring at the bottom as a fresh grid has it): faced to Z-1; a rounded pocket
// to Z-8 with an island left at Z-1; a round pocket in three terraces (Z-4, -7, -10);
// a field of ball-end scallops (3 mm radius, 1 mm step-over) around Z-3; a ramp; a hole
// through the bottom. Heights are what a flat end mill leaves: floors exactly flat.
//
// File sizes are counted by writing to /dev/null (the ASCII text of the exact 4000 x
// 4000 mesh is about 8 GB); the 1000 x 1000 files are also written to a temporary
// folder through the atomic writer, with their time.
//
// Run: build/bin/bench_stock_mesh [second size, default 4000]
#include "sim/stock_mesh.h"
#include "bench/bench_util.h"
#include "kernel/cnum.h"
#include "kernel/stl_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace kerfo;
using kerfo_bench::Seconds;

namespace {

struct Field {
  int n = 0;
  std::vector<float> z;
};

double RoughedPart(double x, double y) {
  auto roundedBox = [](double x, double y, double x0, double y0, double x1, double y1, double r) {
    const double dx = std::max({x0 + r - x, 0.0, x - (x1 - r)}),
                 dy = std::max({y0 + r - y, 0.0, y - (y1 - r)});
    return std::hypot(dx, dy) <= r;
  };
  if (std::hypot(x - 85, y - 85) <= 3) return -25; // through the bottom
  if (roundedBox(x, y, 20, 15, 60, 45, 3)) return std::hypot(x - 40, y - 30) <= 5 ? -1 : -8;
  const double rc = std::hypot(x - 75, y - 68);
  if (rc <= 12) return rc <= 4 ? -10 : rc <= 8 ? -7 : -4;
  if (x >= 10 && x <= 45 && y >= 60 && y <= 92) { // ball-end passes along x, 1 mm apart
    const double d = std::fabs(y - std::round(y));
    return -3 + (3 - std::sqrt(9 - d * d));
  }
  if (x >= 65 && x <= 92 && y >= 10 && y <= 40) return -1 - 0.2 * (x - 65);
  return -1;
}

Field MakeField(int n) {
  Field f;
  f.n = n;
  f.z.resize(static_cast<size_t>(n) * n);
  const double step = 100.0 / (n - 1);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      const bool ring = r == 0 || c == 0 || r == n - 1 || c == n - 1;
      f.z[static_cast<size_t>(r) * n + c] =
          ring ? -20.0f : static_cast<float>(RoughedPart(c * step, r * step));
    }
  return f;
}

HeightFieldView View(const Field &f) {
  HeightFieldView v;
  v.width = v.height = f.n;
  v.stepX = v.stepY = 100.0 / (f.n - 1);
  v.bottomZ = -20;
  const Field *p = &f;
  v.row = [p](int r) { return p->z.data() + static_cast<size_t>(r) * p->n; };
  return v;
}

// The exact volume of the field's solid (the trapezoid rule of the exact top).
double FieldVolume(const Field &f) {
  long double sum = 0;
  auto h = [&](int c, int r) { return std::max(f.z[static_cast<size_t>(r) * f.n + c], -20.0f) + 20.0L; };
  for (int r = 0; r + 1 < f.n; ++r)
    for (int c = 0; c + 1 < f.n; ++c) sum += 2 * h(c, r) + 2 * h(c + 1, r + 1) + h(c + 1, r) + h(c, r + 1);
  const double step = 100.0 / (f.n - 1);
  return static_cast<double>(sum * step * step / 6);
}

uint64_t StlBytes(const StockMesh &m, StlFormat format) {
  FILE *fp = fopen("/dev/null", "wb");
  if (!fp) return 0;
  uint64_t bytes = 0;
  WriteStl(fp, StockMeshTriangles(m), format, "bench", nullptr, &bytes);
  fclose(fp);
  return bytes;
}

std::string Mb(uint64_t bytes) { return CFormat("%.1f MB", bytes / 1e6); }

} // namespace

int main(int argc, char **argv) {
  const int largest = argc > 1 ? std::atoi(argv[1]) : 4000;
  std::printf("Stock mesh of a roughed part, 100 x 100 x 20 mm (median of the build times)\n");
  std::printf("%6s %-16s %10s %11s %11s %9s %12s %12s %10s\n", "nodes", "mesh", "build s", "triangles",
              "vertices", "walls+bot", "binary", "ASCII", "volume err");
  std::vector<int> sizes = {1000};
  if (largest >= 2 && largest != 1000) sizes.push_back(largest);
  for (int n : sizes) {
    const Field f = MakeField(n);
    const HeightFieldView view = View(f);
    const double reference = FieldVolume(f);
    struct Row {
      const char *name;
      StockMeshOptions options;
    };
    std::vector<Row> rows = {{"exact", {}}};
    for (double t : {0.001, 0.01, 0.1}) {
      StockMeshOptions o;
      o.detail = StockMeshDetail::Decimated;
      o.tolerance = t;
      rows.push_back({t == 0.001 ? "within 0.001" : t == 0.01 ? "within 0.01" : "within 0.1", o});
    }
    for (const Row &row : rows) {
      StockMeshResult result;
      std::vector<double> times;
      const int runs = n > 2000 ? 3 : 5;
      for (int k = 0; k < runs; ++k) {
        result = StockMeshResult();
        times.push_back(Seconds([&] { result = BuildStockMesh(view, row.options); }));
      }
      if (!result.ok) {
        std::printf("%6d %-16s failed: %s\n", n, row.name, result.error.c_str());
        continue;
      }
      const StockMesh &m = result.mesh;
      const uint64_t binary = StlBytes(m, StlFormat::Binary), ascii = StlBytes(m, StlFormat::Ascii);
      std::printf("%6d %-16s %10.3f %11zu %11zu %9zu %12s %12s %9.2e\n", n, row.name,
                  kerfo_bench::Median(times), m.triangles.size(), m.vertices.size(),
                  m.wallTriangles + m.bottomTriangles, Mb(binary).c_str(), Mb(ascii).c_str(),
                  (m.volume - reference) / reference);
      std::fflush(stdout);
      if (n == 1000) { // real files through the atomic writer
        const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kerfo-bench-stock-mesh";
        std::filesystem::create_directories(dir);
        for (StlFormat format : {StlFormat::Binary, StlFormat::Ascii}) {
          const std::string path =
              (dir / (format == StlFormat::Binary ? "stock.stl" : "stock-ascii.stl")).string();
          bool ok = false;
          const double t = Seconds([&] { ok = SaveStockMeshStl(path, m, format); });
          std::printf("%6s %-16s   %s file written in %.3f s%s\n", "", "",
                      format == StlFormat::Binary ? "binary" : "ASCII", t, ok ? "" : " (failed)");
          std::filesystem::remove(path);
        }
        std::filesystem::remove(dir);
      }
    }
  }
  return 0;
}
