/*
 * Tests the text writer by building objects with the kernel's constructors or reading them from
 * text, writing them with WriteText, and comparing the exact text. Other tests instead check that
 * reading the text back and writing again gives the same text. FormatReal is compared with printf
 * under the default and under custom real formats. FormatGuard resets the format when its scope
 * ends, so an early ASSERT return still restores it. One test builds lists that contain themselves
 * and breaks the cycles by hand before the Chain releases them.
 */
#include "geom_io_test_util.h"
#include "kernel/cnum.h"
#include "kernel/errors.h"
#include "kernel/freeform.h"
#include "kernel/payload_records.h"
#include "kernel/primitives.h"
#include "kernel/trim_surface.h"
#include "test_util.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>

using kerfo_test::Chain;
using kerfo_test::ChainCount;
using kerfo_test::LogCapture;
using kerfo_test::ReadText;
using kerfo_test::WriteText;

namespace {

// NewVertex links the new vertex in front of next, so nested calls build a chain head-first.
GeomVertex *Vertex(double x, double y, double z, GeomVertex *next = nullptr) {
  GeomVertex *v = NewVertex(next);
  v->coord[0] = x, v->coord[1] = y, v->coord[2] = z;
  return v;
}

// The innermost Vertex call runs first, so the chain is c[0], c[1], c[2] in order. The plane is
// left unset and the tags are 0.
GeomPolygon *Triangle(const double c[3][3]) {
  return NewPolygon(
      0,
      Vertex(c[0][0], c[0][1], c[0][2], Vertex(c[1][0], c[1][1], c[1][2], Vertex(c[2][0], c[2][1], c[2][2]))),
      nullptr);
}

// The BOX triangle with plane (0, 0, 1, -1) and vertex normals equal to the plane normal.
GeomObject *Box() {
  const double c[3][3] = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
  GeomPolygon *p = Triangle(c);
  const double plane[4] = {0, 0, 1, -1};
  memcpy(p->plane, plane, sizeof plane);
  // Marking the plane valid makes the writer emit it as [PLANE 0 0 1 -1].
  p->tags |= POLY_TAG_PLANE_VALID;
  // Vertex normals equal to the plane normal are left out of the text, as the six-line expectation
  // in BoxIsWrittenAsSixLines shows.
  FillVertexNormals(plane, p);
  GeomObject *o = NewPolygonObject(p);
  SetObjectName(o, "BOX");
  return o;
}

// The destructor runs on every exit from the scope, including an ASSERT's early return.
struct FormatGuard {
  ~FormatGuard() { ResetRealFormat(); }
};

// Reads text and writes what was read.
std::string Rewrite(const std::string &text) {
  Chain objs = ReadText(text);
  return WriteText(objs.get());
}

} // namespace

TEST(TextWriter, BoxIsWrittenAsSixLines) {
  Chain box(Box());
  // The polygon line carries the plane, a tab and the vertex count 3, and the vertices are
  // tab-indented.
  EXPECT_EQ(WriteText(box.get()), "[OBJECT BOX\n"
                                  "    [POLYGON [PLANE 0 0 1 -1] \t3\n"
                                  "\t[0 0 1]\n"
                                  "\t[1 0 1]\n"
                                  "\t[0 1 1]\n"
                                  "    ]\n"
                                  "]\n");
  const double up[3] = {0, 1, 0};
  // Only the first vertex's normal now differs from the plane normal, so only that vertex gets a
  // [NORMAL] prefix.
  memcpy(box->u.polys->vertices->normal, up, sizeof up);
  std::string text = WriteText(box.get());
  EXPECT_NE(text.find("\n\t[[NORMAL 0 1 0] 0 0 1]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n\t[1 0 1]\n"), std::string::npos) << text;
}

// An instance name read from quotes may hold blanks and brackets: it is written in
// quotes and reads back whole.
TEST(TextWriter, InstanceNamesThatAreNotOneWordGoInQuotes) {
  // The empty name and the names with blanks or brackets must keep their quotes when written. The
  // name, the matrix entry and a third write must all match.
  for (const char *name : {"base", "two words", "a]b [c", ""}) {
    std::string text = std::string("[OBJECT i [INSTANCE \"") + name + "\" 1 0 0 0 0 1 0 0 0 0 1 0 5 6 7 1] ]";
    Chain first = ReadText(text);
    ASSERT_TRUE(first && first->kind == ObjKind::Instance) << name;
    std::string written = WriteText(first.get());
    Chain again = ReadText(written);
    ASSERT_TRUE(again && again->kind == ObjKind::Instance) << written;
    EXPECT_STREQ(again->u.instance->name, name) << written;
    EXPECT_EQ(again->u.instance->mat[3][1], 6) << written;
    EXPECT_EQ(WriteText(again.get()), written);
  }
}

// A text attribute holding a line end (read from a backslash before it) is written
// with the backslash again, so the line end does not cut the text short.
TEST(TextWriter, TextAttributesWithLineEndsReadBackWhole) {
  // In the C++ literal, \\\n is a backslash followed by a line end in the text, and the reader
  // turns that pair into one line end.
  const std::string text = "[OBJECT [note \"a [b\\\n c\"] p [POLYGON 3 [[tag \"x\\\ny\"] 0 0 0] [1 0 0] [0 1 0] ] ]";
  Chain first = ReadText(text);
  ASSERT_TRUE(first);
  EXPECT_STREQ(GetStrAttr(first->attrs, "note"), "a [b\n c");
  std::string written = WriteText(first.get());
  Chain again = ReadText(written);
  ASSERT_TRUE(again) << written;
  EXPECT_STREQ(GetStrAttr(again->attrs, "note"), "a [b\n c") << written;
  ASSERT_TRUE(again->u.polys && again->u.polys->vertices) << written;
  EXPECT_STREQ(GetStrAttr(again->u.polys->vertices->attrs, "tag"), "x\ny") << written;
  EXPECT_EQ(WriteText(again.get()), written);
}

TEST(TextWriter, RealNumbers) {
  struct Row {
    double value;
    const char *text;
  } rows[] = {
      {1e-14, "0"},
      {0.1, "0.1"},
      {12345.678, "12345.678"},
      {-0.0, "0"},
      {1e20, "1e+20"},
      {2.0, "2"},
      {-1.5, "-1.5"},
      {1.0 / 3, "0.33333333333333"},
      {1e-13, "1e-13"},
      {-2.5e-7, "-2.5e-07"},
      {123456789012345.0, "1.2345678901234e+14"},
      {0.30000000000000004, "0.3"},
  };
  for (const Row &r : rows) EXPECT_STREQ(FormatReal(r.value), r.text) << r.value;

  // The same digits as printf with the default format, trailing blanks removed.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> mantissa(-10, 10);
  std::uniform_int_distribution<int> exponent(-30, 30);
  for (int i = 0; i < 20000; ++i) {
    double x = mantissa(rng) * std::pow(10.0, exponent(rng));
    // Values below the threshold are skipped, since FormatReal writes them as 0 where printf would
    // not.
    if (std::fabs(x) < 1e-13) continue;
    // "%-16.14lg" pads to 16 characters with trailing blanks, which are stripped here before the
    // comparison.
    std::string expected = CFormat("%-16.14lg", x);
    while (!expected.empty() && expected.back() == ' ') expected.pop_back();
    ASSERT_EQ(FormatReal(x), expected) << x;
  }

  // Ties are rounded to even as printf rounds them; rounding may carry into a new digit.
  struct Tie {
    double value;
    const char *text;
  } ties[] = {{70368744177664.5, "70368744177664"},
              {70368744177665.5, "70368744177666"},
              {9.999999999999996, "10"},
              {99999999999999.5, "1e+14"},
              {0.000123456789012344, "0.00012345678901234"},
              {1e-5, "1e-05"}};
  for (const Tie &t : ties) EXPECT_STREQ(FormatReal(t.value), t.text) << t.value;
  // Random bit patterns reach subnormals and extreme exponents; non-finite values and tiny ones
  // are skipped.
  std::uniform_int_distribution<uint64_t> bits;
  for (int i = 0; i < 20000; ++i) {
    uint64_t b = bits(rng);
    double x;
    memcpy(&x, &b, sizeof x);
    if (!std::isfinite(x) || std::fabs(x) < 1e-13) continue;
    std::string expected = CFormat("%-16.14lg", x);
    while (!expected.empty() && expected.back() == ' ') expected.pop_back();
    ASSERT_EQ(FormatReal(x), expected) << x;
  }
  // With a custom format the output must match printf exactly, and the skip test uses that
  // format's own threshold.
  for (const char *format : {"%.17g", "%.6g", "%lg", "%.1g"}) {
    FormatGuard restore;
    ASSERT_TRUE(SetRealFormat(format));
    for (int i = 0; i < 5000; ++i) {
      double x = mantissa(rng) * std::pow(10.0, exponent(rng));
      if (std::fabs(x) < RealZeroThreshold()) continue;
      ASSERT_EQ(FormatReal(x), CFormat(format, x)) << format << " " << x;
    }
  }

  LogCapture log;
  // NaN and infinity are both written as 0, with one warning each.
  EXPECT_STREQ(FormatReal(NAN), "0");
  EXPECT_STREQ(FormatReal(INFINITY), "0");
  EXPECT_EQ(log.count("Warning: Conversion of real number"), 2) << log.all();
}

TEST(TextWriter, RealFormatsAreCheckedAndSetTheZeroThreshold) {
  FormatGuard restore;
  EXPECT_EQ(RealZeroThreshold(), 1e-13);
  struct Row {
    const char *format;
    bool accepted;
  } rows[] = {
      {"%lf", true},   {"%-16.14lg", true}, {"%.3f", true},   {"%12.4E", true}, {"x=%g%%", true},
      {"%s", false},   {"%d", false},       {"%e %e", false}, {"x", false},     {"%", false},
      {"%n%g", false}, {"%*g", false},      {"", false},
  };
  for (const Row &r : rows) {
    LogCapture log;
    EXPECT_EQ(SetRealFormat(r.format), r.accepted) << r.format;
    EXPECT_EQ(log.count("Illegal floating point format"), r.accepted ? 0 : 1) << r.format;
  }
  EXPECT_STREQ(RealFormat(), "x=%g%%") << "a refused format leaves the last accepted one";

  ASSERT_TRUE(SetRealFormat("%.3f"));
  // "%.3f" sets the threshold to 1e-6. Trailing zeros are dropped, so 1.5 is written as "1.5", but
  // 2.0 keeps its point as "2.".
  EXPECT_EQ(RealZeroThreshold(), 1e-6);
  EXPECT_STREQ(FormatReal(1.5), "1.5");
  EXPECT_STREQ(FormatReal(2.0), "2.");
  ASSERT_TRUE(SetRealFormat("%-16.14lg"));
  // Setting the default format string explicitly gives a 1e-25 threshold, while ResetRealFormat
  // gives 1e-13.
  EXPECT_EQ(RealZeroThreshold(), 1e-25);
  ASSERT_TRUE(SetRealFormat("%12.4E"));
  EXPECT_STREQ(FormatReal(1234.5), "  1.2345E+03") << "only trailing blanks go";
  ResetRealFormat();
  EXPECT_EQ(RealZeroThreshold(), 1e-13);
}

TEST(TextWriter, AttributesTwoPerLineAndObjectsOnTheirOwnLines) {
  Chain p(NewPointObject(1, 2, 3));
  SetObjectName(p.get(), "P");
  SetIntAttr(&p->attrs, "c", 3);
  SetStrAttr(&p->attrs, "_hidden", "x");
  SetIntAttr(&p->attrs, "b", 2);
  SetIntAttr(&p->attrs, "a", 1);
  // The attributes are written sorted by name (a, b, c, though added as c, b, a), two per line,
  // and _hidden is left out.
  EXPECT_EQ(WriteText(p.get()), "[OBJECT [a 1] [b 2] \n    [c 3] P\n    [POINT 1 2 3]\n]\n");

  Chain q(NewNumberObject(1));
  // The Undef object held by "empty" does not appear in the text. The pos object is written on its
  // own lines with a deeper tab indent, and unnamed objects are written as NONE.
  SetObjAttr(&q->attrs, "empty", NewObject(nullptr, ObjKind::Undef, nullptr));
  SetObjAttr(&q->attrs, "pos", NewPointObject(0, 0, 1));
  SetStrAttr(&q->attrs, "s", "say \"hi\" \\o/");
  EXPECT_EQ(WriteText(q.get()), "[OBJECT [s \"say \\\"hi\\\" \\\\o/\"] \n"
                                "    [pos\n"
                                "\t[OBJECT NONE\n"
                                "\t    [POINT 0 0 1]\n"
                                "\t]\n"
                                "    ]\n"
                                "    NONE\n"
                                "    [NUMBER 1]\n"
                                "]\n");
  Chain back = ReadText(WriteText(q.get()));
  ASSERT_TRUE(back);
  EXPECT_STREQ(GetStrAttr(back->attrs, "s"), "say \"hi\" \\o/");
  ASSERT_NE(GetObjAttr(back->attrs, "pos"), nullptr);
  EXPECT_EQ(GetObjAttr(back->attrs, "pos")->kind, ObjKind::Point);
}

TEST(TextWriter, ListsThatContainThemselves) {
  LogCapture log;
  Chain list(NewListObject("L"));
  ListAppend(list.get(), NewNumberObject(1));
  ListAppend(list.get(), list.get());
  GeomObject *inner = NewListObject("IN");
  ListAppend(inner, list.get());
  ListAppend(list.get(), inner);
  // Each self-reference is reported once and left out of the text, which leaves IN empty.
  std::string text = WriteText(list.get());
  EXPECT_EQ(log.count("A list containing itself detected"), 2) << log.all();
  EXPECT_EQ(text, "[OBJECT L\n"
                  "    [OBJECT NONE\n"
                  "\t[NUMBER 1]\n"
                  "    ]\n"
                  "    [OBJECT IN\n"
                  "    ]\n"
                  "]\n");
  // Break the cycles before the list is released.
  list->u.list.items[1] = nullptr;
  list->refCount = 0;
  inner->u.list.items[0] = nullptr;
}

TEST(TextWriter, DegenerateFacesAndCurveChains) {
  const double collinear[3][3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  Chain line(NewPolygonObject(Triangle(collinear)));
  SetObjectName(line.get(), "L");
  // The collinear triangle is not written, leaving only the object's brackets.
  EXPECT_EQ(WriteText(line.get()), "[OBJECT L\n]\n");

  const double a[3] = {0, 0, 0}, b[3] = {1, 2, 3};
  FreeformCurve *line1 = Line(a, b), *line2 = Line(b, a);
  FreeformCurve *bsp = BezierToBspline(line1);
  FreeformCurve *power = BezierToPower(line2);
  FreeCurve(line1);
  FreeCurve(line2);
  FreeAttrs(&bsp->attrs);
  bsp->next = power;
  Chain crvs(NewCurveObject("C", bsp));
  // Curves in one chain are written in chain order, so the BSPLINE form comes before the POWER
  // form.
  std::string text = WriteText(crvs.get());
  size_t first = text.find("[CURVE BSPLINE 2 2 E3\n");
  size_t second = text.find("[CURVE POWER 2 E3\n");
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(second, std::string::npos) << text;
  EXPECT_LT(first, second);

  LogCapture log;
  // An unknown form gives one error but the enclosing brackets are still closed. The form is then
  // put back to PowerCurve before the chain is released.
  power->form = 999;
  text = WriteText(crvs.get());
  EXPECT_EQ(log.count("Ovra PRSR Lib: Cagd library error (BSPLINE, BEZIER or POWER Token expected)\n"), 1)
      << log.all();
  EXPECT_EQ(text.substr(text.size() - 8), "    ]\n]\n") << "the object's bracket is still written";
  power->form = GeomForm::PowerCurve;
}

// For every kind the writer's text reads back into objects that are written the same way.
TEST(TextWriter, RoundTripOfEveryKind) {
  LogCapture log;
  const double tri[3][3] = {{0, 0, 0}, {2, 0, 0}, {0, 1, 0.5}};
  std::vector<GeomObject *> objs;
  auto add = [&](GeomObject *o, const char *name) {
    SetObjectName(o, name);
    objs.push_back(o);
    return o;
  };

  // The face has a plane, an id attribute, and an internal first vertex whose normal x of 1
  // differs from the plane normal, so the [NORMAL] path is written. Its second vertex carries a uv
  // attribute.
  GeomPolygon *face = Triangle(tri);
  UpdatePolygonPlane(face);
  SetIntAttr(&face->attrs, "id", 7);
  face->vertices->tags |= VRTX_TAG_INTERNAL | VRTX_TAG_NORMAL_VALID;
  face->vertices->normal[0] = 1;
  SetUVAttr(&face->vertices->next->attrs, "uvvals", 0.25, 0.75);
  add(NewPolygonObject(face), "FACES");
  GeomObject *pl = add(NewPolylineObject(Triangle(tri)), "LINES");
  pl->u.polys->vertices->tags |= VRTX_TAG_INTERNAL;
  GeomObject *pts = add(NewPolygonObject(Triangle(tri)), "POINTS");
  SetPolyObjectForm(pts, PolyForm::PointList);
  GeomObject *strip = add(NewPolygonObject(Triangle(tri)), "STRIP");
  SetPolyObjectForm(strip, PolyForm::PolyStrip);
  strip->u.polys->tags |= POLY_TAG_STRIP;

  add(NewNumberObject(0.1 + 0.2), "NUM");
  // 1e-300 is below the zero threshold and is written as 0 both times, so the first and second
  // writes still agree.
  add(NewPointObject(1e-300, -0.0, 3.25e17), "PT");
  add(NewVectorObject(1, 2, 3), "VEC");
  add(NewPlaneObject(0, 0.6, 0.8, -1.5), "PLN");
  GeomMatrix m;
  MatRotationZ(0.3, m);
  add(NewMatrixObject(nullptr, m), "MAT");
  const double cp[4] = {2, 1, 2, 3};
  add(NewCtlPtObject(PointType::E3, cp), "CP3");
  add(NewCtlPtObject(PointType::P2, cp), "CPP2");
  add(NewStringObject(nullptr, "line one\nline \"two\" \\ end"), "STR");
  add(NewInstanceObject(m, "base"), "INST");

  const double o[3] = {0, 0, 0}, s[3] = {1, 0, 0}, e[3] = {0, 1, 0};
  FreeformCurve *crvs = Arc(s, o, e);
  crvs->next = UnitCircle();
  FreeformCurve *periodic = NewPeriodicBsplineCurve(4, 3, PointType::E2);
  // The periodic curve of length 4 and order 3 takes 4 + 3 + 2 = 9 knots.
  for (int i = 0; i < 4 + 3 + 2; ++i) periodic->knots[i] = i;
  for (int i = 0; i < 4; ++i) periodic->points[1][i] = i, periodic->points[2][i] = i % 2;
  crvs->next->next = periodic;
  FreeformCurve *line = Line(o, s);
  periodic->next = BezierToPower(line);
  FreeCurve(line);
  add(NewCurveObject(nullptr, crvs), "CRVS");
  FreeformSurface *srfs = Sphere(o, 2.5, true);
  srfs->next = Cylinder(o, 1, 2, false);
  add(NewSurfaceObject(nullptr, srfs), "SRFS");

  TrimSurface *trim = TrimSurfaceFromSurface(Torus(o, 3, 1, true));
  trim->loops->segments->euclidCurve = Line(o, e);
  add(NewTrimSrfObject(nullptr, trim), "TRIM");
  add(NewTrimSrfObject(nullptr, NewTrimSurface(Cone(o, 2, 1, 3, true), nullptr)), "BARE");

  const int lengths[3] = {2, 3, 2}, orders[3] = {2, 2, 2}, noPer[3] = {0, 0, 0};
  TriVar *tv = NewTriVar(TriVarForm::Bspline, PointType::E3, lengths, orders, noPer);
  // Clamping i - 1 into [0, length - 1] gives open knot vectors: 0 0 1 1 for length 2 and 0 0 1 2
  // 2 for length 3.
  for (int d = 0; d < 3; ++d)
    for (int i = 0; i < lengths[d] + orders[d]; ++i)
      tv->knots[d][i] = std::max(0, std::min(i - 1, lengths[d] - 1));
  // 2 × 3 × 2 = 12 control points.
  for (int i = 0; i < 12; ++i) tv->points[1][i] = i, tv->points[3][i] = -i;
  tv->next = NewTriVar(TriVarForm::Bezier, PointType::P2, lengths, lengths, noPer);
  for (int i = 0; i < 12; ++i) tv->next->points[0][i] = 1;
  add(NewTriVarObject(nullptr, tv), "TV");

  TriSrf *ts = NewTriSrf(TriSrfForm::Bezier, PointType::E3, 3, 3);
  for (int i = 0; i < ts->pointCount; ++i) ts->points[2][i] = i * 0.5;
  ts->next = NewTriSrf(TriSrfForm::Bspline, PointType::E2, 3, 2);
  for (int i = 0; i < 5; ++i) ts->next->knots[i] = i;
  ts->next->next = NewTriSrf(TriSrfForm::Gregory, PointType::E1, 2, 2);
  add(NewTriSrfObject(nullptr, ts), "TS");

  const int mvLen[2] = {3, 2}, mvOrd[2] = {2, 2}, mvPer[2] = {0, 1};
  MultiVar *mv = NewMultiVar(MultiVarForm::Bspline, PointType::E1, 2, mvLen, mvOrd, mvPer);
  // MultiVarKnotCount gives each dimension's knot count, since dimension 1 is periodic and needs
  // more knots than dimension 0.
  for (int d = 0; d < 2; ++d)
    for (int i = 0; i < MultiVarKnotCount(mv, d); ++i) mv->knots[d][i] = i;
  for (int i = 0; i < mv->pointCount; ++i) mv->points[1][i] = i * i;
  mv->next = NewMultiVar(MultiVarForm::Power, PointType::E2, 1, mvLen, nullptr, nullptr);
  add(NewMultiVarObject(nullptr, mv), "MV");

  const int loop[3] = {0, -2, 1};
  FreeformSurface *sphere = Sphere(o, 1, false);
  ModelTrimSrf *msrf = NewModelTrimSrf(BezierToBspline(sphere), NewModelLoop(loop, 3));
  FreeSurface(sphere);
  ModelTrimSeg *seg = NewModelTrimSeg(Line(o, s), nullptr, Line(s, e), 0, -1);
  seg->next = NewModelTrimSeg(Line(s, e), Line(e, o), nullptr, 0, 0);
  add(NewModelObject(nullptr, NewModel(msrf, seg)), "MDL");

  GeomObject *withObj = add(NewVectorObject(0, 0, 1), "HASOBJ");
  SetObjAttr(&withObj->attrs, "shape", NewSurfaceObject("S", Sphere(o, 1, true)));
  SetRealAttr(&withObj->attrs, "scale", 2.5);
  SetStrAttr(&withObj->attrs, "flag", "");

  // The objects are linked into one chain, which the Chain then owns through its head.
  for (size_t i = 0; i + 1 < objs.size(); ++i) objs[i]->next = objs[i + 1];
  Chain all(objs[0]);
  std::string first = WriteText(all.get());
  Chain back = ReadText(first);
  EXPECT_EQ(ChainCount(back.get()), static_cast<int>(objs.size()));
  std::string second = WriteText(back.get());
  EXPECT_EQ(first, second);
  EXPECT_EQ(Rewrite(second), second);
  // Only the bare trimmed surface gives a message, once per read.
  EXPECT_EQ(log.messages().size(), 2u) << log.all();
  // The bare trimmed surface is warned about on both reads: the check of back, and the read inside
  // Rewrite.
  EXPECT_EQ(log.count("no trimming curves"), 2);
}

TEST(TextWriter, RoundTripOfReadLists) {
  const char text[] = "[OBJECT [color 3] G\n"
                      "  [OBJECT [tag x] A [NUMBER 1] ]\n"
                      "  [OBJECT B [OBJECT C [POINT 1 2 3] ] [OBJECT D [STRING \"d\"] ] ]\n"
                      "]\n";
  // Both flatten modes must give text that settles after one rewrite, and the previous mode is
  // restored after each.
  for (bool flatten : {true, false}) {
    bool old = SetFlattenObjects(flatten);
    std::string once = Rewrite(text);
    EXPECT_EQ(Rewrite(once), once) << "flatten " << flatten;
    SetFlattenObjects(old);
  }
}
