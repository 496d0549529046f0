// The RS274/NGC interpreter: runs the lines of an NC program as LinuxCNC 2.9 does and
// appends the moves it makes to the program.
//
// What it follows: several G and M codes per line in LinuxCNC's order of execution;
// modal state (motion, plane, distance and arc-centre modes, units, feed mode, cutter
// compensation, tool length, coordinate system, retract mode); G0-G3 in every plane with
// helices and P turns; G90/G91, G90.1/G91.1; G20/G21 (moves come out in the program's
// output units); G53; G54-G59.3, G10 L2/L20, G92/G92.1/G92.2/G92.3; G28/G30 and
// G28.1/G30.1; G43/G43.1/G49 (the tool-tip path does not change); G40/G41/G42 cutter
// radius compensation; canned cycles; G4 dwell; G93/G94/G95; G33/G33.1; G38.x (a feed to
// the programmed point); numbered and named parameters and expressions; O-word
// subroutines (also in files named after them in the program's folder) and control flow;
// polar coordinates; (MSG,...) and (DEBUG,...). Axis words A B C U V W are read and not
// followed (one warning per file).
//
// Where Kerfo parts from LinuxCNC, it keeps what its own older reader meant: a program
// without any feed word runs at the default feed (and moves before the first F word at
// that first feed); a T word before the first M6 of a program selects the tool at once;
// a program that never names a motion code moves at feed (G1) throughout; a lone "%"
// line ends the program wherever it stands; a word given twice counts with its later
// value. Errors (LinuxCNC's messages, naming the line) end the run at that line: the
// moves before it stand and NCProgram::complete stays false.
//
// Units: the options' lengths are in the program's output units unless they say
// otherwise; the tool table and parameter file in the machine's units.
#pragma once

#include "nc/parameter_file.h"
#include "nc/program.h"
#include "nc/tool_table.h"

#include <atomic>
#include <functional>
#include <map>

namespace kerfo {

struct InterpreterLimits {
  long long maxBlocks = 200'000'000; // lines executed (a loop that never ends stops here)
  size_t maxMoves = 20'000'000;      // moves made (about 1.8 GB)
  int maxCallDepth = 10;             // nested subroutine calls, as LinuxCNC allows
};

struct InterpreterOptions {
  Units units = Units::Mm;         // the moves' units (the page's)
  Units machineUnits = Units::Mm;  // units of the tool table and the parameter file
  bool relativeArcCentres = false; // I/J/K read as offsets from the arc start unless the
                                   // file says G90.1 or G91.1 ...
  bool detectArcCentres = true;    // ... or only the other reading fits its arcs
  bool reverseZ = false;           // Z and K words negated (positive Z down)
  bool blockDelete = false;        // lines starting with "/" are passed over
  double defaultFeed = 1.0;        // when the program gives no feed (units per minute)
  double defaultSpindleSpeed = 5000;
  int defaultTool = 1;                          // the tool in the spindle at the start
  const ToolTable *toolTable = nullptr;         // may be null
  const ParameterFile *parameterFile = nullptr; // may be null: every offset 0
  // Diameters of the tools the tool table does not define (program output units), e.g.
  // Kerfo's own tool settings; a tool in neither gets `defaultToolDiameter`.
  std::map<int, double> toolDiameters;
  double defaultToolDiameter = 2.5;
  InterpreterLimits limits;
  // Polled now and then; when it becomes true the run ends ("cancelled").
  const std::atomic<bool> *cancel = nullptr;
  // Called now and then with the fraction of the main file's lines reached (0..1).
  std::function<void(double)> progress;
};

// Runs program.files[0] (already read) and fills program.moves, frames, start, units,
// diagnostics and the fields after them. Subroutine files it calls are read into
// program.files. Never throws; returns program.complete.
bool Interpret(NCProgram &program, const InterpreterOptions &options);

// The units a program declares: its first G20 or G21 word outside comments (a quick scan,
// nothing run), or none.
bool DeclaredUnits(const SourceFile &file, Units *units);

} // namespace kerfo
