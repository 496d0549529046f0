// The NC motion list: an NC file becomes an NCProgram, one NCMotion per line.
//
// Call order: NCProgramNew, NCProgramAddLine for every line in file order (numbered
// from 1), NCProgramFinish, then read the motions; NCProgramFree releases everything.
// Absent words keep their earlier values (modal); feed, spindle speed and tool are
// back-filled into the lines before the first line that gives them, and
// NCProgramFinish supplies defaults for what the file never gave.
//
// Units: coordinates, centres and lengths are in the file's units (the simulation
// page says whether that is mm or inch); feed rates are length per minute as written;
// spindle speed in revolutions per minute. Only the XY plane is known: arcs turn about
// z, and every coordinate is absolute (only arc centres may be relative, by a flag).
//
// Messages: warnings go to the program's message callback (the application logs them
// as "NC parser: %s\n" at Warning level); an invalid arc radius is error 69 of the
// kernel's PRSR table ("Ovra PRSR Lib: %s\n" at Error level). Nothing here throws.
#pragma once

#include <cstddef>

struct FreeformCurve; // kernel curve library

// The kind of a motion.
enum MotionCode {
  MOTION_NONE = 1, // no G0 to G3 seen yet in the file
  MOTION_G0 = 2,   // rapid move
  MOTION_G1 = 3,   // linear feed move
  MOTION_G2 = 4,   // clockwise arc (looking down the z axis)
  MOTION_G3 = 5,   // counter-clockwise arc
};

// The kernel's infinity value: a z that the file has not given yet.
constexpr double NC_UNKNOWN_Z = 2.3197171528332553e+25;

// One line of the file. A negative feed, spindle speed or tool means the file has not
// given it yet (its magnitude is the caller's default); NCProgramFinish replaces them.
struct NCMotion {
  int line;                 // line number in the file, from 1
  int number;               // the line's N word, or its line number when it has none
  char *text;               // the line as read, without trailing "\n"/"\r"; lives in the program's
                            // text store (never free() it; replace it with NCMotionSetText)
  int code;                 // MotionCode
  int arcCentreLost;        // 1: an R arc (G2/G3) whose centre could not be computed (error 69);
                            // i, j, k are left from an earlier line and say nothing about it
  double x, y, z;           // end position
  double i, j, k;           // arc centre: absolute, or relative to the arc start when
                            // the program's relativeArcCenters flag is set
  double feed;              // feed rate as read (or defaulted)
  double effectiveFeed;     // feed the simulation uses; equals feed after finishing
  double spindleSpeed;      // revolutions per minute
  double cumulativeLength;  // cutting length (G1-G3) of all earlier motions; set by the traversal
  double length;            // length of this motion's path; 0 until the tool path is built
  int tool;                 // tool number
  int upMove;               // 1: only rises (x, y within 1e-5 of the previous, z higher)
  int noWords;              // 1: no word was read on the line; left out of path and simulation
  int hasCoords;            // 1: the line had an X, Y, Z, I, J or K word
  FreeformCurve *pathCurve; // owned; the motion's path (line or arc); null until the tool
                            // path is built
};

// Receives the text of a parser warning (without prefix or line feed); may be null.
using NCMessageFn = void (*)(const char *text);

struct NCProgramStore; // pools, text store and reading state (nc_program.cpp)

struct NCProgram {
  NCMotion lastMotion;    // copy of the most recent motion: the modal state (text null)
  NCMotion **motions;     // in line order; the records live in the program's pool (never
                          // free() one; NCProgramFree releases them all)
  int count;              // number of motions
  int relativeArcCenters; // 1: I, J (and an R arc's computed centre) are offsets from the arc start
  int reverseZ;           // 1: every Z and K word is negated when read (positive z down)
  double defaultFeed;     // the caller's default feed, lowered to the smallest non-zero F seen
  NCMessageFn messageCallback;

  // Traversal state (nc_traversal.h): the cursor, the times and distances it has run up
  // and what it was started with.
  double rapidFactor;             // speed of G0 moves relative to their feed (> 0)
  double elapsedTime;             // machining time run up (time = distance / feed)
  double travelledDistance;       // path length run up
  int currentIndex;               // current motion; may be -1 or count (past either end)
  double parameter;               // along the current motion's path curve, 0 .. 1
  double unitsFactor;             // kept for the caller: 1 mm, 1/25.4 inch
  void (*motionChangeCallback)(); // called whenever the cursor enters another motion
  int speedFloorWarned;           // a speed was raised to the floor (warned once a run)

  // Reading state, not part of the program's meaning:
  int capacity;          // slots in `motions`
  int units;             // the page's units for the G20/G21 check: 0 unknown, 1 mm, 2 inch
  NCProgramStore *store; // owned
};

// A new empty program. The signs of the three defaults are ignored (magnitudes used).
// Returns null only when memory is exhausted.
NCProgram *NCProgramNew(int tool, int relativeArcCenters, int reverseZ, NCMessageFn messageCallback,
                        double defaultFeed, double defaultSpindleSpeed);

// Tells the program the page's units (1 mm, 2 inch) so that G20/G21 words that disagree
// are reported; 0 (the default) reports neither.
void NCProgramSetUnits(NCProgram *program, int units);

// Appends one motion for one line (the line as read, possibly with its terminator; of
// any length). Returns 1, or 0 when the line could not be stored (memory exhausted or
// more lines than an int counts); the program then fails to finish.
int NCProgramAddLine(NCProgram *program, const char *text, int lineNumber);
// The same for a text of known length (no NUL inside).
int NCProgramAddLineN(NCProgram *program, const char *text, size_t length, int lineNumber);

// Supplies defaults and reports them. Returns 1, or 0 when the program is not a usable
// NC program (at most one motion, or no line with a word).
int NCProgramFinish(NCProgram *program);

// Releases the program, its motions, their texts and their path curves.
void NCProgramFree(NCProgram *program);

// Replaces a motion's text with a copy of `text` held by the program. Returns 1, or 0
// (text unchanged) when memory is exhausted.
int NCMotionSetText(NCProgram *program, NCMotion *motion, const char *text);

// Bytes the program holds on the heap: motion array, records, texts and reading state.
size_t NCProgramMemoryUsage(const NCProgram *program);
