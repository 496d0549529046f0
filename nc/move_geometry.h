// The exact geometry of a move (move.h): its arc, its length, the point reached after a
// given length and its box.
//
// An arc turns about the axis through `centre` parallel to its plane's normal w. The
// start and the end lie at their own angles and radii about that axis; the radius and
// the w coordinate change linearly with the angle turned (a circle, a helix, or, when
// the two radii differ, an Archimedean spiral), as LinuxCNC's motion planner follows an
// ARC_FEED. The angle swept, from the move's signed `turns` (ARC_FEED's rotation):
// turns > 0 counter-clockwise about +w in the plane's (u, v) axes, the end angle taken
// past the start angle into (0, 2 pi], plus (turns - 1) full turns; turns < 0 the same
// clockwise with |turns|. When the end lies at the start's angle (at most 1e-12 rad past
// it) the first turn is a full circle: the sweep is a full turn plus that tiny
// difference, so that the arc still ends exactly at its end point.
//
// An arc that cannot be followed (a coordinate that is not finite, `turns` 0, the start
// or the end on the axis, a length beyond the range of a double) is followed as a
// straight move from its start to its end. A move whose straight length is not finite
// (coordinates not finite or too far apart) has length 0: it is a jump to its end.
//
// Units: lengths in the moves' units, angles in radians. Everything here is exact to
// rounding (lengths and arc-length positions to 1e-12 relative), allocates nothing and
// never throws.
#pragma once

#include "nc/move.h"

namespace kerfo {

struct ArcGeometry {
  PlaneAxes axes{0, 1, 2}; // the plane's u, v, w axes (indices into x, y, z)
  double startRadius = 0;  // distance of the start from the axis
  double endRadius = 0;    // distance of the end from the axis
  double startAngle = 0;   // angle of the start about the axis, in (-pi, pi] from +u
  double sweep = 0;        // signed angle turned: > 0 counter-clockwise about +w
  double rise = 0;         // end w - start w
  double length = 0;       // length of the helical path (the spiral's when radii differ)
  Vec3 centre;             // on the axis, at the start's w
  bool valid = false;      // false: the arc cannot be followed (the fields above are 0)
};

// The arc of an Arc move that starts at `start`. For other kinds, or an arc that cannot
// be followed, valid is false.
ArcGeometry ArcOf(Vec3 start, const Move &arc);

// The point of a valid arc after turning the fraction f (0..1) of its sweep: the angle
// startAngle + f sweep, the radius and w interpolated linearly. Not clamped.
Vec3 ArcPoint(const ArcGeometry &g, double f);

// The length of a valid arc from its start to the fraction f (0..1) of its sweep.
double ArcLengthTo(const ArcGeometry &g, double f);

// The fraction of the sweep at which a valid arc has reached the length s (clamped to
// [0, g.length]); inverts ArcLengthTo to 1e-12 relative.
double ArcFractionAtLength(const ArcGeometry &g, double s);

// The path length of a move from `start`: straight moves their distance, a valid arc
// its helical (or spiral) length, a dwell 0. Always finite and >= 0.
double MoveLength(Vec3 start, const Move &m);

// The point a tool moving from `start` along the move at constant speed has reached
// after the path length s (clamped to [0, MoveLength]). It is exactly `start` at s <= 0
// and exactly m.end at s >= MoveLength (a dwell, or a move of length 0: m.end).
Vec3 PointAtLength(Vec3 start, const Move &m, double s);

// The same, with the arc (ArcOf(start, m)) and the length (MoveLength(start, m)) given,
// for a caller that walks one move in many steps.
Vec3 PointAtLength(Vec3 start, const Move &m, const ArcGeometry &arc, double length, double s);

// Widens [*min, *max] to take in the whole path of the move from `start`: its start, its
// end, and for an arc the points where it reaches its extremes in u and v within its
// sweep. Coordinates that are not finite are left out.
void ExtendBox(Vec3 start, const Move &m, Vec3 *min, Vec3 *max);

} // namespace kerfo
