// The tool-path object of a program's moves, for display and export.
//
// MovesToToolPath turns the moves (move.h) into one kernel List object whose items are,
// in move order:
//   - a run of rapids: a Poly object of form Polyline, Int "FreeMotion" = 1,
//     "rgb" "0,255,0";
//   - a run of straight feeds: a Polyline, "rgb" "255,0,0";
//   - a run of arcs: Curve objects, "rgb" "255,0,0", each a rational quadratic (P3,
//     order 3) Bezier for a run of one piece, else a B-spline joining the pieces at
//     double knots, with Int "GeomType" = 2 on the curve. Every arc of the run takes
//     one unit of the parameter (the first from 0), its pieces equal parts of it in
//     angle. A curve is closed once it holds more than 100 control points; the next
//     arc starts a new one.
// The path starts at `start`. Consecutive runs share their boundary vertex (or curve
// end); consecutive polyline vertices closer than 1e-14 in every coordinate are one; a
// polyline run with fewer than two vertices is left out. Every polyline vertex carries
// its move's end point, the Real attributes "ToolNum", "FeedRate" (Move::feed) and
// "SpindleSpeed" of the move, and in its normal slot (tag VRTX_TAG_NORMAL_VALID) the
// arc's centre for an arc move, else 0; the start vertex carries the attributes of the
// run's first move and a zero normal. Dwells add nothing; a vertex with a coordinate
// that is not finite is left out.
//
// Arcs (move_geometry.h) in any plane, helices, spirals and arcs of many turns are
// built in the plane's (u, v, w) frame and placed into x, y, z. A flat circular arc
// (constant radius, no rise) is exact: pieces of at most 90 degrees. Helices and
// spirals are cut into more pieces so that every point of the curve lies within
// kToolPathTolerance times the arc's size (its larger radius or its rise per turn,
// whichever is greater) of the point of the true arc at the same angle. An arc that
// would need more than kMaxArcPieces pieces is drawn with that many (coarser; a flat
// circle of many turns is drawn as one full turn, after the part of a turn that brings
// it to its end angle: the same points); one whose pieces would then exceed 120
// degrees, and one that cannot be
// followed (move_geometry.h), is drawn as a straight move in the run of feeds, with one
// warning per call naming the first such line.
//
// Units: the moves'. Nothing here throws.
#pragma once

#include "nc/move.h"

#include <span>

struct GeomObject;

namespace kerfo {

constexpr double kToolPathTolerance = 1e-5;
constexpr int kMaxArcPieces = 1 << 16;

// A new List object owned by the caller (release it with FreeObject); an empty List
// for no moves.
// Its warning names a move's line with `lineName`.
GeomObject *MovesToToolPath(Vec3 start, std::span<const Move> moves, const MoveLineNamer &lineName = {});

} // namespace kerfo
