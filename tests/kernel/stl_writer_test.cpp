// The STL writers: the binary layout byte by byte, both forms read back by the kernel's
// reader to the same floats, and failures (no folder, a full disk, too many triangles)
// that keep the old file and say why.
#include "geom_io_test_util.h"
#include "kernel/geom_object.h"
#include "kernel/stl_reader.h"
#include "kernel/stl_writer.h"
#include "test_util.h"
#include "tests/forked_write.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

using namespace kerfo;
using kerfo_test::Chain;
using kerfo_test::ReadFile;
using kerfo_test::TempDir;

namespace {

// Reads a little-endian 32-bit value at byte offset at, starting from its top byte and shifting
// down.
uint32_t U32(const std::string &s, size_t at) {
  uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(s[at + k]);
  return v;
}
// Reinterprets the four bytes as a float, so comparisons below are exact.
float F32(const std::string &s, size_t at) {
  const uint32_t bits = U32(s, at);
  float f;
  memcpy(&f, &bits, sizeof f);
  return f;
}

// A right triangle in the plane z = 2 (normal +z) and one standing in x = 1 (normal +x),
// then one without area.
const std::vector<float> kTriangles = {0,      0, 2, 3, 0, 2, 0, 4, 2, /**/ 1, 0, 0, 1, 1, 0, 1, 0, 1,
                                       /**/ 5, 5, 5, 6, 6, 6, 7, 7, 7};

TEST(StlWriter, BinaryLayout) {
  TempDir dir;
  const StlTriangleList list(kTriangles);
  std::string error;
  ASSERT_TRUE(WriteStlFile(dir.file("t.stl"), list, StlFormat::Binary, "three triangles", &error)) << error;
  const std::string s = ReadFile(dir.file("t.stl"));
  // The offsets below imply 84 + 50·3 = 234 bytes.
  ASSERT_EQ(s.size(), BinaryStlSize(3));
  EXPECT_EQ(s.substr(0, 80), "three triangles" + std::string(65, ' '));
  EXPECT_EQ(U32(s, 80), 3u);
  // The triangle without area is written with an all-zero normal.
  const float normals[3][3] = {{0, 0, 1}, {1, 0, 0}, {0, 0, 0}};
  for (int t = 0; t < 3; ++t) {
    const size_t at = 84 + 50 * t;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(F32(s, at + 4 * k), normals[t][k]) << "triangle " << t;
    for (int k = 0; k < 9; ++k) EXPECT_EQ(F32(s, at + 12 + 4 * k), kTriangles[9 * t + k]) << "triangle " << t;
    // Both attribute bytes must be zero.
    EXPECT_EQ(s[at + 48], 0);
    EXPECT_EQ(s[at + 49], 0);
  }
}

TEST(StlWriter, TheHeaderNeverStartsWithSolidAndHoldsEightyBytes) {
  struct Row {
    const char *name;
    std::string description, header;
  };
  // A leading "solid" in any case, even after blanks, gets "STL " in front so readers cannot take
  // the binary file for ASCII. Line breaks and tabs become spaces, and more than 80 bytes are cut.
  const Row rows[] = {
      {"plain", "stock", "stock"},
      {"begins with solid", "solid stock", "STL solid stock"},
      {"begins with blanks and SOLID", "  SOLID x", "STL   SOLID x"},
      {"line breaks", "a\nb\tc", "a b c"},
      {"too long", std::string(100, 'x'), std::string(80, 'x')},
  };
  const StlTriangleList list(kTriangles);
  for (const Row &row : rows) {
    TempDir dir;
    ASSERT_TRUE(WriteStlFile(dir.file("t.stl"), list, StlFormat::Binary, row.description)) << row.name;
    std::string expected = row.header;
    expected.resize(80, ' ');
    EXPECT_EQ(ReadFile(dir.file("t.stl")).substr(0, 80), expected) << row.name;
  }
}

// Floats of every kind come back exactly from both forms.
TEST(StlWriter, BothFormsReadBackAsTheSameFloats) {
  // The corners include subnormal-sized, near-maximum, negative-zero and nine-digit values. An
  // exact match after reading the ASCII form means the writer prints enough digits to round-trip
  // every float.
  const std::vector<float> corners = {0.1f,   -2.5f, 1e-30f,    7.0f / 3, 1.5e-7f, 123456.79f, -1e10f,
                                      2.0f,   0.3f,  3.4e38f,   0,        -0.0f,   0,          3.4e38f,
                                      0,      0,     0,         3.4e38f,  1e7f,    1e-3f,      5.0f,
                                      -7.25f, 0.0f,  9.999999f, 1.0f,     1e7f,    1.0f};
  const StlTriangleList list(corners);
  TempDir dir;
  for (StlFormat format : {StlFormat::Binary, StlFormat::Ascii}) {
    const std::string path = dir.file(format == StlFormat::Binary ? "b.stl" : "a.stl");
    std::string error;
    ASSERT_TRUE(WriteStlFile(path, list, format, "solid floats", &error)) << error;
    Chain read(ReadStlFile(path.c_str(), false));
    ASSERT_TRUE(read);
    std::vector<const GeomPolygon *> polys;
    // The reader yields the last facet first, so inserting at the front puts triangle t at
    // polys[t].
    for (const GeomPolygon *p = read->u.polys; p; p = p->next) polys.insert(polys.begin(), p);
    ASSERT_EQ(polys.size(), 3u);
    for (size_t t = 0; t < 3; ++t) {
      const GeomVertex *v = polys[t]->vertices;
      for (int k : {0, 2, 1}) { // the reader's corner order
        for (int j = 0; j < 3; ++j) EXPECT_EQ(v->coord[j], corners[9 * t + 3 * k + j]) << "triangle " << t;
        v = v->next;
      }
    }
    if (format == StlFormat::Ascii) {
      const std::string text = ReadFile(path);
      // The ASCII name line is "solid " followed by the description, even when the description
      // itself starts with "solid"; the closing line matches it.
      EXPECT_EQ(text.substr(0, 19), "solid solid floats\n");
      EXPECT_EQ(text.substr(text.size() - 22), "endsolid solid floats\n");
      EXPECT_NE(text.find("  facet normal "), std::string::npos);
      // Negative zero must be printed without its sign.
      EXPECT_EQ(text.find("-0 "), std::string::npos) << "no negative zero";
    }
  }
}

TEST(StlWriter, TheStreamWriterCountsItsBytes) {
  const StlTriangleList list(kTriangles);
  for (StlFormat format : {StlFormat::Binary, StlFormat::Ascii}) {
    FILE *fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    uint64_t bytes = 0;
    // A null error pointer is accepted. The byte count must match the stream position for both
    // formats.
    ASSERT_TRUE(WriteStl(fp, list, format, "x", nullptr, &bytes));
    EXPECT_EQ(static_cast<uint64_t>(ftell(fp)), bytes);
    if (format == StlFormat::Binary) {
      EXPECT_EQ(bytes, BinaryStlSize(3));
    }
    fclose(fp);
  }
}

// So many triangles that a binary file cannot count them: refused before anything is
// written.
class Endless final : public StlTriangles {
public:
  // 2³² triangles is one more than a 32-bit count can hold.
  uint64_t count() const override { return uint64_t{1} << 32; }
  void corners(uint64_t, double out[3][3]) const override {
    for (int k = 0; k < 9; ++k) out[k / 3][k % 3] = k;
  }
};

TEST(StlWriter, FailuresKeepTheOldFileAndSayWhy) {
  TempDir dir;
  std::string error;
  const StlTriangleList list(kTriangles);
  // Without the folder the error carries the system's "No such file" text.
  EXPECT_FALSE(WriteStlFile(dir.file("no/such/folder.stl"), list, StlFormat::Binary, "x", &error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;

  kerfo_test::WriteFile(dir.file("big.stl"), "old\n");
  error.clear();
  // The count is refused before anything is written, so the old file stays and no stray files
  // remain.
  EXPECT_FALSE(WriteStlFile(dir.file("big.stl"), Endless(), StlFormat::Binary, "x", &error));
  EXPECT_NE(error.find("more than a binary STL file can hold"), std::string::npos) << error;
  EXPECT_EQ(ReadFile(dir.file("big.stl")), "old\n");
  EXPECT_EQ(kerfo_test::StrayFiles(dir.path(), {"big.stl"}), std::vector<std::string>{});

  // A full disk half way.
  std::vector<float> many;
  // Corner components 3 and 7 are half a unit larger, so each triangle has area. The 2000
  // triangles need 84 + 50·2000 = 100084 bytes in binary, past the 30000-byte limit.
  for (int t = 0; t < 2000; ++t)
    for (int k = 0; k < 9; ++k) many.push_back(static_cast<float>(t + (k == 3 || k == 7 ? 1 : 0)) * 0.5f);
  const StlTriangleList big(many);
  for (StlFormat format : {StlFormat::Binary, StlFormat::Ascii}) {
    kerfo_test::WriteFile(dir.file("full.stl"), "old\n");
    // The write runs in a forked child under a 30000-byte file size limit. Its failure reason is
    // logged as an error so the parent finds "File too large" in r.log.
    const kerfo_test::ForkedWrite r = kerfo_test::RunWithFileSizeLimit(30000, [&] {
      std::string why;
      const bool ok = WriteStlFile(dir.file("full.stl"), big, format, "x", &why);
      if (!ok) LogMessage(LOG_ERROR, "%s\n", why.c_str());
      return ok;
    });
    EXPECT_EQ(r.status, 1) << r.log;
    EXPECT_NE(r.log.find("File too large"), std::string::npos) << r.log;
    EXPECT_EQ(ReadFile(dir.file("full.stl")), "old\n");
    EXPECT_EQ(kerfo_test::StrayFiles(dir.path(), {"big.stl", "full.stl"}), std::vector<std::string>{});
  }
}

} // namespace
