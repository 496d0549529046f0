// The machined stock as triangles: the kernel's text data format or ASCII STL.
#include "kernel/cnum.h"
#include "kernel/log.h"
#include "kernel/safe_file.h"
#include "sim/kerfo_zbuffer.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <strings.h>
#include <vector>

// A path longer than four characters ending in ".otd", in any letter case, selects the text
// format; every other path, a bare ".otd" included, gives STL. For example, "part.OTD" gives
// HEIGHT_FIELD_TEXT and "part.stl" gives HEIGHT_FIELD_STL.
HeightFieldFormat HeightFieldFormatOfName(const std::string &path) {
  return path.size() > 4 && strcasecmp(path.c_str() + path.size() - 4, ".otd") == 0 ? HEIGHT_FIELD_TEXT
                                                                                    : HEIGHT_FIELD_STL;
}

namespace {

// Text gathered in a buffer and written in large blocks; numbers as "%f" writes them.
class TextOut {
public:
  explicit TextOut(FILE *fp) : fp_(fp), buf_(kSize) {}
  // The destructor flushes, so the triangles reach the file when `exportHeightField` returns,
  // before `saveHeightField` writes the closing line through the same FILE.
  ~TextOut() { flush(); }
  void text(const char *s, size_t n) {
    reserve(n);
    memcpy(buf_.data() + used_, s, n);
    used_ += n;
  }
  // Takes a string literal and drops its terminating NUL from the length.
  template <size_t N> void text(const char (&s)[N]) { text(s, N - 1); }
  // "%f %f %f" of p.
  void triple(const double p[3]) {
    // Room for three numbers and two blanks is reserved up front, so writing directly into the
    // buffer never runs past its end.
    reserve(3 * kNumberMax);
    char *out = buf_.data() + used_;
    size_t n = FormatFixed(out, p[0], 6);
    out[n++] = ' ';
    n += FormatFixed(out + n, p[1], 6);
    out[n++] = ' ';
    n += FormatFixed(out + n, p[2], 6);
    used_ += n;
  }
  void flush() {
    // With a null file, the pending bytes are dropped.
    if (used_ && fp_) fwrite(buf_.data(), 1, used_, fp_);
    used_ = 0;
  }

private:
  static constexpr size_t kSize = 1 << 16;
  static constexpr size_t kNumberMax = 360; // the longest "%f" of a double, and a blank
  // After this, `used_ + n` fits the buffer: pending bytes are flushed first, and the buffer grows
  // only when a single piece is larger than the whole buffer.
  void reserve(size_t n) {
    if (used_ + n > buf_.size()) flush();
    if (n > buf_.size()) buf_.resize(n);
  }
  FILE *fp_;
  std::vector<char> buf_;
  size_t used_ = 0;
};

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
  // The STL facet normal is the cross product (p2 - p1) x (p3 - p1), normalised unless its length
  // is nearly zero.
  const double a[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
  const double b[3] = {p3[0] - p1[0], p3[1] - p1[1], p3[2] - p1[2]};
  double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (len > 1e-30)
    for (double &c : n) c /= len;
  // Every facet normal points up or sideways, never down.
  if (n[2] <= 0)
    for (double &c : n) c = -c;
  // A degenerate triangle keeps (0, 0, 0); the flip above turns it into negative zeros, and adding
  // 0.0 turns those back into plain zeros.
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

// Each pair of neighbouring rows and columns becomes two triangles, and the triangle count is
// returned. A 3 x 2 grid gives nx 2 and ny 1, so 4 triangles. Without a grid or file, or with
// fewer than two columns or rows, nothing is written and 0 is returned.
long KerfoZBufferClass::exportHeightField(FILE *file, HeightFieldFormat format) const {
  if (!grid || !file) return 0;
  const int nx = grid->width() - 1, ny = grid->height() - 1;
  if (nx < 1 || ny < 1) return 0;
  std::vector<double> xs(nx + 1), ys(ny + 1);
  // The spacing comes from the box, so column 0 lies at bboxMin[0] and the last column at
  // bboxMax[0]; the same holds for rows along Y.
  const double dxc = (settings.bboxMax[0] - settings.bboxMin[0]) / nx;
  const double dyc = (settings.bboxMax[1] - settings.bboxMin[1]) / ny;
  for (int i = 0; i <= nx; ++i) xs[i] = settings.bboxMin[0] + i * dxc;
  for (int j = 0; j <= ny; ++j) ys[j] = settings.bboxMin[1] + j * dyc;
  TextOut out(file);
  long count = 0;
  for (int j = 0; j < ny; ++j) {
    const float *h0 = grid->row(j), *h1 = grid->row(j + 1);
    for (int i = 0; i < nx; ++i) {
      const double a[3] = {xs[i], ys[j + 1], h1[i]};         // (i, j + 1)
      const double b[3] = {xs[i], ys[j], h0[i]};             // (i, j)
      const double c[3] = {xs[i + 1], ys[j + 1], h1[i + 1]}; // (i + 1, j + 1)
      const double d[3] = {xs[i + 1], ys[j], h0[i + 1]};     // (i + 1, j)
      // Both triangles share the diagonal from b (i, j) to c (i + 1, j + 1).
      WriteTriangle(out, format, a, b, c);
      WriteTriangle(out, format, c, b, d);
      count += 2;
    }
  }
  return count;
}

bool KerfoZBufferClass::saveHeightField(const std::string &path, HeightFieldFormat format) {
  if (!grid) {
    LogMessage(LOG_ERROR,
               "No machined stock to save: the simulation of \"%s\" has not run with the NC Z buffer on.\n",
               fileName.c_str());
    return false;
  }
  // The output only counts as written when `commit` succeeds; its failure is reported with the
  // file's own error text.
  AtomicFile file;
  FILE *fp = file.open(path, "w");
  if (!fp) {
    LogMessage(LOG_ERROR, "Failed to write Z buffer file \"%s\": %s\n", path.c_str(), strerror(errno));
    return false;
  }
  const bool text = format == HEIGHT_FIELD_TEXT;
  fputs(text ? "[OBJECT NCZBUF\n" : "solid nczbuf\n", fp);
  exportHeightField(fp, format);
  fputs(text ? "]\n" : "endsolid\n", fp);
  if (!file.commit()) {
    LogMessage(LOG_ERROR, "Failed to write Z buffer file \"%s\": %s\n", path.c_str(), file.error().c_str());
    return false;
  }
  return true;
}
