/*
 * Builds the lower-surface profile of a vertical tool as a chain of segment and arc pieces in
 * (radius, height) and answers height, minimum-height and slope queries over it. Each factory
 * checks its arguments, fills pieces_ and radius_, and then calls finish. finish derives the
 * boundary heights in breaks_, maxHeight_ and the shape flags that callers use to pick a method.
 * fromPoints calls finish twice, the second time after merging vertical steps into breaks_. Bad
 * input yields a profile from invalid() whose valid_ stays false, so its queries give infinity or
 * a non-continuous range.
 */
#include "sim/tool_profile.h"

#include "kernel/cnum.h"

#include <algorithm>
#include <cmath>

namespace kerfo {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.14159265358979323846;

bool Finite(double v) { return std::isfinite(v); }

// A segment piece from (r0, h0) to (r1, h1), r0 < r1.
ProfilePiece Segment(double r0, double h0, double r1, double h1) {
  ProfilePiece p;
  p.r0 = r0;
  p.r1 = r1;
  p.h0 = h0;
  p.h1 = h1;
  p.slope = (h1 - h0) / (r1 - r0);
  return p;
}

// Stores the end heights as given; an arc's inner heights come from its centre and radius, and
// slope stays 0.
ProfilePiece ArcPiece(double r0, double h0, double r1, double h1, double cr, double ch, double rho,
                      bool lower) {
  ProfilePiece p;
  p.r0 = r0;
  p.r1 = r1;
  p.h0 = h0;
  p.h1 = h1;
  p.arc = true;
  p.lowerArc = lower;
  p.centreRadius = cr;
  p.centreHeight = ch;
  p.arcRadius = rho;
  return p;
}

} // namespace

// On a circle the height is ch -+ S with S = sqrt(rho^2 - x^2), x = d - cr. Written as
// (ch -+ rho) +- x^2 / (rho + S) it keeps its precision where S is close to rho (near the
// bottom of a ball, where rho - S would cancel).
double ProfilePiece::height(double d) const {
  if (!arc) {
    // From the nearer end, so that both ends are exact.
    return d - r0 <= r1 - d ? h0 + slope * (d - r0) : h1 - slope * (r1 - d);
  }
  // Ball of radius 1 at d = 0.5: x = 0.5, s = 0.866 and drop = 0.25 / 1.866 = 0.134, so the height
  // is 0.134. The max with 0 absorbs rounding where |x| slightly exceeds the radius.
  const double x = d - centreRadius;
  const double s = std::sqrt(std::max(0.0, arcRadius * arcRadius - x * x));
  const double drop = x * x / (arcRadius + s);
  return lowerArc ? centreHeight - arcRadius + drop : centreHeight + arcRadius - drop;
}

double ProfilePiece::derivative(double d) const {
  if (!arc) return slope;
  const double x = d - centreRadius;
  const double s = std::sqrt(std::max(0.0, arcRadius * arcRadius - x * x));
  double value;
  // At s = 0 the tangent is vertical, and the slope is infinite with the sign of x. An upper arc's
  // slope is the negated lower one.
  if (s > 0) {
    value = x / s;
  } else {
    value = x > 0 ? kInf : x < 0 ? -kInf : 0.0;
  }
  return lowerArc ? value : -value;
}

ToolProfile ToolProfile::invalid(ToolShape shape, std::string message) {
  ToolProfile p;
  p.shape_ = shape;
  p.error_ = std::move(message);
  return p;
}

// The negated test also rejects NaN.
ToolProfile ToolProfile::flat(double diameter) {
  if (!(Finite(diameter) && diameter > 0))
    return invalid(ToolShape::Flat,
                   CFormat("flat end mill: the diameter must be a positive number, not %g", diameter));
  ToolProfile p;
  p.shape_ = ToolShape::Flat;
  p.radius_ = diameter / 2;
  p.pieces_.push_back(Segment(0, 0, p.radius_, 0));
  p.finish();
  return p;
}

ToolProfile ToolProfile::ball(double diameter) {
  if (!(Finite(diameter) && diameter > 0))
    return invalid(ToolShape::Ball,
                   CFormat("ball end mill: the diameter must be a positive number, not %g", diameter));
  ToolProfile p;
  p.shape_ = ToolShape::Ball;
  const double r = diameter / 2;
  p.radius_ = r;
  // A lower quarter circle about (0, r) from the tip (0, 0) up to (r, r).
  p.pieces_.push_back(ArcPiece(0, 0, r, r, 0, r, r, true));
  p.finish();
  return p;
}

ToolProfile ToolProfile::bullNose(double diameter, double corner) {
  if (!(Finite(diameter) && diameter > 0))
    return invalid(ToolShape::BullNose,
                   CFormat("bull-nose end mill: the diameter must be a positive number, not %g", diameter));
  const double r = diameter / 2;
  if (!Finite(corner) || corner < 0)
    return invalid(
        ToolShape::BullNose,
        CFormat("bull-nose end mill: the corner radius must be a number of 0 or more, not %g", corner));
  // The 1e-12 relative allowance accepts a corner that exceeds r only by rounding; the branch
  // below then treats it as a ball.
  if (corner > r * (1 + 1e-12))
    return invalid(
        ToolShape::BullNose,
        CFormat("bull-nose end mill: the corner radius %g is larger than the tool's radius %g", corner, r));
  ToolProfile p;
  p.shape_ = ToolShape::BullNose;
  p.radius_ = r;
  if (corner >= r) {
    p.pieces_.push_back(ArcPiece(0, 0, r, r, 0, r, r, true));
  } else if (corner > 0) {
    // For diameter 10 and corner 2: a flat segment over radii 0 to 3, then an arc from (3, 0) to
    // (5, 2) about (3, 2).
    const double a = r - corner;
    p.pieces_.push_back(Segment(0, 0, a, 0));
    p.pieces_.push_back(ArcPiece(a, 0, r, corner, a, corner, corner, true));
  } else {
    p.pieces_.push_back(Segment(0, 0, r, 0));
  }
  p.finish();
  return p;
}

ToolProfile ToolProfile::vBit(double diameter, double angle, double tipDiameter) {
  if (!(Finite(diameter) && diameter > 0))
    return invalid(ToolShape::VBit,
                   CFormat("V-bit: the diameter must be a positive number, not %g", diameter));
  if (!(Finite(angle) && angle > 0 && angle < 180))
    return invalid(
        ToolShape::VBit,
        CFormat("V-bit: the included angle must lie strictly between 0 and 180 degrees, not %g", angle));
  if (!Finite(tipDiameter) || tipDiameter < 0)
    return invalid(ToolShape::VBit,
                   CFormat("V-bit: the tip diameter must be a number of 0 or more, not %g", tipDiameter));
  if (tipDiameter > diameter * (1 + 1e-12))
    return invalid(ToolShape::VBit, CFormat("V-bit: the tip diameter %g is larger than the diameter %g",
                                            tipDiameter, diameter));
  // angle * pi / 360 is the half angle in radians, so the slope is its cotangent. A 90 degree bit
  // rises 1 per unit of radius, a 60 degree bit 1.732.
  const double slope = 1 / std::tan(angle * kPi / 360);
  const double r = diameter / 2, t = std::min(tipDiameter / 2, r);
  // A very small angle makes the slope or the cone's height overflow.
  if (!(Finite(slope) && Finite((r - t) * slope)))
    return invalid(ToolShape::VBit, CFormat("V-bit: the included angle %g degrees is too small", angle));
  ToolProfile p;
  p.shape_ = ToolShape::VBit;
  p.radius_ = r;
  // A tip equal to the radius leaves only the flat segment.
  if (t > 0) p.pieces_.push_back(Segment(0, 0, t, 0));
  if (t < r) p.pieces_.push_back(Segment(t, 0, r, (r - t) * slope));
  p.finish();
  return p;
}

ToolProfile ToolProfile::general(const std::vector<ProfilePoint> &points) {
  return fromPoints(ToolShape::General, points);
}

ToolProfile ToolProfile::fromPoints(ToolShape shape, const std::vector<ProfilePoint> &points) {
  const char *what = "tool profile";
  if (points.size() < 2) return invalid(shape, CFormat("%s: at least two points are needed", what));
  // The largest coordinate magnitude, which scales the tolerance of the arc-side test.
  double scale = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    const ProfilePoint &q = points[i];
    if (!Finite(q.radius) || !Finite(q.height) || !Finite(q.bulge))
      return invalid(shape, CFormat("%s: point %zu is not a finite number", what, i + 1));
    if (q.radius < 0)
      return invalid(shape, CFormat("%s: point %zu has a negative radius %g", what, i + 1, q.radius));
    scale = std::max({scale, std::fabs(q.radius), std::fabs(q.height)});
  }
  if (points.front().radius != 0)
    return invalid(shape, CFormat("%s: the first point must lie on the axis (radius 0), not at %g", what,
                                  points.front().radius));
  if (!(points.back().radius > 0))
    return invalid(shape, CFormat("%s: the profile must reach beyond the axis", what));

  ToolProfile p;
  p.shape_ = shape;
  p.radius_ = points.back().radius;
  // Heights of the vertical segments, by radius: they become the profile's steps.
  std::vector<std::pair<double, double>> steps;
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    const ProfilePoint &a = points[i], &b = points[i + 1];
    const size_t n = i + 1; // segment number for messages
    if (b.radius < a.radius)
      return invalid(shape, CFormat("%s: segment %zu turns back toward the axis (radius %g after %g)", what,
                                    n, b.radius, a.radius));
    // A vertical segment adds no piece; both of its heights are kept as steps at that radius. A
    // bulged arc on it is refused unless its ends coincide.
    if (b.radius == a.radius) {
      if (a.bulge != 0 && b.height != a.height)
        return invalid(shape,
                       CFormat("%s: segment %zu is an arc on a vertical chord; it would turn back toward "
                               "the axis",
                               what, n));
      steps.emplace_back(a.radius, a.height);
      steps.emplace_back(b.radius, b.height);
      continue;
    }
    if (a.bulge == 0) {
      p.pieces_.push_back(Segment(a.radius, a.height, b.radius, b.height));
      continue;
    }
    // The arc from its bulge: chord c, sagitta bulge x |c| / 2 along the normal that
    // points below the chord, circle radius |c| (1 + bulge^2) / (4 |bulge|).
    const double cr = b.radius - a.radius, chh = b.height - a.height;
    const double len = std::hypot(cr, chh);
    const double nr = chh / len, nh = -cr / len; // unit normal below the chord
    const double bulge = a.bulge;
    const double rho = len * (1 + bulge * bulge) / (4 * std::fabs(bulge));
    const double sag = bulge * len / 2;
    const double mr = (a.radius + b.radius) / 2, mh = (a.height + b.height) / 2;
    const double off = sag - std::copysign(rho, bulge);
    const double centreR = mr + off * nr, centreH = mh + off * nh;
    const double midH = mh + sag * nh; // the arc's own midpoint
    if (!Finite(rho) || !Finite(centreR) || !Finite(centreH))
      return invalid(shape, CFormat("%s: the arc of segment %zu is too flat or too large", what, n));
    // A lower arc keeps both ends at or below its centre's height, with its midpoint strictly
    // below; an upper arc is the mirror case. Anything else would span more than a half circle.
    const double tol = 1e-9 * std::max(rho, scale);
    const bool lower = a.height <= centreH + tol && b.height <= centreH + tol && midH < centreH;
    const bool upper = a.height >= centreH - tol && b.height >= centreH - tol && midH > centreH;
    if (!lower && !upper)
      return invalid(shape,
                     CFormat("%s: the arc of segment %zu turns back toward the axis (it spans more than "
                             "a half circle or crosses the height of its centre)",
                             what, n));
    p.pieces_.push_back(ArcPiece(a.radius, a.height, b.radius, b.height, centreR, centreH, rho, lower));
  }
  // Reached when every segment was vertical.
  if (p.pieces_.empty()) return invalid(shape, CFormat("%s: the profile must reach beyond the axis", what));
  // Steps at the radii of the piece boundaries.
  p.finish();
  // k is the first piece starting at or beyond the step's radius. For points (0,0), (1,0), (1,2),
  // (2,2), both steps fall on boundary 1, and breaks_[1] becomes 0.
  for (auto [radius, height] : steps) {
    size_t k = 0;
    while (k < p.pieces_.size() && p.pieces_[k].r0 < radius) ++k;
    // radius is the boundary k (pieces_[k].r0, or the tool's radius when k == size)
    p.breaks_[k] = std::min(p.breaks_[k], height);
  }
  p.finish(); // again, with the steps in the boundary heights
  return p;
}

void ToolProfile::finish() {
  const size_t n = pieces_.size();
  // Boundary heights: the lower of the two sides (steps were merged in by the caller
  // before a second call, so keep what is lower already).
  std::vector<double> old = breaks_;
  // breaks_[i] is the lowest of the end heights meeting at boundary i and any height already
  // stored there by the first pass.
  breaks_.assign(n + 1, kInf);
  for (size_t i = 0; i <= n; ++i) {
    double h = kInf;
    if (i > 0) h = std::min(h, pieces_[i - 1].h1);
    if (i < n) h = std::min(h, pieces_[i].h0);
    if (i < old.size()) h = std::min(h, old[i]);
    breaks_[i] = h;
  }
  // eps is relative to the profile's largest size, so the comparisons below do not depend on
  // units.
  double scale = radius_;
  for (const ProfilePiece &p : pieces_) scale = std::max({scale, std::fabs(p.h0), std::fabs(p.h1)});
  const double eps = 1e-12 * scale;

  // The top is found among the piece ends, the boundary heights, and an upper arc's crest when its
  // centre lies strictly inside the piece.
  maxHeight_ = -kInf;
  for (const ProfilePiece &p : pieces_) {
    maxHeight_ = std::max({maxHeight_, p.h0, p.h1});
    if (p.arc && !p.lowerArc && p.centreRadius > p.r0 && p.centreRadius < p.r1)
      maxHeight_ = std::max(maxHeight_, p.centreHeight + p.arcRadius);
  }
  for (double b : breaks_) maxHeight_ = std::max(maxHeight_, b);

  bool nondecreasing = true, continuous = true, convexPieces = true, axis = true;
  for (size_t i = 0; i < n; ++i) {
    const ProfilePiece &p = pieces_[i];
    // A lower arc rises only to the right of its centre and an upper arc only to its left. Upper
    // arcs are concave, so their presence rules out convexity.
    if (!p.arc) {
      nondecreasing = nondecreasing && p.slope >= 0;
    } else if (p.lowerArc) {
      nondecreasing = nondecreasing && p.r0 >= p.centreRadius - eps;
    } else {
      nondecreasing = nondecreasing && p.r1 <= p.centreRadius + eps;
      convexPieces = false;
    }
    if (p.arc && std::fabs(p.centreRadius) > eps) axis = false;
  }
  for (size_t i = 1; i <= n; ++i) {
    const double left = pieces_[i - 1].h1;
    // A boundary below the left piece's end is a notch or a step down. Continuity needs the
    // boundary height to equal the ends of both neighbours.
    if (breaks_[i] < left - eps) nondecreasing = false; // a notch, or a step down
    if (std::fabs(breaks_[i] - left) > eps || (i < n && std::fabs(pieces_[i].h0 - left) > eps))
      continuous = false;
  }
  if (std::fabs(breaks_[0] - pieces_[0].h0) > eps) continuous = false;
  bool slopesRise = true;
  // For convexity, the slope must not drop across a joint. A bull-nose passes: its flat slope 0
  // meets the arc's slope 0 at the arc's centre radius.
  for (size_t i = 1; i < n; ++i) {
    const double left = pieces_[i - 1].derivative(pieces_[i - 1].r1);
    const double right = pieces_[i].derivative(pieces_[i].r0);
    if (!(left <= right + 1e-12 * std::max(1.0, std::fabs(right)))) slopesRise = false;
  }
  nondecreasing_ = nondecreasing;
  convex_ = nondecreasing && continuous && convexPieces && slopesRise;
  axisCentred_ = axis;

  flatRadius_ = 0;
  for (const ProfilePiece &p : pieces_) {
    // Counts level segments at the axis height out from the tip, stopping at the first arc, slope
    // or step. A discontinuous profile gets 0.
    if (p.arc || std::fabs(p.slope) > 0 || std::fabs(p.h0 - breaks_[0]) > eps || !continuous) break;
    flatRadius_ = p.r1;
  }

  exact_ = Exact::Other;
  tipRadius_ = coneSlope_ = 0;
  // Only a continuous profile with its tip at height 0 is classed. A Ball needs one lower arc
  // centred on the axis at a height equal to the tool's radius.
  if (continuous && std::fabs(breaks_[0]) <= eps) {
    const ProfilePiece &a = pieces_[0];
    if (n == 1 && !a.arc && a.slope == 0) {
      exact_ = Exact::Flat;
    } else if (n == 1 && a.arc && a.lowerArc && std::fabs(a.centreRadius) <= eps &&
               std::fabs(a.centreHeight - a.arcRadius) <= eps && std::fabs(a.arcRadius - radius_) <= eps) {
      exact_ = Exact::Ball;
    } else if (n == 1 && !a.arc && a.slope > 0) {
      exact_ = Exact::Cone;
      coneSlope_ = a.slope;
    } else if (n == 2 && !a.arc && a.slope == 0 && !pieces_[1].arc && pieces_[1].slope > 0) {
      exact_ = Exact::Cone;
      tipRadius_ = a.r1;
      coneSlope_ = pieces_[1].slope;
    }
  }
  valid_ = true;
  error_.clear();
}

size_t ToolProfile::pieceAt(double d) const {
  // The first piece whose r1 is not below d.
  size_t lo = 0, hi = pieces_.size() - 1;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (pieces_[mid].r1 < d)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

double ToolProfile::height(double d) const {
  if (!valid_ || std::isnan(d)) return kInf;
  d = std::fabs(d);
  if (d > radius_) return kInf;
  const size_t i = pieceAt(d);
  const ProfilePiece &p = pieces_[i];
  // At a boundary the boundary height is used, so a step yields its lower height.
  if (d <= p.r0) return breaks_[i];
  if (d >= p.r1) return breaks_[i + 1];
  return p.height(d);
}

double ToolProfile::minHeight(double d0, double d1) const {
  if (!valid_ || std::isnan(d0) || std::isnan(d1)) return kInf;
  double lo = std::max(0.0, std::min(d0, d1)), hi = std::min(radius_, std::max(d0, d1));
  if (lo > hi) return kInf;
  double best = kInf;
  // For each overlapping piece, the minimum lies at a clipped end, or at a lower arc's bottom when
  // its centre is strictly inside. Segments are linear and upper arcs are concave, so their ends
  // suffice.
  for (size_t i = pieceAt(lo); i < pieces_.size(); ++i) {
    const ProfilePiece &p = pieces_[i];
    if (p.r0 > hi) break;
    const double a = std::max(lo, p.r0), b = std::min(hi, p.r1);
    best = std::min(best, a <= p.r0 ? breaks_[i] : p.height(a));
    best = std::min(best, b >= p.r1 ? breaks_[i + 1] : p.height(b));
    if (p.arc && p.lowerArc && p.centreRadius > a && p.centreRadius < b)
      best = std::min(best, p.centreHeight - p.arcRadius);
  }
  return best;
}

SlopeRange ToolProfile::slopeRange(double d0, double d1) const {
  SlopeRange out;
  if (!valid_ || std::isnan(d0) || std::isnan(d1)) {
    out.continuous = false;
    return out;
  }
  double lo = std::max(0.0, std::min(d0, d1)), hi = std::min(radius_, std::max(d0, d1));
  // An interval wholly beyond the radius returns the default range 0 to 0, marked continuous.
  if (lo > hi) return out;
  out.lo = kInf;
  out.hi = -kInf;
  const double eps = 1e-12 * std::max(radius_, maxHeight_);
  for (size_t i = pieceAt(lo); i < pieces_.size(); ++i) {
    const ProfilePiece &p = pieces_[i];
    if (p.r0 > hi) break;
    const double a = std::max(lo, p.r0), b = std::min(hi, p.r1);
    // Within a piece the slope is monotone (constant on segments, and rising or falling on arcs),
    // so the slopes at the two clipped ends bound it.
    const double sa = p.derivative(a), sb = p.derivative(b);
    out.lo = std::min({out.lo, sa, sb});
    out.hi = std::max({out.hi, sa, sb});
    // A step at either boundary of the piece that the interval holds.
    auto step = [&](size_t k) {
      // Past the chain's first or last piece the boundary height itself stands in for the missing
      // side, so only real differences count as steps.
      const double left = k > 0 ? pieces_[k - 1].h1 : breaks_[k];
      const double right = k < pieces_.size() ? pieces_[k].h0 : breaks_[k];
      return std::fabs(breaks_[k] - left) > eps || std::fabs(breaks_[k] - right) > eps;
    };
    if (lo <= p.r0 && step(i)) out.continuous = false;
    if (hi >= p.r1 && step(i + 1)) out.continuous = false;
  }
  return out;
}

} // namespace kerfo
