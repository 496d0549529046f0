// Cutter radius compensation G41/G42 (G41.1/G42.1) as LinuxCNC does it (internal to the NC
// code): the tool's centre is kept one tool radius to the left or right of the programmed
// path, with LinuxCNC's entry and exit moves, its corner arcs around outside corners and
// its refusals ("tool gouging"-type errors).
//
// The interpreter hands over every programmed move while compensation is on (and the exit
// move after G40), with the programmed end point in the current program frame in
// millimetres. Compensated moves come out through MotionOut, possibly later than
// programmed (a move's end depends on the next one): each carries the line and the other
// attributes of the block that programmed it.
#pragma once

#include "nc/motion_out.h"

namespace kerfo {

enum class CompSide : uint8_t { Off, Left, Right };

// An arc as the block programs it, for compensation to find its centre.
struct ArcWords {
  bool clockwise = false;
  bool radiusFormat = false; // R given (else I/J/K offsets or absolute centre)
  double r = 0;              // mm
  double i = 0, j = 0;       // the plane's first and second centre words, mm
  bool ijkAbsolute = false;  // G90.1
  int p = 1;                 // turns
};

class CutterCompensation {
public:
  CompSide side() const { return side_; }
  bool active() const { return side_ != CompSide::Off; }
  // G41/G42: compensation on at the next move, `radius` mm (> 0), in `plane`.
  MotionStatus turnOn(CompSide side, double radius, Plane plane);
  // G40: the next move is the exit move.
  MotionStatus turnOff();
  // A programmed straight move (rapid or feed) to `end`.
  MotionStatus straight(bool rapid, Vec3 end, MotionOut &out);
  // A programmed arc to `end` in the compensation plane.
  MotionStatus arc(const ArcWords &arc, Vec3 end, MotionOut &out);
  // Puts out whatever is held back (end of program, before a move that is not
  // compensated, ...).
  MotionStatus flush(MotionOut &out);
  // Where the program thinks the tool is (the programmed, uncompensated point), mm.
  Vec3 programmed() const { return programmed_; }
  void setProgrammed(Vec3 p) { programmed_ = p; }

private:
  CompSide side_ = CompSide::Off;
  double radius_ = 0;
  Plane plane_ = Plane::XY;
  Vec3 programmed_;
};

} // namespace kerfo
