// Geometry file speed: writing and reading a 1,000,000-triangle mesh as text data, and
// reading it as ASCII and binary STL (MB per second and triangles per second).
//
// The mesh is a 500 x 1000 grid of cells over a wavy surface, two triangles per cell.
// Every case runs three times; the median run is printed. The files live in a temporary
// folder that is removed at the end. Usage: bench_geom_io [triangles]
#include "kernel/data_file.h"
#include "kernel/geom_object.h"
#include "kernel/stl_reader.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Runs the case three times and sorts the times, so index 1 is the middle run and a single slow or
// fast outlier does not count.
template <class F> double MedianSeconds(F run) {
  std::vector<double> times;
  for (int rep = 0; rep < 3; ++rep) {
    auto t0 = Clock::now();
    run();
    times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  return times[1];
}

// The wavy height stays within ±2.5; for example, Height(0, y) is 0 for every y because sin(0) is
// 0.
double Height(double x, double y) { return 2.5 * std::sin(x / 7.0) * std::cos(y / 11.0); }

// The new vertex is created in front of `next`, so nested calls give a chain in argument order:
// the outermost call's corner comes first.
GeomVertex *Corner(double x, double y, GeomVertex *next) {
  GeomVertex *v = NewVertex(next);
  v->coord[0] = x;
  v->coord[1] = y;
  v->coord[2] = Height(x, y);
  return v;
}

// nx x ny cells of 0.1 units, two triangles each, with planes and vertex normals as the
// readers make them.
GeomObject *Mesh(int nx, int ny) {
  GeomPolygon *polys = nullptr;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      // Cell (i=3, j=2) spans x 0.3 to 0.4 and y 0.2 to 0.3.
      double x0 = i * 0.1, x1 = x0 + 0.1, y0 = j * 0.1, y1 = y0 + 0.1;
      // Both triangles share the diagonal (x0,y0)-(x1,y1). `a` is put in front of the list built
      // so far and `b` in front of `a`, so the final list starts with the last cell.
      GeomPolygon *a = NewPolygon(0, Corner(x0, y0, Corner(x1, y0, Corner(x1, y1, nullptr))), polys);
      GeomPolygon *b = NewPolygon(0, Corner(x0, y0, Corner(x1, y1, Corner(x0, y1, nullptr))), a);
      for (GeomPolygon *p : {a, b}) {
        // The plane has to be computed first, because FillVertexNormals is given p->plane.
        UpdatePolygonPlane(p);
        FillVertexNormals(p->plane, p);
      }
      polys = b;
    }
  GeomObject *o = NewPolygonObject(polys);
  SetObjectName(o, "MESH");
  return o;
}

void WriteStlFiles(const GeomObject *mesh, const std::string &text, const std::string &binary, long count) {
  FILE *t = fopen(text.c_str(), "w");
  FILE *b = fopen(binary.c_str(), "wb");
  if (!t || !b) {
    fprintf(stderr, "cannot create the STL files\n");
    exit(1);
  }
  char header[80] = "binary STL written by bench_geom_io";
  fwrite(header, 1, 80, b);
  // The binary STL count field is 32 bits wide, so the count is cut to uint32_t after the 80-byte
  // header.
  uint32_t n = static_cast<uint32_t>(count);
  fwrite(&n, 4, 1, b);
  fprintf(t, "solid mesh\n");
  for (const GeomPolygon *p = mesh->u.polys; p; p = p->next) {
    float rec[12];
    // Slots 0-2 hold the facet normal and stay zero here. Slots 3-11 take the vertices, and any
    // slot a short polygon leaves empty also stays zero.
    memset(rec, 0, sizeof rec);
    fprintf(t, "  facet normal %e %e %e\n    outer loop\n", p->plane[0], p->plane[1], p->plane[2]);
    int i = 0;
    // Takes at most three vertices. The y coordinate of the second vertex (i=1, k=1) goes to
    // rec[7].
    for (const GeomVertex *v = p->vertices; v && i < 3; v = v->next, ++i) {
      fprintf(t, "      vertex %e %e %e\n", v->coord[0], v->coord[1], v->coord[2]);
      for (int k = 0; k < 3; ++k) rec[3 + 3 * i + k] = static_cast<float>(v->coord[k]);
    }
    fprintf(t, "    endloop\n  endfacet\n");
    fwrite(rec, sizeof rec, 1, b);
    // The two-byte attribute field is zero, which makes each record 50 bytes: 48 bytes of floats
    // plus these 2.
    fwrite("\0\0", 1, 2, b);
  }
  fprintf(t, "endsolid mesh\n");
  fclose(t);
  fclose(b);
}

// Walks the whole object chain and counts polygons only in objects of kind Poly.
long PolygonCount(const GeomObject *o) {
  long n = 0;
  for (; o; o = o->next)
    if (o->kind == ObjKind::Poly)
      for (const GeomPolygon *p = o->u.polys; p; p = p->next) ++n;
  return n;
}

void Report(const char *what, double seconds, double bytes, long triangles) {
  printf("%-28s %8.3f s %9.1f MB/s %10.2f M triangles/s  (%.1f MB)\n", what, seconds, bytes / seconds / 1e6,
         triangles / seconds / 1e6, bytes / 1e6);
}

} // namespace

int main(int argc, char **argv) {
  long triangles = argc > 1 ? atol(argv[1]) : 1000000;
  // The default 1,000,000 gives ny=500 and nx=1000. An argument of 1000 gives ny=15, nx=33 and 990
  // triangles. Input that atol reads as 0 still gives a 1 x 1 mesh of 2 triangles.
  int ny = std::max(1, static_cast<int>(std::sqrt(triangles / 4.0)));
  int nx = std::max(1, static_cast<int>(triangles / 2 / ny));
  triangles = 2L * nx * ny;
  char templ[] = "/tmp/kerfo-bench-geom-XXXXXX";
  // mkdtemp rewrites the XXXXXX in `templ` in place, which is why `templ` is a writable array.
  if (!mkdtemp(templ)) return 1;
  std::string dir = templ;
  std::string otd = dir + "/mesh.otd", stl = dir + "/mesh.stl", bstl = dir + "/mesh_bin.stl";

  printf("mesh: %d x %d cells, %ld triangles\n", nx, ny, triangles);
  GeomObject *mesh = Mesh(nx, ny);

  double writeSecs = MedianSeconds([&] {
    if (!WriteDataFile(otd.c_str(), mesh)) exit(1);
  });
  double otdBytes = static_cast<double>(std::filesystem::file_size(otd));
  Report("text data, write", writeSecs, otdBytes, triangles);

  // The reports use the triangle count read back from the file, not the count that was generated.
  long readCount = 0;
  double readSecs = MedianSeconds([&] {
    GeomObject *o = ReadDataFile(otd.c_str());
    readCount = PolygonCount(o);
    FreeObjectChain(o);
  });
  Report("text data, read", readSecs, otdBytes, readCount);

  WriteStlFiles(mesh, stl, bstl, triangles);
  // The mesh is not used after the STL files are written. The read loops below free each object
  // they read.
  FreeObject(mesh);
  for (const auto &[name, path] : {std::pair{"ASCII STL, read", stl}, std::pair{"binary STL, read", bstl}}) {
    double bytes = static_cast<double>(std::filesystem::file_size(path));
    double secs = MedianSeconds([&] {
      GeomObject *o = ReadStlFile(path.c_str(), false);
      readCount = PolygonCount(o);
      FreeObjectChain(o);
    });
    Report(name, secs, bytes, readCount);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
