#include "nc/nc_toolpath.h"

#include "kernel/attributes.h"
#include "kernel/errors.h"
#include "kernel/freeform.h"
#include "kernel/geom_object.h"
#include "kernel/primitives.h"
#include "nc/nc_arc.h"
#include "nc/nc_dialect.h"
#include "nc/nc_load.h"

#include <cmath>
#include <vector>

#if __has_include("kernel/data_file.h")
#include "kernel/data_file.h"
#define KERFO_HAVE_NC_READER_HOOK 1
#endif

namespace {

constexpr double kSamePoint = 1e-14;  // vertices and path ends closer than this coincide
constexpr double kPlanarRise = 1e-5;  // an arc rising less than this is planar
constexpr int kHelixKnots = 25;       // knots inserted into a helix before it rises
constexpr int kMaxJoinedPoints = 100; // a joined arc run is emitted beyond this many points

struct AttrIds {
  AttrId toolNum = AttrNameId("ToolNum");
  AttrId feedRate = AttrNameId("FeedRate");
  AttrId spindleSpeed = AttrNameId("SpindleSpeed");
  AttrId geomType = AttrNameId("GeomType");
  AttrId freeMotion = AttrNameId("FreeMotion");
};

const AttrIds &Ids() {
  static const AttrIds ids;
  return ids;
}

bool SamePoint(const double a[3], const double b[3]) {
  return std::fabs(a[0] - b[0]) < kSamePoint && std::fabs(a[1] - b[1]) < kSamePoint &&
         std::fabs(a[2] - b[2]) < kSamePoint;
}

// Replaces *crv by next (releasing the old one) unless next is null; false then.
bool Replace(FreeformCurve **crv, FreeformCurve *next) {
  if (!next) return false;
  FreeCurve(*crv);
  *crv = next;
  return true;
}

// The arc from A (at angle `from` about C, radius |A - C|) sweeping `sweep` radians
// (positive counter-clockwise) to B, at C's height: one rational quadratic Bezier
// piece (A, M, B with weights 1, cos(sweep / 2), 1, M on the bisecting ray at distance
// |A - C| / cos(sweep / 2)) below 160 degrees, else two halves split at the middle angle
// (the split point at distance |A - C|) and joined.
FreeformCurve *ArcPieces(const double A[3], const double C[3], const double B[3], double from, double sweep) {
  constexpr double kMaxPieceSweep = 160.0 * 3.14159265358979323846 / 180.0;
  double r = std::hypot(A[0] - C[0], A[1] - C[1]);
  double mid = from + sweep / 2;
  if (std::fabs(sweep) < kMaxPieceSweep) {
    FreeformCurve *c = NewBezierCurve(PointType::P3, 3);
    if (!c) return nullptr;
    double w = std::cos(sweep / 2);
    const double M[3] = {C[0] + r / w * std::cos(mid), C[1] + r / w * std::sin(mid), C[2]};
    const double *pts[3] = {A, M, B};
    const double weights[3] = {1.0, w, 1.0};
    for (int i = 0; i < 3; ++i) {
      c->points[0][i] = weights[i];
      for (int k = 0; k < 3; ++k) c->points[k + 1][i] = (k == 2 ? C[2] : pts[i][k]) * weights[i];
    }
    return c;
  }
  const double P[3] = {C[0] + r * std::cos(mid), C[1] + r * std::sin(mid), C[2]};
  FreeformCurve *first = ArcPieces(A, C, P, from, sweep / 2);
  FreeformCurve *second = first ? ArcPieces(P, C, B, mid, sweep / 2) : nullptr;
  FreeformCurve *joined = second ? MergeCurves(first, second, true) : nullptr;
  FreeCurve(first);
  FreeCurve(second);
  return joined;
}

// The path of an arc on the parameter domain [0, 1], marked as a circle: G3 counter-
// clockwise from S to E, G2 clockwise. A rising arc is built flat at z 0, refined by 25
// evenly spaced knots, and its control points then rise linearly with their node
// values, so that it ends exactly at E. Null when it cannot be built.
FreeformCurve *ArcCurve(const NCArcGeometry &g, int code) {
  bool planar = std::fabs(g.start[2] - g.end[2]) < kPlanarRise;
  double z = planar ? g.start[2] : 0.0;
  const double s[3] = {g.start[0], g.start[1], z}, c[3] = {g.centre[0], g.centre[1], z};
  // A full circle ends where it starts (the angles agree, the points within rounding).
  const double e[3] = {g.full ? s[0] : g.end[0], g.full ? s[1] : g.end[1], z};
  FreeformCurve *crv = ArcPieces(s, c, e, g.startAngle, code == MOTION_G3 ? g.sweep : -g.sweep);
  if (!crv) return nullptr;
  bool ok = true;
  if (!planar) {
    if (crv->form == GeomForm::BezierCurve) ok = Replace(&crv, BezierToBspline(crv));
    double a = 0, b = 1;
    CurveDomain(crv, &a, &b);
    double knots[kHelixKnots];
    for (int k = 0; k < kHelixKnots; ++k) knots[k] = a + (b - a) * (k + 1) / (kHelixKnots + 1);
    ok = ok && Replace(&crv, RefineCurve(crv, knots, kHelixKnots));
    if (ok) {
      std::vector<double> nodes = NodeValues(crv);
      for (int i = 0; i < crv->length; ++i) {
        double u = b > a ? (nodes[i] - a) / (b - a) : 0.0;
        crv->points[3][i] = (g.start[2] + (g.end[2] - g.start[2]) * u) * crv->points[0][i];
      }
    }
  }
  if (!ok) {
    FreeCurve(crv);
    return nullptr;
  }
  if (crv->form == GeomForm::BsplineCurve) KnotAffine(crv->knots, CurveKnotCount(crv), crv->order, 0.0, 1.0);
  SetIntAttrById(&crv->attrs, Ids().geomType, GeomType::Circle);
  return crv;
}

class ToolPathBuilder {
public:
  explicit ToolPathBuilder(NCProgram *prog) : prog_(prog) {}
  ~ToolPathBuilder() {
    FreeVertexChain(runFirst_);
    FreeCurve(pendingArc_);
  }
  GeomObject *build();

private:
  NCProgram *prog_;
  GeomObject *list_ = nullptr;
  int items_ = 0;
  GeomVertex *runFirst_ = nullptr, *runLast_ = nullptr; // the open run
  FreeformCurve *pendingArc_ = nullptr;                 // consecutive arcs joined so far

  void append(GeomObject *obj) {
    if (obj) ListSetItem(list_, items_++, obj);
  }
  GeomVertex *vertexOf(const NCMotion &m) const;
  void addVertex(GeomVertex *v) {
    if (runLast_)
      runLast_->next = v;
    else
      runFirst_ = v;
    runLast_ = v;
  }
  void clearRun() {
    FreeVertexChain(runFirst_);
    runFirst_ = runLast_ = nullptr;
  }
  void closeRun(int code);
  void emitArc();
  void addArc(FreeformCurve *arc);
  FreeformCurve *followableArc(const NCMotion &prev, NCMotion *m, double *length);
};

GeomVertex *ToolPathBuilder::vertexOf(const NCMotion &m) const {
  GeomVertex *v = NewVertex(nullptr);
  v->tags = VRTX_TAG_NORMAL_VALID;
  v->coord[0] = m.x;
  v->coord[1] = m.y;
  v->coord[2] = m.z;
  v->normal[0] = m.i;
  v->normal[1] = m.j;
  v->normal[2] = m.k;
  const AttrIds &ids = Ids();
  SetRealAttrById(&v->attrs, ids.spindleSpeed, m.spindleSpeed);
  SetRealAttrById(&v->attrs, ids.feedRate, m.feed);
  SetRealAttrById(&v->attrs, ids.toolNum, m.tool);
  return v;
}

// Emits the run as a polyline (consecutive coinciding vertices dropped; fewer than two
// left: nothing) and starts the next run with a copy of its last vertex, or empty when
// it was empty.
void ToolPathBuilder::closeRun(int code) {
  GeomVertex *kept = runFirst_;
  int count = kept ? 1 : 0;
  while (kept && kept->next) {
    GeomVertex *v = kept->next;
    if (SamePoint(v->coord, kept->coord)) {
      kept->next = v->next;
      FreeVertex(v);
    } else {
      kept = v;
      ++count;
    }
  }
  runLast_ = kept;
  GeomVertex *carry = runLast_ ? CopyVertexChain(runLast_) : nullptr;
  if (count >= 2) {
    GeomObject *obj = NewPolylineObject(NewPolygon(0, runFirst_, nullptr));
    if (code == MOTION_G0) {
      SetIntAttrById(&obj->attrs, Ids().freeMotion, 1);
      SetRGBAttr(&obj->attrs, 0, 255, 0);
    } else {
      SetRGBAttr(&obj->attrs, 255, 0, 0);
    }
    append(obj);
    runFirst_ = runLast_ = nullptr;
  } else {
    clearRun();
  }
  if (carry) addVertex(carry);
}

void ToolPathBuilder::emitArc() {
  if (!pendingArc_) return;
  GeomObject *obj = NewCurveObject(nullptr, pendingArc_);
  pendingArc_ = nullptr;
  if (!obj) return;
  SetRGBAttr(&obj->attrs, 255, 0, 0);
  append(obj);
}

void ToolPathBuilder::addArc(FreeformCurve *arc) {
  if (!pendingArc_) {
    pendingArc_ = arc;
    return;
  }
  FreeformCurve *joined = MergeCurves(pendingArc_, arc, true);
  if (!joined) { // keep both, one after the other
    emitArc();
    pendingArc_ = arc;
    return;
  }
  FreeCurve(arc);
  FreeCurve(pendingArc_);
  pendingArc_ = joined;
  if (joined->length > kMaxJoinedPoints) emitArc();
}

// The path of an arc motion, or null (with one warning naming the line) when it must be
// followed as a straight move.
FreeformCurve *ToolPathBuilder::followableArc(const NCMotion &prev, NCMotion *m, double *length) {
  NCArcGeometry g;
  NCArcStatus status = NCArcOf(prog_, prev, *m, &g);
  FreeformCurve *arc = status == NC_ARC_OK ? ArcCurve(g, m->code) : nullptr;
  if (arc) {
    *length = NCArcLength(g);
    return arc;
  }
  const char *why = status == NC_ARC_CENTRE_LOST ? "its radius gives no centre"
                    : status == NC_ARC_ON_CENTRE ? "its start or end lies on its centre"
                                                 : "its curve cannot be built";
  NCWarn(prog_, "Arc in line %d cannot be followed (%s); the tool moves straight to its end point", m->line,
         why);
  return nullptr;
}

GeomObject *ToolPathBuilder::build() {
  list_ = NewListObject(nullptr);
  NCMotion *prev = nullptr; // the previous motion that was used
  int prevCode = prog_->count > 0 ? prog_->motions[0]->code : MOTION_NONE;
  for (int n = 0; n < prog_->count; ++n) {
    NCMotion *m = prog_->motions[n];
    FreeCurve(m->pathCurve);
    m->pathCurve = nullptr;
    m->length = 0.0;
    if (m->noWords || !m->hasCoords) continue;

    int code = m->code;
    FreeformCurve *arc = nullptr;
    double arcLength = 0.0;
    if ((code == MOTION_G2 || code == MOTION_G3) && prev) {
      arc = followableArc(*prev, m, &arcLength);
      if (!arc) code = MOTION_G1;
    }

    if (code != prevCode && (prevCode == MOTION_G0 || prevCode == MOTION_G1)) closeRun(prevCode);

    if (code == MOTION_G0 || code == MOTION_G1) {
      // After arcs (emitted now, or already when their curve grew full) the run starts
      // again where the last arc ended.
      if (prevCode == MOTION_G2 || prevCode == MOTION_G3) {
        emitArc();
        clearRun();
        // (no motion before: the program began with an arc code on a line without a
        // usable end point)
        if (prev) addVertex(vertexOf(*prev));
      }
      addVertex(vertexOf(*m));
      if (prev) {
        const double from[3] = {prev->x, prev->y, prev->z}, to[3] = {m->x, m->y, m->z};
        if (!SamePoint(from, to)) {
          m->pathCurve = Line(from, to);
          m->length =
              std::sqrt((to[0] - from[0]) * (to[0] - from[0]) + (to[1] - from[1]) * (to[1] - from[1]) +
                        (to[2] - from[2]) * (to[2] - from[2]));
        }
      }
    } else if (arc) {
      m->pathCurve = CopyCurve(arc);
      m->length = arcLength;
      addArc(arc);
    }
    if (m->pathCurve && !std::isfinite(m->length)) { // coordinates near the limits of a double
      NCWarn(prog_, "Motion in line %d is too long to follow; the simulation passes over it", m->line);
      FreeCurve(m->pathCurve);
      m->pathCurve = nullptr;
      m->length = 0.0;
    }
    prev = m;
    prevCode = code;
  }
  closeRun(prevCode);
  clearRun();
  emitArc();
  ListSetItem(list_, items_, nullptr);
  return list_;
}

} // namespace

GeomObject *NCProgramToolPath(NCProgram *program) {
  if (!program) return nullptr;
  ToolPathBuilder builder(program);
  return builder.build();
}

GeomObject *NCFileToToolPath(const char *fileName) {
  NCProgram *prog = NCProgramNew(1, 0, 0, nullptr, 1.0, 1000.0);
  if (!prog) return nullptr;
  NCLoadStatus status = NCProgramReadFile(prog, fileName);
  GeomObject *path = nullptr;
  if (status == NC_LOAD_OPEN_FAILED)
    PrsrReportErrorAt(PRSR_ERR_OPEN_FAILED, PRSR_NO_LINE, fileName ? fileName : "");
  else if (status == NC_LOAD_OK)
    path = NCProgramToolPath(prog);
  NCProgramFree(prog);
  return path;
}

int NCInstallFileReader() {
#ifdef KERFO_HAVE_NC_READER_HOOK
  SetNCFileReader(NCFileToToolPath);
  return 1;
#else
  return 0;
#endif
}
