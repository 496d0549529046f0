/*
 * Tests for polygon operations: plane fitting, turning a polygon to face a point, reversing
 * vertices while internal-edge tags keep their edges, copying, vertex normals, the generic chain
 * helpers and fan triangulation. MakePolygon builds open or ring-shaped vertex chains, and Xs and
 * PlaneValue read results back; Xs stops when it wraps around a ring. SetCircularPolygons and
 * SetKeepDegeneratePolygons are global switches that are set around single calls and then
 * restored.
 */
#include "kernel/chain.h"
#include "kernel/geom_object.h"
#include "test_util.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

using kerfo_test::LogCapture;

namespace {

// A polygon through the points in order; tags[i] on vertex i when given.
GeomPolygon *MakePolygon(const std::vector<std::vector<double>> &pts, bool ring = false,
                         const std::vector<uint8_t> &tags = {}) {
  // NewVertexEx puts each new vertex in front, so the points are walked from last to first to keep
  // their order. When tags are given, there must be one per point.
  GeomVertex *first = nullptr;
  for (size_t i = pts.size(); i-- > 0;) {
    first = NewVertexEx(first, tags.empty() ? 0 : tags[i], nullptr);
    for (int k = 0; k < 3; ++k) first->coord[k] = pts[i][k];
  }
  // The ring is closed after the chain is built, so ChainLast still finds a null end.
  if (ring && first) ChainLast(first)->next = first;
  return NewPolygon(0, first, nullptr);
}

std::vector<double> Xs(const GeomPolygon *p) {
  std::vector<double> xs;
  for (const GeomVertex *v = p->vertices; v; v = v->next) {
    xs.push_back(v->coord[0]);
    if (v->next == p->vertices) break;
  }
  return xs;
}

// The plane equation at the vertex: 0 means the vertex lies on the plane, and the sign tells the
// side.
double PlaneValue(const GeomPolygon *p, const GeomVertex *v) {
  return p->plane[0] * v->coord[0] + p->plane[1] * v->coord[1] + p->plane[2] * v->coord[2] + p->plane[3];
}

} // namespace

// Counter-clockwise points give +Z and clockwise points give -Z. In the tilted square z equals x,
// so the normal is (-1,0,1) scaled to unit length. Collinear and coincident points give 0, and
// then the plane, including the preset d of 42, must stay untouched.
TEST(Polygons, UpdatePolygonPlane) {
  struct Row {
    const char *name;
    std::vector<std::vector<double>> pts;
    bool ring;
    int result;
    double normal[3];
  };
  const Row rows[] = {
      {"ccw triangle", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, false, 1, {0, 0, 1}},
      {"cw triangle", {{0, 0, 0}, {1, 1, 0}, {1, 0, 0}}, false, 1, {0, 0, -1}},
      {"square at z=2", {{0, 0, 2}, {2, 0, 2}, {2, 2, 2}, {0, 2, 2}}, false, 1, {0, 0, 1}},
      {"square ring", {{0, 0, 2}, {2, 0, 2}, {2, 2, 2}, {0, 2, 2}}, true, 1, {0, 0, 1}},
      {"tilted square", {{0, 0, 0}, {1, 0, 1}, {1, 1, 1}, {0, 1, 0}}, false, 1, {-M_SQRT1_2, 0, M_SQRT1_2}},
      {"collinear", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, false, 0, {}},
      {"coincident", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, false, 0, {}},
  };
  for (const Row &r : rows) {
    GeomPolygon *p = MakePolygon(r.pts, r.ring);
    p->plane[3] = 42; // must stay when degenerate
    EXPECT_EQ(UpdatePolygonPlane(p), r.result) << r.name;
    if (r.result) {
      EXPECT_TRUE(p->tags & POLY_TAG_PLANE_VALID) << r.name;
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(p->plane[k], r.normal[k], 1e-12) << r.name;
      for (const GeomVertex *v = p->vertices; v; v = v->next) {
        EXPECT_NEAR(PlaneValue(p, v), 0, 1e-12) << r.name;
        if (v->next == p->vertices) break;
      }
    } else {
      EXPECT_FALSE(p->tags & POLY_TAG_PLANE_VALID) << r.name;
      EXPECT_EQ(p->plane[3], 42) << r.name;
    }
    EXPECT_EQ(VertexCount(p), static_cast<int>(r.pts.size())) << r.name;
    if (!r.ring) {
      EXPECT_EQ(ChainLast(p->vertices)->next, nullptr) << r.name << ": the chain is opened again";
    }
    FreePolygon(p);
  }
}

// Two vertices are too few for a plane: the result is 0 and one report is logged.
TEST(Polygons, ShortPolygonIsReported) {
  LogCapture log;
  GeomPolygon *p = MakePolygon({{0, 0, 0}, {1, 0, 0}});
  EXPECT_EQ(UpdatePolygonPlane(p), 0);
  EXPECT_EQ(log.count("Ovra PRSR Lib: A polygon with less than three vertices detected\n"), 1);
  FreePolygon(p);
}

// 1 means the plane already faces the point. -1 means the polygon was turned over, with its vertex
// order reversed (x reads 1, 1, 0) and its normal negated, so a second call toward the same point
// gives 1. Collinear points give 0.
TEST(Polygons, OrientPolygonFacesThePoint) {
  GeomPolygon *p = MakePolygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
  const double above[3] = {0, 0, 5}, below[3] = {0, 0, -5};
  EXPECT_EQ(OrientPolygon(p, above), 1);
  EXPECT_EQ(OrientPolygon(p, below), -1);
  EXPECT_NEAR(p->plane[2], -1, 1e-15);
  EXPECT_EQ(Xs(p), (std::vector<double>{1, 1, 0}));
  EXPECT_EQ(OrientPolygon(p, below), 1);
  GeomPolygon *flat = MakePolygon({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  EXPECT_EQ(OrientPolygon(flat, above), 0);
  FreePolygon(p);
  FreePolygon(flat);
}

// Old order v0..v3 has x 0, 1, 2, 0, and the new order is v3, v2, v1, v0. The internal tag and aux
// of v1 describe the edge v1->v2, so both move to v2, which now starts that edge. NORMAL_VALID
// belongs to the vertex itself and stays on v0.
TEST(Polygons, ReverseVerticesKeepsInternalEdgesOnTheirEdges) {
  // Edge 1->2 (from the second vertex) is internal; vertex 0 has a normal.
  GeomPolygon *p = MakePolygon({{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {0, 1, 0}}, false,
                               {VRTX_TAG_NORMAL_VALID, VRTX_TAG_INTERNAL, 0, 0});
  int marker[4];
  int i = 0;
  for (GeomVertex *v = p->vertices; v; v = v->next) v->aux = &marker[i++];
  ReverseVertices(p);
  EXPECT_EQ(Xs(p), (std::vector<double>{0, 2, 1, 0}));
  // New order 3, 2, 1, 0: the edge between old 1 and old 2 now runs 2 -> 1.
  const GeomVertex *v2 = p->vertices->next;
  EXPECT_EQ(v2->coord[0], 2);
  EXPECT_TRUE(v2->tags & VRTX_TAG_INTERNAL);
  EXPECT_EQ(v2->aux, &marker[1]);
  const GeomVertex *v0 = ChainLast(p->vertices);
  EXPECT_TRUE(v0->tags & VRTX_TAG_NORMAL_VALID);
  EXPECT_FALSE(v0->tags & VRTX_TAG_INTERNAL);
  EXPECT_EQ(v0->next, nullptr);
  // With circular polygons switched on, reversing again restores the order and returns a ring.
  bool old = SetCircularPolygons(true);
  ReverseVertices(p);
  SetCircularPolygons(old);
  EXPECT_EQ(Xs(p), (std::vector<double>{0, 1, 2, 0}));
  EXPECT_EQ(ChainLast(p->vertices)->next, p->vertices);
  EXPECT_TRUE(p->vertices->next->tags & VRTX_TAG_INTERNAL);
  FreePolygon(p);
}

// The copy keeps the ring, auxInt and vertex attributes. It drops MARK1 from the tags and does not
// copy the vertex aux pointer.
TEST(Polygons, CopyKeepsRingsAndClearsMarkOne) {
  GeomPolygon *p = MakePolygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, true);
  p->tags = POLY_TAG_MARK0 | POLY_TAG_MARK1 | POLY_TAG_STRIP;
  p->auxInt[1] = 9;
  SetIntAttr(&p->vertices->attrs, "k", 1);
  p->vertices->aux = p;
  GeomPolygon *c = CopyPolygon(p);
  EXPECT_EQ(c->tags, POLY_TAG_MARK0 | POLY_TAG_STRIP);
  EXPECT_EQ(c->auxInt[1], 9);
  EXPECT_EQ(VertexCount(c), 3);
  EXPECT_EQ(ChainLast(c->vertices)->next, c->vertices);
  EXPECT_EQ(GetIntAttr(c->vertices->attrs, "k"), 1);
  EXPECT_EQ(c->vertices->aux, nullptr);
  FreePolygon(p);
  FreePolygon(c);
}

// Only vertices without NORMAL_VALID get the plane normal, and they are marked valid. The first
// vertex keeps its own normal.
TEST(Polygons, FillVertexNormalsLeavesValidNormals) {
  GeomPolygon *p = MakePolygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, false, {VRTX_TAG_NORMAL_VALID, 0, 0});
  p->vertices->normal[0] = 1;
  const double plane[4] = {0, 0, 1, 0};
  FillVertexNormals(plane, p);
  EXPECT_EQ(p->vertices->normal[0], 1);
  EXPECT_EQ(p->vertices->next->normal[2], 1);
  EXPECT_TRUE(p->vertices->next->next->tags & VRTX_TAG_NORMAL_VALID);
  FreePolygon(p);
}

// The chain helpers work on any type with a next link. Appending returns the head, or the appended
// chain when the head is null. ChainPrev of the head is null. ChainReverse relinks the nodes in
// place and returns the new head, c.
TEST(Polygons, ChainHelpers) {
  GeomPolygon *c = MakePolygon({{0, 0, 0}});
  GeomPolygon *b = MakePolygon({{1, 0, 0}});
  GeomPolygon *a = MakePolygon({{2, 0, 0}});
  a->next = b;
  EXPECT_EQ(ChainLength(a), 2);
  EXPECT_EQ(ChainAppend(a, c), a);
  EXPECT_EQ(ChainLast(a), c);
  EXPECT_EQ(ChainPrev(a, c), b);
  EXPECT_EQ(ChainPrev(a, a), nullptr);
  GeomPolygon *r = ChainReverse(a);
  EXPECT_EQ(r, c);
  EXPECT_EQ(r->next, b);
  EXPECT_EQ(b->next, a);
  EXPECT_EQ(a->next, nullptr);
  EXPECT_EQ(ChainAppend<GeomPolygon>(nullptr, r), r);
  FreePolygonChain(r);
}

// The fan from V0 makes (V0,V1,V2), (V0,V2,V3) and (V0,V3,V4). A vertex's bit marks the edge that
// starts at it: diagonals are internal, and so is the original internal edge V2->V3. That gives
// 0,0,1 / 1,1,1 / 1,0,0. The comparison with 1 holds only while VRTX_TAG_INTERNAL is the lowest
// bit.
TEST(Polygons, TriangulateMakesFansWithInternalDiagonals) {
  // A pentagon whose edge 2->3 is internal, plus a triangle that is copied as is.
  GeomPolygon *pent = MakePolygon({{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {1, 3, 0}, {-1, 1, 0}}, false,
                                  {0, 0, VRTX_TAG_INTERNAL, 0, 0});
  SetIntAttr(&pent->attrs, "face", 5);
  pent->next = MakePolygon({{0, 0, 1}, {1, 0, 1}, {0, 1, 1}});
  GeomObject *obj = NewPolygonObject(pent);
  GeomObject *tri = TriangulatePolys(obj);
  ASSERT_NE(tri, nullptr);
  ASSERT_EQ(ChainLength(tri->u.polys), 4);
  // Expected internal-edge bits per triangle (V0, Vi, Vi+1).
  const uint8_t expected[3][3] = {{0, 0, 1}, {1, 1, 1}, {1, 0, 0}};
  const GeomPolygon *t = tri->u.polys;
  for (int i = 0; i < 3; ++i, t = t->next) {
    ASSERT_EQ(VertexCount(t), 3);
    EXPECT_TRUE(t->tags & POLY_TAG_PLANE_VALID);
    EXPECT_NEAR(t->plane[2], 1, 1e-12);
    EXPECT_EQ(GetIntAttr(t->attrs, "face"), 5);
    int k = 0;
    for (const GeomVertex *v = t->vertices; v; v = v->next, ++k)
      EXPECT_EQ(v->tags & VRTX_TAG_INTERNAL, expected[i][k]) << "triangle " << i << " vertex " << k;
  }
  // The fourth polygon is the separate triangle, passed through with its three vertices.
  EXPECT_EQ(VertexCount(t), 3);
  FreeObject(obj);
  FreeObject(tri);
}

// The first fan triangle, (0,0,0), (1,0,0), (2,0,0), has no area and is dropped by default,
// leaving one triangle. When degenerate polygons are kept, both triangles stay and carry an
// OvDegenPoly attribute with the values below. Circular mode makes each result a ring.
TEST(Polygons, TriangulateDropsOrMarksDegenerateTriangles) {
  // A quadrilateral whose first fan triangle is collinear.
  GeomPolygon *quad = MakePolygon({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 1, 0}});
  GeomObject *obj = NewPolygonObject(quad);
  GeomObject *tri = TriangulatePolys(obj);
  EXPECT_EQ(ChainLength(tri->u.polys), 1);
  FreeObject(tri);
  bool old = SetKeepDegeneratePolygons(true);
  bool old_ring = SetCircularPolygons(true);
  tri = TriangulatePolys(obj);
  SetCircularPolygons(old_ring);
  SetKeepDegeneratePolygons(old);
  ASSERT_EQ(ChainLength(tri->u.polys), 2);
  EXPECT_EQ(GetIntAttr(tri->u.polys->attrs, "OvDegenPoly"), 1);
  EXPECT_EQ(GetIntAttr(tri->u.polys->next->attrs, "OvDegenPoly"), -32767);
  EXPECT_EQ(ChainLast(tri->u.polys->vertices)->next, tri->u.polys->vertices);
  FreeObject(tri);
  FreeObject(obj);
  // An object that is not made of polygons gives null.
  GeomObject *num = NewNumberObject(1);
  EXPECT_EQ(TriangulatePolys(num), nullptr);
  FreeObject(num);
}
