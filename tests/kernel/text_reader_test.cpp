/*
 * Tests the text reader by reading short bracketed sources with ReadText and checking the returned
 * object chain together with the reports gathered by a LogCapture. Each test builds its input
 * inline or from a data file and reads it. It then checks kinds, names, attributes, geometry
 * values, and exact or counted messages. Several tests also write what was read with WriteText and
 * read it again, to check that the text settles. Tests that change a process-wide setting (object
 * flattening, file view matrices) put it back or clear it before they end.
 */
#include "geom_io_test_util.h"
#include "kernel/data_stream.h"
#include "kernel/errors.h"
#include "kernel/freeform.h"
#include "kernel/payload_records.h"
#include "kernel/trim_surface.h"
#include "test_util.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <pthread.h>
#include <random>
#include <string>
#include <vector>

using kerfo_test::Chain;
using kerfo_test::ChainCount;
using kerfo_test::LogCapture;
using kerfo_test::ReadText;

namespace {

// ExpectTriangleBox requires this plane to come out as (0, 0, 1, -1), so the stored plane is the
// given one divided by the normal's length 2.
const char kBoxWithPlane[] = "[OBJECT box [POLYGON [PLANE 0 0 2 -2] 3 [0 0 1] [1 0 1] [0 1 1] ] ]\n";
// With no PLANE the plane comes from the vertices: the edges (1,0,0) and (0,1,0) give normal
// (0,0,1), and d = -(n·(0,0,1)) = -1.
const char kBoxFromVertices[] = "[OBJECT box [POLYGON 3 [0 0 1] [1 0 1] [0 1 1] ] ]\n";

// Checks that o is a lone polygon object named BOX holding one triangle with plane (0, 0, 1, -1)
// and its vertices in file order. Each vertex must have a valid normal with z equal to 1, taken
// from the plane since the file gives none. row names the input in every failure message.
void ExpectTriangleBox(const GeomObject *o, const char *row) {
  ASSERT_NE(o, nullptr) << row;
  EXPECT_EQ(o->next, nullptr) << row;
  EXPECT_EQ(o->kind, ObjKind::Poly) << row;
  EXPECT_STREQ(o->name, "BOX") << row;
  EXPECT_EQ(PolyObjectForm(o), PolyForm::Polygon) << row;
  const GeomPolygon *p = o->u.polys;
  ASSERT_NE(p, nullptr) << row;
  EXPECT_EQ(p->next, nullptr) << row;
  EXPECT_TRUE(p->tags & POLY_TAG_PLANE_VALID) << row;
  const double plane[4] = {0, 0, 1, -1};
  for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(p->plane[k], plane[k]) << row << " plane " << k;
  const double coords[3][3] = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
  int i = 0;
  // ASSERT_LT stops the walk before coords is indexed past its three rows if the reader produced
  // extra vertices.
  for (const GeomVertex *v = p->vertices; v; v = v->next, ++i) {
    ASSERT_LT(i, 3) << row;
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(v->coord[k], coords[i][k]) << row;
    EXPECT_TRUE(v->tags & VRTX_TAG_NORMAL_VALID) << row;
    EXPECT_DOUBLE_EQ(v->normal[2], 1.0) << row;
  }
  EXPECT_EQ(i, 3) << row;
}

// Steps n links along the attribute list; it returns null when the list has n or fewer entries,
// e.g. n = 2 on a two-entry list.
const Attribute *NthAttr(const Attribute *a, int n) {
  for (; a && n > 0; --n) a = a->next;
  return a;
}

} // namespace

// Both spellings must build the same triangle and leave the log empty.
TEST(TextReader, BoxWithPlaneAndFromVertices) {
  LogCapture log;
  Chain withPlane = ReadText(kBoxWithPlane);
  ExpectTriangleBox(withPlane.get(), "with PLANE");
  Chain fromVertices = ReadText(kBoxFromVertices);
  ExpectTriangleBox(fromVertices.get(), "from vertices");
  EXPECT_TRUE(log.messages().empty()) << log.all();
}

// NONE is matched in any letter case, and every other name is stored upper-cased ("x" becomes
// "X").
TEST(TextReader, NamesAreUpperCasedAndNoneLeavesTheObjectUnnamed) {
  Chain unnamed = ReadText("[OBJECT NONE [NUMBER 3] ]");
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->kind, ObjKind::Number);
  EXPECT_EQ(unnamed->u.number, 3);
  EXPECT_EQ(unnamed->name, nullptr);
  Chain named = ReadText("[OBJECT x [NUMBER 3] ]");
  ASSERT_TRUE(named);
  EXPECT_STREQ(named->name, "X");
  Chain none = ReadText("[OBJECT none [NUMBER 3] ]");
  EXPECT_EQ(none->name, nullptr);
}

TEST(TextReader, TopLevelObjectsBecomeAChainAndListsAreFlattened) {
  Chain two = ReadText("[OBJECT a [NUMBER 1] ]\n[OBJECT b [NUMBER 2] ]\n");
  ASSERT_EQ(ChainCount(two.get()), 2);
  EXPECT_STREQ(two->name, "A");
  EXPECT_STREQ(two->next->name, "B");

  // The list g is flattened away and its attributes are copied onto each child. b keeps its own
  // color 2 over g's 4, names starting with '_' are not copied, and invisible stays with the list.
  Chain nested = ReadText("[OBJECT [color 4] [width 3] [_hidden 1] [invisible] g\n"
                          "  [OBJECT a [POINT 1 2 3] ]\n"
                          "  [OBJECT [color 2] b [NUMBER 7] ]\n"
                          "]\n");
  ASSERT_EQ(ChainCount(nested.get()), 2);
  const GeomObject *a = nested.get(), *b = a->next;
  EXPECT_STREQ(a->name, "A");
  EXPECT_STREQ(b->name, "B");
  EXPECT_EQ(GetColorAttr(a->attrs), 4);
  EXPECT_EQ(GetIntAttr(a->attrs, "width"), 3);
  EXPECT_EQ(GetColorAttr(b->attrs), 2) << "an object's own attribute wins";
  EXPECT_EQ(GetIntAttr(b->attrs, "width"), 3);
  EXPECT_EQ(FindAttr(a->attrs, "_hidden"), nullptr) << "hidden attributes are not inherited";
  EXPECT_EQ(FindAttr(a->attrs, "invisible"), nullptr) << "a list's invisible flag stays with the list";

  // SetFlattenObjects returns the previous value; it is restored before any ASSERT so a failing
  // check cannot leave flattening off for later tests.
  bool old = SetFlattenObjects(false);
  Chain list = ReadText("[OBJECT g [OBJECT a [NUMBER 1] ] [OBJECT b [NUMBER 2] ] ]");
  SetFlattenObjects(old);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->kind, ObjKind::List);
  EXPECT_EQ(ListLength(list.get()), 2);
}

// tag comes from the nearest ancestor (inner over outer), while animation objects from every level
// are appended to one list named AnimAttrs, outermost first.
TEST(TextReader, NearerAncestorsWinAndAnimationsAccumulate) {
  Chain objs = ReadText("[OBJECT [tag outer] [animation [OBJECT m1 [NUMBER 1] ] ] outer\n"
                        "  [OBJECT [tag inner] [animation [OBJECT m2 [NUMBER 2] ] ] inner\n"
                        "    [OBJECT leaf [POINT 0 0 0] ]\n"
                        "    [OBJECT [animation [OBJECT m3 [NUMBER 3] ] ] own [POINT 1 1 1] ]\n"
                        "  ]\n"
                        "]\n");
  ASSERT_EQ(ChainCount(objs.get()), 2);
  const GeomObject *leaf = objs.get(), *own = leaf->next;
  EXPECT_STREQ(GetStrAttr(leaf->attrs, "tag"), "inner");
  const GeomObject *anim = GetObjAttr(leaf->attrs, "animation");
  ASSERT_NE(anim, nullptr);
  ASSERT_EQ(anim->kind, ObjKind::List);
  EXPECT_STREQ(anim->name, "AnimAttrs");
  ASSERT_EQ(ListLength(anim), 2);
  EXPECT_STREQ(ListGetItem(anim, 0)->name, "M1");
  EXPECT_STREQ(ListGetItem(anim, 1)->name, "M2");
  const GeomObject *ownAnim = GetObjAttr(own->attrs, "animation");
  ASSERT_NE(ownAnim, nullptr);
  // own gets M1 and M2 from its ancestors plus its own M3, which is placed last.
  ASSERT_EQ(ListLength(ownAnim), 3);
  EXPECT_STREQ(ListGetItem(ownAnim, 2)->name, "M3");
}

// A name in quotes would be written back as several words or none: such groups are
// refused, so what is read can be written and read again unchanged.
TEST(TextReader, AttributeNamesInQuotesAreRefused) {
  LogCapture log;
  // Both quoted names are refused with one "Undefined TOKEN" report each, so only ok remains on
  // the point.
  Chain p = ReadText("[OBJECT [\"two words\" 1] [\"\" 2] [ok 3] p [POINT 1 2 3] ]");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->kind, ObjKind::Point);
  ASSERT_NE(p->attrs, nullptr);
  EXPECT_EQ(p->attrs->next, nullptr);
  EXPECT_EQ(GetIntAttr(p->attrs, "ok"), 3);
  EXPECT_EQ(log.count("Undefined TOKEN"), 2) << log.all();
}

TEST(TextReader, AttributeValuesAreTypedByTheirText) {
  Chain p = ReadText("[OBJECT [width 2.0] [scale 2.5] [tag abc] [flag] p [POINT 1 2 3] ]");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->kind, ObjKind::Point);
  EXPECT_STREQ(p->name, "P");
  struct Row {
    const char *name;
    int kind;
  } rows[] = {{"width", AttrKind::Int},
              {"scale", AttrKind::Real},
              {"tag", AttrKind::String},
              {"flag", AttrKind::String}};
  // The attributes must stay in file order, and each one's kind follows its text: whole numbers
  // become Int, others Real, and words or a bare name become String.
  for (int i = 0; i < 4; ++i) {
    const Attribute *a = NthAttr(p->attrs, i);
    ASSERT_NE(a, nullptr) << rows[i].name;
    EXPECT_STREQ(AttrIdName(a->name), rows[i].name) << "file order";
    EXPECT_EQ(a->kind, rows[i].kind) << rows[i].name;
  }
  EXPECT_EQ(GetIntAttr(p->attrs, "width"), 2);
  EXPECT_DOUBLE_EQ(GetRealAttr(p->attrs, "scale"), 2.5);
  EXPECT_STREQ(GetStrAttr(p->attrs, "tag"), "abc");
  EXPECT_STREQ(GetStrAttr(p->attrs, "flag"), "");

  struct Value {
    const char *text;
    int kind;
    double number;
    const char *str;
  } values[] = {
      {"1e3", AttrKind::Int, 1000, nullptr},       {"-0", AttrKind::Int, 0, nullptr},
      {"1e20", AttrKind::Real, 1e20, nullptr},     {"-2.25", AttrKind::Real, -2.25, nullptr},
      {"1-2", AttrKind::String, 0, "1-2"},         {"255,0,0", AttrKind::String, 0, "255,0,0"},
      {"\"2\"", AttrKind::String, 0, "2"},         {"E", AttrKind::String, 0, "E"},
      {"POLYGON", AttrKind::String, 0, "POLYGON"},
  };
  for (const Value &v : values) {
    Chain o = ReadText(std::string("[OBJECT [v ") + v.text + "] o [NUMBER 0] ]");
    ASSERT_TRUE(o) << v.text;
    const Attribute *a = FindAttr(o->attrs, "v");
    ASSERT_NE(a, nullptr) << v.text;
    EXPECT_EQ(a->kind, v.kind) << v.text;
    if (v.kind == AttrKind::Int) {
      EXPECT_EQ(a->value.i, v.number) << v.text;
    } else if (v.kind == AttrKind::Real) {
      EXPECT_DOUBLE_EQ(a->value.r, v.number) << v.text;
    } else {
      EXPECT_STREQ(a->value.str, v.str) << v.text;
    }
  }
}

// The pos attribute holds a whole object block. The reader decodes the STRING escapes \" and \\,
// so the text a\"b\\c becomes a"b\c.
TEST(TextReader, ObjectAttributesAndQuotedStrings) {
  Chain o = ReadText("[OBJECT [pos [OBJECT p [POINT 1 2 3] ] ] [RGB \"1,2,3\"] q\n"
                     "  [STRING \"a\\\"b\\\\c\"] ]");
  ASSERT_TRUE(o);
  const GeomObject *pos = GetObjAttr(o->attrs, "pos");
  ASSERT_NE(pos, nullptr);
  EXPECT_EQ(pos->kind, ObjKind::Point);
  EXPECT_STREQ(pos->name, "P");
  int r, g, b;
  // GetRGBAttr splits the text "1,2,3" into its three parts and returns 1 on success.
  EXPECT_EQ(GetRGBAttr(o->attrs, nullptr, &r, &g, &b), 1);
  EXPECT_EQ(g, 2);
  ASSERT_EQ(o->kind, ObjKind::String);
  EXPECT_STREQ(o->u.str, "a\"b\\c");
}

TEST(TextReader, BsplineCurvesWithFloatingAndPeriodicKnots) {
  // An open knot vector needs length + order = 4 + 3 = 7 knots. For E2 points, points[1] holds x
  // and points[2] holds y, so points[1][3] is the fourth x (3).
  Chain c = ReadText("[OBJECT c [CURVE BSPLINE 4 3 E2 [KV 0 0 0 1 2 2 2] [0 0] [1 1] [2 0] [3 1] ] ]");
  ASSERT_TRUE(c);
  ASSERT_EQ(c->kind, ObjKind::Curve);
  const FreeformCurve *crv = c->u.crvs;
  EXPECT_EQ(crv->form, GeomForm::BsplineCurve);
  EXPECT_EQ(crv->order, 3);
  EXPECT_EQ(crv->length, 4);
  EXPECT_EQ(crv->pointType, PointType::E2);
  EXPECT_EQ(crv->periodic, 0);
  EXPECT_EQ(crv->points[1][3], 3);
  EXPECT_EQ(crv->points[2][2], 0);

  // The periodic vector KVP takes nine knots, two more than the open one, and sets periodic.
  Chain p = ReadText("[OBJECT c [CURVE BSPLINE 4 3 E2 [KVP 0 1 2 3 4 5 6 7 8] [0 0] [1 1] [2 0] [3 1] ] ]");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->u.crvs->periodic, 1);
  EXPECT_EQ(p->u.crvs->knots[8], 8);
}

TEST(TextReader, RationalPointsCarryTheirWeightFirst) {
  // Each P3 point lists its weight before x, y, z, and the weight is stored in points[0]. So the
  // second point [0.5 0.5 0.5 0] gives points[0][1] = points[1][1] = 0.5.
  Chain c = ReadText("[OBJECT arc [CURVE BEZIER 3 P3 [1 1 0 0] [0.5 0.5 0.5 0] [1 0 1 0] ] ]");
  ASSERT_TRUE(c);
  const FreeformCurve *crv = c->u.crvs;
  EXPECT_EQ(crv->pointType, PointType::P3);
  EXPECT_EQ(crv->points[0][1], 0.5);
  EXPECT_EQ(crv->points[1][1], 0.5);
  EXPECT_EQ(crv->points[2][2], 1);

  // For CTLPT the weight 2 is coords[0] and the y value 6 is coords[2].
  Chain cp = ReadText("[OBJECT c [CTLPT P2 2 4 6] ]");
  ASSERT_TRUE(cp);
  EXPECT_EQ(cp->u.ctlPt.pointType, PointType::P2);
  EXPECT_EQ(cp->u.ctlPt.coords[0], 2);
  EXPECT_EQ(cp->u.ctlPt.coords[2], 6);
}

TEST(TextReader, OneTrailingBracketIsSplitOffAWord) {
  LogCapture log;
  Chain n = ReadText("[OBJECT n [NUMBER 1.5] ]");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->u.number, 1.5);
  EXPECT_TRUE(log.messages().empty()) << log.all();

  // "3]]" is 3] (the number 3) and one ']': the object's own bracket is then missing.
  Chain three = ReadText("[OBJECT n [NUMBER 3]] ]");
  ASSERT_TRUE(three);
  EXPECT_EQ(three->u.number, 3);
  // Here the single ']' split from "3]]" closes NUMBER, the second closes the object block, and
  // nothing remains for OBJECT, so one "']' expected" is reported.
  Chain lost = ReadText("[OBJECT n [NUMBER 3]]");
  ASSERT_TRUE(lost);
  EXPECT_EQ(log.count("']' expected"), 1) << log.all();
}

TEST(TextReader, AMissingBracketAfterAVertexIsReportedAndReadingGoesOn) {
  LogCapture log;
  Chain o = ReadText("[OBJECT box\n    [POLYGON 3\n\t[0 0 1\n\t[1 0 1]\n\t[0 1 1]\n    ]\n]\n");
  ASSERT_EQ(log.messages().size(), 1u) << log.all();
  EXPECT_EQ(log.messages()[0].text, "Ovra PRSR Lib: Line 4: ']' expected ([)\n");
  EXPECT_EQ(log.messages()[0].level, LOG_ERROR);
  ASSERT_TRUE(o);
  EXPECT_EQ(VertexCount(o->u.polys), 3);
}

TEST(TextReader, EmptyInputsGiveNothing) {
  // Empty, blank, bracket-free and body-less inputs each give a null chain and exactly one "Empty
  // file found" report.
  for (const char *text : {"", "   \n\t \n", "garbage words only\n", "[OBJECT a ]"}) {
    LogCapture log;
    Chain o = ReadText(text);
    EXPECT_FALSE(o) << '"' << text << '"';
    EXPECT_EQ(log.count("Empty file found"), 1) << '"' << text << '"' << log.all();
  }
}

TEST(TextReader, ControlBytesEndTheInputWithOneReport) {
  LogCapture log;
  std::string text = "[OBJECT a [NUMBER 1] ]\n[OBJECT b \x01 [NUMBER 2] ]\n";
  text += std::string(1000, '\x02');
  Chain o = ReadText(text);
  ASSERT_TRUE(o);
  EXPECT_STREQ(o->name, "A") << "what came before the binary bytes is kept";
  EXPECT_EQ(log.count("Ovra PRSR Lib: Line 2: Binary information in text file (Is it a binary file!?)\n"), 1)
      << log.all();
  EXPECT_LE(log.messages().size(), 3u) << log.all();
}

TEST(TextReader, NonFiniteAndMalformedNumbersAreNotNumbers) {
  // Each word takes the place of the y coordinate. 1e999 overflows a double to infinity and is
  // refused like inf, and the stored y must stay finite.
  for (const char *word : {"nan", "inf", "-infinity", "1e999", "x10", "abc"}) {
    LogCapture log;
    Chain o = ReadText(std::string("[OBJECT p [POINT 1 ") + word + " 3] ]");
    ASSERT_TRUE(o) << word;
    EXPECT_EQ(log.count(std::string("Numeric data expected (") + word + ")"), 1) << word << log.all();
    EXPECT_TRUE(std::isfinite(o->u.point[1])) << word;
  }
}

TEST(TextReader, InvalidCurvesAndSurfacesAreReportedAndDropped) {
  struct Row {
    const char *name;
    const char *body;
    const char *message;
  } rows[] = {
      {"order below linear", "[CURVE BSPLINE 4 1 E2 [KV 0 1 2 3 4] [0 0] [1 1] [2 0] [3 1] ]",
       "Order below linear is not supported"},
      {"order above length", "[CURVE BSPLINE 2 3 E2 [KV 0 0 0 1 1] [0 0] [1 1] ]", "Provided order is wrong"},
      {"knot count", "[CURVE BSPLINE 4 3 E2 [KV 0 0 0 1 2 2] [0 0] [1 1] [2 0] [3 1] ]",
       "Number of knots does not match"},
      {"periodic knot count", "[CURVE BSPLINE 4 3 E2 [KVP 0 0 0 1 2 2 2] [0 0] [1 1] [2 0] [3 1] ]",
       "Number of knots does not match"},
      {"descending knots", "[CURVE BSPLINE 4 3 E2 [KV 0 0 0 2 1 2 2] [0 0] [1 1] [2 0] [3 1] ]",
       "Provided knots are not in ascending order"},
      {"zero length bezier", "[CURVE BEZIER 0 E2 ]", "Order below linear is not supported"},
      {"missing order", "[CURVE BSPLINE 4 E2 [KV 0 0 0 1 2 2 2] ]", "BSPLINE Order expected"},
      {"missing form", "[CURVE SPLINE 4 3 E2 ]", "BSPLINE/BEZIER/POWER Token expected"},
      {"missing KV", "[CURVE BSPLINE 2 2 E2 [XX 0 0 1 1] [0 0] [1 1] ]", "KV/KVP expected"},
      {"short point", "[CURVE BEZIER 2 E3 [0 0 0] [1 1] ]", "Numeric data expected"},
      {"missing point", "[CURVE BEZIER 3 E2 [0 0] [1 1] ]", "\"[\" expected"},
      {"huge count", "[CURVE BEZIER 500000000 E3 [0 0 0] ]", "\"[\" expected"},
      {"count beyond any record", "[CURVE BEZIER 2000000000 E3 [0 0 0] ]", "Wrong specification of size"},
      {"huge surface", "[SURFACE BEZIER 100000 100000 E3 [0 0 0] ]", "Wrong specification of size"},
      {"surface v order", "[SURFACE BSPLINE 2 2 2 3 E3 [KV 0 0 1 1] [KV 0 0 0 1 1] ]",
       "Provided order is wrong"},
  };
  for (const Row &row : rows) {
    LogCapture log;
    Chain o = ReadText(std::string("[OBJECT bad\n") + row.body + "\n]\n[OBJECT good [NUMBER 1] ]\n");
    ASSERT_TRUE(o) << row.name;
    EXPECT_STREQ(o->name, "GOOD") << row.name
                                  << ": the failed body leaves its object empty, so it is dropped";
    EXPECT_EQ(o->next, nullptr) << row.name;
    std::string expected = std::string("Line 2: Cagd library error (") + row.message + ")";
    EXPECT_EQ(log.count(expected), 1) << row.name << "\n" << log.all();
    EXPECT_EQ(log.messages().size(), 1u) << row.name << "\n" << log.all();
  }
}

TEST(TextReader, DeepNestingIsRefusedWithOneReport) {
  // depth counts the leaf: depth - 1 wrapping blocks plus the leaf block. TEXT_MAX_NESTING is
  // accepted and one more is refused. 100000 shows the refusal still gives one report and no
  // objects.
  for (int depth : {TEXT_MAX_NESTING, TEXT_MAX_NESTING + 1, 100000}) {
    std::string text;
    for (int i = 0; i < depth - 1; ++i) text += "[OBJECT l\n";
    text += "[OBJECT leaf [NUMBER 1] ]\n";
    for (int i = 0; i < depth - 1; ++i) text += "]\n";
    LogCapture log;
    Chain o = ReadText(text);
    if (depth <= TEXT_MAX_NESTING) {
      ASSERT_TRUE(o) << depth;
      EXPECT_STREQ(o->name, "LEAF");
      EXPECT_TRUE(log.messages().empty()) << log.all().substr(0, 300);
    } else {
      EXPECT_FALSE(o) << depth;
      EXPECT_EQ(log.count("Parser Stack overflow"), 1) << depth;
    }
  }
}

TEST(TextReader, DeepAttributeObjectsAreReadWrittenAndReleased) {
  // Object attributes nest objects as object blocks do. (Indentation grows with the depth,
  // so the written text is quadratic in it: the write is checked less deep.)
  for (int depth : {3000, 500}) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "[OBJECT [a\n";
    text += "[OBJECT leaf [NUMBER 1] ]\n";
    for (int i = 0; i < depth; ++i) text += "] n [NUMBER 2] ]\n";
    LogCapture log;
    Chain o = ReadText(text);
    ASSERT_TRUE(o) << depth;
    EXPECT_TRUE(log.messages().empty()) << log.all().substr(0, 300);
    if (depth > 1000) continue;
    std::string written = kerfo_test::WriteText(o.get());
    // Writing the reread text must reproduce the first written text exactly.
    EXPECT_EQ(kerfo_test::WriteText(ReadText(written).get()), written);
  }
}

// A thread with a small stack gets a report, not a stack overflow.
TEST(TextReader, NestingOnASmallStackIsRefused) {
  struct Job {
    std::string text;
    bool read = false;
    int reports = 0;
  } job;
  // Each level opens an object whose first attribute holds another object, so attribute and block
  // nesting grow together.
  for (int i = 0; i < TEXT_MAX_NESTING - 1; ++i) job.text += "[OBJECT [a [OBJECT l [NUMBER 1] ] ] l\n";
  job.text += "[OBJECT leaf [NUMBER 1] ]\n";
  for (int i = 0; i < TEXT_MAX_NESTING - 1; ++i) job.text += "]\n";
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The reading thread gets a 768 KiB stack.
  pthread_attr_setstacksize(&attr, 768 * 1024);
  pthread_t thread;
  // The lambda captures nothing, so it converts to the plain function pointer pthread_create
  // takes; it stores its results in the Job passed as arg.
  auto run = [](void *arg) -> void * {
    Job *j = static_cast<Job *>(arg);
    LogCapture log;
    Chain o = ReadText(j->text);
    j->read = static_cast<bool>(o);
    j->reports = log.count("Parser Stack overflow");
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
  // pthread_join orders the thread's writes to job before the main thread reads job.reports.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(job.reports, 1);
}

TEST(TextReader, HeightFieldExportsAreRead) {
  // The first triangle's edges (0,-1,0) and (1,0,0) give normal (0,0,1). Its vertices lie at z =
  // -2, so d = -(1 × -2) = 2, and both planes are (0, 0, 1, 2).
  Chain o = ReadText(
      "[OBJECT NCZBUF\n    [POLYGON 3\n\t[0.000000 1.000000 -2.000000]\n\t[0.000000 0.000000 -2.000000]\n"
      "\t[1.000000 1.000000 -2.000000]\n    ]\n    [POLYGON 3\n\t[1.000000 1.000000 -2.000000]\n"
      "\t[0.000000 0.000000 -2.000000]\n\t[1.000000 0.000000 -2.000000]\n    ]\n]\n");
  ASSERT_TRUE(o);
  EXPECT_STREQ(o->name, "NCZBUF");
  ASSERT_NE(o->u.polys, nullptr);
  ASSERT_NE(o->u.polys->next, nullptr);
  EXPECT_DOUBLE_EQ(o->u.polys->plane[2], 1.0) << "counter-clockwise seen from +Z";
  EXPECT_DOUBLE_EQ(o->u.polys->next->plane[3], 2.0);
}

TEST(TextReader, LongTokensAreCutAndPushedBackTokensKeptWhole) {
  LogCapture log;
  std::string longName(300, 'N');
  // The 300-character name is read after the attribute run ends and must come back whole, with no
  // report.
  Chain o = ReadText("[OBJECT [a 1] " + longName + " [NUMBER 1] ]");
  ASSERT_TRUE(o);
  EXPECT_EQ(strlen(o->name), 300u) << "the name was pushed back after the attribute run";
  EXPECT_TRUE(log.messages().empty()) << log.all();

  std::string huge(10000, 'x');
  // The 10000-character string is cut to DATA_TOKEN_MAX characters with one "String too long"
  // report.
  Chain s = ReadText("[OBJECT s [STRING \"" + huge + "\"] ]");
  ASSERT_TRUE(s);
  EXPECT_EQ(strlen(s->u.str), static_cast<size_t>(DATA_TOKEN_MAX));
  EXPECT_EQ(log.count("String too long"), 1) << log.all().substr(0, 300);
}

TEST(TextReader, UnknownBlocksAreSkippedAndTruncatedFilesReportOnce) {
  LogCapture log;
  // The unknown FOO block is skipped together with its nested [2], and the POINT after it is still
  // read.
  Chain o = ReadText("[OBJECT a [FOO 1 [2] 3] [POINT 1 2 3] ]");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->kind, ObjKind::Point);
  EXPECT_EQ(log.count("Undefined TOKEN (FOO)"), 1) << log.all();

  log.clear();
  // Three blocks are left open at the end of the text, yet only one "']' expected" is reported.
  Chain cut = ReadText("[OBJECT a\n [OBJECT b\n  [POLYGON 3 [0 0 0] [1 0");
  EXPECT_EQ(log.count("']' expected"), 1) << log.all();
}

TEST(TextReader, ABracketAtTheTopLevelEndsTheReading) {
  // The stray ']' after object a ends the reading, so object b is never read.
  Chain o = ReadText("[OBJECT a [NUMBER 1] ] ] [OBJECT b [NUMBER 2] ]");
  ASSERT_EQ(ChainCount(o.get()), 1);
  EXPECT_STREQ(o->name, "A");
}

TEST(TextReader, SimpleKindsAndLineEnds) {
  // CRLF line ends are accepted. INSTANCE takes a name and 16 numbers row by row, so mat[3][1] is
  // the 14th number, 6.
  Chain objs = ReadText("[OBJECT v [VECTOR 1 0 0] ]\r\n"
                        "[OBJECT pl [PLANE 0 0 1 5] ]\r\n"
                        "[OBJECT e [CTLPT E2 3 4] ]\r\n"
                        "[OBJECT i [INSTANCE base 1 0 0 0 0 1 0 0 0 0 1 0 5 6 7 1] ]\r\n"
                        "[OBJECT l [POLYLINE 2 [[INTERNAL] 0 0 0] [1 1 1] ] ]\r\n");
  ASSERT_EQ(ChainCount(objs.get()), 5);
  const GeomObject *o = objs.get();
  EXPECT_EQ(o->kind, ObjKind::Vector);
  o = o->next;
  EXPECT_EQ(o->kind, ObjKind::Plane);
  EXPECT_EQ(o->u.plane[3], 5);
  o = o->next;
  EXPECT_EQ(o->kind, ObjKind::CtlPt);
  EXPECT_EQ(o->u.ctlPt.coords[2], 4);
  o = o->next;
  ASSERT_EQ(o->kind, ObjKind::Instance);
  EXPECT_STREQ(o->u.instance->name, "base");
  EXPECT_EQ(o->u.instance->mat[3][1], 6);
  o = o->next;
  EXPECT_EQ(PolyObjectForm(o), PolyForm::Polyline);
  EXPECT_TRUE(o->u.polys->vertices->tags & VRTX_TAG_INTERNAL);
}

TEST(TextReader, BareBodiesAndObjectsAfterKindBlocks) {
  // A body without OBJECT still becomes an object, but an unnamed one.
  Chain bare = ReadText("[POINT 1 2 3]\n");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->kind, ObjKind::Point);
  EXPECT_EQ(bare->name, nullptr);

  // An object block after kind blocks: the object's ']' is missing, so the block is its
  // sibling.
  LogCapture log;
  Chain two = ReadText("[OBJECT a [POINT 1 2 3]\n[OBJECT b [NUMBER 2] ]\n");
  ASSERT_EQ(ChainCount(two.get()), 2);
  EXPECT_STREQ(two->next->name, "B");
  EXPECT_EQ(log.count("Line 2: ']' expected (OBJECT)"), 1) << log.all();
}

TEST(TextReader, ViewAndPerspectiveMatricesAreTakenFromTheFile) {
  // An object named view_mat holding a MATRIX sets the file view matrix. Clearing first keeps
  // earlier tests from deciding the result, and the perspective matrix stays unset.
  ClearFileViewMatrices();
  Chain o = ReadText("[OBJECT view_mat [MATRIX 2 0 0 0 0 2 0 0 0 0 2 0 0 0 0 1] ]");
  GeomMatrix m;
  ASSERT_TRUE(FileViewMatrix(m));
  EXPECT_EQ(m[1][1], 2);
  EXPECT_FALSE(FilePerspectiveMatrix(nullptr));
  ClearFileViewMatrices();
  EXPECT_FALSE(FileViewMatrix(nullptr));
}

TEST(TextReader, TrimmedSurfacesWithAndWithoutLoops) {
  const char *srf = "[SURFACE BEZIER 2 2 E3 [0 0 0] [1 0 0] [0 1 0] [1 1 0] ]";
  // The first segment has only a parameter-space curve, so euclidCurve stays null. The second
  // segment's E3 curve becomes its euclidCurve.
  std::string withLoop =
      std::string("[OBJECT t [TRIMSRF ") + srf +
      " [TRIMCRV [TRIMCRVSEG [CURVE BEZIER 2 E2 [0 0] [1 1] ] ]"
      " [TRIMCRVSEG [CURVE BEZIER 2 E2 [1 1] [0 0] ] [CURVE BEZIER 2 E3 [1 1 0] [0 0 0] ] ] ] ] ]";
  LogCapture log;
  Chain t = ReadText(withLoop);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->kind, ObjKind::TrimSrf);
  ASSERT_NE(t->u.trimSrfs->loops, nullptr);
  const TrimCurveSegment *seg = t->u.trimSrfs->loops->segments;
  ASSERT_NE(seg, nullptr);
  EXPECT_EQ(seg->euclidCurve, nullptr);
  ASSERT_NE(seg->next, nullptr);
  EXPECT_NE(seg->next->euclidCurve, nullptr);
  EXPECT_TRUE(log.messages().empty()) << log.all();

  Chain bare = ReadText(std::string("[OBJECT t\n[TRIMSRF ") + srf + " ] ]");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->u.trimSrfs->loops, nullptr);
  EXPECT_EQ(log.count("Warning: Trimmed surface detected with no trimming curves, line 2\n"), 1) << log.all();
}

TEST(TextReader, FloodsOfErrorsAreCounted) {
  std::string text;
  // Each of the 1000 objects holds an unknown FOO block, and each object is still read.
  for (int i = 0; i < 1000; ++i) text += "[OBJECT a [FOO] [NUMBER 1] ]\n";
  LogCapture log;
  Chain o = ReadText(text);
  EXPECT_EQ(ChainCount(o.get()), 1000);
  EXPECT_LE(log.messages().size(), 202u);
  // Only the first 200 errors are reported one by one; the remaining 800 are summed in one closing
  // message.
  EXPECT_EQ(log.count("800 more errors"), 1) << log.messages().back().text;
}

// Truncated and damaged files: every read ends with a neutral result and no crash.
TEST(TextReader, TruncatedAndDamagedInputs) {
  // The data file is followed by a trimmed surface, a model, a multivariate and
  // trivariate/triangular surfaces. Read whole, the text must give eight objects and no report
  // with a line number.
  std::string text = kerfo_test::ReadFile(kerfo_test::DataPath("geom/scene.otd"));
  text +=
      "[OBJECT T [TRIMSRF [SURFACE BSPLINE 2 2 2 2 P3 [KV 0 0 1 1] [KVP 0 0 1 1 2] [1 0 0 0] [1 1 0 0]\n"
      "[1 0 1 0] [1 1 1 0] ] [TRIMCRV [TRIMCRVSEG [CURVE BEZIER 2 E2 [0 0] [1 1] ] ] ] ] ]\n"
      "[OBJECT M [MODEL 1 1 [MDLTSRF [SURFACE BEZIER 2 2 E3 [0 0 0] [1 0 0] [0 1 0] [1 1 0] ] [MDLLOOP 0] ]\n"
      "[MDLTSEG 0 -1 1 [CURVE BEZIER 2 E2 [0 0] [1 0] ] ] ] ]\n"
      "[OBJECT V [MULTIVAR BSPLINE 2 2 2 2 2 E1 [KV 0 0 1 1] [KV 0 0 1 1] [0] [1] [2] [3] ] ]\n"
      "[OBJECT W [TRIVAR BEZIER 1 1 2 E2 [0 0] [1 1] ] [TRISRF GREGORY 2 E1 [0] [1] [2] [3] [4] [5] ] ]\n";
  {
    LogCapture log;
    Chain whole = ReadText(text);
    EXPECT_EQ(ChainCount(whole.get()), 8) << log.all();
    EXPECT_EQ(log.count("Line"), 0) << log.all();
  }
  LogCapture quiet;
  // Every prefix whose length is a multiple of 3 is read and dropped; only the absence of a crash
  // is checked, and quiet keeps the reports out of the output.
  for (size_t cut = 0; cut < text.size(); cut += 3) Chain part = ReadText(text.substr(0, cut));
  // The fixed seed makes the 3000 damaged inputs the same on every run.
  std::mt19937 rng(11);
  // sizeof alphabet - 1 leaves out the terminating NUL. The characters mix brackets, quotes,
  // number characters, keyword letters, one control byte and one high byte.
  const char alphabet[] = "[]\" \n0123456789.-eE\\OBJECTPOLYGONKVCURVEBSPLINEE3P2#\x01\xff";
  for (int i = 0; i < 3000; ++i) {
    std::string damaged = text;
    for (int k = 0; k < 4; ++k) {
      // Each input gets four random edits: a character replaced, 1 to 8 characters erased, or one
      // inserted.
      size_t at = rng() % damaged.size();
      switch (rng() % 3) {
      case 0:
        damaged[at] = alphabet[rng() % (sizeof alphabet - 1)];
        break;
      case 1:
        damaged.erase(at, 1 + rng() % 8);
        break;
      default:
        damaged.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]);
      }
    }
    // What was read is written and read again until the text no longer changes: at once,
    // or after the faces the writer leaves out (degenerate ones) and then the objects
    // left empty by that are gone.
    std::string written = kerfo_test::WriteText(ReadText(damaged).get());
    // One change is allowed; a second difference makes ++rounds reach 2 and fails, so the text
    // must settle by the third write.
    int rounds = 0;
    for (;;) {
      std::string again = kerfo_test::WriteText(ReadText(written).get());
      if (again == written) break;
      ASSERT_LT(++rounds, 2) << "damaged input " << i << ":\n" << damaged;
      written = again;
    }
  }
}
