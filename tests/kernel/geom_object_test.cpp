/*
 * Tests for geometry objects: building each object kind with its payload, list objects with
 * reference counts and doubling capacity, copying with list items shared or deep-copied, name
 * search, release, the record pools, bounding boxes and transforms. Lists hold their items by
 * reference count, so many tests free a container and then check that a shared item is still
 * alive. Error paths are checked by counting the exact messages gathered by LogCapture. Global
 * switches such as SetShareListItems return their old value, and the tests restore it so later
 * tests see the defaults.
 */
#include "kernel/errors.h"
#include "kernel/freeform.h"
#include "kernel/geom_object.h"
#include "kernel/geom_ops.h"
#include "kernel/payload_records.h"
#include "kernel/primitives.h"
#include "kernel/record_pool.h"
#include "kernel/trim_surface.h"
#include "test_util.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

using kerfo_test::LogCapture;

namespace {

// NewVertex takes the vertex that follows, so the chain is built back to front and reads v1 -> v2
// -> v3. The points (0,0,z), (1,0,z) and (0,1,z) run counter-clockwise seen from +Z, so the plane
// normal is +Z.
GeomPolygon *Triangle(double z) {
  GeomVertex *v3 = NewVertex(nullptr);
  GeomVertex *v2 = NewVertex(v3);
  GeomVertex *v1 = NewVertex(v2);
  const double c[3][3] = {{0, 0, z}, {1, 0, z}, {0, 1, z}};
  GeomVertex *vs[3] = {v1, v2, v3};
  // sizeof c[i] is one row of three doubles, so each vertex gets exactly its x, y and z.
  for (int i = 0; i < 3; ++i) memcpy(vs[i]->coord, c[i], sizeof c[i]);
  return NewPolygon(0, v1, nullptr);
}

} // namespace

// The third argument of NewObject becomes next, so l heads the chain l -> m. An empty name is
// stored as null. A new list starts with capacity 10 and no items, and a new object starts with
// refCount 0.
TEST(Objects, NewObjectPreparesThePayloadOfEachKind) {
  GeomObject *m = NewObject("mat", ObjKind::Matrix, nullptr);
  ASSERT_NE(m->u.mat, nullptr);
  GeomObject *l = NewObject("", ObjKind::List, m);
  EXPECT_EQ(l->name, nullptr);
  EXPECT_EQ(l->next, m);
  EXPECT_EQ(l->u.list.capacity, 10);
  EXPECT_EQ(ListGetItem(l, 0), nullptr);
  GeomObject *inst = NewObject(nullptr, ObjKind::Instance, nullptr);
  ASSERT_NE(inst->u.instance, nullptr);
  EXPECT_EQ(inst->u.instance->name, nullptr);
  EXPECT_EQ(inst->refCount, 0);
  // FreeObjectChain follows next and releases both l and m. inst was never linked to them, so it
  // is freed on its own.
  FreeObjectChain(l);
  FreeObject(inst);
}

// Each constructor must copy its input. Changing m after NewMatrixObject must not reach mo, where
// the translation sits in row 3. A P2 control point takes only three of the four given values, so
// coords[3] stays 0.
TEST(Objects, ConstructorsCopyTheirValues) {
  GeomMatrix m;
  MatTranslation(1, 2, 3, m);
  GeomObject *mo = NewMatrixObject("M", m);
  m[3][0] = 99;
  EXPECT_EQ(mo->u.mat[3][0], 1);
  GeomObject *inst = NewInstanceObject(nullptr, "base");
  EXPECT_STREQ(inst->u.instance->name, "base");
  EXPECT_TRUE(MatIsIdentity(inst->u.instance->mat, 1e-15));
  const double cp[4] = {2, 4, 6, 8};
  GeomObject *ctl = NewCtlPtObject(PointType::P2, cp);
  EXPECT_EQ(ctl->u.ctlPt.coords[0], 2);
  EXPECT_EQ(ctl->u.ctlPt.coords[2], 6);
  EXPECT_EQ(ctl->u.ctlPt.coords[3], 0);
  FreeformCurve *crv = UnitCircle();
  GeomObject *co = NewCurveObject("circle", crv);
  EXPECT_EQ(GetIntAttr(co->attrs, "GeomType"), 2); // a copy of the curve's attributes
  EXPECT_NE(co->attrs, crv->attrs);
  GeomObject *plane = NewPlaneObject(0, 0, 1, -2);
  EXPECT_EQ(plane->u.plane[3], -2);
  for (GeomObject *o : {mo, inst, ctl, co, plane}) FreeObject(o);
}

// Setting the kind an object already has keeps its payload. Switching to another kind swaps in a
// fresh payload, here an empty list with capacity 10, while the name and attributes stay.
TEST(Objects, SetObjectKindReplacesThePayloadAndKeepsAttributes) {
  GeomObject *o = NewStringObject("s", "text");
  SetIntAttr(&o->attrs, "width", 3);
  SetObjectKind(o, ObjKind::String); // same kind: nothing happens
  EXPECT_STREQ(o->u.str, "text");
  SetObjectKind(o, ObjKind::List);
  EXPECT_EQ(o->u.list.capacity, 10);
  EXPECT_EQ(GetIntAttr(o->attrs, "width"), 3);
  EXPECT_STREQ(o->name, "s");
  FreeObject(o);
}

// Each ListAppend adds one reference. Freeing list a lowers the item's count from 2 to 1 instead
// of releasing it, so b can still read it.
TEST(Objects, AnObjectInTwoListsSurvivesTheFirstList) {
  GeomObject *item = NewPointObject(1, 2, 3);
  GeomObject *a = NewListObject("a");
  GeomObject *b = NewListObject("b");
  ListAppend(a, item);
  ListAppend(b, item);
  EXPECT_EQ(item->refCount, 2);
  FreeObject(a);
  EXPECT_EQ(item->refCount, 1);
  EXPECT_EQ(item->u.point[2], 3);
  EXPECT_EQ(ListGetItem(b, 0), item);
  FreeObject(b); // releases the item too (checked by the sanitizer build)
}

// Capacity doubles from 10 until the index fits. Index 10 needs 20; index 25 goes 10 -> 20 -> 40;
// index 80 needs 160, because 80 slots only reach index 79. A read at the capacity is out of range
// and gives null. ListLength counts from index 0 up to the first null, so a lone item at index 9
// gives a length of 0.
TEST(Objects, ListGrowthDoublesTheCapacity) {
  struct Row {
    int index, capacity;
  };
  const Row rows[] = {{0, 10}, {9, 10}, {10, 20}, {25, 40}, {80, 160}};
  for (const Row &r : rows) {
    GeomObject *l = NewListObject(nullptr);
    GeomObject *item = NewNumberObject(r.index);
    ListSetItem(l, r.index, item);
    EXPECT_EQ(l->u.list.capacity, r.capacity) << "index " << r.index;
    EXPECT_EQ(ListGetItem(l, r.index), item);
    EXPECT_EQ(ListGetItem(l, r.capacity), nullptr);
    EXPECT_EQ(ListLength(l), r.index == 0 ? 1 : 0) << "items run from 0 to the first null";
    for (int i = 0; i < r.index; ++i) ListSetItem(l, i, NewNumberObject(i));
    EXPECT_EQ(ListLength(l), r.index + 1);
    EXPECT_EQ(l->u.list.capacity, r.capacity);
    FreeObject(l);
  }
}

// Twelve appends pass the first capacity of 10, which doubles once to 20. ListConcat shares the
// items of both lists, so item 3 is held twice until a is freed.
TEST(Objects, ListAppendConcatAndLength) {
  GeomObject *a = NewListObject("a");
  for (int i = 0; i < 12; ++i) ListAppend(a, NewNumberObject(i));
  EXPECT_EQ(ListLength(a), 12);
  EXPECT_EQ(a->u.list.capacity, 20);
  GeomObject *b = NewListObject("b");
  ListAppend(b, NewNumberObject(100));
  GeomObject *c = ListConcat(a, b);
  EXPECT_EQ(ListLength(c), 13);
  EXPECT_EQ(ListGetItem(c, 12)->u.number, 100);
  EXPECT_EQ(ListGetItem(a, 3)->refCount, 2);
  FreeObject(a);
  FreeObject(b);
  EXPECT_EQ(ListGetItem(c, 3)->refCount, 1);
  FreeObject(c);
}

// Exactly one report is expected over these steps, and ListLength gives 0 for an object that is no
// longer a list.
TEST(Objects, ListOperationOnANonListIsReported) {
  LogCapture log;
  GeomObject *n = NewListObject(nullptr);
  SetObjectKind(n, ObjKind::Number);
  SetObjectKind(n, ObjKind::List);
  SetObjectKind(n, ObjKind::Undef);
  EXPECT_EQ(ListLength(n), 0);
  EXPECT_EQ(log.count("Ovra PRSR Lib: List object expected\n"), 1);
  FreeObject(n);
}

// Appending a list to itself counts as one reference on it. Releasing the list must still end
// without freeing anything twice.
TEST(Objects, FreeObjectOfListsThatHoldThemselves) {
  GeomObject *self = NewListObject("self");
  ListAppend(self, NewNumberObject(1));
  ListAppend(self, self);
  EXPECT_EQ(self->refCount, 1);
  FreeObject(self); // must end without releasing anything twice (sanitizer build)

  // The second case is a cycle of two lists. Freeing a must end even though a and b each keep the
  // other alive.
  GeomObject *a = NewListObject("a");
  GeomObject *b = NewListObject("b");
  ListAppend(a, b);
  ListAppend(b, a); // a -> b -> a, each held once by the other
  FreeObject(a);
}

// CopyObjectChain copies along next and keeps the order, checked by the numbers 1, 2, 3. The
// copies have no names.
TEST(Objects, CopyObjectChainGivesUnnamedCopiesInOrder) {
  GeomObject *c = NewObject("c", ObjKind::Number, nullptr);
  GeomObject *b = NewObject("b", ObjKind::Number, c);
  GeomObject *a = NewObject("a", ObjKind::Number, b);
  a->u.number = 1;
  b->u.number = 2;
  c->u.number = 3;
  GeomObject *copy = CopyObjectChain(a);
  int n = 0;
  for (GeomObject *o = copy; o; o = o->next) {
    EXPECT_EQ(o->name, nullptr);
    EXPECT_EQ(o->u.number, ++n);
  }
  EXPECT_EQ(n, 3);
  FreeObjectChain(copy);
  FreeObjectChain(a);
}

// The list inside holder is the only thing keeping item alive. Overwriting holder with a copy of
// item must read item's values before the old list payload lets it go. Copying an object onto
// itself returns it unchanged.
TEST(Objects, CopyObjectIntoAnObjectThatHoldsTheSource) {
  GeomObject *item = NewPointObject(4, 5, 6);
  SetObjectName(item, "p");
  GeomObject *holder = NewListObject("holder");
  ListAppend(holder, item); // item's only reference is the list's
  GeomObject *same = CopyObject(holder, item, true);
  EXPECT_EQ(same, holder);
  EXPECT_EQ(holder->kind, ObjKind::Point);
  EXPECT_STREQ(holder->name, "p");
  EXPECT_EQ(holder->u.point[1], 5);
  EXPECT_EQ(CopyObject(holder, holder, true), holder);
  FreeObject(holder);
}

// By default a list copy shares its items, so item's count rises to 2. With sharing switched off,
// the copy gets its own item holding the same value, with a count of 1.
TEST(Objects, ListCopiesShareOrDeepCopyItems) {
  GeomObject *l = NewListObject("l");
  GeomObject *item = NewNumberObject(7);
  ListAppend(l, item);
  GeomObject *shared = CopyObject(nullptr, l, true);
  EXPECT_EQ(ListGetItem(shared, 0), item);
  EXPECT_EQ(item->refCount, 2);
  bool old = SetShareListItems(false);
  GeomObject *deep = CopyObject(nullptr, l, true);
  SetShareListItems(old);
  EXPECT_NE(ListGetItem(deep, 0), item);
  EXPECT_EQ(ListGetItem(deep, 0)->refCount, 1);
  EXPECT_EQ(ListGetItem(deep, 0)->u.number, 7);
  FreeObject(shared);
  FreeObject(deep);
  FreeObject(l);
}

// In a deep copy, the entry where the list holds itself is left out with one report. Only the
// number item remains.
TEST(Objects, DeepCopyOfAListHoldingItselfIsReported) {
  LogCapture log;
  GeomObject *l = NewListObject("l");
  ListAppend(l, NewNumberObject(1));
  ListAppend(l, l);
  bool old = SetShareListItems(false);
  GeomObject *deep = CopyObject(nullptr, l, true);
  SetShareListItems(old);
  EXPECT_EQ(ListLength(deep), 1);
  EXPECT_EQ(log.count("A list containing itself detected"), 1);
  FreeObject(deep);
  FreeObject(l);
}

// A copy turns a PolyStrip object back into a plain Polygon, but keeps the STRIP tag on the
// polygon and drops MARK1. A Polyline form is kept.
TEST(Objects, PolyStripCopyKeepsTheStripTagButNotTheForm) {
  GeomObject *o = NewPolygonObject(Triangle(0));
  SetPolyObjectForm(o, PolyForm::PolyStrip);
  o->u.polys->tags |= POLY_TAG_STRIP | POLY_TAG_MARK1;
  GeomObject *c = CopyObject(nullptr, o, false);
  EXPECT_EQ(PolyObjectForm(c), PolyForm::Polygon);
  EXPECT_TRUE(c->u.polys->tags & POLY_TAG_STRIP);
  EXPECT_FALSE(c->u.polys->tags & POLY_TAG_MARK1);
  SetPolyObjectForm(o, PolyForm::Polyline);
  GeomObject *c2 = CopyObject(nullptr, o, false);
  EXPECT_EQ(PolyObjectForm(c2), PolyForm::Polyline);
  FreeObject(o);
  FreeObject(c);
  FreeObject(c2);
}

// One object per kind, listed in the order of the kind values. The static_assert stops the build
// if a kind is added without a row here, and ASSERT_EQ checks that each index matches its kind.
TEST(Objects, CopyOfEveryKind) {
  GeomMatrix m;
  MatRotationZ(0.5, m);
  const double p0[3] = {0, 0, 0}, p1[3] = {1, 2, 3}, homog[4] = {1, 1, 2, 3};
  int lengths[3] = {2, 2, 2}, orders[3] = {2, 2, 2}, periodic[3] = {0, 0, 0};
  int mlen[2] = {2, 3};
  GeomObject *objs[] = {
      NewObject(nullptr, ObjKind::Undef, nullptr),
      NewPolygonObject(Triangle(1)),
      NewNumberObject(2),
      NewPointObject(1, 2, 3),
      NewVectorObject(1, 0, 0),
      NewPlaneObject(0, 0, 1, 0),
      NewMatrixObject("m", m),
      NewCurveObject("c", Line(p0, p1)),
      NewSurfaceObject("s", Sphere(p0, 1, true)),
      NewStringObject("str", "text"),
      NewListObject("list"),
      NewCtlPtObject(PointType::E3, homog),
      NewTrimSrfObject("t", TrimSurfaceFromSurface(Cylinder(p0, 1, 2, true))),
      NewTriVarObject("tv", NewTriVar(TriVarForm::Bspline, PointType::E3, lengths, orders, periodic)),
      NewInstanceObject(m, "base"),
      NewTriSrfObject("ts", NewTriSrf(TriSrfForm::Bezier, PointType::E3, 4, 4)),
      NewModelObject("md", NewModel(NewModelTrimSrf(Sphere(p0, 1, true), NewModelLoop(lengths, 3)),
                                    NewModelTrimSeg(Line(p0, p1), nullptr, nullptr, 0, -1))),
      NewMultiVarObject("mv", NewMultiVar(MultiVarForm::Bezier, PointType::P2, 2, mlen, nullptr, nullptr)),
  };
  static_assert(sizeof objs / sizeof objs[0] == OBJ_KIND_COUNT);
  // The list gets one item, so its copy has something to copy.
  ListAppend(objs[ObjKind::List], NewNumberObject(5));
  for (int k = 0; k < OBJ_KIND_COUNT; ++k) {
    GeomObject *o = objs[k];
    ASSERT_EQ(o->kind, k);
    SetIntAttr(&o->attrs, "kept", k);
    // Names are compared only when the source has one. The attribute set just before must come
    // through the copy for every kind.
    GeomObject *c = CopyObject(nullptr, o, true);
    EXPECT_EQ(c->kind, k);
    EXPECT_EQ(GetIntAttr(c->attrs, "kept"), k);
    if (o->name) {
      EXPECT_STREQ(c->name, o->name) << k;
    }
    FreeObject(c);
  }
  // Copying the string object must leave the source text intact.
  EXPECT_STREQ(objs[ObjKind::String]->u.str, "text");
  for (GeomObject *o : objs) FreeObject(o);
}

// A kind value outside the enum is kept on the copy. Three reports are expected across the copy
// and the two releases.
TEST(Objects, UnknownKindIsReportedOnCopyAndRelease) {
  LogCapture log;
  GeomObject *o = NewObject(nullptr, ObjKind::Undef, nullptr);
  o->kind = 77;
  GeomObject *c = CopyObject(nullptr, o, false);
  EXPECT_EQ(c->kind, 77);
  FreeObject(c);
  FreeObject(o);
  EXPECT_EQ(log.count("Ovra PRSR Lib: Undefine object type detected\n"), 3);
}

// The search follows the chain through next and goes into list items. Names match
// case-sensitively, so "B" finds nothing. An empty name finds the unnamed number at index 0 of a.
TEST(Objects, FindObjectByNameSearchesIntoLists) {
  GeomObject *b = NewPointObject(0, 0, 0);
  SetObjectName(b, "b");
  GeomObject *a = NewListObject("a");
  ListAppend(a, NewNumberObject(1));
  ListAppend(a, b);
  GeomObject *tail = NewObject("tail", ObjKind::Number, nullptr);
  a->next = tail;
  struct Row {
    const char *name;
    GeomObject *expected;
  };
  const Row rows[] = {{"b", b}, {"a", a}, {"tail", tail}, {"B", nullptr}, {"", ListGetItem(a, 0)}};
  for (const Row &r : rows) EXPECT_EQ(FindObjectByName(a, r.name), r.expected) << r.name;
  // Once a holds itself, a search for a missing name must still end.
  ListAppend(a, a); // a list inside itself is searched once
  EXPECT_EQ(FindObjectByName(a, "nothing"), nullptr);
  // FreeObjectChain releases a, its items and tail, which was linked in through next.
  FreeObjectChain(a);
}

// A second release puts the same record into the pool's free list twice. Without AddressSanitizer
// the pool finds the loop and logs the text of error 1.
TEST(Objects, ReleasingAnObjectTwiceIsReported) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "under AddressSanitizer a second release is a reported use after release";
#else
  LogCapture log;
  GeomObject *o = NewNumberObject(1);
  FreeObject(o);
  FreeObject(o);
  EXPECT_EQ(log.count("Alloc error: Loop in freed object list"), 1);
#endif
}

// Asking for one record more than the pool has free forces exactly one new block. A block holds
// 1000 records, or 1 when OVRA_MALLOC is set. Each freed vertex adds one to the free count.
TEST(Pools, RecordsComeInBlocksOfAThousandUnlessOvraMalloc) {
  RecordPoolStats before = KernelPoolStats(POOL_VERTICES);
  std::vector<GeomVertex *> vs;
  for (long i = 0; i < before.free + 1; ++i) vs.push_back(NewVertex(nullptr));
  RecordPoolStats after = KernelPoolStats(POOL_VERTICES);
  EXPECT_EQ(after.blocks, before.blocks + 1);
  EXPECT_EQ(after.records - before.records, getenv("OVRA_MALLOC") ? 1 : 1000);
  for (GeomVertex *v : vs) FreeVertex(v);
  EXPECT_EQ(KernelPoolStats(POOL_VERTICES).free, after.free + static_cast<long>(vs.size()));
}

// A record taken again from the pool must come back zeroed: number 0, no attributes and a
// reference count of 0, even after 42 and an attribute were stored in it.
TEST(Pools, ARecordComesBackZeroed) {
  GeomObject *o = NewNumberObject(42);
  SetIntAttr(&o->attrs, "x", 1);
  FreeObject(o);
  GeomObject *again = NewObject(nullptr, ObjKind::Number, nullptr);
  EXPECT_EQ(again->u.number, 0);
  EXPECT_EQ(again->attrs, nullptr);
  EXPECT_EQ(again->refCount, 0);
  FreeObject(again);
}

// The triangle at z=2 spans 0..1 in x and y. The sphere has center (1,1,1) and radius 2, so z runs
// from -1 to 3. The list box joins both, skips the string, and takes its min x of -1 from the
// sphere. A string on its own has no box.
TEST(ObjectOps, BoundingBoxes) {
  GeomObject *poly = NewPolygonObject(Triangle(2));
  GeomBBox box;
  ASSERT_TRUE(ObjectBBox(poly, &box));
  EXPECT_EQ(box.min[0], 0);
  EXPECT_EQ(box.max[1], 1);
  EXPECT_EQ(box.min[2], 2);
  const double c[3] = {1, 1, 1};
  GeomObject *sphere = NewSurfaceObject("s", Sphere(c, 2, true));
  ASSERT_TRUE(ObjectBBox(sphere, &box));
  EXPECT_NEAR(box.min[2], -1, 1e-12);
  EXPECT_NEAR(box.max[2], 3, 1e-12);
  EXPECT_NEAR(box.max[0], 3, 1e-12); // the control net of a circle reaches its tangent square
  GeomObject *list = NewListObject("l");
  ListAppend(list, poly);
  ListAppend(list, sphere);
  ListAppend(list, NewStringObject(nullptr, "no box"));
  ASSERT_TRUE(ObjectBBox(list, &box));
  EXPECT_NEAR(box.min[0], -1, 1e-12);
  EXPECT_NEAR(box.max[2], 3, 1e-12);
  GeomObject *str = NewStringObject(nullptr, "x");
  EXPECT_FALSE(ObjectBBox(str, &box));
  // Freeing the list also releases poly and sphere, because the list holds their only references.
  FreeObject(list);
  FreeObject(str);
}

// The plane and vertex normals are filled before the transform, so the test can check they turn
// with it. The product applies the rotation first and the translation second: (0,1,0) turns to
// (0,0,1) and then moves to z=6. TransformObject returns a new object and leaves o as it was.
TEST(ObjectOps, TransformPolygonsMovesVerticesNormalsAndPlanes) {
  GeomPolygon *p = Triangle(0);
  ASSERT_EQ(UpdatePolygonPlane(p), 1);
  FillVertexNormals(p->plane, p);
  GeomObject *o = NewPolygonObject(p);
  GeomMatrix rot, move, m;
  MatRotationX(3.14159265358979323846 / 2, rot); // +Z turns into -Y
  MatTranslation(0, 0, 5, move);
  MatMultiply(rot, move, m);
  GeomObject *t = TransformObject(o, m);
  const GeomPolygon *q = t->u.polys;
  EXPECT_NEAR(q->plane[1], -1, 1e-12);
  EXPECT_NEAR(q->vertices->normal[1], -1, 1e-12);
  EXPECT_NEAR(q->vertices->next->next->coord[2], 6, 1e-12); // (0, 1, 0) -> (0, 0, 1) + 5
  for (const GeomVertex *v = q->vertices; v; v = v->next)
    EXPECT_NEAR(q->plane[0] * v->coord[0] + q->plane[1] * v->coord[1] + q->plane[2] * v->coord[2] +
                    q->plane[3],
                0, 1e-12);
  EXPECT_EQ(o->u.polys->vertices->next->next->coord[2], 0); // the source is unchanged
  FreeObject(o);
  FreeObject(t);
}
