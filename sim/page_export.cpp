// The machined stock out: a closed solid as triangles in the kernel's text data format or
// STL (binary or ASCII), and the height field as a NumPy array.
#include "kernel/cnum.h"
#include "kernel/log.h"
#include "kernel/npy_writer.h"
#include "kernel/safe_file.h"
#include "kernel/stl_writer.h"
#include "sim/simulation_page.h"
#include "sim/stock_mesh.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <strings.h>
#include <vector>

// The size test keeps the pointer arithmetic inside the string and rejects a bare ".otd" with no
// stem. For example, "part.OTD" gives the text format, while ".otd" and "part.stl" give ASCII STL.
HeightFieldFormat HeightFieldFormatOfName(const std::string &path) {
  return path.size() > 4 && strcasecmp(path.c_str() + path.size() - 4, ".otd") == 0 ? HEIGHT_FIELD_TEXT
                                                                                    : HEIGHT_FIELD_STL;
}

namespace {

// Text gathered in a buffer and written in large blocks; numbers as "%f" writes them.
class TextOut {
public:
  // The buffer starts at kSize bytes. A null file is allowed: flush then throws the gathered text
  // away.
  explicit TextOut(FILE *fp) : fp_(fp), buf_(kSize) {}
  // Flushing here means text still buffered reaches the file when the writer leaves scope.
  // WriteMeshText relies on this, so all its triangles are written before the caller's footer.
  ~TextOut() { flush(); }
  // reserve runs first, so the copy always fits in the buffer.
  void text(const char *s, size_t n) {
    reserve(n);
    memcpy(buf_.data() + used_, s, n);
    used_ += n;
  }
  // For string literals: N - 1 leaves out the terminating NUL.
  template <size_t N> void text(const char (&s)[N]) { text(s, N - 1); }
  // "%f %f %f" of p.
  void triple(const double p[3]) {
    // Each kNumberMax already counts one blank, so three of them cover three numbers and their two
    // separators.
    reserve(3 * kNumberMax);
    char *out = buf_.data() + used_;
    // n adds up the lengths FormatFixed returns, so each number is placed right after the previous
    // one and used_ grows by the total.
    size_t n = FormatFixed(out, p[0], 6);
    out[n++] = ' ';
    n += FormatFixed(out + n, p[1], 6);
    out[n++] = ' ';
    n += FormatFixed(out + n, p[2], 6);
    used_ += n;
  }
  // used_ returns to zero even without a file, so the buffer can be filled again.
  void flush() {
    if (used_ && fp_) fwrite(buf_.data(), 1, used_, fp_);
    used_ = 0;
  }

private:
  static constexpr size_t kSize = 1 << 16;
  static constexpr size_t kNumberMax = 360; // the longest "%f" of a double, and a blank
  // A request that does not fit in the space left flushes first. The buffer grows only when one
  // request is larger than the whole buffer. For example, with used_ = 65500 and n = 1080, the
  // buffer flushes and the text then goes at 0.
  void reserve(size_t n) {
    if (used_ + n > buf_.size()) flush();
    if (n > buf_.size()) buf_.resize(n);
  }
  FILE *fp_;
  std::vector<char> buf_;
  size_t used_ = 0;
};

// Writes one triangle: as a "[POLYGON 3" block in the text format, or otherwise as an ASCII STL
// facet with its normal worked out from the corners.
void WriteTriangle(TextOut &out, HeightFieldFormat format, const double *p1, const double *p2,
                   const double *p3) {
  if (format == HEIGHT_FIELD_TEXT) {
    out.text("    [POLYGON 3\n");
    for (const double *p : {p1, p2, p3}) {
      out.text("\t[");
      out.triple(p);
      out.text("]\n");
    }
    out.text("    ]\n");
    return;
  }
  const double a[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
  const double b[3] = {p3[0] - p1[0], p3[1] - p1[1], p3[2] - p1[2]};
  // The normal is the cross product (p2 - p1) x (p3 - p1). For example, corners (0,0,0), (1,0,0),
  // (0,1,0) give a = (1,0,0), b = (0,1,0) and n = (0,0,1).
  double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  // A degenerate triangle (length at most 1e-30) keeps its zero normal instead of being divided by
  // zero.
  if (len > 1e-30)
    for (double &c : n) c /= len;
  // The corners run counter-clockwise seen from outside: the normal points out.
  for (double &c : n) c += 0.0; // no "-0.000000" for a zero component
  out.text("  facet normal ");
  out.triple(n);
  out.text("\n    outer loop\n");
  for (const double *p : {p1, p2, p3}) {
    out.text("      vertex ");
    out.triple(p);
    out.text("\n");
  }
  out.text("    endloop\n  endfacet\n");
}

} // namespace

namespace {

// The exact closed solid of the page's stock, or a decimated one; false (with the
// reason logged) when it cannot be built.
bool BuildSolid(const kerfo::StockEngine &engine, bool decimated, double tolerance, kerfo::StockMesh *mesh) {
  kerfo::StockMeshOptions options;
  // Only the decimated mesh uses the tolerance; the exact one is given 0.
  options.detail = decimated ? kerfo::StockMeshDetail::Decimated : kerfo::StockMeshDetail::Exact;
  options.tolerance = decimated ? tolerance : 0;
  kerfo::StockMeshResult r = kerfo::BuildStockMesh(engine.view(), options);
  if (!r.ok) {
    LogMessage(LOG_ERROR, "The machined stock could not be made a mesh: %s\n", r.error.c_str());
    return false;
  }
  *mesh = std::move(r.mesh);
  return true;
}

// Each corner is looked up by its vertex index through mesh.position. The return value is the
// triangle count, also when the file is null.
long WriteMeshText(FILE *file, const kerfo::StockMesh &mesh, HeightFieldFormat format) {
  TextOut out(file);
  for (const kerfo::StockTriangle &t : mesh.triangles) {
    double p[3][3];
    for (int k = 0; k < 3; ++k) mesh.position(t.v[k], p[k]);
    WriteTriangle(out, format, p[0], p[1], p[2]);
  }
  return static_cast<long>(mesh.triangles.size());
}

// Whether the page has a machined stock to save; says why not.
bool StockToSave(const kerfo::StockEngine &engine, const std::string &fileName) {
  if (engine.ready()) return true;
  LogMessage(LOG_ERROR,
             "No machined stock to save: the simulation of \"%s\" has not run with the NC Z buffer on "
             "(State > Simulation Parameters, NC Z-Buffer).\n",
             fileName.c_str());
  return false;
}

} // namespace

// Always uses the exact solid. Any format other than the text one is written as ASCII STL. Returns
// 0 when the engine is not ready, the file is null or the mesh cannot be built.
long SimulationPageCore::exportHeightField(FILE *file, HeightFieldFormat format) const {
  if (!engine.ready() || !file) return 0;
  kerfo::StockMesh mesh;
  if (!BuildSolid(engine, false, 0, &mesh)) return 0;
  return WriteMeshText(file, mesh, format == HEIGHT_FIELD_TEXT ? HEIGHT_FIELD_TEXT : HEIGHT_FIELD_STL_ASCII);
}

bool SimulationPageCore::saveHeightField(const std::string &path, const StockExportOptions &options) {
  if (!StockToSave(engine, fileName)) return false;
  // The tolerance is checked only for a decimated export. The negated test also rejects NaN, and
  // isfinite rejects infinity: -1, NaN and infinity are refused, while 0 passes.
  if (options.decimated && !(options.tolerance >= 0 && std::isfinite(options.tolerance))) {
    LogMessage(LOG_ERROR,
               "Failed to write Z buffer file \"%s\": the tolerance %g is not a length of 0 or more.\n",
               path.c_str(), options.tolerance);
    return false;
  }
  kerfo::StockMesh mesh;
  if (!BuildSolid(engine, options.decimated, options.tolerance, &mesh)) return false;
  // STL is written by WriteStlFile in binary, with a description that gives the tolerance for a
  // decimated mesh.
  if (options.format == HEIGHT_FIELD_STL) {
    std::string error;
    const std::string description = options.decimated
                                        ? CFormat("Kerfo machined stock, within %g", options.tolerance)
                                        : "Kerfo machined stock";
    if (!kerfo::WriteStlFile(path, kerfo::StockMeshTriangles(mesh), kerfo::StlFormat::Binary, description,
                             &error)) {
      LogMessage(LOG_ERROR, "Failed to write Z buffer file \"%s\": %s\n", path.c_str(), error.c_str());
      return false;
    }
    return true;
  }
  AtomicFile file;
  // The text formats go through AtomicFile; only commit decides success, and its error text is
  // reported.
  FILE *fp = file.open(path, "w");
  if (!fp) {
    LogMessage(LOG_ERROR, "Failed to write Z buffer file \"%s\": %s\n", path.c_str(), strerror(errno));
    return false;
  }
  const bool text = options.format == HEIGHT_FIELD_TEXT;
  fputs(text ? "[OBJECT NCZBUF\n" : "solid nczbuf\n", fp);
  // WriteMeshText's TextOut flushes when it returns, so the footer below follows every triangle.
  WriteMeshText(fp, mesh, options.format);
  fputs(text ? "]\n" : "endsolid nczbuf\n", fp);
  if (!file.commit()) {
    LogMessage(LOG_ERROR, "Failed to write Z buffer file \"%s\": %s\n", path.c_str(), file.error().c_str());
    return false;
  }
  return true;
}

// Writes the grid as a NumPy float array of height rows by width columns. The callback hands over
// one grid row per row index.
bool SimulationPageCore::saveHeights(const std::string &path) {
  if (!StockToSave(engine, fileName)) return false;
  const TriangleZBuffer *grid = engine.grid();
  std::string error;
  if (!kerfo::WriteNpyFloatFile(
          path, grid->height(), grid->width(), [grid](uint64_t r) { return grid->row(static_cast<int>(r)); },
          &error)) {
    LogMessage(LOG_ERROR, "Failed to write the height field \"%s\": %s\n", path.c_str(), error.c_str());
    return false;
  }
  return true;
}
