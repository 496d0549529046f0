// Where the interpreter's motion parts (canned cycles, cutter compensation) put the
// moves they make (internal to the NC code).
//
// Positions are in the current program frame (the active work coordinate system with its
// G92 offset) in millimetres; the interpreter turns them into the program's moves. Each
// call makes one move with the current line, tool, spindle speed and feed; a call
// returns false when the run must stop (a limit was reached, or cancelled): the caller
// returns at once then.
#pragma once

#include "nc/move.h"

#include <string>

namespace kerfo {

class MotionOut {
public:
  virtual ~MotionOut() = default;
  virtual Vec3 position() const = 0; // where the tool is now
  virtual Plane plane() const = 0;   // the plane in force
  virtual bool inch() const = 0;     // the program's units are inches (for unit-dependent constants)
  virtual double spindleSpeed() const = 0; // revolutions per minute, 0 when stopped

  virtual bool rapid(Vec3 end, uint8_t flags = 0) = 0;
  virtual bool feed(Vec3 end, uint8_t flags = 0) = 0; // at the feed in force
  // At a given feed (mm per minute), e.g. spindle-synchronised tapping.
  virtual bool feedAt(Vec3 end, double mmPerMinute, uint8_t flags) = 0;
  // An arc in plane `plane` from the current position to `end` about the axis through
  // `centre` (its coordinate along the plane's normal is ignored), `turns` as in Move.
  virtual bool arc(Vec3 end, Vec3 centre, Plane plane, int turns, uint8_t flags = 0) = 0;
  virtual bool dwell(double seconds) = 0;

  // For parts that hold moves back (cutter compensation): a move record with the
  // attributes of the block being run now (line, frame, tool, spindle speed, feed in mm
  // per minute; geometry unset), and the way to put out such a record later, its
  // geometry (end, centre: program frame, mm) filled in. The move still counts where
  // the interpreter is then (a G91 increment starts from it).
  virtual Move attributes() const = 0;
  virtual bool put(const Move &move) = 0;
};

// What went wrong in a motion part: an empty message means it went well.
struct MotionStatus {
  std::string message;
  bool ok() const { return message.empty(); }
  static MotionStatus error(std::string m) { return {std::move(m)}; }
};

} // namespace kerfo
