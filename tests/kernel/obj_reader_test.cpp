/*
 * Reads a sample OBJ file through ReadDataFile and inspects the chain of objects it yields. It
 * checks material colours and texture names stored as attributes, normalised vertex normals,
 * per-vertex UV values, face planes, dropped degenerate faces with a single log line, and a
 * polyline object. A second test feeds broken files and expects a null result plus a "Cannot read
 * OBJ file" report for each.
 */
#include "geom_io_test_util.h"
#include "kernel/data_file.h"
#include "kernel/obj_reader.h"
#include "test_util.h"

#include <gtest/gtest.h>
#include <string>

using kerfo_test::Chain;
using kerfo_test::ChainCount;
using kerfo_test::DataPath;
using kerfo_test::LogCapture;
using kerfo_test::TempDir;
using kerfo_test::WriteFile;

TEST(ObjReader, FacesByMaterialWithNormalsAndTextureCoordinates) {
  LogCapture log;
  Chain objs(ReadDataFile(DataPath("geom/part.obj").c_str()));
  ASSERT_EQ(ChainCount(objs.get()), 3) << log.all();
  // The test expects exactly three objects in this order: two polygon objects and then the
  // polyline one.
  const GeomObject *red = objs.get(), *blue = red->next, *lines = blue->next;
  EXPECT_STREQ(red->name, "PART_ONE");
  EXPECT_EQ(red->kind, ObjKind::Poly);
  EXPECT_EQ(PolyObjectForm(red), PolyForm::Polygon);
  int r, g, b;
  ASSERT_EQ(GetRGBAttr(red->attrs, nullptr, &r, &g, &b), 1);
  EXPECT_EQ(r, 255);
  EXPECT_EQ(b, 0);
  EXPECT_STREQ(GetStrAttr(red->attrs, "ptexture"), "red.png");
  ASSERT_EQ(GetRGBAttr(blue->attrs, nullptr, &r, &g, &b), 1);
  EXPECT_EQ(b, 255);

  // The red object's second polygon must be a triangle.
  const GeomPolygon *first = red->u.polys;
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->next, nullptr);
  EXPECT_EQ(VertexCount(first->next), 3);
  const GeomVertex *v = first->vertices;
  EXPECT_TRUE(v->tags & VRTX_TAG_NORMAL_VALID);
  // The stored normal has unit length here, with z = 1.
  EXPECT_DOUBLE_EQ(v->normal[2], 1.0) << "normals are normalised";
  float *uv = GetUVValues(v->next->attrs);
  ASSERT_NE(uv, nullptr);
  EXPECT_EQ(uv[0], 1.0f);
  EXPECT_DOUBLE_EQ(first->plane[2], 1.0);

  // The blue object keeps only one polygon because its collinear face is dropped. That drop shows
  // up in a single summary line rather than one message per face.
  EXPECT_EQ(blue->u.polys->next, nullptr) << "the collinear face is dropped";
  EXPECT_EQ(log.count("1 degenerate or invalid faces"), 1) << log.all();
  EXPECT_EQ(PolyObjectForm(lines), PolyForm::Polyline);
  EXPECT_EQ(VertexCount(lines->u.polys), 3);
}

TEST(ObjReader, BadFilesGiveAClearReport) {
  TempDir dir;
  struct Row {
    const char *name;
    const char *text;
  } rows[] = {
      {"empty.obj", ""},
      {"comments.obj", "# nothing here\n"},
      {"bad_index.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 99\n"},
      {"binary.obj", "\x01\x02\x03\xff\xfe"},
  };
  for (const Row &r : rows) {
    WriteFile(dir.file(r.name), r.text);
    LogCapture log;
    // ReadObjFile is called directly, so the file name's extension plays no part.
    EXPECT_EQ(ReadObjFile(dir.file(r.name).c_str()), nullptr) << r.name;
    EXPECT_GE(log.count("Cannot read OBJ file"), 1) << r.name << "\n" << log.all();
  }
}
