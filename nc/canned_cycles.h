// Canned cycles G73, G74, G76, G81-G89 as LinuxCNC runs them (internal to the NC code).
//
// The interpreter hands over each block that runs a cycle: one with a cycle code, or
// with axis words while a cycle is the motion mode in force. Lengths in CycleBlock are
// millimetres in the current program frame, already multiplied out of the program's
// units (inch programs: x 25.4) but NOT yet made absolute: with G91 they are increments
// as written. CannedCycles keeps what LinuxCNC keeps between the blocks of one series
// (the clearance level for G98, the sticky R, Q, P, ... values) and emits the moves
// through MotionOut.
#pragma once

#include "nc/motion_out.h"

#include <cstdint>

namespace kerfo {

struct CycleBlock {
  int code10 = 0;         // 730, 740, 760, 810 .. 890 (ten times the G number)
  bool codeGiven = false; // the block names the cycle code (else: a modal repeat)
  Plane plane = Plane::XY;
  bool incremental = false; // G91
  bool retractToR = false;  // G99 (else G98: back to the clearance level)
  uint32_t letters = 0;     // bit (letter - 'A') for each word the block has
  double values[26] = {};   // lengths in mm (X Y Z R Q I J K and, for G76, H E), P seconds,
                            // L count, as the block gives them
  bool has(char c) const { return letters & (1u << (c - 'A')); }
  double get(char c) const { return values[c - 'A']; }
};

class CannedCycles {
public:
  // Runs one block of a cycle. A non-ok status carries LinuxCNC's message; moves made
  // before an error stand.
  MotionStatus run(const CycleBlock &block, MotionOut &out);
  // The motion mode left the cycles (G80, G0-G3, ...): the next cycle block starts a
  // new series.
  void endSeries();

private:
  bool inSeries_ = false;
  double clearance_ = 0; // the level G98 returns to
  double sticky_[26] = {};
  uint32_t stickyLetters_ = 0;
};

} // namespace kerfo
