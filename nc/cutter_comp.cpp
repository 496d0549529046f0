#include "nc/cutter_comp.h"

#include "nc/arc_data.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

// The geometry follows LinuxCNC's interpreter step by step (its entry moves, corner
// tests, cut-back formulas and tolerances), because the aim is to make the same moves
// and refuse the same programs; the comments name the LinuxCNC routine each part
// mirrors so that the two can be read side by side.

namespace kerfo {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kHalfPi = kPi / 2;
constexpr double kTwoPi = 2 * kPi;
constexpr double kMmPerInch = 25.4;
// Corners whose directions differ by less than this (radians) count as straight on.
constexpr double kCornerTolerance = 0.05;
// |cos| below this: the entry arc's centre cannot be found.
constexpr double kEqualTolerance = 0.0001;

const char *const kToolRadiusNotLess = "Tool radius not less than arc radius with comp";
const char *const kArcConcaveGouge =
    "Arc move in concave corner cannot be reached by the tool without gouging";

std::string Fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char *format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return buf;
}

// The tool is on the inside of an arc that turns `turns` (> 0 counter-clockwise).
bool ToolInsideArc(CompSide side, int turns) {
  return (side == CompSide::Left && turns > 0) || (side == CompSide::Right && turns < 0);
}

// The signed angle an arc about (cu, cv) sweeps from (su, sv) to (eu, ev) (LinuxCNC's
// find_turn): > 0 counter-clockwise, |turns| - 1 full turns added; 0 when turns is 0.
double Sweep(double su, double sv, double cu, double cv, int turns, double eu, double ev) {
  if (turns == 0) return 0.0;
  double a = std::atan2(sv - cv, su - cu);
  double b = std::atan2(ev - cv, eu - cu);
  if (turns > 0) {
    if (b <= a) b += kTwoPi;
    return (b - a) + (turns - 1) * kTwoPi;
  }
  if (a <= b) a += kTwoPi;
  return (b - a) + (turns + 1) * kTwoPi;
}

MotionStatus Stopped() { return MotionStatus::error("The run was stopped"); }

} // namespace

Vec3 CutterCompensation::point(double pu, double pv, double pw) const {
  PlaneAxes ax = AxesOf(plane_);
  Vec3 p;
  p[ax.u] = pu;
  p[ax.v] = pv;
  p[ax.w] = pw;
  return p;
}

// ---------------------------------------------------------------------------------
// On and off (convert_cutter_compensation_on / _off)

MotionStatus CutterCompensation::turnOn(CompSide side, double radius, Plane plane, int orientation) {
  if (side == CompSide::Off) return {};
  if (plane == Plane::YZ)
    return MotionStatus::error("Cutter radius compensation allowed only in XY, XZ planes");
  if (active()) return MotionStatus::error("Cannot turn cutter radius comp on when on");
  int g = side == CompSide::Left ? 41 : 42;
  if (plane != Plane::XZ && orientation != 0 && orientation != 9)
    return MotionStatus::error(Fmt("G%d with lathe tool, but plane is not G18", g));
  if (!std::isfinite(radius)) return MotionStatus::error("Cutter compensation radius is not a number");
  if (radius < 0) { // a negative diameter in the table: the other side, positive radius
    radius = -radius;
    side = side == CompSide::Left ? CompSide::Right : CompSide::Left;
  }
  side_ = side;
  radius_ = radius;
  plane_ = plane;
  orientation_ = orientation;
  firstMove_ = true;
  return {};
}

void CutterCompensation::setProgrammed(Vec3 p) {
  // After a G40 LinuxCNC takes the programmed point as where the tool is; if nothing has
  // moved since, the next entry move starts there.
  if (exitPending_ && p == toolAtExit_) {
    current_ = programmed_;
    return;
  }
  programmed_ = current_ = p;
}

MotionStatus CutterCompensation::turnOff(MotionOut &out) {
  lastOut_ = &out;
  if (active() && radius_ > 0 && !firstMove_) {
    MotionStatus s = moveEndAndPut(u(current_), v(current_), out);
    if (!s.ok()) return s;
    s = putHeld(out);
    if (!s.ok()) return s;
    current_ = programmed_;
    exitPending_ = true;
    toolAtExit_ = out.position();
  }
  side_ = CompSide::Off;
  firstMove_ = true;
  return {};
}

MotionStatus CutterCompensation::turnOff() {
  if (lastOut_) return turnOff(*lastOut_);
  // Nothing was handed over since compensation came on: nothing is held.
  side_ = CompSide::Off;
  firstMove_ = true;
  return {};
}

MotionStatus CutterCompensation::flush(MotionOut &out) {
  lastOut_ = &out;
  MotionStatus s = moveEndAndPut(u(current_), v(current_), out);
  if (!s.ok()) return s;
  return putHeld(out);
}

MotionStatus CutterCompensation::dwell(double seconds, MotionOut &out) {
  lastOut_ = &out;
  if (held_.empty()) return out.dwell(seconds) ? MotionStatus{} : Stopped();
  Held h;
  h.move = out.attributes();
  h.move.kind = MoveKind::Dwell;
  h.move.dwellSeconds = seconds;
  held_.push_back(h);
  return {};
}

// ---------------------------------------------------------------------------------
// The queue (interp_queue.cc)

void CutterCompensation::holdStraight(bool rapid, const Move &attributes, double du, double dv, Vec3 end) {
  Held h;
  h.move = attributes;
  h.move.kind = rapid ? MoveKind::Rapid : MoveKind::Feed;
  h.move.end = end;
  h.du = du;
  h.dv = dv;
  held_.push_back(h);
}

void CutterCompensation::holdArc(const Move &attributes, double sweep, Vec3 end, double cu, double cv,
                                 int turns, uint8_t flags) {
  Held h;
  h.move = attributes;
  h.move.kind = MoveKind::Arc;
  h.move.end = end;
  h.move.centre = point(cu, cv, 0.0);
  h.move.plane = plane_;
  h.move.turns = turns;
  h.move.flags |= flags;
  h.sweep = sweep;
  held_.push_back(h);
}

// A lathe tool's controlled point is not its nose radius' centre (dequeue_canons).
Vec3 CutterCompensation::latheOrigin(Vec3 p) const {
  if (plane_ != Plane::XZ) return p;
  int o = orientation_;
  double r = radius_;
  if (o == 2 || o == 6 || o == 1) p.x -= r;
  if (o == 3 || o == 8 || o == 4) p.x += r;
  if (o == 2 || o == 7 || o == 3) p.z -= r;
  if (o == 1 || o == 5 || o == 4) p.z += r;
  return p;
}

MotionStatus CutterCompensation::putHeld(MotionOut &out) {
  endpointValid_ = false;
  std::vector<Held> held;
  held.swap(held_);
  for (Held &h : held) {
    Move m = h.move;
    if (m.kind == MoveKind::Dwell) {
      m.end = out.position();
      if (!out.put(m)) return Stopped();
      continue;
    }
    m.end = latheOrigin(m.end);
    if (m.kind == MoveKind::Arc) m.centre = latheOrigin(m.centre);
    if (!out.put(m)) return Stopped();
  }
  return {};
}

// Moves the end of every held move to (eu, ev) and puts them out
// (move_endpoint_and_flush): a held move that would have to run backwards to get there
// means the tool cannot reach the corner without gouging.
MotionStatus CutterCompensation::moveEndAndPut(double eu, double ev, MotionOut &out) {
  if (held_.empty()) return {};
  PlaneAxes ax = AxesOf(plane_);
  double show = out.inch() ? 1.0 / kMmPerInch : 1.0;
  for (Held &h : held_) {
    Move &m = h.move;
    switch (m.kind) {
    case MoveKind::Arc: {
      double cu = m.centre[ax.u], cv = m.centre[ax.v];
      double r1 = std::hypot(m.end[ax.u] - cu, m.end[ax.v] - cv);
      double r2 = std::hypot(eu - cu, ev - cv);
      double sweep = Sweep(endpoint_[0], endpoint_[1], cu, cv, m.turns, eu, ev);
      if (std::fabs(r1 - r2) > .01)
        return MotionStatus::error(
            Fmt("BUG: cutter compensation has generated an invalid arc with mismatched radii r1 %f r2 %f",
                r1 * show, r2 * show));
      // (The allowance, in radians, is LinuxCNC's: larger for millimetre programs.)
      if (h.sweep != 0 && endpointValid_ &&
          std::fabs(sweep) > std::fabs(h.sweep) + (out.inch() ? 0.001 : 0.0254))
        return MotionStatus::error(kArcConcaveGouge);
      break;
    }
    case MoveKind::Rapid:
    case MoveKind::Feed: {
      double dot = h.du * (eu - endpoint_[0]) + h.dv * (ev - endpoint_[1]);
      if (endpointValid_ && dot < 0) // the cut-back runs past the move's start
        return MotionStatus::error(
            m.kind == MoveKind::Rapid
                ? "Straight traverse in concave corner cannot be reached by the tool without "
                  "gouging"
                : "Straight feed in concave corner cannot be reached by the tool without gouging");
      break;
    }
    default:
      continue;
    }
    m.end[ax.u] = eu;
    m.end[ax.v] = ev;
  }
  MotionStatus s = putHeld(out);
  if (!s.ok()) return s;
  setEndpoint(eu, ev);
  return {};
}

// ---------------------------------------------------------------------------------
// Straight moves (convert_straight, convert_straight_comp1/comp2)

MotionStatus CutterCompensation::straight(bool rapid, Vec3 end, MotionOut &out) {
  lastOut_ = &out;
  exitPending_ = false;
  if (!active() || radius_ <= 0) { // the exit move, or compensation with a zero radius
    programmed_ = current_ = end;
    return (rapid ? out.rapid(end) : out.feed(end)) ? MotionStatus{} : Stopped();
  }
  return firstMove_ ? straightFirst(rapid, end, out) : straightNext(rapid, end, out);
}

// The entry move: the tool goes to the point one radius beside the programmed end,
// perpendicular to the move.
MotionStatus CutterCompensation::straightFirst(bool rapid, Vec3 end, MotionOut &out) {
  double cu = u(current_), cv = v(current_);
  double pu = u(end), pv = v(end);
  if (std::hypot(pu - cu, pv - cv) <= radius_)
    return MotionStatus::error(
        "Length of cutter compensation entry move is not greater than the tool radius");
  double alpha = std::atan2(pv - cv, pu - cu) + (side_ == CompSide::Left ? kHalfPi : -kHalfPi);
  double eu = pu + radius_ * std::cos(alpha), ev = pv + radius_ * std::sin(alpha);
  setEndpoint(cu, cv);
  // LinuxCNC records the offset direction as this move's direction; kept for the same
  // corner checks.
  holdStraight(rapid, out.attributes(), std::cos(alpha), std::sin(alpha), point(eu, ev, w(end)));
  firstMove_ = false;
  current_ = point(eu, ev, w(end));
  programmed_ = end;
  return {};
}

MotionStatus CutterCompensation::straightNext(bool rapid, Vec3 end, MotionOut &out) {
  const double small = kCornerTolerance;
  double cu = u(current_), cv = v(current_), cw = w(current_);
  double ou = u(programmed_), ov = v(programmed_);
  double pu = u(end), pv = v(end), pw = w(end);
  Move attributes = out.attributes();
  double eu = cu, ev = cv;
  MotionStatus s;
  if (pv == ov && pu == ou) {
    // No motion in the plane: held behind the move before it, its end moves with it.
    holdStraight(rapid, attributes, 0.0, 0.0, point(cu, cv, pw));
  } else {
    double theta = std::atan2(cv - ov, cu - ou); // from the programmed point to the tool
    double alpha = std::atan2(pv - ov, pu - ou); // of the new move
    double beta, gamma;
    if (side_ == CompSide::Left) {
      if (theta < alpha) theta += kTwoPi;
      beta = (theta - alpha) - kHalfPi;
      gamma = kHalfPi;
    } else {
      if (alpha < theta) alpha += kTwoPi;
      beta = (alpha - theta) - kHalfPi;
      gamma = -kHalfPi;
    }
    eu = pu + radius_ * std::cos(alpha + gamma);
    ev = pv + radius_ * std::sin(alpha + gamma);
    double midU = ou + radius_ * std::cos(alpha + gamma);
    double midV = ov + radius_ * std::sin(alpha + gamma);
    bool concave;
    if (beta < -small || beta > kPi + small) {
      concave = true;
    } else if (beta > kPi - small && !held_.empty() && held_.front().move.kind == MoveKind::Arc &&
               ((side_ == CompSide::Right && held_.front().move.turns > 0) ||
                (side_ == CompSide::Left && held_.front().move.turns < 0))) {
      // Leaving the top of a round part straight back beside it (an "h" shape): stay on
      // the outside rather than loop round.
      concave = true;
    } else {
      concave = false;
    }

    if (!concave && beta > small) {
      // Convex corner: an arc round it (a straight rapid for G0, which has no arc).
      s = moveEndAndPut(cu, cv, out);
      if (!s.ok()) return s;
      if (!rapid)
        holdArc(attributes, 0.0, point(midU, midV, cw), ou, ov, side_ == CompSide::Left ? -1 : 1,
                MOVE_COMP_ARC);
      else
        holdStraight(true, attributes, 0.0, 0.0, point(midU, midV, cw));
      s = putHeld(out);
      if (!s.ok()) return s;
      setEndpoint(midU, midV);
    } else if (concave) {
      if (held_.empty() || held_.front().move.kind != MoveKind::Arc) {
        // Line to line: back along the last move to where the offset lines cross.
        double halfCorner = (beta + kPi) / 2.0;
        if (halfCorner == 0.0)
          return MotionStatus::error("Zero degree inside corner is invalid for cutter compensation");
        double retreat = radius_ / std::tan(halfCorner);
        double mu = cu + retreat * std::cos(theta + gamma);
        double mv = cv + retreat * std::sin(theta + gamma);
        s = moveEndAndPut(mu, mv, out);
        if (!s.ok()) return s;
      } else {
        // Arc to line: where the line's offset meets the held (compensated) arc.
        const Move &prev = held_.front().move;
        PlaneAxes ax = AxesOf(plane_);
        double pcu = prev.centre[ax.u], pcv = prev.centre[ax.v];
        double oldRadius = std::hypot(pcv - prev.end[ax.v], pcu - prev.end[ax.u]);
        double baseDir = std::atan2(pv - ov, pu - ou);
        double th = prev.turns > 0 ? baseDir + kHalfPi : baseDir - kHalfPi;
        double phi = std::atan2(pcv - ov, pcu - ou);
        bool inside = ToolInsideArc(side_, prev.turns);
        double programmedRadius = inside ? oldRadius + radius_ : oldRadius - radius_;
        double d = programmedRadius * std::cos(th - phi); // old centre to the new line
        double l = (inside ? d - radius_ : d + radius_) / oldRadius;
        if (l > 1.0 || l < -1.0)
          return MotionStatus::error(
              "Arc to straight motion makes a corner the compensated tool can't fit in without gouging");
        double angle;
        if (inside)
          angle = (prev.turns > 0 ? -std::acos(l) : std::acos(l)) + th + kPi;
        else
          angle = (prev.turns > 0 ? std::acos(l) : -std::acos(l)) + th + kPi;
        s = moveEndAndPut(pcu + oldRadius * std::cos(angle), pcv + oldRadius * std::sin(angle), out);
        if (!s.ok()) return s;
      }
    } else {
      // Straight on (or a tangent arc before): nothing to change.
      s = putHeld(out);
      if (!s.ok()) return s;
      setEndpoint(cu, cv);
    }
    holdStraight(rapid, attributes, pu - ou, pv - ov, point(eu, ev, pw));
  }
  current_ = point(eu, ev, pw);
  programmed_ = end;
  return {};
}

// ---------------------------------------------------------------------------------
// Arcs (convert_arc, convert_arc_comp1/comp2, arc_data_comp_*)

MotionStatus CutterCompensation::arcData(const ArcWords &arc, double su, double sv, double eu, double ev,
                                         MotionOut &out, double *cu, double *cv, int *turns) const {
  ArcTolerances tol = ArcTolerancesFor(out.inch());
  std::string error;
  bool ok;
  if (arc.radiusFormat) {
    ok = ArcCentreFromRadius(arc.clockwise, su, sv, eu, ev, arc.r, arc.p, tol, cu, cv, turns, &error);
  } else {
    ArcPlaneNames names = plane_ == Plane::XY ? ArcPlaneNames{'X', 'Y'} : ArcPlaneNames{'Z', 'X'};
    double show = out.inch() ? 1.0 / kMmPerInch : 1.0;
    ok = ArcCentreFromOffsets(arc.clockwise, su, sv, eu, ev, arc.ijkAbsolute, arc.i, arc.j, arc.p, tol, names,
                              show, cu, cv, turns, &error);
  }
  return ok ? MotionStatus{} : MotionStatus::error(error);
}

MotionStatus CutterCompensation::arc(const ArcWords &arc, Vec3 end, MotionOut &out) {
  lastOut_ = &out;
  // The tool moved since the G40 by a way that does not come through here: the exit
  // move was made.
  if (exitPending_ && !(out.position() == toolAtExit_)) exitPending_ = false;
  if (exitPending_)
    return MotionStatus::error(
        "The move just after exiting cutter compensation mode must be straight, not an arc");
  if (!active() || radius_ <= 0) return plainArc(arc, end, out);
  return firstMove_ ? arcFirst(arc, end, out) : arcNext(arc, end, out);
}

MotionStatus CutterCompensation::plainArc(const ArcWords &arc, Vec3 end, MotionOut &out) {
  double cu, cv;
  int turns;
  MotionStatus s = arcData(arc, u(programmed_), v(programmed_), u(end), v(end), out, &cu, &cv, &turns);
  if (!s.ok()) return s;
  Vec3 centre = point(cu, cv, w(programmed_));
  programmed_ = current_ = end;
  return out.arc(end, centre, plane_, turns, 0) ? MotionStatus{} : Stopped();
}

// The entry arc: an arc through the programmed end, tangent to the tool where it stands;
// the tool follows it one radius away.
MotionStatus CutterCompensation::arcFirst(const ArcWords &arc, Vec3 end, MotionOut &out) {
  double cu = u(current_), cv = v(current_);
  double eu = u(end), ev = v(end), ew = w(end);
  if (std::hypot(eu - cu, ev - cv) <= radius_)
    return MotionStatus::error("Radius of cutter compensation entry arc is not greater than the tool radius");
  bool inside = (side_ == CompSide::Left && !arc.clockwise) || (side_ == CompSide::Right && arc.clockwise);
  if (arc.radiusFormat && std::fabs(arc.r) <= radius_ && inside)
    return MotionStatus::error(kToolRadiusNotLess);
  double ccu, ccv;
  int turns;
  MotionStatus s = arcData(arc, cu, cv, eu, ev, out, &ccu, &ccv, &turns);
  if (!s.ok()) return s;
  if (!arc.radiusFormat && std::hypot(ccu - cu, ccv - cv) <= radius_ && inside)
    return MotionStatus::error(kToolRadiusNotLess);

  // The tool ends one radius from the programmed end, towards the centre when inside.
  double gamma =
      ToolInsideArc(side_, turns) ? std::atan2(ccv - ev, ccu - eu) : std::atan2(ev - ccv, eu - ccu);
  firstMove_ = false;
  programmed_ = end;
  double nu = eu + radius_ * std::cos(gamma), nv = ev + radius_ * std::sin(gamma);

  // The compensated arc's centre lies on the line from its end towards the programmed
  // centre, as far from its start as from its end.
  double halfChord = std::hypot(cv - nv, cu - nu) / 2.0;
  double towardCentre = std::atan2(ccv - nv, ccu - nu);
  double cornerAngle = std::atan2(cv - nv, cu - nu) - towardCentre;
  if (std::fabs(std::cos(cornerAngle)) < kEqualTolerance) return MotionStatus::error(kToolRadiusNotLess);
  double toCentre = halfChord / std::cos(cornerAngle);
  double ncu = nu + toCentre * std::cos(towardCentre), ncv = nv + toCentre * std::sin(towardCentre);
  if (std::fabs(std::hypot(ncu - nu, ncv - nv) - std::hypot(ncu - cu, ncv - cv)) >
      ArcTolerancesFor(out.inch()).spiralAbsolute)
    return MotionStatus::error("Bug in tool radius comp");

  Move attributes = out.attributes();
  if (orientation_ != 0 && orientation_ != 9) {
    // A lathe tool's origin moves first, or the arc would not be one.
    holdStraight(false, attributes, 0.0, 0.0, current_);
    setEndpoint(cu, cv);
  }
  holdArc(attributes, Sweep(cu, cv, ncu, ncv, turns, nu, nv), point(nu, nv, ew), ncu, ncv, turns, 0);
  current_ = point(nu, nv, ew);
  return {};
}

MotionStatus CutterCompensation::arcNext(const ArcWords &arc, Vec3 end, MotionOut &out) {
  const double small = kCornerTolerance;
  double ou = u(programmed_), ov = v(programmed_);
  double cu = u(current_), cv = v(current_), cw = w(current_);
  double eu = u(end), ev = v(end), ew = w(end);
  double ccu, ccv;
  int turns;
  MotionStatus s = arcData(arc, ou, ov, eu, ev, out, &ccu, &ccv, &turns);
  if (!s.ok()) return s;
  Move attributes = out.attributes();

  double arcRadius = std::hypot(ccu - eu, ccv - ev);
  double theta = std::atan2(cv - ov, cu - ou); // direction of the last move at its end
  theta = side_ == CompSide::Left ? theta - kHalfPi : theta + kHalfPi;
  double delta = std::atan2(ccv - ov, ccu - ou);                     // from the start to the centre
  double alpha = !arc.clockwise ? delta - kHalfPi : delta + kHalfPi; // the arc's start tangent
  double beta = side_ == CompSide::Left ? theta - alpha : alpha - theta;
  beta = beta > 1.5 * kPi ? beta - kTwoPi : beta < -kHalfPi ? beta + kTwoPi : beta;

  double gamma;
  if ((side_ == CompSide::Left && !arc.clockwise) || (side_ == CompSide::Right && arc.clockwise)) {
    gamma = std::atan2(ccv - ev, ccu - eu);
    if (arcRadius <= radius_) return MotionStatus::error(kToolRadiusNotLess);
  } else {
    gamma = std::atan2(ev - ccv, eu - ccu);
    delta = delta + kPi;
  }
  double nu = eu + radius_ * std::cos(gamma), nv = ev + radius_ * std::sin(gamma);
  double sweep = Sweep(ou, ov, ccu, ccv, turns, eu, ev);

  if (beta < -small || beta > kPi + small ||
      (std::fabs(beta - kPi) < small && !ToolInsideArc(side_, turns))) {
    // Concave corner (or a tangent join over the top of a round): cut both back.
    double mu, mv;
    if (held_.empty() || held_.front().move.kind != MoveKind::Arc) {
      // Line to arc: where the held line meets the arc's offset.
      double across = arcRadius * std::sin(beta - kHalfPi);
      double fromCentre, l, angle;
      if (ToolInsideArc(side_, turns)) {
        fromCentre = arcRadius - radius_;
        l = (across + radius_) / fromCentre;
        if (l > 1.0 || l < -1.0) return MotionStatus::error(kArcConcaveGouge);
        angle = turns > 0 ? theta + std::asin(l) : theta - std::asin(l);
      } else {
        fromCentre = arcRadius + radius_;
        l = (across - radius_) / fromCentre;
        if (l > 1.0 || l < -1.0) return MotionStatus::error(kArcConcaveGouge);
        angle = turns > 0 ? theta + kPi - std::asin(l) : theta + kPi + std::asin(l);
      }
      mu = ccu + fromCentre * std::cos(angle);
      mv = ccv + fromCentre * std::sin(angle);
    } else {
      // Arc to arc: where the two offset circles cross.
      const Move &prev = held_.front().move;
      PlaneAxes ax = AxesOf(plane_);
      double pcu = prev.centre[ax.u], pcv = prev.centre[ax.v];
      double oldRadius = std::hypot(pcv - prev.end[ax.v], pcu - prev.end[ax.u]);
      double newRadius = ToolInsideArc(side_, turns) ? arcRadius - radius_ : arcRadius + radius_;
      double centres = std::hypot(pcv - ccv, pcu - ccu);
      if (oldRadius == 0 || centres == 0)
        return MotionStatus::error("Arc to arc motion is invalid because the arcs have the same center");
      double a =
          (oldRadius * oldRadius + centres * centres - newRadius * newRadius) / (2 * oldRadius * centres);
      if (a > 1.0 || a < -1.0)
        return MotionStatus::error(
            "Arc to arc motion makes a corner the compensated tool can't fit in without gouging");
      double pullback = std::acos(a);
      double centresDir = std::atan2(ccv - pcv, ccu - pcu);
      double dir;
      if (ToolInsideArc(side_, prev.turns))
        dir = turns > 0 ? centresDir + pullback : centresDir - pullback;
      else
        dir = turns > 0 ? centresDir - pullback : centresDir + pullback;
      mu = pcu + oldRadius * std::cos(dir);
      mv = pcv + oldRadius * std::sin(dir);
    }
    s = moveEndAndPut(mu, mv, out);
    if (!s.ok()) return s;
  } else if (beta > small) {
    // Convex corner: an arc round the programmed corner first.
    double mu = ou + radius_ * std::cos(delta), mv = ov + radius_ * std::sin(delta);
    s = putHeld(out);
    if (!s.ok()) return s;
    holdArc(attributes, 0.0, point(mu, mv, cw), ou, ov, side_ == CompSide::Left ? -1 : 1, MOVE_COMP_ARC);
    s = putHeld(out);
    if (!s.ok()) return s;
    setEndpoint(mu, mv);
  } else {
    // Tangent: nothing to change.
    s = putHeld(out);
    if (!s.ok()) return s;
    setEndpoint(cu, cv);
  }
  holdArc(attributes, sweep, point(nu, nv, ew), ccu, ccv, turns, 0);
  programmed_ = end;
  current_ = point(nu, nv, ew);
  return {};
}

} // namespace kerfo
