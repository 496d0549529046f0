// The centre and turns of a programmed arc, found and checked as LinuxCNC finds them
// (centre format I/J/K or radius format R), for the interpreter and cutter compensation.
//
// Coordinates are the plane's first and second axes (XY: x, y; XZ: z, x; YZ: y, z) in
// millimetres; `show` converts millimetres to the program's units for messages (1 for
// mm, 1 / 25.4 for inches), which print numbers as LinuxCNC does.
#pragma once

#include <string>

namespace kerfo {

struct ArcTolerances {
  double radius;           // smallest radius; how far an R may fall short of the chord
  double spiralAbsolute;   // how much the end radius may differ from the start radius
  double spiralRelative;   // ... relative to the larger radius
};
// LinuxCNC's defaults for the program's units, in millimetres.
ArcTolerances ArcTolerancesFor(bool inch);

struct ArcPlaneNames {
  char first, second; // 'X', 'Y' for XY; 'Z', 'X' for XZ; 'Y', 'Z' for YZ
};

// Centre format: the centre is (i, j) (absolute) or start + (i, j). `turns` as ARC_FEED's
// rotation: -p for G2 (clockwise), +p for G3. False with LinuxCNC's message when a
// radius is zero or the end radius differs too much from the start radius.
bool ArcCentreFromOffsets(bool clockwise, double s1, double s2, double e1, double e2, bool absolute, double i,
                          double j, int p, const ArcTolerances &tol, ArcPlaneNames names, double show, double *c1,
                          double *c2, int *turns, std::string *error);

// Radius format: the centre of the arc of radius |r| from start to end (r < 0: the
// longer way round). False with LinuxCNC's message when start and end coincide or the
// radius cannot reach the end.
bool ArcCentreFromRadius(bool clockwise, double s1, double s2, double e1, double e2, double r, int p,
                         const ArcTolerances &tol, double *c1, double *c2, int *turns, std::string *error);

} // namespace kerfo
