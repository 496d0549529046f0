#include "nc/nc_arc.h"

#include <cmath>

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr double kSameAngle = 1e-14;

} // namespace

NCArcStatus NCArcOf(const NCProgram *prog, const NCMotion &prev, const NCMotion &m, NCArcGeometry *arc) {
  // + 0.0 turns a -0 (from "Y-0") into +0, so that an angle of 180 degrees is always pi.
  double cx = m.i + 0.0, cy = m.j + 0.0;
  if (prog->relativeArcCenters) {
    cx += prev.x;
    cy += prev.y;
  }
  *arc = NCArcGeometry{
      {prev.x + 0.0, prev.y + 0.0, prev.z}, {cx, cy, prev.z}, {m.x + 0.0, m.y + 0.0, m.z}, 0.0, 0.0, 0.0, 0};
  if (m.arcCentreLost) return NC_ARC_CENTRE_LOST;
  double ax = arc->start[0] - cx, ay = arc->start[1] - cy;
  double bx = arc->end[0] - cx, by = arc->end[1] - cy;
  if ((ax == 0.0 && ay == 0.0) || (bx == 0.0 && by == 0.0)) return NC_ARC_ON_CENTRE;
  arc->radius = std::hypot(ax, ay);
  double a = std::atan2(ay, ax), b = std::atan2(by, bx);
  arc->startAngle = a;
  if (std::fabs(a - b) < kSameAngle) {
    arc->full = 1;
    arc->sweep = kTwoPi;
    return NC_ARC_OK;
  }
  double ccw = b - a; // in (-2 pi, 2 pi), not 0
  if (ccw < 0) ccw += kTwoPi;
  if (!(ccw > 0)) ccw = kTwoPi; // b - a rounded to -2 pi: a full turn
  arc->sweep = m.code == MOTION_G3 ? ccw : kTwoPi - ccw;
  if (!(arc->sweep > 0)) arc->sweep = kTwoPi;
  return NC_ARC_OK;
}
