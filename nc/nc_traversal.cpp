/*
 * Moves a cursor through the motions by time or distance and measures the cutting box.
 * NCTraversalInit must run first: it sets the cumulative lengths and the rapid factor and zeroes
 * the cursor state held in NCProgram. Both step functions share Step, which spends the amount
 * motion by motion through NextIndex or PreviousIndex, re-enters from past either end through
 * NCTraversalSetIndex and evaluates the current path curve for the position. NCProgramCutBox reads
 * only end points and arc geometry and leaves the cursor alone.
 */
#include "nc/nc_traversal.h"

#include "kernel/freeform.h"
#include "kernel/log.h"
#include "nc/nc_arc.h"

#include <algorithm>
#include <cmath>

namespace {

enum StepKind { BY_TIME, BY_DISTANCE };

void CallMotionChange(const NCProgram *prog) {
  if (prog->motionChangeCallback) prog->motionChangeCallback();
}

// The speed the motion is followed at: its effective feed (times the rapid factor for a
// G0), never below NC_MIN_SPEED.
double SpeedOf(NCProgram *prog, const NCMotion *m) {
  double v = m->effectiveFeed;
  if (m->code == MOTION_G0) v *= prog->rapidFactor;
  // Example: a G0 with effective feed 0 moves at 1e-3; the flag stays set until NCTraversalInit
  // clears it, so the run warns once.
  if (v >= NC_MIN_SPEED) return v;
  if (!prog->speedFloorWarned) {
    prog->speedFloorWarned = 1;
    LogMessage(LOG_WARNING,
               "Feed rate %g in line %d is too small to move at; the simulation moves at %g there.\n",
               m->effectiveFeed, m->line, NC_MIN_SPEED);
  }
  return NC_MIN_SPEED;
}

// A motion without a curve or without a positive length counts as length 0, and Step crosses it at
// once.
double PathLength(const NCMotion *m) { return m->pathCurve && m->length > 0 ? m->length : 0.0; }

void Put(double out[3], const double p[3]) {
  if (out) std::copy(p, p + 3, out);
}

void PutMotionPosition(double out[3], const NCMotion *m) {
  const double p[3] = {m->x, m->y, m->z};
  Put(out, p);
}

// The tool position at the cursor.
void PutCursorPosition(const NCProgram *prog, const NCMotion *m, double out[3]) {
  if (!out) return;
  EvalCurveE3(m->pathCurve, std::clamp(prog->parameter, 0.0, 1.0), out);
}

// The next motion forward from `index`, passing over motions without words (not beyond
// the last motion); from the last motion, one past the end.
int NextIndex(const NCProgram *prog, int index) {
  // The skip stops at the last motion even when it has no words: with 5 motions and motions 3 and
  // 4 wordless, index 2 gives 4.
  if (index >= prog->count - 1) return prog->count;
  ++index;
  while (index < prog->count - 1 && prog->motions[index]->noWords) ++index;
  return index;
}

// The same backward (not below the first motion); from the first, -1.
int PreviousIndex(const NCProgram *prog, int index) {
  if (index <= 0) return -1;
  --index;
  while (index > 0 && prog->motions[index]->noWords) --index;
  return index;
}

double Step(NCProgram *prog, double amount, StepKind kind, double position[3], double *elapsedOut,
            NCMotion **motionOut) {
  auto report = [&](NCMotion *m, double result) {
    if (elapsedOut) *elapsedOut = prog->elapsedTime;
    if (motionOut) *motionOut = m;
    return result;
  };
  if (!prog || prog->count <= 0) {
    if (position) position[0] = position[1] = position[2] = 0.0;
    if (elapsedOut) *elapsedOut = 0.0;
    if (motionOut) *motionOut = nullptr;
    return NC_TRAVERSAL_END;
  }
  // Moves the cursor within motion m and gives the step's result. Rounding over many
  // steps back and forth must not take a run-up below 0 (a negative result is an end).
  auto within = [&](NCMotion *m, double parameter, double dt, double ds) {
    prog->parameter = std::clamp(parameter, 0.0, 1.0);
    prog->elapsedTime = std::max(0.0, prog->elapsedTime + dt);
    prog->travelledDistance = std::max(0.0, prog->travelledDistance + ds);
    PutCursorPosition(prog, m, position);
    return report(m, prog->travelledDistance);
  };
  NCMotion *first = prog->motions[0], *last = prog->motions[prog->count - 1];
  if (!(amount == amount)) amount = 0.0; // NaN: stand still

  // Past the end, a forward or zero step keeps reporting the end; a backward one re-enters the
  // last motion at parameter 1.
  if (prog->currentIndex >= prog->count) {
    if (amount >= 0) {
      PutMotionPosition(position, last);
      return report(last, NC_TRAVERSAL_END);
    }
    NCTraversalSetIndex(prog, prog->count - 1, 0);
  } else if (prog->currentIndex < 0) {
    // Before the start, a backward or zero step reports the start with zeroed run-ups; a forward
    // one enters the first motion with words at parameter 0.
    if (amount <= 0) {
      prog->elapsedTime = prog->travelledDistance = 0.0;
      PutMotionPosition(position, first);
      return report(first, NC_TRAVERSAL_START);
    }
    NCTraversalSetIndex(prog, 0, 1);
  }
  // Example: rapid factor 5 turns ds 2 into 10; a G0 entered later in the same step is crossed
  // unscaled.
  if (kind == BY_DISTANCE && prog->motions[prog->currentIndex]->code == MOTION_G0)
    amount *= prog->rapidFactor;

  if (amount >= 0) {
    for (;;) {
      NCMotion *m = prog->motions[prog->currentIndex];
      double length = PathLength(m), t = prog->parameter;
      // With v = 1 a pathless motion gives a rest time of 0 instead of a division by zero.
      double v = length > 0 ? SpeedOf(prog, m) : 1.0; // a motion without a path is passed over
      double restLength = (1.0 - t) * length, restTime = restLength / v;
      // Example by time: length 10, t 0.2, v 100 and amount 0.05 give rest length 8 and rest time
      // 0.08, so the parameter becomes 0.2 + 0.05 x 0.8 / 0.08 = 0.7 and the distance grows by 5.
      if (length > 0 && (kind == BY_TIME ? amount <= restTime : amount <= restLength)) {
        double rest = kind == BY_TIME ? restTime : restLength;
        return within(m, rest > 0 ? t + amount * (1.0 - t) / rest : t, kind == BY_TIME ? amount : amount / v,
                      kind == BY_TIME ? v * amount : amount);
      }
      // The rest of this motion is crossed: its time and length count in full.
      prog->elapsedTime += restTime;
      prog->travelledDistance += restLength;
      // Clamped to 0, a remainder stops in the next motion with a path, since 0 never exceeds its
      // rest.
      amount = std::max(0.0, amount - (kind == BY_TIME ? restTime : restLength));
      prog->currentIndex = NextIndex(prog, prog->currentIndex);
      prog->parameter = 0.0;
      CallMotionChange(prog);
      if (prog->currentIndex >= prog->count) {
        PutMotionPosition(position, m);
        return report(last, NC_TRAVERSAL_END);
      }
    }
  }
  for (;;) {
    NCMotion *m = prog->motions[prog->currentIndex];
    double length = PathLength(m), t = prog->parameter;
    double v = length > 0 ? SpeedOf(prog, m) : 1.0; // a motion without a path is passed over
    double doneLength = t * length, doneTime = doneLength / v;
    // Example by distance: length 10, t 0.7 and amount -2 give done length 7, so the parameter
    // becomes 0.7 - 0.7 x 2 / 7 = 0.5.
    if (length > 0 && (kind == BY_TIME ? -amount <= doneTime : -amount <= doneLength)) {
      double done = kind == BY_TIME ? doneTime : doneLength;
      return within(m, done > 0 ? t - t * (-amount) / done : t, kind == BY_TIME ? amount : amount / v,
                    kind == BY_TIME ? v * amount : amount);
    }
    prog->elapsedTime -= doneTime;
    prog->travelledDistance -= doneLength;
    amount = std::min(0.0, amount + (kind == BY_TIME ? doneTime : doneLength));
    prog->currentIndex = PreviousIndex(prog, prog->currentIndex);
    prog->parameter = 1.0;
    CallMotionChange(prog);
    if (prog->currentIndex < 0) {
      prog->elapsedTime = prog->travelledDistance = 0.0;
      PutMotionPosition(position, m);
      return report(first, NC_TRAVERSAL_START);
    }
  }
}

// Takes a point into the box; the kernel's infinity value never raises a maximum.
void TakeIn(GeomBBox &box, const double p[3]) {
  for (int k = 0; k < 3; ++k) {
    box.min[k] = std::min(box.min[k], p[k]);
    if (p[k] != NC_UNKNOWN_Z) box.max[k] = std::max(box.max[k], p[k]);
  }
}

void TakeIn(GeomBBox &box, const NCMotion *m) {
  const double p[3] = {m->x, m->y, m->z};
  TakeIn(box, p);
}

// The points of the arc at 0, 90, 180 and 270 degrees that lie within its sweep, at the
// height the arc has reached there.
void TakeInArcExtremes(GeomBBox &box, const NCArcGeometry &arc, int code) {
  constexpr double kTwoPi = 6.283185307179586476925286766559;
  static const double kAxes[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  for (int k = 0; k < 4; ++k) {
    double theta = k * (kTwoPi / 4);
    // The angle turned from the start to the axis point, counter-clockwise for G3 and clockwise
    // otherwise, folded into 0 .. 2 pi.
    double offset = code == MOTION_G3 ? theta - arc.startAngle : arc.startAngle - theta;
    offset = std::fmod(offset, kTwoPi);
    if (offset < 0) offset += kTwoPi;
    // Example: a G3 from angle 0 with sweep pi/2 keeps the points at 0 and pi/2; those at pi and
    // 3pi/2 are skipped.
    if (offset > arc.sweep) continue;
    // z follows the angle turned: start z 0, end z -2 and offset pi/4 of sweep pi/2 give z -1.
    double rise = arc.sweep > 0 ? offset / arc.sweep : 0.0;
    const double p[3] = {arc.centre[0] + arc.radius * kAxes[k][0], arc.centre[1] + arc.radius * kAxes[k][1],
                         arc.start[2] + (arc.end[2] - arc.start[2]) * rise};
    TakeIn(box, p);
  }
}

} // namespace

double NCTraversalInit(NCProgram *prog, double rapidFactor, double unitsFactor) {
  if (!prog) return 0.0;
  if (!(rapidFactor > 0)) {
    LogMessage(LOG_WARNING, "Rapid move factor %g is not positive; rapid moves go at %g times their feed.\n",
               rapidFactor, NC_MIN_RAPID_FACTOR);
    rapidFactor = NC_MIN_RAPID_FACTOR;
  }
  double cutting = 0.0, rapid = 0.0;
  bool wordsBefore = false;
  const FreeformCurve *warmUp[2] = {nullptr, nullptr}; // highest orders of Bezier and B-spline paths
  for (int n = 0; n < prog->count; ++n) {
    NCMotion *m = prog->motions[n];
    // Set before this motion's own length is added, so a motion never counts itself; a wordless
    // motion gets the value and adds nothing.
    m->cumulativeLength = cutting;
    if (m->noWords) continue;
    if (m->code == MOTION_G1 || m->code == MOTION_G2 || m->code == MOTION_G3)
      cutting += m->length;
    else if (m->code == MOTION_G0 && wordsBefore)
      rapid += m->length;
    wordsBefore = true;
    if (const FreeformCurve *c = m->pathCurve) {
      const FreeformCurve *&kept = warmUp[c->form == GeomForm::BsplineCurve ? 1 : 0];
      if (!kept || c->order > kept->order) kept = c;
    }
  }
  // Size the evaluator's scratch space now, so that the steps allocate nothing.
  for (const FreeformCurve *c : warmUp)
    if (c) EvalCurve(c, 0.5);

  prog->rapidFactor = rapidFactor;
  prog->unitsFactor = unitsFactor;
  prog->elapsedTime = 0.0;
  prog->travelledDistance = 0.0;
  // Set directly, not through NCTraversalSetIndex, so no motion-change callback runs here.
  prog->currentIndex = 0;
  prog->parameter = 0.0;
  prog->motionChangeCallback = nullptr;
  prog->speedFloorWarned = 0;
  return cutting + rapid;
}

int NCTraversalSetIndex(NCProgram *prog, int index, int forward) {
  if (!prog) return -1;
  if (index < 0) {
    index = -1;
  } else if (index >= prog->count) {
    index = prog->count;
  } else if (forward) {
    while (index < prog->count - 1 && prog->motions[index]->noWords) ++index;
  } else {
    while (index > 0 && prog->motions[index]->noWords) --index;
  }
  prog->currentIndex = index;
  prog->parameter = forward ? 0.0 : 1.0;
  CallMotionChange(prog);
  return index;
}

double NCTraversalStepTime(NCProgram *prog, double dt, double position[3], double *elapsedTime,
                           NCMotion **currentMotion) {
  return Step(prog, dt, BY_TIME, position, elapsedTime, currentMotion);
}

double NCTraversalStepDistance(NCProgram *prog, double ds, double position[3], double *elapsedTime,
                               NCMotion **currentMotion) {
  return Step(prog, ds, BY_DISTANCE, position, elapsedTime, currentMotion);
}

GeomBBox NCProgramCutBox(const NCProgram *prog) {
  // The corners start inverted, so the first point taken in sets both.
  GeomBBox box = {{NC_UNKNOWN_Z, NC_UNKNOWN_Z, NC_UNKNOWN_Z}, {-NC_UNKNOWN_Z, -NC_UNKNOWN_Z, -NC_UNKNOWN_Z}};
  const NCMotion *p = nullptr; // the previous motion with words
  for (int n = 0; prog && n < prog->count; ++n) {
    const NCMotion *m = prog->motions[n];
    if (m->noWords) continue;
    switch (m->code) {
    case MOTION_G0:
      if (p && (p->code == MOTION_G1 || p->code == MOTION_G2 || p->code == MOTION_G3)) TakeIn(box, p);
      break;
    case MOTION_G1:
    case MOTION_G2:
    case MOTION_G3:
      // The cut's start is the previous motion's end, whatever its kind, so a rapid leading into a
      // cut adds its end.
      if (p) TakeIn(box, p);
      TakeIn(box, m);
      // Arc extremes need a start point and coordinate words on the line; when NCArcOf fails, only
      // the end points count.
      if (p && m->code != MOTION_G1 && m->hasCoords) {
        NCArcGeometry arc;
        if (NCArcOf(prog, *p, *m, &arc) == NC_ARC_OK) TakeInArcExtremes(box, arc, m->code);
      }
      break;
    default:
      break;
    }
    p = m;
  }
  for (int k = 0; k < 3; ++k) {
    if (box.min[k] == NC_UNKNOWN_Z) box.min[k] = 0.0;
    if (box.max[k] == -NC_UNKNOWN_Z) box.max[k] = 0.0;
  }
  return box;
}
