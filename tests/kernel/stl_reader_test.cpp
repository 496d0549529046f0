/*
 * Writes small STL files in ASCII and binary form and reads them back. It checks the triangles the
 * reader yields: their corner order, plane, dropped degenerate or malformed facets, files that
 * must be refused, and optional circular vertex lists and gzip input. TextStl and BinaryStl
 * generate the files from lists of nine-coordinate facets, and ExpectCorners compares a read
 * polygon with the facet it came from.
 */
#include "geom_io_test_util.h"
#include "kernel/data_file.h"
#include "kernel/stl_reader.h"
#include "test_util.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using kerfo_test::Chain;
using kerfo_test::DataPath;
using kerfo_test::LogCapture;
using kerfo_test::ReadFile;
using kerfo_test::TempDir;
using kerfo_test::WriteFile;

namespace {

using Facet = std::vector<float>; // nine coordinates: A, B, C

// All normals are written as 0 0 1. std::to_string prints six decimals, so 3e-4 becomes 0.000300.
std::string TextStl(const std::vector<Facet> &facets) {
  std::string s = "solid test\n";
  for (const Facet &f : facets) {
    s += "  facet normal 0 0 1\n    outer loop\n";
    for (int i = 0; i < 3; ++i)
      s += "      vertex " + std::to_string(f[3 * i]) + " " + std::to_string(f[3 * i + 1]) + " " +
           std::to_string(f[3 * i + 2]) + "\n";
    s += "    endloop\n  endfacet\n";
  }
  return s + "endsolid test\n";
}

// The header is padded with spaces to 80 bytes, or cut at 80 if longer. Then come a little-endian
// 32-bit facet count and, per facet, a normal of (0,0,1), nine corners in host byte order and two
// zero attribute bytes, 50 bytes in all. extraBytes bytes of 0x7f follow the last facet.
std::string BinaryStl(const std::vector<Facet> &facets, const std::string &header = "binary",
                      int extraBytes = 0) {
  std::string s = header;
  s.resize(80, ' ');
  uint32_t n = static_cast<uint32_t>(facets.size());
  for (int i = 0; i < 4; ++i) s += static_cast<char>((n >> (8 * i)) & 0xff);
  for (const Facet &f : facets) {
    float rec[12] = {0, 0, 1};
    for (int i = 0; i < 9; ++i) rec[3 + i] = f[i];
    s.append(reinterpret_cast<const char *>(rec), sizeof rec);
    s.append(2, '\0');
  }
  return s + std::string(extraBytes, '\x7f');
}

// kLower and kUpper split the unit square. kCollinear and kCoincident have no area, and
// kSmallInMetres is tiny but valid.
const Facet kLower = {0, 0, 0, 1, 0, 0, 0, 1, 0};
const Facet kUpper = {1, 0, 0, 1, 1, 0, 0, 1, 0};
const Facet kCollinear = {0, 0, 0, 1, 1, 1, 2, 2, 2};
const Facet kCoincident = {5, 5, 5, 5, 5, 5, 1, 2, 3};
const Facet kSmallInMetres = {0, 0, 0, 3e-4f, 0, 0, 0, 3e-4f, 0};

int PolygonCount(const GeomObject *o) {
  int n = 0;
  for (const GeomPolygon *p = o->u.polys; p; p = p->next) ++n;
  return n;
}

void ExpectCorners(const GeomPolygon *p, const Facet &f, const char *what) {
  // A, C, B of the file.
  const int order[3] = {0, 2, 1};
  const GeomVertex *v = p->vertices;
  // Walks exactly three vertices and compares coordinates exactly.
  for (int i = 0; i < 3; ++i, v = v->next) {
    ASSERT_NE(v, nullptr) << what;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(v->coord[k], f[3 * order[i] + k]) << what << " corner " << i;
  }
}

} // namespace

TEST(StlReader, TextAndBinaryGiveTheSameTriangles) {
  TempDir dir;
  struct Row {
    const char *name;
    std::string data;
    bool forceBinary;
  } rows[] = {
      {"text.stl", TextStl({kLower, kUpper}), false},
      {"upper.STL", TextStl({kLower, kUpper}), false},
      {"bin.bstl", BinaryStl({kLower, kUpper}), true},
      {"bin.stl", BinaryStl({kLower, kUpper}), false},
      {"solid_header.stl", BinaryStl({kLower, kUpper}, "solid exported by a CAD program"), false},
      {"trailing.stl", BinaryStl({kLower, kUpper}, "binary", 30), false},
  };
  for (const Row &r : rows) {
    std::string path = dir.file(r.name);
    WriteFile(path, r.data);
    // Each file is read once through ReadDataFile and once through ReadStlFile directly.
    for (bool viaTable : {false, true}) {
      Chain o(viaTable ? ReadDataFile(path.c_str()) : ReadStlFile(path.c_str(), r.forceBinary));
      ASSERT_TRUE(o) << r.name;
      EXPECT_STREQ(o->name, "STL") << r.name;
      EXPECT_EQ(o->kind, ObjKind::Poly) << r.name;
      ASSERT_EQ(PolygonCount(o.get()), 2) << r.name;
      // The first polygon is the last facet; corners A, C, B; the normal points away
      // from the side that sees A, B, C counter-clockwise.
      ExpectCorners(o->u.polys, kUpper, r.name);
      ExpectCorners(o->u.polys->next, kLower, r.name);
      // A, B, C of each facet run counter-clockwise seen from +z. Stored as A, C, B, the plane
      // normal points along −z.
      EXPECT_DOUBLE_EQ(o->u.polys->plane[2], -1.0) << r.name;
      EXPECT_TRUE(o->u.polys->vertices->tags & VRTX_TAG_NORMAL_VALID) << r.name;
    }
  }
}

TEST(StlReader, DegenerateAndBrokenFacetsAreDroppedWithOneWarning) {
  TempDir dir;
  float nan = std::nanf("");
  struct Row {
    const char *name;
    std::string data;
    int kept;
    int dropped;
  } rows[] = {
      {"text.stl", TextStl({kLower, kCollinear, kCoincident, kUpper}), 2, 2},
      {"bin.stl", BinaryStl({kCollinear, kLower, kCoincident, {0, 0, 0, nan, 0, 0, 0, 1, 0}}), 1, 3},
      {"metres.stl", TextStl({kSmallInMetres}), 1, 0},
      {"malformed.stl",
       "solid m\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 x 0\nvertex 0 1 "
       "0\nendloop\nendfacet\n" +
           TextStl({kUpper}).substr(8),
       1, 1},
  };
  for (const Row &r : rows) {
    std::string path = dir.file(r.name);
    WriteFile(path, r.data);
    LogCapture log;
    Chain o(ReadStlFile(path.c_str(), false));
    ASSERT_TRUE(o) << r.name;
    EXPECT_EQ(PolygonCount(o.get()), r.kept) << r.name;
    for (const GeomPolygon *p = o->u.polys; p; p = p->next)
      for (const GeomVertex *v = p->vertices; v; v = v->next)
        EXPECT_TRUE(std::isfinite(v->coord[0])) << r.name;
    std::string warning = std::to_string(r.dropped) + " degenerate or malformed facets dropped";
    // All drops are reported in exactly one message carrying the count, and nothing is logged when
    // none are dropped.
    EXPECT_EQ(log.count(warning), r.dropped ? 1 : 0) << r.name << "\n" << log.all();
    EXPECT_EQ(log.messages().size(), r.dropped ? 1u : 0u) << r.name << "\n" << log.all();
  }
}

TEST(StlReader, FilesWithoutFacetsCannotBeRead) {
  TempDir dir;
  struct Row {
    const char *name;
    std::string data;
  } rows[] = {
      {"empty.stl", ""},
      {"solid_only.stl", "solid nothing\nendsolid nothing\n"},
      {"header_only.stl", BinaryStl({})},
      {"short.stl", std::string(40, '\x01')},
      {"all_degenerate.stl", TextStl({kCollinear})},
      {"cut_facet.stl", "solid c\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"},
  };
  for (const Row &r : rows) {
    std::string path = dir.file(r.name);
    WriteFile(path, r.data);
    LogCapture log;
    EXPECT_EQ(ReadDataFile(path.c_str()), nullptr) << r.name;
    EXPECT_EQ(log.count("Cannot read STL file"), 1) << r.name << "\n" << log.all();
  }
  // A missing file also gives null.
  EXPECT_EQ(ReadStlFile(dir.file("missing.stl").c_str(), false), nullptr);
}

TEST(StlReader, CompressedAndCircularPolygons) {
  TempDir dir;
  std::string path = dir.file("part.stl");
  WriteFile(path, TextStl({kLower}));
  // SetCircularPolygons returns the previous setting, which is restored straight after the read so
  // later reads are unaffected. While it is on, the three vertices link back to the first.
  bool old = SetCircularPolygons(true);
  Chain ring(ReadStlFile(path.c_str(), false));
  SetCircularPolygons(old);
  ASSERT_TRUE(ring);
  const GeomVertex *first = ring->u.polys->vertices;
  EXPECT_EQ(first->next->next->next, first);

  // A gzip stream gives no file size to check against, so binary must be recognised some other
  // way. This check is skipped when gzip is not installed.
  if (kerfo_test::HasCommand("gzip")) {
    WriteFile(dir.file("raw.stl"), BinaryStl({kLower, kUpper}));
    ASSERT_TRUE(kerfo_test::GzipFile(dir.file("raw.stl"), dir.file("raw.stl.gz")));
    Chain gz(ReadDataFile(dir.file("raw.stl.gz").c_str()));
    ASSERT_TRUE(gz);
    EXPECT_EQ(PolygonCount(gz.get()), 2) << "binary detected without knowing the size";
  }
}
