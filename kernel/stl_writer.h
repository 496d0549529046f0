// STL files written from plain triangles: binary (little-endian) or ASCII.
//
// Binary: an 80-byte header holding the caller's description (padded with blanks; a
// description that begins with "solid" gets "STL " in front, so that no reader takes
// the file for ASCII), the triangle count as a 32-bit unsigned integer, then per
// triangle 50 bytes: the unit facet normal, the three corners (12 floats), and a zero
// attribute word. A file of n triangles has exactly BinaryStlSize(n) bytes.
// ASCII: "solid <description>", one "facet normal" block per triangle, "endsolid
// <description>"; numbers are the shortest text that reads back as the same float, in
// the C locale.
//
// Corners are given in double precision and written as floats (rounded to nearest);
// the facet normal is computed from the corners in double precision (0 0 0 for a
// triangle without area) and points to the side from which the corners run
// counter-clockwise. The writers never reorder or drop triangles.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace kerfo {

enum class StlFormat : uint8_t { Binary, Ascii };

// The triangles to write, one at a time, so that a mesh need not be copied.
class StlTriangles {
public:
  virtual ~StlTriangles() = default;
  virtual uint64_t count() const = 0;
  // The corners of triangle i (i < count()), counter-clockwise seen from outside.
  virtual void corners(uint64_t i, double out[3][3]) const = 0;
};

// Triangles as nine floats each (corner 0 x, y, z, corner 1, corner 2); a trailing
// partial triangle is ignored. The span must outlive the object.
class StlTriangleList final : public StlTriangles {
public:
  explicit StlTriangleList(std::span<const float> corners) : corners_(corners) {}
  uint64_t count() const override { return corners_.size() / 9; }
  void corners(uint64_t i, double out[3][3]) const override;

private:
  std::span<const float> corners_;
};

// The size in bytes of a binary STL file of n triangles.
constexpr uint64_t BinaryStlSize(uint64_t n) { return 84 + 50 * n; }

// Writes the triangles to an open stream. Returns false with `error` set (when given)
// when a write fails or, for Binary, there are more than 4294967295 triangles (then
// nothing is written). `bytes` (when given) receives the number of bytes handed to the
// stream.
bool WriteStl(FILE *stream, const StlTriangles &triangles, StlFormat format, std::string_view description,
              std::string *error = nullptr, uint64_t *bytes = nullptr);

// Writes the file at `path` through AtomicFile: the target is replaced only when every
// byte was written, else it keeps its old contents and no temporary file stays behind.
// False with `error` set (when given) to the reason ("No space left on device", ...).
bool WriteStlFile(const std::string &path, const StlTriangles &triangles, StlFormat format,
                  std::string_view description, std::string *error = nullptr);

} // namespace kerfo
