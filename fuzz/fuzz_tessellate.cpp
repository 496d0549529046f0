// Approximation of the curves, surfaces and trimmed surfaces that the text reader builds
// from the input: CurveToPolyline, SurfaceToPolygons, TrimmedSurfaceToPolygons and
// SurfaceToIsolines. The first bytes choose the method and the tolerance or fineness
// (from a range of sensible values, or any double at all, which the kernel must raise or
// lower to its floors and caps); the rest is the text. Curves take the value as it is.
// Surfaces are held to a fineness of at most 100 and a tolerance of at least 1e-3 of
// their size: the kernel's own floor (1e-5 of the size) and grid cap (10^6 samples) are
// bounds on purpose, yet one curved surface there takes 10 to 20 s under the sanitizers,
// so the fuzzer would report them as time-outs. Every call must end in bounded time with
// finite coordinates; polygons have at least three vertices and polylines at
// least two; and for shapes of Euclidean control points (a convex combination of them)
// every point lies in the box of the control points.
#include "fuzz/fuzz_util.h"
#include "kernel/freeform.h"
#include "kernel/geom_object.h"
#include "kernel/tessellate.h"
#include "kernel/text_reader.h"

#include <algorithm>
#include <cmath>

namespace {

struct Box {
  bool valid = false; // only for Euclidean control points
  double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};

  bool contains(const double p[3]) const {
    for (int k = 0; k < 3; ++k) {
      double slack = 1e-9 * (std::fabs(lo[k]) + std::fabs(hi[k]) + 1);
      if (!(p[k] >= lo[k] - slack && p[k] <= hi[k] + slack)) return false;
    }
    return true;
  }
};

Box ControlBox(int form, int pointType, double *const *points, long count) {
  Box box;
  if (PointTypeIsRational(pointType) || form == GeomForm::PowerCurve || form == GeomForm::PowerSurface)
    return box;
  int coords = std::min(PointTypeCoords(pointType), 3);
  for (int k = 0; k < coords; ++k) {
    const double *c = points[k + 1];
    box.lo[k] = *std::min_element(c, c + count);
    box.hi[k] = *std::max_element(c, c + count);
    if (!std::isfinite(box.lo[k]) || !std::isfinite(box.hi[k])) return box;
  }
  box.valid = count > 0;
  return box;
}

// The diagonal of the box of a shape's Euclidean control points (rational ones divided
// by their weights; those of weight 0 left out).
double ShapeSize(int pointType, double *const *points, long count) {
  int coords = std::min(PointTypeCoords(pointType), 3);
  bool rational = PointTypeIsRational(pointType);
  double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  bool any = false;
  for (long i = 0; i < count; ++i) {
    double w = rational ? points[0][i] : 1;
    if (w == 0 || !std::isfinite(w)) continue;
    for (int k = 0; k < coords; ++k) {
      double x = points[k + 1][i] / w;
      lo[k] = any ? std::min(lo[k], x) : x;
      hi[k] = any ? std::max(hi[k], x) : x;
    }
    any = true;
  }
  return std::hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
}

double SurfaceValue(double value, bool optimal, const FreeformSurface *s) {
  if (!optimal) return value > 100 ? 100 : value; // NaN and values below 1 go to the floor
  double floor = 1e-3 * ShapeSize(s->pointType, s->points, static_cast<long>(s->uLength) * s->vLength);
  return value >= floor ? value : floor;
}

void CheckPolygons(GeomPolygon *polys, int minVertices, const Box &box, const char *what) {
  for (const GeomPolygon *p = polys; p; p = p->next) {
    int n = VertexCount(p);
    FUZZ_CHECK(n >= minVertices, "%s: a piece of %d vertices", what, n);
    const GeomVertex *v = p->vertices;
    for (int i = 0; i < n; ++i, v = v->next) {
      for (int k = 0; k < 3; ++k) FUZZ_CHECK(std::isfinite(v->coord[k]), "%s: coordinate not finite", what);
      FUZZ_CHECK(!box.valid || box.contains(v->coord), "%s: point %g %g %g outside the control box", what,
                 v->coord[0], v->coord[1], v->coord[2]);
    }
  }
  FreePolygonChain(polys);
}

struct Options {
  bool optimal, fourPerFlat, uv, normals, isolines;
  double value;
};

Options ReadOptions(kerfo_fuzz::Bytes &in) {
  uint8_t flags = in.byte();
  Options o;
  o.optimal = flags & 1;
  o.fourPerFlat = flags & 2;
  o.uv = flags & 4;
  o.normals = flags & 8;
  o.isolines = flags & 64;
  switch ((flags >> 4) & 3) {
  case 0: // a tolerance from 1 down to 1e-7, or a fineness from 1 to 64
    o.value = o.optimal ? std::pow(10.0, -(in.byte() % 8)) : 1 + in.byte() % 64;
    break;
  case 1: // tolerances and finenesses below every floor
    o.value = (in.byte() % 3) - 1.0;
    break;
  case 2: // large finenesses and tolerances
    o.value = std::pow(10.0, in.byte() % 12);
    break;
  default: // anything: negative, huge, NaN, infinite
    o.value = in.value<double>();
    break;
  }
  return o;
}

// At most this many records of an input are approximated, so that an input of many
// large surfaces does not add up to a time-out on its own.
constexpr int kMaxRecords = 2;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = (kerfo_fuzz::QuietLog(), true);
  (void)once;
  kerfo_fuzz::Bytes in(data, size);
  Options o = ReadOptions(in);
  std::string text = in.rest();
  GeomObject *first = ReadTextData(text.data(), text.size());
  int records = 0;
  for (const GeomObject *obj = first; obj && records < kMaxRecords; obj = obj->next) {
    if (obj->kind == ObjKind::Curve) {
      for (const FreeformCurve *c = obj->u.crvs; c && records < kMaxRecords; c = c->next, ++records) {
        Box box = ControlBox(c->form, c->pointType, c->points, c->length);
        CheckPolygons(CurveToPolyline(c, o.optimal, o.value), 2, box, "curve");
      }
    } else if (obj->kind == ObjKind::Surface) {
      for (const FreeformSurface *s = obj->u.srfs; s && records < kMaxRecords; s = s->next, ++records) {
        Box box = ControlBox(s->form, s->pointType, s->points, static_cast<long>(s->uLength) * s->vLength);
        if (o.isolines) {
          int uCount = static_cast<int8_t>(in.byte()) % 12, vCount = static_cast<int8_t>(in.byte()) % 12;
          CheckPolygons(SurfaceToIsolines(s, uCount, vCount, o.optimal, o.value), 2, box, "iso-curve");
        } else {
          double value = SurfaceValue(o.value, o.optimal, s);
          CheckPolygons(SurfaceToPolygons(s, o.fourPerFlat, value, o.uv, o.normals, o.optimal), 3, box,
                        "surface");
        }
      }
    } else if (obj->kind == ObjKind::TrimSrf) {
      for (const TrimSurface *t = obj->u.trimSrfs; t && records < kMaxRecords; t = t->next, ++records) {
        const FreeformSurface *s = t->srf;
        Box box = ControlBox(s->form, s->pointType, s->points, static_cast<long>(s->uLength) * s->vLength);
        double value = SurfaceValue(o.value, o.optimal, s);
        CheckPolygons(TrimmedSurfaceToPolygons(t, value, o.uv, o.normals, o.optimal), 3, box,
                      "trimmed surface");
      }
    }
  }
  FreeObjectChain(first);
  return 0;
}
