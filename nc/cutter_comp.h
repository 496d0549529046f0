// Cutter radius compensation G41/G42 (G41.1/G42.1) as LinuxCNC 2.9 does it (internal to
// the NC code): the tool's centre is kept one tool radius to the left or right of the
// programmed path, with LinuxCNC's entry and exit moves, its corner arcs round convex
// corners, its cut-back concave corners and its refusals ("... cannot be reached by the
// tool without gouging" and the like, in LinuxCNC's words).
//
// How it works: a compensated move's end depends on the move after it (at a concave
// corner both offset paths are cut back to where they cross), so the last compensated
// move is held back in a queue until the next one is known, as LinuxCNC's interpreter
// holds its canonical calls. Moves in the plane without motion in it (Z-only moves in
// XY) and dwells wait in the same queue behind it and move with it.
//
// Coordinates: every point handed over or put out is in the current program frame in
// millimetres. The compensation plane is XY (G17) or XZ (G18, lathe style); inside it
// the computation runs on the plane's (u, v) axes as AxesOf gives them (XZ: u = z,
// v = x), the third axis w moves with the programmed moves.
//
// Call order, for the interpreter:
//   turnOn (G41/G42 executed), then setProgrammed(where the program is);
//   straight / arc for every programmed move while takesMoves(), with the end point found
//     from programmed() for missing and incremental words;
//   dwell for a G4 while active() (held in order with the moves);
//   turnOff(out) at G40; the next straight move is the exit move (still through here
//     while takesMoves(); an arc there is refused as LinuxCNC refuses it);
//   flush(out) at M0/M1/M2/M30/M60 and at the end of the file.
// Compensated moves are put out through MotionOut::put, possibly during a later call;
// each record carries the attributes (line, feed, tool, ...) of the block that
// programmed it, from MotionOut::attributes() at that block. A corner arc belongs to the
// block of the move after the corner and carries MOVE_COMP_ARC.
//
// Errors come back as a MotionStatus with LinuxCNC's message; the run stops then (moves
// still held are lost, as in LinuxCNC).
#pragma once

#include "nc/motion_out.h"

#include <vector>

namespace kerfo {

enum class CompSide : uint8_t { Off, Left, Right };

// An arc as the block programs it, for compensation to find its centre.
struct ArcWords {
  bool clockwise = false;
  bool radiusFormat = false; // R given (else I/J/K offsets or absolute centre)
  double r = 0;              // mm (negative: the longer way round)
  double i = 0, j = 0;       // the plane's first and second centre words (XY: I J; XZ: K I), mm
  bool ijkAbsolute = false;  // G90.1
  int p = 1;                 // turns
};

class CutterCompensation {
public:
  CompSide side() const { return side_; }
  // G41/G42 in force (also with a zero radius, which compensates nothing).
  bool active() const { return side_ != CompSide::Off; }
  // Straight and arc moves go through straight()/arc(): while compensation is on, and for
  // the move just after a G40 that ended a compensated path (the exit move).
  bool takesMoves() const { return active() || exitPending_; }
  double radius() const { return radius_; } // mm, >= 0

  // G41/G42: compensation on from the next move, `radius` mm (as the tool table or the D
  // word gives it: negative swaps the side, zero compensates nothing), in `plane` (XY or
  // XZ); `orientation`: a lathe tool's orientation (tool table Q), 0 for mills. Refuses
  // (LinuxCNC's words) a second G41/G42, the YZ plane and a lathe tool outside G18.
  MotionStatus turnOn(CompSide side, double radius, Plane plane, int orientation = 0);
  // G40: puts out what is held back (its last move ends where the tool is); the next
  // straight move is the exit move.
  MotionStatus turnOff(MotionOut &out);
  // Transitional form for callers that give no MotionOut: it uses the one the last
  // straight/arc/flush call gave.
  MotionStatus turnOff();
  // A programmed straight move (rapid or feed) to `end`.
  MotionStatus straight(bool rapid, Vec3 end, MotionOut &out);
  // A programmed arc to `end` in the compensation plane.
  MotionStatus arc(const ArcWords &arc, Vec3 end, MotionOut &out);
  // A dwell of `seconds`: held in order behind held-back moves, else put out at once.
  MotionStatus dwell(double seconds, MotionOut &out);
  // Puts out whatever is held back, the last move ending where the tool is (LinuxCNC does
  // this at M0, M1, M2, M30, M60). Compensation stays as it is.
  MotionStatus flush(MotionOut &out);
  // Where the program thinks the tool is (the programmed, uncompensated point), mm: the
  // point incremental and missing words of the next move count from while takesMoves().
  Vec3 programmed() const { return programmed_; }
  // Tells where the program is (mm) when compensation is turned on: the tool's centre and
  // the programmed point coincide there. Right after a G40 that has not been followed by
  // any motion, LinuxCNC starts again from the programmed point; so does this.
  void setProgrammed(Vec3 p);

private:
  struct Held {
    Move move;             // attributes and geometry as it will be put out
    double du = 0, dv = 0; // straight moves: programmed direction in the plane
    double sweep = 0;      // arcs: programmed sweep (radians, signed), 0: a corner arc
  };

  // Plane coordinates of a point.
  double u(Vec3 p) const { return p[AxesOf(plane_).u]; }
  double v(Vec3 p) const { return p[AxesOf(plane_).v]; }
  double w(Vec3 p) const { return p[AxesOf(plane_).w]; }
  Vec3 point(double pu, double pv, double pw) const;

  MotionStatus straightFirst(bool rapid, Vec3 end, MotionOut &out);
  MotionStatus straightNext(bool rapid, Vec3 end, MotionOut &out);
  MotionStatus arcFirst(const ArcWords &arc, Vec3 end, MotionOut &out);
  MotionStatus arcNext(const ArcWords &arc, Vec3 end, MotionOut &out);
  MotionStatus plainArc(const ArcWords &arc, Vec3 end, MotionOut &out);
  // The centre (plane coordinates) and turns of a programmed arc from (su, sv).
  MotionStatus arcData(const ArcWords &arc, double su, double sv, double eu, double ev, MotionOut &out,
                       double *cu, double *cv, int *turns) const;

  void holdStraight(bool rapid, const Move &attributes, double du, double dv, Vec3 end);
  void holdArc(const Move &attributes, double sweep, Vec3 end, double cu, double cv, int turns,
               uint8_t flags);
  MotionStatus putHeld(MotionOut &out);
  MotionStatus moveEndAndPut(double eu, double ev, MotionOut &out);
  void setEndpoint(double eu, double ev) {
    endpoint_[0] = eu;
    endpoint_[1] = ev;
    endpointValid_ = true;
  }
  Vec3 latheOrigin(Vec3 p) const;

  CompSide side_ = CompSide::Off;
  double radius_ = 0;
  int orientation_ = 0;
  Plane plane_ = Plane::XY;
  bool firstMove_ = true;
  Vec3 programmed_; // the programmed point (LinuxCNC's program_x/y/z)
  Vec3 current_;    // the tool's centre at the end of the last move made (current_x/y/z)
  std::vector<Held> held_;
  double endpoint_[2] = {0, 0}; // plane coordinates where the held moves start
  bool endpointValid_ = false;
  bool exitPending_ = false;     // G40 ended a compensated path and no straight move came
                                 // since (LinuxCNC's arc_not_allowed)
  Vec3 toolAtExit_;              // where the tool was after that G40
  MotionOut *lastOut_ = nullptr; // for turnOff() without a MotionOut
};

} // namespace kerfo
