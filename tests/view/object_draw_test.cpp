// Drawing kernel objects: what each kind and presentation attribute puts on screen, the
// cached approximations, instances, and the distances used for picking.
#include "view_fixture.h"

#include "kernel/attributes.h"
#include "kernel/geom_object.h"
#include "kernel/geom_ops.h"
#include "kernel/payload_records.h"
#include "kernel/primitives.h"
#include "kernel/trim_surface.h"
#include "test_util.h"
#include "view/lights.h"
#include "view/object_draw.h"
#include "view/pick.h"

using kerfo_gl_test::Pixels;
using kerfo_gl_test::Rgb;
using kerfo_test::LogCapture;

namespace {

// The view looks down the z axis onto the square [0, 100]^2.
class ObjectDrawTest : public ViewTest {
protected:
  // Axes are turned off and the view is fitted to the box from identity, so lit pixels come only
  // from the object under test and model (x, y) on z=0 maps to fixed pixels.
  void SetUp() override {
    ViewTest::SetUp();
    canvas()->setPage(&page);
    canvas()->drawAxes = false;
    MatIdentity(Camera().ViewMatrix);
    const double lo[3] = {0, 0, -10}, hi[3] = {100, 100, 10};
    FitTo(lo, hi);
  }
  // Draws `obj` as the page's other geometry (the page takes it) and reads the frame.
  Pixels show(GeomObject *obj) {
    // The page owns its other geometry: the previous chain is freed before the new one is
    // installed. rebuildLists forces the next render to draw the new object.
    FreeObjectChain(page.other);
    page.other = obj;
    canvas()->rebuildLists = true;
    return win->render();
  }
  // Counts the non-background pixels over the whole frame.
  int lit(const Pixels &px) {
    return px.count(0, 0, px.width - 1, px.height - 1, [](Rgb c) { return !IsBackground(c); });
  }
  // Projects the model point (x, y, 0) to a window pixel.
  void at(double x, double y, int *px, int *py) {
    const double p[3] = {x, y, 0};
    win->project(p, px, py);
  }
  TestScenePage page;
};

// A two-point polyline in the given colour.
GeomObject *Line(double x0, double y0, double x1, double y1, int r, int g, int b) {
  const double pts[2][3] = {{x0, y0, 0}, {x1, y1, 0}};
  GeomObject *obj = PolylineObject(pts, 2);
  SetRGBAttr(&obj->attrs, r, g, b);
  return obj;
}

// A white quarter circle of radius 40 about (50, 50), from (90, 50) to (50, 90).
GeomObject *QuarterArc() {
  const double start[3] = {90, 50, 0}, centre[3] = {50, 50, 0}, end[3] = {50, 90, 0};
  GeomObject *obj = NewCurveObject("ARC", Arc(start, centre, end));
  SetRGBAttr(&obj->attrs, 255, 255, 255);
  return obj;
}

TEST_F(ObjectDrawTest, CurvesFollowTheWireSwitchAndAreApproximatedOnce) {
  GeomObject *arc = QuarterArc();
  // The arc's midpoint at 45 degrees: 50 + 40/sqrt(2), about 78.28, on both axes.
  const double mid[3] = {50 + 40 * M_SQRT1_2, 50 + 40 * M_SQRT1_2, 0};
  int x, y;
  win->project(mid, &x, &y);
  // The start-up settings leave DrawSurfaceWire off, so the curve is not drawn.
  Pixels off = show(arc);
  EXPECT_EQ(lit(off), 0) << "DrawSurfaceWire off: the curve is not drawn";
  TheDisplaySettings().DrawSurfaceWire = true;
  canvas()->rebuildLists = true;
  Pixels on = win->render();
  EXPECT_GT(on.count(x - 1, y - 1, x + 1, y + 1, [](Rgb c) { return c.r == 255 && c.g == 255; }), 0);
  // Drawing with the wire on stores the high-resolution isolines on the arc; the low-resolution
  // entry refers to the same object.
  GeomObject *cache = GetObjAttr(arc->attrs, "_IsolinesHiRes");
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(GetRefPtrAttr(arc->attrs, "_IsolinesLoRes"), cache) << "RelLowRes is 1 after InitGL";
  // A second rebuild must reuse the cached object, so the pointer stays the same.
  canvas()->rebuildLists = true;
  win->render();
  EXPECT_EQ(GetObjAttr(arc->attrs, "_IsolinesHiRes"), cache) << "made once";
}

// The sphere is a surface, so it obeys DrawSurfacePoly; the square is a polygon object and is
// drawn either way.
TEST_F(ObjectDrawTest, SurfacePolygonsFollowTheirSwitchPolygonModelsDoNot) {
  const double centre[3] = {30, 30, 0};
  GeomObject *tool = NewSurfaceObject("TOOL", Sphere(centre, 10, true));
  tool->next = SquareObject(60, 60, 90, 90, 0);
  int xs, ys, xp, yp;
  // The sphere's centre is probed with a 5x5 window, the square's centre with a single pixel.
  at(30, 30, &xs, &ys);
  at(75, 75, &xp, &yp);
  Pixels with = show(tool);
  EXPECT_GT(with.count(xs - 2, ys - 2, xs + 2, ys + 2, [](Rgb c) { return !IsBackground(c); }), 0);
  EXPECT_FALSE(IsBackground(with.at(xp, yp)));
  TheDisplaySettings().DrawSurfacePoly = false;
  canvas()->rebuildLists = true;
  Pixels without = win->render();
  EXPECT_EQ(without.count(xs - 2, ys - 2, xs + 2, ys + 2, [](Rgb c) { return !IsBackground(c); }), 0);
  EXPECT_FALSE(IsBackground(without.at(xp, yp))) << "an imported polygon model stays";
}

TEST_F(ObjectDrawTest, InternalEdgesAreLeftOutOfOutlines) {
  // Two triangles of a square; the diagonal is internal in both.
  auto triangle = [](const double(*p)[3], int internalAfter) {
    GeomVertex *first = nullptr;
    // Each NewVertex call puts the new vertex in front of the list, so building from the last
    // point leaves the list in p[0], p[1], p[2] order. The internal tag on a vertex marks the edge
    // that starts at it.
    for (int k = 2; k >= 0; --k) {
      first = NewVertex(first);
      std::copy(p[k], p[k] + 3, first->coord);
      if (k == internalAfter) first->tags |= VRTX_TAG_INTERNAL;
    }
    GeomPolygon *poly = NewPolygon(0, first, nullptr);
    UpdatePolygonPlane(poly);
    return poly;
  };
  const double a[3][3] = {{10, 10, 0}, {90, 10, 0}, {90, 90, 0}},
               b[3][3] = {{10, 10, 0}, {90, 90, 0}, {10, 90, 0}};
  GeomPolygon *p = triangle(a, 2); // the edge (90, 90) -> (10, 10)
  p->next = triangle(b, 0);        // the edge (10, 10) -> (90, 90)
  GeomObject *obj = NewPolygonObject(p);
  SetRGBAttr(&obj->attrs, 255, 255, 255);
  // Outline (wireframe) drawing, so edges are what is drawn.
  TheDisplaySettings().DrawStyle = false;
  int xd, yd, xe, ye;
  at(50, 50, &xd, &yd);
  // (50, 10) lies on the bottom edge of the first triangle, which is not internal.
  at(50, 10, &xe, &ye);
  Pixels px = show(obj);
  auto any = [](Rgb c) { return !IsBackground(c); };
  EXPECT_EQ(px.count(xd - 1, yd - 1, xd + 1, yd + 1, any), 0) << "the diagonal is not drawn";
  EXPECT_GT(px.count(xe - 1, ye - 1, xe + 1, ye + 1, any), 0) << "the outer edge is";
  TheDisplaySettings().internalEdges = true;
  canvas()->rebuildLists = true;
  px = win->render();
  EXPECT_GT(px.count(xd - 1, yd - 1, xd + 1, yd + 1, any), 0) << "with -i the diagonal shows";
}

// DWidth 3 times LineWidth 2 gives a 6-pixel-thick line; a 21-pixel column across it must find
// exactly 6 white pixels.
TEST_F(ObjectDrawTest, LineWidthIsDWidthTimesLineWidth) {
  GeomObject *line = Line(10, 50, 90, 50, 255, 255, 255);
  SetIntAttr(&line->attrs, "DWidth", 3);
  TheDisplaySettings().LineWidth = 2;
  Pixels px = show(line);
  int x, y;
  at(50, 50, &x, &y);
  EXPECT_EQ(px.count(x, y - 10, x, y + 10, [](Rgb c) { return c.r == 255 && c.g == 255 && c.b == 255; }), 6);
}

TEST_F(ObjectDrawTest, TranspBlendsThisObjectOnly) {
  GeomObject *faint = Line(10, 40, 90, 40, 200, 100, 0);
  // Transp 0.7 means alpha 0.3 over the black background: 200 becomes 60 and 100 becomes 30.
  SetRealAttr(&faint->attrs, "Transp", 0.7);
  faint->next = Line(10, 60, 90, 60, 200, 100, 0);
  Pixels px = show(faint);
  int x1, y1, x2, y2;
  at(50, 40, &x1, &y1);
  at(50, 60, &x2, &y2);
  // Searches the pixel and its neighbours above and below, so the result does not depend on which
  // row the line lands on.
  auto brightest = [&](int x, int y) {
    Rgb best{0, 0, 0};
    for (int dy = -1; dy <= 1; ++dy)
      if (px.at(x, y + dy).r > best.r) best = px.at(x, y + dy);
    return best;
  };
  const Rgb a = brightest(x1, y1), b = brightest(x2, y2);
  EXPECT_NEAR(a.r, 60, 2) << "alpha 0.3, added to the black background";
  EXPECT_NEAR(a.g, 30, 2);
  EXPECT_EQ(b.r, 200) << "the next object is opaque again";
  // After the object is drawn, the alpha is back to opaque.
  EXPECT_EQ(currentAlpha(), 1.0);
}

// HIGHLIGHT1 draws magenta and HIGHLIGHT2 draws red, whatever the object's own colour is.
TEST_F(ObjectDrawTest, HighlightedObjectsAreMagentaOrRed) {
  GeomObject *first = Line(10, 30, 90, 30, 255, 255, 255);
  first->flags |= OBJ_FLAG_HIGHLIGHT1;
  first->next = Line(10, 70, 90, 70, 255, 255, 255);
  first->next->flags |= OBJ_FLAG_HIGHLIGHT2;
  Pixels px = show(first);
  int x, y;
  at(50, 30, &x, &y);
  EXPECT_GT(px.count(x, y - 2, x, y + 2, [](Rgb c) { return c.r == 255 && c.g == 0 && c.b == 255; }), 1);
  at(50, 70, &x, &y);
  EXPECT_GT(px.count(x, y - 2, x, y + 2, [](Rgb c) { return c.r == 255 && c.g == 0 && c.b == 0; }), 1);
}

TEST_F(ObjectDrawTest, PointsAndLightSources) {
  GeomObject *point = NewPointObject(50, 50, 0);
  SetRGBAttr(&point->attrs, 0, 255, 255);
  // PointSize 5 draws the point as a cross; probing 3 units to the right of centre hits one of its
  // arms.
  TheDisplaySettings().PointSize = 5;
  // A point marked as a light source is not drawn. Instead it configures light slot 4: the
  // point_infty type gives w=0, the red colour gives a green component of 0, and ACTIVATED is set.
  GeomObject *light = NewPointObject(0, 0, 1);
  SetIntAttr(&light->attrs, "LIGHT_SOURCE", 1);
  SetStrAttr(&light->attrs, "TYPE", "point_infty");
  SetIntAttr(&light->attrs, "INDEX", 4);
  SetRGBAttr(&light->attrs, 255, 0, 0);
  point->next = light;
  Pixels px = show(point);
  int x, y;
  at(53, 50, &x, &y);
  EXPECT_GT(px.count(x - 1, y - 1, x + 1, y + 1, [](Rgb c) { return c.g == 255 && c.b == 255; }), 0)
      << "the cross";
  const LightSlot &slot = LightSlots()[4];
  EXPECT_TRUE(slot.enabled);
  EXPECT_EQ(slot.position[3], 0.0f) << "a light at infinity";
  EXPECT_EQ(slot.color[1], 0.0);
  EXPECT_EQ(GetIntAttr(light->attrs, "ACTIVATED"), 1);
  at(0, 0, &x, &y);
  EXPECT_EQ(px.count(x - 3, y - 3, x + 3, y + 3, [](Rgb c) { return c.r == 255 && c.g == 0; }), 0)
      << "light sources are not drawn";
}

// A trimmed surface without loops is replaced by its plain surface, and with MoreVerbose set one
// message is logged for it.
TEST_F(ObjectDrawTest, TrimmedSurfaceWithoutLoopsIsDrawnAsItsSurface) {
  const double centre[3] = {50, 50, 0};
  FreeformSurface *srf = Sphere(centre, 20, true);
  GeomObject *obj = NewTrimSrfObject("PLAIN", NewTrimSurface(srf, nullptr));
  TheProgramSettings().MoreVerbose = true;
  LogCapture log;
  Pixels px = show(obj);
  EXPECT_EQ(obj->kind, ObjKind::Surface);
  EXPECT_EQ(log.count("Trimmed surface \"PLAIN\" with no trimming curves detected"), 1) << log.all();
  EXPECT_GT(lit(px), 50);
}

TEST_F(ObjectDrawTest, TrimmedSurfacesAndTextAreDrawn) {
  // A flat square surface trimmed to its own boundary, then a text.
  FreeformSurface *flat = NewBezierSurface(2, 2, PointType::E3);
  const double corners[4][2] = {{20, 20}, {80, 20}, {20, 80}, {80, 80}};
  for (int k = 0; k < 4; ++k) {
    flat->points[1][k] = corners[k][0];
    flat->points[2][k] = corners[k][1];
  }
  GeomObject *trimmed = NewTrimSrfObject("TRIMMED", TrimSurfaceFromSurface(flat));
  int x, y;
  at(50, 50, &x, &y);
  Pixels px = show(trimmed);
  EXPECT_FALSE(IsBackground(px.at(x, y)));
  // Drawing leaves the polygon approximation cached on the object.
  EXPECT_NE(GetObjAttr(trimmed->attrs, "_PolygonsHiRes"), nullptr);

  GeomObject *text = NewStringObject("LABEL", "Kerfo 1");
  // The strokes start at StrPos x=5; the capital height equals StrScale, so the top is at 40 + 12
  // = 52.
  SetRealAttr(&text->attrs, "StrScale", 12);
  SetObjAttr(&text->attrs, "StrPos", NewVectorObject(5, 40, 0));
  px = show(text);
  EXPECT_GT(lit(px), 30);
  GeomObject *strokes = GetObjAttr(text->attrs, "_geometry");
  ASSERT_NE(strokes, nullptr);
  GeomBBox box;
  ASSERT_TRUE(ObjectBBox(strokes, &box));
  EXPECT_NEAR(box.min[0], 5, 1e-9);
  EXPECT_NEAR(box.max[1], 52, 1e-9) << "capital height StrScale above StrPos";
}

TEST_F(ObjectDrawTest, InstancesAreDrawnAtTheirPlacementSelfReferenceOnce) {
  // The invisible origin BAR runs from (0, 0) to (10, 0); the instance moved by (50, 70) covers
  // (50, 70) to (60, 70), so (55, 70) lies on it.
  GeomObject *origin = Line(0, 0, 10, 0, 255, 255, 255);
  SetObjectName(origin, "BAR");
  SetIntAttr(&origin->attrs, "Invisible", 1);
  GeomMatrix placed;
  MatTranslation(50, 70, 0, placed);
  GeomObject *instance = NewInstanceObject(placed, "BAR");
  origin->next = instance;
  Pixels px = show(origin);
  int x, y;
  at(55, 70, &x, &y);
  auto white = [](Rgb c) { return c.r == 255 && c.g == 255; };
  EXPECT_GT(px.count(x - 1, y - 1, x + 1, y + 1, white), 0) << "the instance at its placement";
  at(5, 0, &x, &y);
  EXPECT_EQ(px.count(x - 1, y - 1, x + 1, y + 1, white), 0) << "the invisible origin itself is not drawn";

  // A list that holds an instance of itself: drawn once, with a warning naming it.
  GeomObject *group = NewListObject("GROUP");
  // GROUP contains an instance of GROUP itself: the instance is drawn once, with a warning that
  // names the instance.
  ListAppend(group, Line(10, 10, 90, 10, 255, 255, 255));
  GeomMatrix unit;
  MatIdentity(unit);
  GeomObject *self = NewInstanceObject(unit, "GROUP");
  SetObjectName(self, "LOOP");
  ListAppend(group, self);
  LogCapture log;
  px = show(group);
  EXPECT_EQ(log.count("Instance \"LOOP\" refers to itself"), 1) << log.all();
  at(50, 10, &x, &y);
  EXPECT_GT(px.count(x - 1, y - 1, x + 1, y + 1, white), 0);

  // An instance whose origin name is not found is logged once and nothing else.
  GeomObject *missing = NewInstanceObject(unit, "NOWHERE");
  log.clear();
  show(missing);
  EXPECT_EQ(log.count("Failed to find instance's origin \"NOWHERE\""), 1);
}

TEST_F(ObjectDrawTest, MultivariateIsDrawnThroughItsCoercedCurve) {
  // One parameter, two control points, order 2: a straight Bezier segment from (10, 50) to (90,
  // 50). It is drawn as a curve, so the wire switch is needed.
  const int len[1] = {2}, ord[1] = {2}, per[1] = {0};
  MultiVar *mv = NewMultiVar(MultiVarForm::Bezier, PointType::E3, 1, len, ord, per);
  mv->points[1][0] = 10;
  mv->points[2][0] = 50;
  mv->points[1][1] = 90;
  mv->points[2][1] = 50;
  GeomObject *obj = NewMultiVarObject("MV", mv);
  SetRGBAttr(&obj->attrs, 255, 255, 255);
  TheDisplaySettings().DrawSurfaceWire = true;
  Pixels px = show(obj);
  // The curve that the multivariate was coerced to is cached under _Coerced.
  GeomObject *coerced = GetObjAttr(obj->attrs, "_Coerced");
  ASSERT_NE(coerced, nullptr);
  EXPECT_EQ(coerced->kind, ObjKind::Curve);
  int x, y;
  at(50, 50, &x, &y);
  EXPECT_GT(px.count(x - 1, y - 1, x + 1, y + 1, [](Rgb c) { return c.r == 255; }), 0);
}

TEST_F(ObjectDrawTest, ClearingCachesForcesNewApproximations) {
  const double base[3] = {50, 50, 0};
  GeomObject *srf = NewSurfaceObject("S", Cylinder(base, 10, 5, true));
  TheDisplaySettings().DrawSurfaceWire = true;
  TheDisplaySettings().DrawSurfaceMesh = true;
  show(srf);
  for (const char *name : {"_PolygonsHiRes", "_IsolinesHiRes", "_ctlmesh"})
    EXPECT_NE(FindAttr(srf->attrs, name), nullptr) << name;
  // This call removes the polygon and isoline caches (both resolutions) but leaves the control
  // mesh.
  ClearDisplayCaches(srf, true, true, false, false);
  EXPECT_EQ(FindAttr(srf->attrs, "_PolygonsHiRes"), nullptr);
  EXPECT_EQ(FindAttr(srf->attrs, "_PolygonsLoRes"), nullptr);
  EXPECT_EQ(FindAttr(srf->attrs, "_IsolinesHiRes"), nullptr);
  EXPECT_NE(FindAttr(srf->attrs, "_ctlmesh"), nullptr) << "control meshes stay unless asked";
  // A tool-path list: the arcs inside it lose their polylines too.
  GeomObject *list = NewListObject("PATH");
  GeomObject *arc = QuarterArc();
  ListAppend(list, arc);
  FreeObjectChain(page.other);
  page.other = nullptr;
  page.toolPath = list;
  canvas()->rebuildLists = true;
  win->render();
  ASSERT_NE(FindAttr(arc->attrs, "_IsolinesHiRes"), nullptr);
  canvas()->InvalidatePageDisplay(&page);
  EXPECT_EQ(FindAttr(arc->attrs, "_IsolinesHiRes"), nullptr);
  EXPECT_TRUE(canvas()->rebuildLists);
}

// ---- Distances for picking

GeomObject *WithBox(GeomObject *obj) {
  // Stores the computed box and sets the valid flag. RayObjectDistance gives PICK_NO_HIT for an
  // object without it, as the noBox case shows. If no box can be computed, the object is returned
  // unflagged.
  GeomBBox box;
  if (ObjectBBox(obj, &box)) {
    std::copy(box.min, box.min + 3, obj->bbox[0]);
    std::copy(box.max, box.max + 3, obj->bbox[1]);
    obj->flags |= OBJ_FLAG_BBOX_VALID;
  }
  return obj;
}

TEST(RayDistance, PolygonsPolylinesPointsAndSegments) {
  kerfo_gl_test::ResetViewerSettings();
  const double down[3] = {0, 0, -1};
  // Two stacked squares: the crossing nearest the viewer (larger parameter along -z
  // from above means the lower one is farther) is the upper one.
  auto square = [](double z) {
    // The vertices are prepended, so building in reverse keeps them in corner order.
    const double c[4][2] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    GeomVertex *first = nullptr;
    for (int k = 3; k >= 0; --k) {
      first = NewVertex(first);
      first->coord[0] = c[k][0];
      first->coord[1] = c[k][1];
      first->coord[2] = z;
    }
    GeomPolygon *p = NewPolygon(0, first, nullptr);
    UpdatePolygonPlane(p);
    return p;
  };
  GeomPolygon *two = square(0);
  two->next = square(5);
  GeomObject *polys = WithBox(NewPolygonObject(two));
  const double from[3] = {3, 4, 100}, up[3] = {0, 0, 1};
  double nearest[3];
  // A ray from (3, 4, 100) along +z crosses both squares, so the distance is 0 and the nearest
  // point lies on the upper square, at z=5.
  EXPECT_EQ(RayObjectDistance(polys, from, up, nearest), 0);
  EXPECT_DOUBLE_EQ(nearest[2], 5) << "the largest line parameter along +z: the upper square";
  TheDisplaySettings().DrawStyle = false;
  // The edges nearest to (3, 4) are x=0 at 3, y=0 at 4, y=10 at 6 and x=10 at 7, so the answer is
  // 3.
  EXPECT_NEAR(RayObjectDistance(polys, from, up, nearest), 3, 1e-12) << "wireframe: distance to the edges";
  TheDisplaySettings().DrawStyle = true;
  const double outside[3] = {12, 5, 0};
  // (12, 5) lies outside the squares, and the nearest edge is x=10, at distance 2.
  EXPECT_NEAR(RayObjectDistance(polys, outside, down, nearest), 2, 1e-12) << "missing the polygons: edges";

  // An L-shaped polyline is open: no edge closes it from its last point to its first.
  const double pts[3][3] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}};
  GeomObject *line = WithBox(PolylineObject(pts, 3));
  const double nearClosing[3] = {4, 6, 1};
  // From (4, 6) both drawn segments are 6 away; a closing diagonal y=x would be only about 1.41
  // away, so 6 shows the polyline is not closed.
  EXPECT_NEAR(RayObjectDistance(line, nearClosing, down, nearest), 6, 1e-12);

  GeomObject *point = WithBox(NewPointObject(1, 2, 3));
  const double beside[3] = {4, 6, 0};
  // The ray passes (4, 6) straight down; its distance to (1, 2, 3) is sqrt(3^2 + 4^2) = 5.
  EXPECT_NEAR(RayObjectDistance(point, beside, down, nearest), 5, 1e-12);

  GeomObject *noBox = NewPointObject(1, 2, 3);
  EXPECT_EQ(RayObjectDistance(noBox, beside, down, nearest), PICK_NO_HIT);

  const double a[3] = {0, 0, 0}, b[3] = {1e-8, 0, 0};
  // Degenerate segments do not count: one of zero length and one of 1e-8.
  EXPECT_EQ(LineSegmentDistance(beside, down, a, a, nearest), PICK_NO_HIT);
  EXPECT_EQ(LineSegmentDistance(beside, down, a, b, nearest), PICK_NO_HIT) << "shorter than 1e-7";

  // The cut-off drops objects whose box lies too far from the line.
  const double previous = SetPickCutoff(1.0);
  EXPECT_EQ(RayObjectDistance(point, beside, down, nearest), PICK_NO_HIT);
  SetPickCutoff(previous);
  for (GeomObject *o : {polys, line, point, noBox}) FreeObject(o);
}

} // namespace
