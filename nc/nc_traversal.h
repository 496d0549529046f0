// Walking the motions of an NC program by time or by distance, as the simulation moves
// the tool.
//
// The cursor (NCProgram's traversal state) is a current motion and a parameter along
// its path curve (0 at its start, 1 at its end). A step advances it by a time or a
// distance, forward (positive) or backward (negative), crossing into following or
// preceding motions as needed, runs up the elapsed machining time and the travelled
// distance, and gives the tool position. Motions without words and motions without a
// path curve (length 0) are passed over; the path curves and lengths come from
// NCProgramToolPath (nc_toolpath.h), which must have been called first.
//
// Speeds: a motion moves at its effective feed, a G0 at effective feed x rapid factor.
// A speed that is not positive (a zero or negative effective feed, say) is raised to
// NC_MIN_SPEED with one warning per traversal run, so a step always makes progress.
// Units: lengths in the file's units, times in the feed's time unit (feeds are length
// per time unit).
//
// A step allocates nothing and evaluates one curve point. Nothing here throws.
#pragma once

#include "kernel/geom_ops.h"
#include "nc/nc_program.h"

// The slowest speed a motion moves at (length units per time unit), and the smallest
// rapid factor.
constexpr double NC_MIN_SPEED = 1e-3;
constexpr double NC_MIN_RAPID_FACTOR = 1e-3;

// Step results besides the travelled distance (>= 0).
constexpr double NC_TRAVERSAL_END = -1.0;   // the end of the program was reached
constexpr double NC_TRAVERSAL_START = -2.0; // the start was reached going backward

// Starts a traversal: sets every motion's cumulative length (the cutting length of the
// motions with words before it), zeroes the elapsed time, the travelled distance, the
// current index and the parameter, clears the motion-change callback and keeps the
// rapid factor (raised to NC_MIN_RAPID_FACTOR with a warning when it is not positive)
// and the units factor. Returns the total path length: the cutting length (G1, G2, G3)
// plus the rapid length (G0 moves after the first motion with words).
double NCTraversalInit(NCProgram *program, double rapidFactor, double unitsFactor);

// Sets the current motion to `index`, then moves it past motions without words (forward:
// up to the last motion; backward: down to the first) and calls the motion-change
// callback. The parameter becomes 0 (forward) or 1 (backward). An index outside the
// motions becomes -1 or the motion count (past either end). Returns the new index.
int NCTraversalSetIndex(NCProgram *program, int index, int forward);

// Advances the cursor by the time `dt` (negative: backward). Returns the travelled
// distance after the step, NC_TRAVERSAL_END (-1) when the end was reached going forward
// (then and after it, with the last motion's position) or NC_TRAVERSAL_START (-2) when
// the start was reached going backward (with the first motion's position and an elapsed
// time of 0). The outputs (each may be null): the tool position, the elapsed time and
// the current motion.
double NCTraversalStepTime(NCProgram *program, double dt, double position[3], double *elapsedTime,
                           NCMotion **currentMotion);

// The same by the distance `ds`. When the current motion is a G0 at the start of the
// step, ds is first multiplied by the rapid factor.
double NCTraversalStepDistance(NCProgram *program, double ds, double position[3], double *elapsedTime,
                               NCMotion **currentMotion);

// The box of the cutting moves: the end points of G1, G2 and G3 motions and of the
// motion before each, the points of every arc at 0, 90, 180 and 270 degrees that lie
// within its sweep, and the start of every G0 that follows a cutting move. A
// coordinate nothing was taken in for is 0 in both corners.
GeomBBox NCProgramCutBox(const NCProgram *program);
