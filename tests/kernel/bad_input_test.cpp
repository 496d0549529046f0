// Geometry files that are damaged, hostile or huge: each is read as far as it makes
// sense, reported, and never crashes, hangs or passes for a complete file.
#include "geom_io_test_util.h"
#include "kernel/data_file.h"
#include "kernel/geom_object.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

using namespace kerfo_test;

namespace {

std::string BinaryStl(uint32_t announced, int facets) {
  std::string s(80, ' ');
  s.append(reinterpret_cast<const char *>(&announced), 4);
  for (int k = 0; k < facets; ++k) {
    const float v[12] = {0, 0, 1, float(k), 0, 0, float(k) + 1, 0, 0, float(k), 1, 0};
    s.append(reinterpret_cast<const char *>(v), sizeof v);
    s.append(2, '\0');
  }
  return s;
}

const char kFacet[] =
    "facet normal 0 0 1\n outer loop\n  vertex 0 0 0\n  vertex 1 0 0\n  vertex 0 1 0\n endloop\nendfacet\n";

std::string Garbage(size_t n) {
  std::mt19937 rnd(11);
  std::string s(n, '\0');
  for (char &c : s) c = static_cast<char>(rnd());
  return s;
}

} // namespace

TEST(GeometryBadInput, EveryReaderReportsAndStaysNeutral) {
  const std::string many = [] {
    std::string t;
    for (int k = 0; k < 100000; ++k) t += "[OBJECT P" + std::to_string(k) + " [POINT 1 2 3] ]\n";
    return t;
  }();
  struct Row {
    const char *name;
    std::string content; // kFolder: a folder of that name
    int objects;         // objects (STL: facets) read; 0: nothing, the result is null; -1: any
    const char *report;  // a text the messages must hold ("" for none)
  } rows[] = {
      {"garbage.otd", Garbage(65536), 0, "Binary information in text file"},
      {"empty.otd", "", 0, "Empty file found"},
      {"folder.otd", kFolder, 0, "Is a directory"},
      {"deep.otd",
       [] {
         std::string t;
         for (int k = 0; k < 100000; ++k) t += "[OBJECT B ";
         return t + std::string(100000, ']') + "\n";
       }(),
       0, "Parser Stack overflow"},
      {"brackets.otd", std::string(1000000, '['), 0, "Undefined TOKEN"},
      {"truncated.otd", "[OBJECT A [POINT 1 2 3] ]\n[OBJECT B [POLYGON 4\n[0 0 0]\n[1 0", 2, "']' expected"},
      {"huge.otd", "[OBJECT A [POINT 1e400 2 3] ]\n", 1, "Numeric data expected (1e400)"},
      {"longname.otd", "[OBJECT " + std::string(1 << 20, 'N') + " [POINT 1 2 3] ]\n", 1, "String too long"},
      {"many.otd", many, 100000, ""},
      {"garbage.stl", "solid x\n" + Garbage(4096), -1, "may be truncated"}, // binary, whatever it holds
      {"empty.stl", "", 0, "no facet found"},
      {"text-cut.stl", "solid x\n" + std::string(kFacet) + kFacet + std::string(kFacet).substr(0, 40), 2,
       "may be truncated"},
      {"text-cut-in-vertices.stl", "solid x\n" + std::string(kFacet) + std::string(kFacet).substr(0, 70), 1,
       "malformed facets dropped"},
      {"text-complete.stl", "solid x\n" + std::string(kFacet) + kFacet + "endsolid x\n", 2, ""},
      {"binary-cut.bstl", BinaryStl(10, 3) + "\x01\x02", 3, "may be truncated"},
      {"binary-huge-count.bstl", BinaryStl(0xFFFFFFFFu, 2), 2, "may be truncated"},
      {"binary-complete.bstl", BinaryStl(3, 3), 3, ""},
      {"binary-header.bstl", std::string(80, ' '), 0, "no facet found"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    TempDir dir;
    const std::string path = dir.file(r.name);
    WriteFileOrFolder(path, r.content);
    LogCapture log;
    Chain objs(ReadDataFile(path.c_str()));
    // An STL file is one object: count its facets.
    int count = 0;
    if (std::string(r.name).find("stl") != std::string::npos) {
      for (const GeomPolygon *p = objs ? objs->u.polys : nullptr; p; p = p->next) ++count;
    } else {
      count = ChainCount(objs.get());
    }
    if (r.objects >= 0) {
      EXPECT_EQ(count, r.objects) << log.all();
    }
    if (*r.report)
      EXPECT_GE(log.count(r.report), 1) << log.all();
    else
      EXPECT_EQ(log.count("truncated"), 0) << log.all();
  }
}

TEST(GeometryBadInput, CompressedFilesThatAreNotArchives) {
  if (!HasCommand("gzip")) GTEST_SKIP() << "gzip is not installed";
  TempDir dir;
  WriteFile(dir.file("plain.otd"), "[OBJECT A [POINT 1 2 3] ]\n[OBJECT B [POINT 4 5 6] ]\n");
  ASSERT_TRUE(GzipFile(dir.file("plain.otd"), dir.file("good.otd.gz")));
  const std::string gz = ReadFile(dir.file("good.otd.gz"));
  struct Row {
    const char *name;
    std::string content;
  } rows[] = {
      {"garbage.otd.gz", Garbage(4096)},
      {"empty.otd.gz", ""},
      {"cut.otd.gz", gz.substr(0, gz.size() / 2)},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    WriteFile(dir.file(r.name), r.content);
    LogCapture log;
    Chain objs(ReadDataFile(dir.file(r.name).c_str()));
    EXPECT_LE(ChainCount(objs.get()), 1);
    EXPECT_GE(log.count("Cannot decompress"), 1) << log.all();
  }
}
