// Loading an NC file into a program, the one loader of the desktop program's pages and of
// kerfo-cli: its text is read whole (ReadSource), then the interpreter runs it
// (Interpret) with the page's load settings, the tool table and the parameter file.
//
// The program's diagnostics are logged as "NC parser: line N (Nnnn): text" (Info,
// Warning or Error level as they are); a file that cannot be read is not logged here (the
// caller says what it was loading).
#pragma once

#include "nc/interpreter.h"
#include "nc/program.h"

#include <atomic>
#include <functional>
#include <map>
#include <string>

enum NCLoadStatus {
  NC_LOAD_OK = 0,      // read and run (the run may have stopped at an error: see its diagnostics)
  NC_LOAD_OPEN_FAILED, // the file could not be opened
  NC_LOAD_READ_FAILED, // a read error, memory ran out, or the file is too large
  NC_LOAD_BINARY,      // a NUL byte: not a text file
  NC_LOAD_NOT_NC,      // read, but running it makes no move
  NC_LOAD_CANCELLED,   // the observer's cancel flag was raised
};

// What a simulation page passes when it loads a file (its load settings).
struct NCLoadSettings {
  int tool = 1; // the tool in the spindle at the start
  int relativeArcCenters =
      1;                     // I/J/K are offsets from the arc start unless the file says (or shows) otherwise
  int reverseZ = 0;          // Z and K words negated
  int units = 1;             // the page's units: 1 mm, 2 inch
  double feed = 1.0;         // default feed rate, file units per minute (mm); divided by 60 for inches
  double speed = 5000;       // default spindle speed
  std::string toolTable;     // LinuxCNC tool table (.tbl), or empty
  std::string parameterFile; // LinuxCNC parameter file (.var), or empty
  int machineUnits = 1;      // units of the tool table and parameter file: 1 mm, 2 inch
  // Diameters (page units) of tools the tool table does not define (the page's own
  // tools), and of any other tool.
  std::map<int, double> toolDiameters;
  double defaultToolDiameter = 2.5;
  kerfo::InterpreterLimits limits; // how far a run may go (a loop without end stops there)
};

struct NCLoadObserver {
  std::function<void(double fraction)> progress; // now and then, 0 .. 1 (reading, then running)
  const std::atomic<bool> *cancel = nullptr;
};

// Reads and runs the file at `path` into `program` (replacing what it held). The status
// and, for a file that could not be read, `why` (one sentence naming the file).
NCLoadStatus NCLoadProgram(const std::string &path, const NCLoadSettings &settings, kerfo::NCProgram *program,
                           const NCLoadObserver *observer = nullptr, std::string *why = nullptr);

// The diagnostic as the log shows it: "line 12 (N120): text", "line 5 of sub.ngc: text",
// or the text alone for the file as a whole.
std::string NCDiagnosticText(const kerfo::NCProgram &program, const kerfo::Diagnostic &diagnostic);

// Logs every diagnostic of the program ("NC parser: ..." at its severity's level).
void NCLogDiagnostics(const kerfo::NCProgram &program);

// "line 12 (N120)" for line index `line` (0-based) of file `file`, with the calling line
// for a move made in a subroutine body ("line 12, called from line 40").
std::string NCLineName(const kerfo::NCProgram &program, int file, int line);
std::string NCMoveLineName(const kerfo::NCProgram &program, const kerfo::Move &move);
