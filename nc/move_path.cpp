#include "nc/move_path.h"

#include "kernel/attributes.h"
#include "kernel/freeform.h"
#include "kernel/geom_object.h"
#include "kernel/log.h"
#include "nc/move_geometry.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kerfo {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2 * kPi;
constexpr double kSamePoint = 1e-14;            // polyline vertices closer than this are one
constexpr int kMaxCurvePoints = 100;            // a curve is closed once it holds more points
constexpr double kMaxPieceSweep = kPi / 2;      // the widest piece of an arc
constexpr double kMaxCoarseSweep = 2 * kPi / 3; // ... when the piece count is capped
// A helix piece sweeping d radians (at most 90 degrees) and rising c per radian strays
// at most kHelixError d^3 |c| from the helix: its w follows the rational parameter, not
// the angle (0.00855 at 90 degrees, 0.00802 for small pieces).
constexpr double kHelixError = 0.0087;
// A piece of at most 90 degrees whose radius changes by dr, drawn as a circular piece
// with the mean radius, strays at most about 0.03 |dr| from the spiral (0.022 for small
// changes, less for narrower pieces).
constexpr double kCircularSpiralError = 0.03;
// Drawn as a conic fitted to the spiral (spiralMiddle), a piece turning by d and
// changing its radius by k per radian strays about 4e-4 |k| d^5 from the spiral; the
// estimate below is generous, and such pieces are checked after being built.
constexpr double kSpiralError = 2e-3;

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

bool Finite(Vec3 p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

bool SamePoint(const double a[3], const double b[3]) {
  return std::fabs(a[0] - b[0]) < kSamePoint && std::fabs(a[1] - b[1]) < kSamePoint &&
         std::fabs(a[2] - b[2]) < kSamePoint;
}

// A rational control point: weight and Euclidean x, y, z.
struct CtlPt {
  double weight;
  Vec3 p;
};

// A point in an arc's plane frame (u, v in the plane, w along its normal).
struct Local {
  double u, v, w;
};

// Builds the rational quadratic pieces of an arc in its plane frame.
class ArcPieces {
public:
  ArcPieces(const ArcGeometry &g, Vec3 start, Vec3 end) : g_(g), start_(start), end_(end) {
    ax_ = g.axes;
    sigma_ = g.sweep > 0 ? 1.0 : -1.0;
    theta_ = std::fabs(g.sweep);
    dr_ = g.endRadius - g.startRadius;
    cu_ = g.centre[ax_.u];
    cv_ = g.centre[ax_.v];
    w0_ = g.centre[ax_.w];
  }

  // Appends, for every piece, its middle control point and its end to `out` (the
  // arc's start is the caller's). Returns the number of pieces, 0 when the arc cannot
  // be drawn as one.
  int build(std::vector<CtlPt> &out) {
    const double size = std::max({g_.startRadius, g_.endRadius, std::fabs(g_.rise) * kTwoPi / theta_});
    const double tol = kToolPathTolerance * size;
    double n = std::ceil(theta_ / kMaxPieceSweep);
    if (g_.rise != 0) {
      double c = std::fabs(g_.rise) / theta_;
      n = std::max(n, std::ceil(theta_ / std::cbrt(tol / 2 / (kHelixError * c))));
    }
    // Where the radius changes little over a piece, a circular piece is close enough.
    spiral_ = kCircularSpiralError * std::fabs(dr_) / n > tol / 2;
    if (spiral_) {
      double k = std::fabs(dr_) / theta_;
      n = std::max(n, std::ceil(theta_ / std::pow(tol / 2 / (kSpiralError * k), 0.2)));
    }
    if (!(n <= kMaxArcPieces)) {
      if (dr_ == 0 && g_.rise == 0) {
        // Every turn of a flat circle covers the same points: draw one full turn, and
        // before it the part of a turn that brings the arc to its end angle.
        double part = std::fmod(theta_, kTwoPi);
        theta_ = part < 1e-9 || part > kTwoPi - 1e-9 ? kTwoPi : part + kTwoPi;
        n = std::ceil(theta_ / kMaxPieceSweep);
      } else if (theta_ / kMaxArcPieces > kMaxCoarseSweep) {
        return 0;
      } else {
        n = kMaxArcPieces;
      }
    }
    int pieces = static_cast<int>(n);
    size_t mark = out.size();
    for (;;) {
      out.resize(mark);
      double error = append(pieces, out, tol);
      // (Half the tolerance: the check samples each piece at a few points only.)
      if (!spiral_ || !(error > tol / 2) || pieces * 2 > kMaxArcPieces) break;
      pieces *= 2;
    }
    return pieces;
  }

private:
  const ArcGeometry &g_;
  Vec3 start_, end_;
  PlaneAxes ax_;
  double sigma_, theta_, dr_, cu_, cv_, w0_;
  bool spiral_ = false;

  double angle(double f) const { return g_.startAngle + sigma_ * f * theta_; }
  double radius(double f) const { return g_.startRadius + f * dr_; }
  Local point(double f) const {
    double a = angle(f), r = radius(f);
    return {cu_ + r * std::cos(a), cv_ + r * std::sin(a), w0_ + f * g_.rise};
  }
  Local local(Vec3 p) const { return {p[ax_.u], p[ax_.v], p[ax_.w]}; }
  Vec3 xyz(Local l) const {
    Vec3 p;
    p[ax_.u] = l.u;
    p[ax_.v] = l.v;
    p[ax_.w] = l.w;
    return p;
  }
  // In-plane derivative of the point with respect to the fraction f.
  void derivative(double f, double *du, double *dv) const {
    double a = angle(f), r = radius(f), c = std::cos(a), s = std::sin(a);
    *du = dr_ * c - sigma_ * theta_ * r * s;
    *dv = dr_ * s + sigma_ * theta_ * r * c;
  }

  // The middle control point (and its weight) of the piece from fa to fb, for a circle,
  // a helix or a spiral of tiny radius change: on the bisecting ray at the mean radius
  // over cos(half sweep), weight cos(half sweep), w half way.
  CtlPt circularMiddle(double fa, double fb, Local a, Local b) const {
    double half = 0.5 * (fb - fa) * theta_, weight = std::cos(half);
    double fm = 0.5 * (fa + fb), am = angle(fm), rm = 0.5 * (radius(fa) + radius(fb)) / weight;
    return {weight, xyz({cu_ + rm * std::cos(am), cv_ + rm * std::sin(am), 0.5 * (a.w + b.w)})};
  }

  // For a spiral: the conic through a and b tangent to the spiral there (the middle
  // point at the tangents' intersection M) that also passes through the spiral's point
  // on the line from the chord's middle C to M (where a rational quadratic is at its
  // parameter 1/2).
  CtlPt spiralMiddle(double fa, double fb, Local a, Local b) const {
    double tau, tav, tbu, tbv;
    derivative(fa, &tau, &tav);
    derivative(fb, &tbu, &tbv);
    double cross = tau * tbv - tav * tbu;
    if (!(std::fabs(cross) > 1e-300)) return circularMiddle(fa, fb, a, b);
    double s = ((b.u - a.u) * tbv - (b.v - a.v) * tbu) / cross;
    double mu = a.u + s * tau, mv = a.v + s * tav;
    double cu = 0.5 * (a.u + b.u), cv = 0.5 * (a.v + b.v), du = mu - cu, dv = mv - cv;
    auto side = [&](double f) {
      Local p = point(f);
      return (p.u - cu) * dv - (p.v - cv) * du;
    };
    // side() changes sign between fa and fb: Newton kept inside the bracket.
    double lo = fa, hi = fb, f = 0.5 * (fa + fb);
    const double loSign = side(lo) > 0 ? 1 : -1;
    for (int it = 0; it < 60; ++it) {
      double value = side(f);
      if (value == 0) break;
      if ((value > 0 ? 1 : -1) == loSign)
        lo = f;
      else
        hi = f;
      double pu, pv;
      derivative(f, &pu, &pv);
      double slope = pu * dv - pv * du;
      double next = slope != 0 ? f - value / slope : 0.5 * (lo + hi);
      if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
      if (std::fabs(next - f) <= 1e-16) break;
      f = next;
    }
    Local p = point(f);
    double lambda = ((p.u - cu) * du + (p.v - cv) * dv) / (du * du + dv * dv);
    if (!(lambda > 0 && lambda < 1)) return circularMiddle(fa, fb, a, b);
    double weight = lambda / (1 - lambda);
    double mw = ((1 + weight) * 2 * p.w - a.w - b.w) / (2 * weight);
    return {weight, xyz({mu, mv, mw})};
  }

  // The largest distance, at eight parameters of the piece, from the piece to the
  // point of the true arc at the same angle.
  double pieceError(double fa, Local a, const CtlPt &mid, Local b) const {
    Local m = local(mid.p);
    double ru = a.u - cu_, rv = a.v - cv_;
    double worst = 0;
    for (int i = 1; i < 8; ++i) {
      double t = i / 8.0, b0 = (1 - t) * (1 - t), b1 = 2 * t * (1 - t) * mid.weight, b2 = t * t;
      double d = b0 + b1 + b2;
      double pu = (b0 * a.u + b1 * m.u + b2 * b.u) / d - cu_, pv = (b0 * a.v + b1 * m.v + b2 * b.v) / d - cv_;
      double pw = (b0 * a.w + b1 * m.w + b2 * b.w) / d;
      double turned = std::atan2(ru * pv - rv * pu, ru * pu + rv * pv); // from a, signed
      double f = fa + sigma_ * turned / theta_;
      double e = std::hypot(std::hypot(pu, pv) - radius(f), pw - (w0_ + f * g_.rise));
      worst = std::max(worst, e);
    }
    return worst;
  }

  double append(int pieces, std::vector<CtlPt> &out, double tol) const {
    double worst = 0;
    Local a = local(start_);
    for (int j = 0; j < pieces; ++j) {
      double fa = double(j) / pieces, fb = double(j + 1) / pieces;
      Local b = j + 1 == pieces ? local(end_) : point(fb);
      CtlPt mid = spiral_ ? spiralMiddle(fa, fb, a, b) : circularMiddle(fa, fb, a, b);
      if (spiral_) worst = std::max(worst, pieceError(fa, a, mid, b));
      out.push_back(mid);
      out.push_back({1.0, xyz(b)});
      a = b;
    }
    return worst;
  }
};

enum class RunKind { None, Rapid, Feed, Arc };

class PathBuilder {
public:
  PathBuilder(Vec3 start, const MoveLineNamer &lineName) : from_(start), lineName_(lineName) {}
  ~PathBuilder() { FreeVertexChain(first_); }
  PathBuilder(const PathBuilder &) = delete;
  PathBuilder &operator=(const PathBuilder &) = delete;

  GeomObject *build(std::span<const Move> moves);

private:
  GeomObject *list_ = nullptr;
  int items_ = 0;
  RunKind run_ = RunKind::None;
  GeomVertex *first_ = nullptr, *last_ = nullptr; // the open polyline run
  std::vector<CtlPt> curve_;                      // the open curve's control points
  std::vector<double> breaks_;                    // its piece boundaries, from 0
  int curveArcs_ = 0;                             // arcs in the open curve
  std::vector<CtlPt> pieces_;                     // the current arc's pieces
  Vec3 from_;                                     // where the next move starts
  const Move *previous_ = nullptr;                // the last move that was not a dwell
  int straightArcs_ = 0;
  const Move *firstStraight_ = nullptr; // the first arc drawn straight
  const MoveLineNamer &lineName_;

  void append(GeomObject *obj) {
    if (obj) ListSetItem(list_, items_++, obj);
  }
  GeomVertex *vertexAt(Vec3 p, const Move &attrsOf, Vec3 normal) const;
  GeomVertex *vertexOf(const Move &m) const {
    return vertexAt(m.end, m, m.kind == MoveKind::Arc ? m.centre : Vec3{});
  }
  void addVertex(GeomVertex *v);
  void closePolyline();
  void startCurve(Vec3 p) {
    curve_.assign(1, CtlPt{1.0, p});
    breaks_.assign(1, 0.0);
    curveArcs_ = 0;
  }
  void emitCurve();
  void switchRun(RunKind kind, const Move &m);
};

GeomVertex *PathBuilder::vertexAt(Vec3 p, const Move &m, Vec3 normal) const {
  GeomVertex *v = NewVertex(nullptr);
  v->tags = VRTX_TAG_NORMAL_VALID;
  for (int k = 0; k < 3; ++k) {
    v->coord[k] = p[k];
    v->normal[k] = normal[k];
  }
  const AttrIds &ids = Ids();
  SetRealAttrById(&v->attrs, ids.spindleSpeed, m.spindleSpeed);
  SetRealAttrById(&v->attrs, ids.feedRate, m.feed);
  SetRealAttrById(&v->attrs, ids.toolNum, m.tool);
  return v;
}

void PathBuilder::addVertex(GeomVertex *v) {
  if (!Finite({v->coord[0], v->coord[1], v->coord[2]})) {
    FreeVertex(v);
    return;
  }
  if (last_ && SamePoint(last_->coord, v->coord)) { // the same point: keep the first
    FreeVertex(v);
    return;
  }
  if (last_)
    last_->next = v;
  else
    first_ = v;
  last_ = v;
}

void PathBuilder::closePolyline() {
  if (first_ && first_ != last_) {
    GeomObject *obj = NewPolylineObject(NewPolygon(0, first_, nullptr));
    if (run_ == RunKind::Rapid) {
      SetIntAttrById(&obj->attrs, Ids().freeMotion, 1);
      SetRGBAttr(&obj->attrs, 0, 255, 0);
    } else {
      SetRGBAttr(&obj->attrs, 255, 0, 0);
    }
    append(obj);
  } else {
    FreeVertexChain(first_);
  }
  first_ = last_ = nullptr;
}

void PathBuilder::emitCurve() {
  const int points = static_cast<int>(curve_.size());
  const int pieces = (points - 1) / 2;
  if (pieces < 1) return;
  FreeformCurve *crv =
      pieces == 1 ? NewBezierCurve(PointType::P3, 3) : NewBsplineCurve(points, 3, PointType::P3);
  if (!crv) return;
  for (int i = 0; i < points; ++i) {
    const CtlPt &c = curve_[i];
    crv->points[0][i] = c.weight;
    for (int k = 0; k < 3; ++k) crv->points[k + 1][i] = c.p[k] * c.weight;
  }
  if (pieces > 1) {
    // Triple end knots, double knots between the pieces.
    double *knots = crv->knots;
    int n = 0;
    for (int r = 0; r < 3; ++r) knots[n++] = breaks_.front();
    for (int j = 1; j < pieces; ++j) {
      knots[n++] = breaks_[j];
      knots[n++] = breaks_[j];
    }
    for (int r = 0; r < 3; ++r) knots[n++] = breaks_.back();
  }
  SetIntAttrById(&crv->attrs, Ids().geomType, GeomType::Circle);
  GeomObject *obj = NewCurveObject(nullptr, crv);
  if (!obj) {
    FreeCurve(crv);
    return;
  }
  SetRGBAttr(&obj->attrs, 255, 0, 0);
  append(obj);
}

void PathBuilder::switchRun(RunKind kind, const Move &m) {
  if (run_ == RunKind::Rapid || run_ == RunKind::Feed) closePolyline();
  if (run_ == RunKind::Arc) emitCurve();
  run_ = kind;
  if (kind == RunKind::Arc) {
    startCurve(from_);
  } else if (previous_) {
    addVertex(vertexOf(*previous_));
  } else {
    addVertex(vertexAt(from_, m, Vec3{}));
  }
}

GeomObject *PathBuilder::build(std::span<const Move> moves) {
  list_ = NewListObject(nullptr);
  for (const Move &m : moves) {
    if (m.kind == MoveKind::Dwell) {
      from_ = m.end;
      continue;
    }
    RunKind kind = m.kind == MoveKind::Rapid ? RunKind::Rapid : RunKind::Feed;
    int pieces = 0;
    if (m.kind == MoveKind::Arc) {
      pieces_.clear();
      ArcGeometry g = ArcOf(from_, m);
      if (g.valid) pieces = ArcPieces(g, from_, m.end).build(pieces_);
      if (pieces > 0) {
        kind = RunKind::Arc;
      } else if (straightArcs_++ == 0) {
        firstStraight_ = &m;
      }
    }
    if (kind != run_) switchRun(kind, m);
    if (kind == RunKind::Arc) {
      for (int j = 0; j < pieces; ++j) {
        curve_.push_back(pieces_[2 * j]);
        curve_.push_back(pieces_[2 * j + 1]);
        breaks_.push_back(j + 1 == pieces ? curveArcs_ + 1.0 : curveArcs_ + double(j + 1) / pieces);
      }
      ++curveArcs_;
      if (static_cast<int>(curve_.size()) > kMaxCurvePoints) {
        emitCurve();
        startCurve(m.end);
      }
    } else {
      addVertex(vertexOf(m));
    }
    previous_ = &m;
    from_ = m.end;
  }
  if (run_ == RunKind::Rapid || run_ == RunKind::Feed) closePolyline();
  if (run_ == RunKind::Arc) emitCurve();
  ListSetItem(list_, items_, nullptr);
  if (straightArcs_ > 0)
    LogMessage(LOG_WARNING,
               "%d arc%s cannot be drawn as arcs (the first in %s: its start or end on its centre, "
               "numbers out of range, or too many turns); the tool path shows straight lines.\n",
               straightArcs_, straightArcs_ == 1 ? "" : "s",
               NameMoveLine(lineName_, *firstStraight_).c_str());
  return list_;
}

} // namespace

GeomObject *MovesToToolPath(Vec3 start, std::span<const Move> moves, const MoveLineNamer &lineName) {
  PathBuilder builder(start, lineName);
  return builder.build(moves);
}

} // namespace kerfo
