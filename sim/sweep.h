// The exact cut of a vertical tool moving along a move over the stock's height field.
//
// For one move (nc/move.h: a straight line, an arc, a helix or a spiral in any plane, or
// a dwell) and one tool profile (sim/tool_profile.h), SweepMove lowers every node of the
// grid under the tool's path between two arc-length positions s0..s1 of the move to the
// lowest point of the tool's lower surface over that node during that part of the move:
//
//   z(node) = min( z(node), min over s in [s0, s1] of tipZ(s) + h(d(s)) )
//
// with d(s) the horizontal distance from the node to the tool's axis and h the profile
// (infinite beyond the tool's radius). The result does not depend on any step: the
// minimum over s is found exactly, by closed forms where they exist and by a minimisation
// with proven bounds elsewhere:
//   - straight moves with a flat, ball or V-bit tool: closed forms (the minimum of a linear
//     function plus a convex function of a quadratic, derived in sweep.cpp);
//   - straight moves with any other convex profile (bull-nose, convex general profiles):
//     the cut is a convex function of the position along the move, minimised by a
//     safeguarded root search of its derivative;
//   - circles in the XY plane at a constant height, any profile: the lowest height of the
//     profile between the node's least and greatest distance from the arc;
//   - helices in the XY plane with profiles of segments and arcs centred on the axis
//     (flat, ball, V-bit): every candidate for the minimum in closed form (the ends, where
//     the distance crosses a profile boundary, and the roots of a quadratic in the cosine
//     of the angle);
//   - everything else (arcs in the XZ and YZ planes, spirals, helices with a bull-nose or
//     another profile with off-axis arcs, general profiles that are not convex): a
//     branch-and-bound over the move's parameter with rigorous lower bounds (the profile's
//     exact minimum over the distances an interval can reach, and a mean-value bound from
//     an enclosure of the derivative), which returns the exact minimum to 1e-10 length
//     units. It is the slow path (1 to 10 microseconds a node, against 1 to 100
//     nanoseconds for the others).
// Every value written is the cut evaluated at an actual position of the tool, so a node is
// never cut below the exact envelope (beyond float rounding). Nodes are only ever
// lowered. A node exactly on the edge of the tool's footprint may go either way.
//
// Grid and placement: node (c, r) of the grid lies at x = xMin + c / scaleX,
// y = yMin + r / scaleY (GridPlacement; KerfoZBufferClass's cellX/cellY), its depth is
// the node's z. The sweep writes the cells through the grid's rows and records what it
// changed as the stamp path does (TriangleZBuffer::recordCut): takeChanges() and
// changedRect() report the lowered nodes and the removed depth x cells. Only the rows and
// columns the tool's footprint can reach are visited, each node once per SweepMove; a
// span of a row none of whose nodes lies above the lowest cut the tool can give that row
// is passed over after one read (so a move above the material costs a read of its
// footprint).
//
// Threads: with a WorkerPool (sim/worker_pool.h, owned by the caller) a large footprint
// is split into bands of rows run on the pool's threads. Each row is always computed by
// the same code in the same order, and the removed volume is summed per row and then
// over the rows in order, so the grid and the result are identical with and without
// threads.
//
// Chains: SweepMoves cuts a run of consecutive moves at once, faster than SweepMove on
// each (measured on the finishing program, 6 mm ball: 2.3 to 3.5 times at 0.5 and 0.1 mm
// segments). Each straight move with a convex profile other than the flat end mill cuts
// only its band: the nodes whose lowest cut can lie strictly inside the move (within the
// largest offset of the convex minimiser from the node); the joints between moves are cut
// by an exact stamp of the profile at the joint (z + h(d) evaluated at every node, no
// tessellation), restricted to the wedge where the joint can be the lowest point of both
// neighbouring moves (beyond both bands' half-planes). Every node gets the same minimum as
// cutting every move whole: the proof is beside SweepMoves in sweep.cpp; the values agree
// within float rounding (the stamp evaluates the same F at the joint in another order).
// An exact stamp over the whole footprint at every move end, plus the bands, was measured
// too and is no faster than cutting every move whole (each stamp is as large as a short
// move's whole footprint), so the stamps are restricted to the wedges. Consecutive level
// flat cuts along one line are joined into one. Other moves (arcs, plunges, flat tools,
// profiles that are not convex) are cut whole.
//
// Units: lengths in the moves' units (the grid's placement in the same units); the
// removed volume in those units cubed. Bad input (coordinates that are not finite, an
// invalid profile, a placement with scales that are not positive) cuts nothing and
// returns an empty result; nothing here throws or logs.
#pragma once

#include "nc/move.h"
#include "sim/tool_profile.h"
#include "sim/triangle_zbuffer.h"

#include <limits>
#include <span>

namespace kerfo {

class WorkerPool;

// Where the grid's nodes lie in the world (see above).
struct GridPlacement {
  double xMin = 0, yMin = 0;     // world x, y of node (0, 0)
  double scaleX = 1, scaleY = 1; // nodes per unit length along x and y (> 0)
};

struct SweepResult {
  double removedVolume = 0; // sum over the lowered nodes of the lowering x the cell area
  // Nodes lowered by this call; empty (c0 = r0 = 2147483647, c1 = r1 = -2147483647) when
  // none was.
  CellRect changed{2147483647, 2147483647, -2147483647, -2147483647};
  bool anyChanged() const { return changed.c0 <= changed.c1; }
};

struct SweepOptions {
  // Threads for large footprints (null: the calling thread only).
  WorkerPool *pool = nullptr;
  // Footprints of fewer nodes than this (estimated from the rows' spans) stay on the
  // calling thread: handing work to a thread costs about as much as cutting a few
  // thousand nodes.
  long long parallelNodes = 40000;
};

// Cuts the part s0..s1 (arc-length positions along the move from `start`, in either
// order, clamped to 0..MoveLength) of `move` with `profile`. A dwell, a move of length 0
// and s0 == s1 cut the tool's footprint at that point; a move that cannot be followed as
// an arc is followed as a straight line, as nc/move_geometry.h describes.
SweepResult SweepMove(TriangleZBuffer &grid, const GridPlacement &placement, const ToolProfile &profile,
                      Vec3 start, const Move &move, double s0, double s1, const SweepOptions &options = {});

// Cuts the path of `moves` (each from the end of the one before, the first from `start`)
// from the arc-length position `from` along the first move to `to` along the last (by
// default the whole path) with one profile, as SweepMove on every move (or part) would
// (see "Chains" above). With a pool, the rows of the grid are split into bands and each
// band cuts every move in order.
SweepResult SweepMoves(TriangleZBuffer &grid, const GridPlacement &placement, const ToolProfile &profile,
                       Vec3 start, std::span<const Move> moves, const SweepOptions &options = {},
                       double from = 0, double to = std::numeric_limits<double>::infinity());

} // namespace kerfo
