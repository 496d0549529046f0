// Dialect checks while an NC program is read (internal to the motion list).
//
// The simulator reads every coordinate as absolute, takes arcs in the XY plane, ignores
// units words, cutter compensation and tool length offsets, has no canned cycles and
// evaluates no parameters or expressions. A program that relies on any of these is
// misread, so the first use of each such word in a file gets one parser warning that
// names its line. Programs that use only what the simulator follows get none.
#pragma once

#include "nc/nc_line.h"
#include "nc/nc_program.h"

struct NCDialectState {
  unsigned warnedCodes = 0;   // bit (1 << NCDialectCode) once warned
  unsigned warnedLetters = 0; // bit (1 << (letter - 'A')) once warned
  unsigned warnedRange = 0;   // the same for numbers out of range
  int plane = 17;             // active plane: 17 XY, 18 XZ, 19 YZ
  bool cycleActive = false;   // a canned cycle is modal (until G80 or G0..G3)
  bool rIsRetract = false;    // this line's R is a cycle's retract plane
  double absI = 0, absJ = 0;  // I and J as an absolute reading carries them over
  // Arcs given by I/J whose centre fits (start and end equally far from it) only with
  // the program's reading, or only with the other one.
  int fitOnlyThisWay = 0, fitOnlyOtherWay = 0, firstOtherWayLine = 0;
};

// A warning through the program's message callback (formatted in the C locale).
void NCWarn(NCProgram *program, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Notes the line's G words and #/[ ] values and warns at the first use of each.
void NCDialectLine(NCProgram *program, NCDialectState *state, const NCLineWords &words, const char *text,
                   int lineNumber);
// Whether the current line's R word is a canned cycle's retract plane, not a radius.
inline bool NCDialectRIsRetractPlane(const NCDialectState *state) { return state->rIsRetract; }
// Weighs one I/J arc (codes G2/G3, not an R arc, not the first motion) for the
// relative/absolute arc-centre check.
void NCDialectCheckArc(NCDialectState *state, const NCProgram *program, const NCMotion &previous,
                       const NCMotion &motion, const NCLineWords &words, int lineNumber);
// After the last line: the arc-centre reading warning, when the arcs call for it.
void NCDialectFinish(NCProgram *program, const NCDialectState *state);
