// An NC program: its source lines and the moves that running it produces.
//
// The lines are read first (SourceFile); the interpreter (interpreter.h) then runs them
// and appends the moves, in execution order, each knowing the line and the call frame
// that made it. A line may make no move, one, or many, and may run many times.
#pragma once

#include "nc/diagnostics.h"
#include "nc/move.h"
#include "nc/source.h"

#include <map>
#include <string>
#include <vector>

namespace kerfo {

enum class Units : uint8_t { Mm, Inch };
constexpr double kMmPerInch = 25.4;
// Millimetres per unit.
constexpr double MmPer(Units u) { return u == Units::Inch ? kMmPerInch : 1.0; }

// How the I, J, K words of arcs were read.
enum class ArcCentres : uint8_t {
  Absolute, // G90.1, or the setting
  Relative, // G91.1 (LinuxCNC's default), or the setting
};

struct NCProgram {
  std::vector<SourceFile> files; // [0]: the program; then subroutine files, in the order first called
  std::vector<Move> moves;
  std::vector<CallFrame> frames; // [0]: the main program
  Vec3 start;                    // the tool's position before the first move
  Units units = Units::Mm;       // of every length in `moves` and `start`
  Diagnostics diagnostics;       // what reading and running the program said, in order
  bool complete = false;         // ran to its end (false: stopped at an error, a limit or a cancel)

  // What the run found out about the file (for the page's settings and its log).
  bool declaresUnits = false;                   // a G20 or G21 was executed
  Units firstUnits = Units::Mm;                 // the first G20/G21 executed (mm when none)
  ArcCentres arcCentres = ArcCentres::Relative; // how I/J/K were read at the end of the run
  bool arcCentresDetected = false;              // ... because only that reading fitted the file's arcs
  // The diameters (in `units`) of the tools the tool table it ran with defines, by tool
  // number: the simulation's tools where the user has not defined them.
  std::map<int, double> toolTableDiameters;

  const SourceFile &main() const { return files[0]; }
  // The line of the main file a move belongs to: its own line, or for a subroutine body
  // the line of the outermost call.
  int mainLine(const Move &m) const;
  // The chain of calling lines of a move's frame, outermost first (empty for the main
  // program): for "line 12, called from line 40" messages.
  std::vector<int> callLines(const Move &m) const;
  // Bytes held: texts, line tables, moves, frames.
  size_t memoryUsage() const;
};

} // namespace kerfo
