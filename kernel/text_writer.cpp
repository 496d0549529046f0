// The text data writer: objects, attribute runs, polygons, freeform payloads.
#include "kernel/text_writer.h"

#include "kernel/data_file.h"
#include "kernel/errors.h"
#include "kernel/freeform.h"
#include "kernel/geom_object.h"
#include "kernel/payload_records.h"
#include "kernel/stack_guard.h"
#include "kernel/text_reader.h"
#include "kernel/trim_surface.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Detail texts for the single report WriteChain makes when a body cannot be written; Object picks
// one according to the object kind.
const char *const kFormDetail = "BSPLINE, BEZIER or POWER Token expected";
const char *const kTriSrfFormDetail = "BSPLINE, BEZIER or GREGORY Token expected";
const char *const kMultiVarFormDetail = "BSPLINE or BEZIER Token expected";

// Writes objects as bracketed text into a 64 KiB buffer that goes to the stream when it fills and
// when the writer is destroyed. open_ holds the objects currently being written, so that lists
// containing one of them are caught, and the recursion is bounded by TEXT_MAX_NESTING and stack_.
class TextWriter {
public:
  explicit TextWriter(DataStream *s) : s_(s) {}
  ~TextWriter() { Flush(); }
  void Object(const GeomObject *obj, int b);

private:
  void Flush() {
    if (len_) DataStreamWrite(s_, buf_, len_);
    len_ = 0;
  }
  // Text that does not fit flushes the buffer first; text longer than the whole buffer then goes
  // straight to the stream.
  void Put(const char *text, size_t n) {
    if (len_ + n > sizeof buf_) {
      Flush();
      if (n > sizeof buf_) {
        DataStreamWrite(s_, text, n);
        return;
      }
    }
    memcpy(buf_ + len_, text, n);
    len_ += n;
  }
  void Put(const char *text) { Put(text, strlen(text)); }
  void Char(char c) {
    if (len_ == sizeof buf_) Flush();
    buf_[len_++] = c;
  }
  // Every eight columns become a tab: indent 12 is one tab and four spaces.
  void Indent(int n) {
    for (int i = 0; i < n / 8; ++i) Char('\t');
    for (int i = 0; i < n % 8; ++i) Char(' ');
  }
  void Real(double x) {
    // Flushes early so that FormatRealTo always has REAL_TEXT_MAX free bytes to write into.
    if (len_ + REAL_TEXT_MAX > sizeof buf_) Flush();
    len_ += FormatRealTo(buf_ + len_, x);
  }
  void Int(long long v) {
    // 24 bytes hold any long long in decimal, with its sign and the NUL.
    char t[24];
    int n = snprintf(t, sizeof t, "%lld", v);
    Put(t, static_cast<size_t>(n));
  }
  // Blank-separated reals.
  void Reals(const double *v, int n) {
    for (int i = 0; i < n; ++i) {
      if (i) Char(' ');
      Real(v[i]);
    }
  }
  void Quoted(const char *text) {
    Char('"');
    // A null text is written as an empty quoted string; characters chosen by EscapedInQuotes get a
    // backslash, which the tokenizer's string reader removes again.
    for (const char *p = text ? text : ""; *p; ++p) {
      if (EscapedInQuotes(*p)) Char('\\');
      Char(*p);
    }
    Char('"');
  }

  // A name read from quotes may hold blanks, brackets or nothing: it goes back in
  // quotes, so that it reads as one token again.
  void InstanceName(const char *name) {
    // An empty name is not plain, so it is written as "" and still reads back as one token.
    bool plain = *name != '\0';
    for (const char *p = name; *p && plain; ++p)
      plain = static_cast<unsigned char>(*p) > ' ' && !strchr("[]\"\\", *p);
    if (plain)
      Put(name);
    else
      Quoted(name);
  }

  // Object attributes whose object is null or of kind Undef are left out; every other attribute is
  // written.
  bool Writable(const Attribute *a) const {
    return a->kind != AttrKind::Object || (a->value.obj && a->value.obj->kind != ObjKind::Undef);
  }
  const Attribute *NextWritable(const Attribute *a) const {
    while (a && !Writable(a)) a = NextVisibleAttr(a);
    return a;
  }
  void AttrRun(const Attribute *attrs, int i);
  void MatrixRows(const double (*m)[4], int indent);
  void Polygons(const GeomObject *obj, int b);
  void PointType(int pt);
  void Knots(const double *k, int n, bool periodic, int indent);
  void Points(double *const points[], int pt, long long count, int indent, long long rowLength);
  bool Curve(const FreeformCurve *c, int indent);
  bool Surface(const FreeformSurface *s, int indent);
  bool TrimSurfaceBody(const TrimSurface *t, int indent);
  bool TriVarBody(const TriVar *t, int indent);
  bool TriSrfBody(const TriSrf *t, int indent);
  bool ModelBody(const Model *m, int indent);
  bool MultiVarBody(const MultiVar *m, int indent);

  DataStream *s_;
  char buf_[1 << 16];
  size_t len_ = 0;
  std::vector<const GeomObject *> open_; // objects being written, outermost first
  StackGuard stack_;
  bool nestingReported_ = false;
};

// Writes every record of a payload chain; the first one that cannot be written stops the
// chain with one report.
template <class T, class Write> void WriteChain(const T *first, Write write, int error, const char *detail) {
  for (const T *r = first; r; r = r->next)
    if (!write(r)) {
      PrsrReportErrorAt(error, PRSR_NO_LINE, detail);
      return;
    }
}

bool CoordsFit(int pt) { return PointTypeIsValid(pt) && PointTypeCoords(pt) <= 9; }

void TextWriter::PointType(int pt) {
  // Rational types are written with 'P', the others with 'E', followed by the coordinate count as
  // a single digit; a rational type with 3 coordinates gives P3.
  Char(PointTypeIsRational(pt) ? 'P' : 'E');
  Char(static_cast<char>('0' + PointTypeCoords(pt)));
}

// Plain attributes are written as their text and a blank; object attributes become a nested block
// holding the attribute name and the object, indented by i + 8. After every second attribute
// written, a newline and indent come before the next one, but only if another follows.
void TextWriter::AttrRun(const Attribute *attrs, int i) {
  int count = 0;
  for (const Attribute *a = NextWritable(FirstVisibleAttr(attrs)); a;) {
    if (a->kind == AttrKind::Object) {
      Char('\n');
      Indent(i + 4);
      Char('[');
      Put(AttrIdName(a->name));
      Char('\n');
      Object(a->value.obj, i + 8);
      Indent(i + 4);
      Put("]\n");
      Indent(i + 4);
    } else {
      Put(AttrToText(a));
      Char(' ');
    }
    a = NextWritable(NextVisibleAttr(a));
    if (++count % 2 == 0 && a) {
      Char('\n');
      Indent(i + 4);
    }
  }
}

// The caller writes the opening keyword, and the ']' after the fourth row closes that block.
void TextWriter::MatrixRows(const double (*m)[4], int indent) {
  for (int r = 0; r < 4; ++r) {
    Indent(indent);
    Reals(m[r], 4);
    if (r == 3) Char(']');
    Char('\n');
  }
}

// A zero normal never differs, so it is not written. Otherwise any component 1e-5 or more away
// from the plane's counts: normal (0, 0, 1) against plane (0, 0, 0.999995) differs by 5e-6 and is
// not written.
bool NormalDiffers(const double *n, const double *plane) {
  bool zero = std::fabs(n[0]) < 1e-14 && std::fabs(n[1]) < 1e-14 && std::fabs(n[2]) < 1e-14;
  if (zero) return false;
  for (int k = 0; k < 3; ++k)
    if (std::fabs(n[k] - plane[k]) >= 1e-5) return true;
  return false;
}

// Each polygon is written as a block at indent b + 4 with its vertices at b + 8. Only polygon and
// strip faces get a PLANE, and only they can carry vertex normals.
void TextWriter::Polygons(const GeomObject *obj, int b) {
  int c = b + 4;
  int form = PolyObjectForm(obj);
  bool faces = form == PolyForm::Polygon || form == PolyForm::PolyStrip;
  for (const GeomPolygon *p = obj->u.polys; p; p = p->next) {
    if (!p->vertices) continue;
    double plane[4];
    memcpy(plane, p->plane, sizeof plane);
    // A face whose plane normal is zero gets its plane recomputed on a copy, so obj itself is not
    // changed; if no plane can be computed, the face is skipped.
    if (faces && std::fabs(plane[0]) < 1e-14 && std::fabs(plane[1]) < 1e-14 && std::fabs(plane[2]) < 1e-14) {
      GeomPolygon *copy = CopyPolygon(p);
      bool ok = UpdatePolygonPlane(copy) != 0;
      memcpy(plane, copy->plane, sizeof plane);
      FreePolygon(copy);
      if (!ok) continue; // a degenerate face is not written
    }
    Indent(c);
    if (faces) {
      Put(form == PolyForm::Polygon ? "[POLYGON [PLANE " : "[POLYSTRIP [PLANE ");
      Reals(plane, 4);
      Put("] ");
    } else {
      Put(form == PolyForm::Polyline ? "[POLYLINE " : "[POINTLIST ");
    }
    AttrRun(p->attrs, c);
    Indent(b + 8);
    Int(VertexCount(p));
    Char('\n');
    const GeomVertex *v = p->vertices;
    // Vertices are followed until a null link or until the list comes back to the first vertex, so
    // open and circular lists both write each vertex once.
    do {
      Indent(b + 8);
      Char('[');
      AttrRun(v->attrs, c);
      if (form != PolyForm::PointList && (v->tags & VRTX_TAG_INTERNAL)) Put("[INTERNAL] ");
      if (faces && (v->tags & VRTX_TAG_NORMAL_VALID) && NormalDiffers(v->normal, plane)) {
        Put("[NORMAL ");
        Reals(v->normal, 3);
        Put("] ");
      }
      Reals(v->coord, 3);
      Put("]\n");
      v = v->next;
    } while (v && v != p->vertices);
    Indent(c);
    Put("]\n");
  }
}

// The line is broken after every fifth knot when more follow: 12 knots come out as lines of 5, 5
// and 2.
void TextWriter::Knots(const double *k, int n, bool periodic, int indent) {
  Indent(indent);
  Put(periodic ? "[KVP" : "[KV");
  for (int i = 0; i < n; ++i) {
    Char(' ');
    Real(k[i]);
    if ((i + 1) % 5 == 0 && i + 1 < n) {
      Char('\n');
      Indent(indent + 4);
    }
  }
  Put("]\n");
}

// points[0] holds the weights and is written before coordinates 1 to n, but only for rational
// types. With rowLength > 0, an empty line comes before each new row; rowLength 3 puts one before
// points 3 and 6.
void TextWriter::Points(double *const points[], int pt, long long count, int indent, long long rowLength) {
  int n = PointTypeCoords(pt);
  bool rational = PointTypeIsRational(pt);
  for (long long i = 0; i < count; ++i) {
    if (rowLength > 0 && i > 0 && i % rowLength == 0) Char('\n');
    Indent(indent);
    Char('[');
    if (rational) {
      Real(points[0][i]);
      Char(' ');
    }
    for (int k = 1; k <= n; ++k) {
      if (k > 1) Char(' ');
      Real(points[k][i]);
    }
    Put("]\n");
  }
}

// Returns false without writing anything when the form is not Bezier, power or B-spline, or when
// the point type is invalid or has more than 9 coordinates, which PointType could not write as one
// digit. Only B-spline curves carry an order and a knot vector.
bool TextWriter::Curve(const FreeformCurve *c, int indent) {
  const char *form = c->form == GeomForm::BezierCurve    ? "BEZIER"
                     : c->form == GeomForm::PowerCurve   ? "POWER"
                     : c->form == GeomForm::BsplineCurve ? "BSPLINE"
                                                         : nullptr;
  if (!form || !CoordsFit(c->pointType)) return false;
  bool bsp = c->form == GeomForm::BsplineCurve;
  Indent(indent);
  Put("[CURVE ");
  Put(form);
  Char(' ');
  Int(c->length);
  Char(' ');
  if (bsp) {
    Int(c->order);
    Char(' ');
  }
  PointType(c->pointType);
  Char('\n');
  if (bsp) Knots(c->knots, CurveKnotCount(c), c->periodic, indent + 4);
  Points(c->points, c->pointType, c->length, indent + 4, 0);
  Indent(indent);
  Put("]\n");
  return true;
}

// Follows the same rules as Curve with a length and an order per direction; the uLength * vLength
// points are written in rows of uLength.
bool TextWriter::Surface(const FreeformSurface *s, int indent) {
  const char *form = s->form == GeomForm::BezierSurface    ? "BEZIER"
                     : s->form == GeomForm::PowerSurface   ? "POWER"
                     : s->form == GeomForm::BsplineSurface ? "BSPLINE"
                                                           : nullptr;
  if (!form || !CoordsFit(s->pointType)) return false;
  bool bsp = s->form == GeomForm::BsplineSurface;
  Indent(indent);
  Put("[SURFACE ");
  Put(form);
  Char(' ');
  Int(s->uLength);
  Char(' ');
  Int(s->vLength);
  Char(' ');
  if (bsp) {
    Int(s->uOrder);
    Char(' ');
    Int(s->vOrder);
    Char(' ');
  }
  PointType(s->pointType);
  Char('\n');
  if (bsp) {
    Knots(s->uKnots, SurfaceKnotCount(s, CONST_U_DIR), s->uPeriodic, indent + 4);
    Knots(s->vKnots, SurfaceKnotCount(s, CONST_V_DIR), s->vPeriodic, indent + 4);
  }
  Points(s->points, s->pointType, static_cast<long long>(s->uLength) * s->vLength, indent + 4, s->uLength);
  Indent(indent);
  Put("]\n");
  return true;
}

// Without its surface nothing is written. Once a surface or curve fails, later loops and segments
// are skipped, but the brackets already open are still closed and false goes to WriteChain. Each
// segment needs its UV curve, while the Euclidean curve is optional.
bool TextWriter::TrimSurfaceBody(const TrimSurface *t, int indent) {
  if (!t->srf) return false;
  Indent(indent);
  Put("[TRIMSRF\n");
  bool ok = Surface(t->srf, indent + 4);
  for (const TrimCurve *loop = t->loops; ok && loop; loop = loop->next) {
    Indent(indent + 4);
    Put("[TRIMCRV\n");
    for (const TrimCurveSegment *seg = loop->segments; ok && seg; seg = seg->next) {
      Indent(indent + 8);
      Put("[TRIMCRVSEG\n");
      ok = seg->uvCurve && Curve(seg->uvCurve, indent + 12);
      if (ok && seg->euclidCurve) ok = Curve(seg->euclidCurve, indent + 12);
      Indent(indent + 8);
      Put("]\n");
    }
    Indent(indent + 4);
    Put("]\n");
  }
  Indent(indent);
  Put("]\n");
  return ok;
}

bool TextWriter::TriVarBody(const TriVar *t, int indent) {
  const char *form = t->form == TriVarForm::Bezier    ? "BEZIER"
                     : t->form == TriVarForm::Power   ? "POWER"
                     : t->form == TriVarForm::Bspline ? "BSPLINE"
                                                      : nullptr;
  if (!form || !CoordsFit(t->pointType)) return false;
  bool bsp = t->form == TriVarForm::Bspline;
  Indent(indent);
  Put("[TRIVAR ");
  Put(form);
  for (int l : t->lengths) Char(' '), Int(l);
  if (bsp)
    for (int o : t->orders) Char(' '), Int(o);
  Char(' ');
  PointType(t->pointType);
  Char('\n');
  if (bsp)
    for (int d = 0; d < 3; ++d) Knots(t->knots[d], TriVarKnotCount(t, d), t->periodic[d], indent + 4);
  // The 1LL makes the product of the three lengths a long long, so it cannot overflow int.
  long long count = 1LL * t->lengths[0] * t->lengths[1] * t->lengths[2];
  Points(t->points, t->pointType, count, indent + 4, t->lengths[0]);
  Indent(indent);
  Put("]\n");
  return true;
}

bool TextWriter::TriSrfBody(const TriSrf *t, int indent) {
  const char *form = t->form == TriSrfForm::Bezier    ? "BEZIER"
                     : t->form == TriSrfForm::Bspline ? "BSPLINE"
                     : t->form == TriSrfForm::Gregory ? "GREGORY"
                                                      : nullptr;
  if (!form || !CoordsFit(t->pointType)) return false;
  bool bsp = t->form == TriSrfForm::Bspline;
  Indent(indent);
  Put("[TRISRF ");
  Put(form);
  Char(' ');
  Int(t->length);
  if (bsp) Char(' '), Int(t->order);
  Char(' ');
  PointType(t->pointType);
  Char('\n');
  // The knot count is length + order, and the vector is always written as non-periodic.
  if (bsp) Knots(t->knots, t->length + t->order, false, indent + 4);
  Points(t->points, t->pointType, t->pointCount, indent + 4, 0);
  Indent(indent);
  Put("]\n");
  return true;
}

// The header gives dim and then dim lengths, plus dim orders for B-splines; points are written in
// rows of the first direction's length.
bool TextWriter::MultiVarBody(const MultiVar *m, int indent) {
  const char *form = m->form == MultiVarForm::Bezier    ? "BEZIER"
                     : m->form == MultiVarForm::Power   ? "POWER"
                     : m->form == MultiVarForm::Bspline ? "BSPLINE"
                                                        : nullptr;
  if (!form || !CoordsFit(m->pointType)) return false;
  bool bsp = m->form == MultiVarForm::Bspline;
  Indent(indent);
  Put("[MULTIVAR ");
  Put(form);
  Char(' ');
  Int(m->dim);
  for (int d = 0; d < m->dim; ++d) Char(' '), Int(m->lengths[d]);
  if (bsp)
    for (int d = 0; d < m->dim; ++d) Char(' '), Int(m->orders[d]);
  Char(' ');
  PointType(m->pointType);
  Char('\n');
  if (bsp)
    for (int d = 0; d < m->dim; ++d) Knots(m->knots[d], MultiVarKnotCount(m, d), m->periodic[d], indent + 4);
  Points(m->points, m->pointType, m->pointCount, indent + 4, m->lengths[0]);
  Indent(indent);
  Put("]\n");
  return true;
}

// The surface and segment counts come first, then each trimmed surface with its loops of segment
// indices, then each segment with its curves.
bool TextWriter::ModelBody(const Model *m, int indent) {
  int nsrf = 0, nseg = 0;
  for (const ModelTrimSrf *t = m->trimSrfs; t; t = t->next) ++nsrf;
  for (const ModelTrimSeg *s = m->trimSegs; s; s = s->next) ++nseg;
  Indent(indent);
  Put("[MODEL ");
  Int(nsrf);
  Char(' ');
  Int(nseg);
  Char('\n');
  bool ok = true;
  for (const ModelTrimSrf *t = m->trimSrfs; ok && t; t = t->next) {
    Indent(indent + 4);
    Put("[MDLTSRF\n");
    ok = t->srf && Surface(t->srf, indent + 8);
    for (const ModelLoop *l = t->loops; ok && l; l = l->next) {
      Indent(indent + 8);
      Put("[MDLLOOP");
      for (int i = 0; i < l->count; ++i) Char(' '), Int(l->segIndices[i]);
      Put("]\n");
    }
    Indent(indent + 4);
    Put("]\n");
  }
  for (const ModelTrimSeg *s = m->trimSegs; ok && s; s = s->next) {
    const FreeformCurve *curves[3] = {s->uvCurves[0], s->uvCurves[1], s->euclidCurve};
    // Bit 0 marks the first UV curve, bit 1 the second and bit 2 the Euclidean one; only present
    // curves are written, in that order. The first UV curve plus the Euclidean curve gives mask 5
    // and two CURVE blocks.
    int mask = (curves[0] ? 1 : 0) | (curves[1] ? 2 : 0) | (curves[2] ? 4 : 0);
    Indent(indent + 4);
    Put("[MDLTSEG ");
    Int(s->srfIndices[0]);
    Char(' ');
    Int(s->srfIndices[1]);
    Char(' ');
    Int(mask);
    Char('\n');
    for (const FreeformCurve *c : curves)
      if (c && ok) ok = Curve(c, indent + 8);
    Indent(indent + 4);
    Put("]\n");
  }
  Indent(indent);
  Put("]\n");
  return ok;
}

void TextWriter::Object(const GeomObject *obj, int b) {
  // Past TEXT_MAX_NESTING open objects, or on a low stack, the object is dropped; this writer
  // reports it only once.
  if (open_.size() >= static_cast<size_t>(TEXT_MAX_NESTING) || stack_.Low()) {
    if (!nestingReported_) PrsrReportError(PRSR_ERR_STACK_OVERFLOW);
    nestingReported_ = true;
    return;
  }
  int c = b + 4;
  // A missing or empty name is written as NONE.
  const char *name = obj->name && *obj->name ? obj->name : "NONE";
  Indent(b);
  Put("[OBJECT ");
  // Object attributes are written between the OBJECT keyword and the name.
  if (NextWritable(FirstVisibleAttr(obj->attrs))) AttrRun(obj->attrs, b);
  Put(name);
  Char('\n');
  // The object stays on open_ while its contents are written, so a list item that is already open
  // is reported and skipped instead of recursing without end.
  open_.push_back(obj);
  switch (obj->kind) {
  case ObjKind::Poly:
    Polygons(obj, b);
    break;
  case ObjKind::Number:
    Indent(c);
    Put("[NUMBER ");
    Real(obj->u.number);
    Put("]\n");
    break;
  case ObjKind::Point:
  case ObjKind::Vector:
    Indent(c);
    Put(obj->kind == ObjKind::Point ? "[POINT " : "[VECTOR ");
    Reals(obj->u.point, 3);
    Put("]\n");
    break;
  case ObjKind::Plane:
    Indent(c);
    Put("[PLANE ");
    Reals(obj->u.plane, 4);
    Put("]\n");
    break;
  case ObjKind::Matrix:
    Indent(c);
    Put("[MATRIX\n");
    MatrixRows(obj->u.mat, b + 12);
    break;
  case ObjKind::CtlPt: {
    const ControlPoint &cp = obj->u.ctlPt;
    // An invalid control point type is written as E3.
    int pt = PointTypeIsValid(cp.pointType) ? cp.pointType : PointType::E3;
    Indent(c);
    Put("[CTLPT ");
    Char(PointTypeIsRational(pt) ? 'P' : 'E');
    Int(PointTypeCoords(pt));
    Char(' ');
    if (PointTypeIsRational(pt)) Real(cp.coords[0]);
    for (int k = 1; k <= PointTypeCoords(pt); ++k) {
      Char(' ');
      Real(cp.coords[k]);
    }
    Put("]\n");
    break;
  }
  case ObjKind::String:
    Indent(c);
    Put("[STRING ");
    Quoted(obj->u.str);
    Put("]\n");
    break;
  case ObjKind::List: {
    int n = ListLength(obj);
    for (int i = 0; i < n; ++i) {
      const GeomObject *item = obj->u.list.items[i];
      if (std::find(open_.begin(), open_.end(), item) != open_.end()) {
        PrsrReportError(PRSR_ERR_LIST_CONTAIN_SELF);
        continue;
      }
      Object(item, c);
    }
    break;
  }
  case ObjKind::Curve:
    WriteChain(
        obj->u.crvs, [&](const FreeformCurve *r) { return Curve(r, c); }, PRSR_ERR_CAGD_LIB, kFormDetail);
    break;
  case ObjKind::Surface:
    WriteChain(
        obj->u.srfs, [&](const FreeformSurface *r) { return Surface(r, c); }, PRSR_ERR_CAGD_LIB, kFormDetail);
    break;
  case ObjKind::TrimSrf:
    WriteChain(
        obj->u.trimSrfs, [&](const TrimSurface *r) { return TrimSurfaceBody(r, c); }, PRSR_ERR_TRIM_LIB,
        kFormDetail);
    break;
  case ObjKind::TriVar:
    WriteChain(
        obj->u.triVars, [&](const TriVar *r) { return TriVarBody(r, c); }, PRSR_ERR_TRIV_LIB, kFormDetail);
    break;
  case ObjKind::TriSrf:
    WriteChain(
        obj->u.triSrfs, [&](const TriSrf *r) { return TriSrfBody(r, c); }, PRSR_ERR_TRNG_LIB,
        kTriSrfFormDetail);
    break;
  case ObjKind::Model:
    WriteChain(
        obj->u.models, [&](const Model *r) { return ModelBody(r, c); }, PRSR_ERR_MDL_LIB, kFormDetail);
    break;
  case ObjKind::MultiVar:
    WriteChain(
        obj->u.multiVars, [&](const MultiVar *r) { return MultiVarBody(r, c); }, PRSR_ERR_MVAR_LIB,
        kMultiVarFormDetail);
    break;
  case ObjKind::Instance:
    Indent(c);
    Put("[INSTANCE ");
    // A missing instance is written with the name NONE and an identity matrix.
    InstanceName(obj->u.instance && obj->u.instance->name ? obj->u.instance->name : "NONE");
    Char('\n');
    if (obj->u.instance) {
      MatrixRows(obj->u.instance->mat, b + 12);
    } else {
      GeomMatrix unit;
      MatIdentity(unit);
      MatrixRows(unit, b + 12);
    }
    break;
  default:
    PrsrReportError(PRSR_ERR_UNDEF_OBJECT_TYPE);
    break;
  }
  open_.pop_back();
  Indent(b);
  Put("]\n");
}

} // namespace

// An unknown slot is reported, while a null object writes nothing. The writer lives on the heap
// because of its 64 KiB buffer, and its destructor flushes the text when this function returns.
void WriteObjectText(const GeomObject *obj, int slot, int indent) {
  DataStream *s = DataStreamOf(slot);
  if (!s) {
    PrsrReportError(PRSR_ERR_STREAM_INVALID);
    return;
  }
  if (!obj) return;
  auto writer = std::make_unique<TextWriter>(s);
  // Negative indents are clamped to column 0.
  writer->Object(obj, std::max(indent, 0));
}

// The writer has flushed by the time WriteObjectText returns, so all text is in the stream before
// CloseDataStream, whose result is returned; a null file or a failed binding gives false without
// writing.
bool WriteObjectToFile(FILE *file, const GeomObject *obj) {
  if (!file) return false;
  int slot = BindDataStreamFile(file, false, nullptr);
  if (slot < 0) return false;
  WriteObjectText(obj, slot, 0);
  return CloseDataStream(slot, false);
}
