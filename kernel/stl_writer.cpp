// STL files written from plain triangles.
#include "kernel/stl_writer.h"

#include "kernel/safe_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <strings.h>
#include <vector>

namespace kerfo {

// Triangle i starts at float 9 * i; float k maps to corner k / 3, axis k % 3, so k = 5 is corner
// 1's z. The caller keeps i below count().
void StlTriangleList::corners(uint64_t i, double out[3][3]) const {
  const float *p = corners_.data() + 9 * i;
  for (int k = 0; k < 9; ++k) out[k / 3][k % 3] = p[k];
}

namespace {

// Bytes gathered in a buffer and handed to the stream in large blocks; the first failed
// write is kept and ends the writing.
class Output {
public:
  explicit Output(FILE *fp) : fp_(fp), buf_(kSize) {}
  bool failed() const { return failed_; }
  int savedErrno() const { return errno_; }
  uint64_t bytes() const { return bytes_; }
  // Returns room for n contiguous bytes, flushing first when they do not fit after the buffered
  // ones. n must not exceed the 256 KiB buffer, and the caller commits only the bytes it filled.
  char *reserve(size_t n) {
    if (used_ + n > buf_.size()) flush();
    return buf_.data() + used_;
  }
  void commit(size_t n) { used_ += n; }
  // Copies in chunks, so a string longer than the buffer is still handled.
  void text(std::string_view s) {
    for (size_t done = 0; done < s.size();) {
      size_t room = buf_.size() - used_;
      if (room == 0) {
        flush();
        room = buf_.size();
      }
      const size_t n = std::min(room, s.size() - done);
      memcpy(buf_.data() + used_, s.data() + done, n);
      used_ += n;
      done += n;
    }
  }
  // After the first failure the buffer is still emptied but no longer written, so later output is
  // dropped and bytes_ counts only what fwrite accepted. errno is cleared first because fwrite
  // need not set it.
  void flush() {
    if (used_ && !failed_) {
      errno = 0;
      if (fwrite(buf_.data(), 1, used_, fp_) != used_) {
        failed_ = true;
        errno_ = errno ? errno : EIO;
      } else {
        bytes_ += used_;
      }
    }
    used_ = 0;
  }

private:
  static constexpr size_t kSize = 1 << 18;
  FILE *fp_;
  std::vector<char> buf_;
  size_t used_ = 0;
  uint64_t bytes_ = 0;
  bool failed_ = false;
  int errno_ = 0;
};

// The unit normal of the triangle (0, 0, 0 without area), as floats.
void FacetNormal(const double c[3][3], float n[3]) {
  const double a[3] = {c[1][0] - c[0][0], c[1][1] - c[0][1], c[1][2] - c[0][2]};
  const double b[3] = {c[2][0] - c[0][0], c[2][1] - c[0][1], c[2][2] - c[0][2]};
  double x[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  // Scaled first, so that corners near the float range neither overflow nor underflow.
  const double big = std::max({std::fabs(x[0]), std::fabs(x[1]), std::fabs(x[2])});
  if (!(big > 0) || !std::isfinite(big)) {
    n[0] = n[1] = n[2] = 0;
    return;
  }
  for (double &v : x) v /= big;
  const double len = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
  for (int k = 0; k < 3; ++k) n[k] = static_cast<float>(x[k] / len) + 0.0f; // no -0
}

void PutLittleEndian(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

void PutFloat(unsigned char *p, float f) {
  uint32_t bits;
  memcpy(&bits, &f, sizeof bits);
  PutLittleEndian(p, bits);
}

// The description on one line, printable characters only.
std::string OneLine(std::string_view description) {
  std::string s(description);
  for (char &ch : s)
    if (static_cast<unsigned char>(ch) < 32 || ch == 127) ch = ' ';
  return s;
}

void WriteBinary(Output &out, const StlTriangles &triangles, std::string_view description) {
  std::string header = OneLine(description);
  // Leading blanks are skipped when testing for "solid", so " solid x" also gets the prefix;
  // resize then pads or cuts the header to exactly 80 bytes.
  size_t lead = header.find_first_not_of(' ');
  if (lead != std::string::npos && strncasecmp(header.c_str() + lead, "solid", 5) == 0)
    header = "STL " + header;
  header.resize(80, ' ');
  const uint64_t n = triangles.count();
  unsigned char *p = reinterpret_cast<unsigned char *>(out.reserve(84));
  memcpy(p, header.data(), 80);
  // The cast cannot truncate, because WriteStl refuses counts above the 32-bit maximum before
  // calling this.
  PutLittleEndian(p + 80, static_cast<uint32_t>(n));
  out.commit(84);
  double c[3][3];
  float normal[3];
  // Stops at the first failed write, since everything after it would be dropped anyway.
  for (uint64_t i = 0; i < n && !out.failed(); ++i) {
    triangles.corners(i, c);
    FacetNormal(c, normal);
    p = reinterpret_cast<unsigned char *>(out.reserve(50));
    for (int k = 0; k < 3; ++k) PutFloat(p + 4 * k, normal[k]);
    for (int k = 0; k < 9; ++k) PutFloat(p + 12 + 4 * k, static_cast<float>(c[k / 3][k % 3]));
    p[48] = p[49] = 0;
    out.commit(50);
  }
}

// " x y z\n" with the shortest text of each float.
size_t PutTriple(char *p, const float v[3]) {
  char *start = p;
  for (int k = 0; k < 3; ++k) {
    *p++ = ' ';
    // to_chars without a precision gives the shortest text that reads back as the same float;
    // adding 0.0f turns -0 into 0.
    p = std::to_chars(p, p + 32, v[k] + 0.0f).ptr;
  }
  *p++ = '\n';
  return static_cast<size_t>(p - start);
}

void WriteAscii(Output &out, const StlTriangles &triangles, std::string_view description) {
  const std::string name = OneLine(description);
  out.text("solid ");
  out.text(name);
  out.text("\n");
  const uint64_t n = triangles.count();
  double c[3][3];
  float normal[3], corner[3];
  for (uint64_t i = 0; i < n && !out.failed(); ++i) {
    triangles.corners(i, c);
    FacetNormal(c, normal);
    // The longest block: fixed words (about 90 bytes) and twelve numbers of at most
    // 15 characters with their blanks.
    char *p = out.reserve(512), *start = p;
    static constexpr std::string_view kFacet = "  facet normal", kLoop = "    outer loop\n",
                                      kVertex = "      vertex", kEnd = "    endloop\n  endfacet\n";
    memcpy(p, kFacet.data(), kFacet.size());
    p += kFacet.size();
    p += PutTriple(p, normal);
    memcpy(p, kLoop.data(), kLoop.size());
    p += kLoop.size();
    for (int v = 0; v < 3; ++v) {
      memcpy(p, kVertex.data(), kVertex.size());
      p += kVertex.size();
      for (int k = 0; k < 3; ++k) corner[k] = static_cast<float>(c[v][k]);
      p += PutTriple(p, corner);
    }
    memcpy(p, kEnd.data(), kEnd.size());
    p += kEnd.size();
    out.commit(static_cast<size_t>(p - start));
  }
  out.text("endsolid ");
  out.text(name);
  out.text("\n");
}

} // namespace

bool WriteStl(FILE *stream, const StlTriangles &triangles, StlFormat format, std::string_view description,
              std::string *error, uint64_t *bytes) {
  // Cleared first, so every early failure reports zero bytes.
  if (bytes) *bytes = 0;
  if (!stream) {
    if (error) *error = "no stream to write to";
    return false;
  }
  if (format == StlFormat::Binary && triangles.count() > std::numeric_limits<uint32_t>::max()) {
    if (error)
      *error = std::to_string(triangles.count()) + " triangles are more than a binary STL file can hold (" +
               std::to_string(std::numeric_limits<uint32_t>::max()) + ")";
    return false;
  }
  Output out(stream);
  if (format == StlFormat::Binary)
    WriteBinary(out, triangles, description);
  else
    WriteAscii(out, triangles, description);
  // The buffer may still hold up to 256 KiB that has not yet reached the stream.
  out.flush();
  if (bytes) *bytes = out.bytes();
  if (out.failed()) {
    if (error) *error = strerror(out.savedErrno());
    return false;
  }
  return true;
}

bool WriteStlFile(const std::string &path, const StlTriangles &triangles, StlFormat format,
                  std::string_view description, std::string *error) {
  // A failure inside WriteStl makes WriteFileAtomically discard the temporary and return
  // WriteStl's message; close or rename failures come from AtomicFile.
  return WriteFileAtomically(
      path, [&](FILE *fp, std::string *why) { return WriteStl(fp, triangles, format, description, why); },
      error);
}

} // namespace kerfo
