// Canned cycles G73, G74, G76, G81-G89 as LinuxCNC runs them (internal to the NC code).
//
// The interpreter hands over each block that runs a cycle: one with a cycle code, or
// with axis words while a cycle is the motion mode in force. Lengths in CycleBlock are
// millimetres in the current program frame, already multiplied out of the program's
// units (inch programs: x 25.4) but NOT yet made absolute: with G91 they are increments
// as written. CannedCycles keeps what LinuxCNC keeps between the blocks of one series
// (the clearance level for G98, the sticky R, Q, P, ... values) and emits the moves
// through MotionOut, every one with MOVE_CYCLE (G76's threading feeds with MOVE_SYNCHED
// too).
//
// What LinuxCNC does, and so this class:
// - A series starts at the first cycle block after a motion that is not a cycle (G0-G3,
//   G33, G38, G76, G80, ...): the Z (the depth axis) the tool is at then is the initial
//   level. It stays for every later cycle block until such a motion comes, also when the
//   cycle code changes. G98 retracts to the higher of it and R; in G91, R is measured
//   from it (not from where the tool is) and the depth from R.
// - R, the depth word, P, Q and G87's I J K may be left out of the blocks after the first
//   of a run of the same cycle code; the last given value counts (as written: in G91 an
//   increment). P is one value for every dwell cycle: G74/G84 take the last P of any of
//   them when they have none (0 before any).
// - X/Y (the plane's axes) missing: where the tool is; in G91 L repeats step by them.
// - G84/G74 feed at F (floating-chuck tapping, not spindle-synchronised) and, outside
//   G17, to LinuxCNC's permuted coordinates; G88 leaves the tool at the bottom (the
//   operator backs out by hand) although LinuxCNC then counts it at the retract level.
//   Later cycle blocks start from where LinuxCNC counts the tool (when nothing moved in
//   between); other moves start from where it is.
// - G76 (threading along Z at a depth along X, whatever the plane) has no sticky words.
#pragma once

#include "nc/motion_out.h"

#include <cstdint>

namespace kerfo {

// The spindle's turning when a cycle block runs (M3, M4, M5).
enum class SpindleTurn : uint8_t {
  Unknown,          // not told: MotionOut::spindleSpeed() > 0 counts as turning the right way
  Stopped,          // M5
  Clockwise,        // M3
  CounterClockwise, // M4
};

struct CycleBlock {
  int code10 = 0;         // 730, 740, 760, 810 .. 890 (ten times the G number)
  bool codeGiven = false; // the block names the cycle code (else: a modal repeat)
  Plane plane = Plane::XY;
  bool incremental = false; // G91
  bool retractToR = false;  // G99 (else G98: back to the clearance level)
  bool inverseTime = false; // G93 in force (cycles refuse it)
  SpindleTurn spindle = SpindleTurn::Unknown;
  bool hasRadius = false, hasAngle = false; // polar "@" and "^" (G17 only)
  double radius = 0;                        // mm, as written (G91: an increment)
  double angle = 0;                         // degrees, as written (G91: an increment)
  uint32_t letters = 0;                     // bit (letter - 'A') for each word the block has
  // As the block gives them: X Y Z R Q I J K E multiplied out of the program's units (mm;
  // G76's Q, degrees, and R, a ratio, too: CannedCycles divides them back), P (seconds;
  // G76: the pitch, program units per turn), L and H as written.
  double values[26] = {};
  bool has(char c) const { return letters & (1u << (c - 'A')); }
  double get(char c) const { return values[c - 'A']; }
};

class CannedCycles {
public:
  // Runs one block of a cycle. A non-ok status carries LinuxCNC's message; moves made
  // before an error stand.
  MotionStatus run(const CycleBlock &block, MotionOut &out);
  // A motion that is not a canned cycle ran (G80, G0-G3, G33, G38, G76, ...): the next
  // cycle block starts a new series. (A change from one cycle code to another is not
  // the end of a series: LinuxCNC keeps the initial level.)
  void endSeries();

private:
  MotionStatus drill(const CycleBlock &block, MotionOut &out, Vec3 here);
  MotionStatus thread(const CycleBlock &block, MotionOut &out, Vec3 here);
  Vec3 currentPosition(const MotionOut &out) const;

  // LinuxCNC's motion mode as far as cycles care: the cycle code of the last block this
  // series ran (0: none).
  int lastCode_ = 0;
  bool levelSet_ = false;
  double level_ = 0; // the initial level (program units, along the depth axis)
  // Sticky words, in program units as written (LinuxCNC's cycle_r, cycle_cc, ...).
  double stickyR_ = 0, stickyDepth_ = 0, stickyP_ = 0, stickyQ_ = 0;
  double stickyI_ = 0, stickyJ_ = 0, stickyK_ = 0;
  // Where LinuxCNC counts the tool after a cycle that did not end there (G88, G84/G74
  // outside G17), and where it really is (mm, program frame).
  bool counted_ = false;
  Vec3 countedAt_, endedAt_;
};

} // namespace kerfo
