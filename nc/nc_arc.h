// Arcs of the motion list as the tool path, the traversal and the cut box take them
// (internal to the NC code).
//
// An arc (G2 or G3) runs in the XY plane from the previous position S to the motion's
// position E about the centre C = (i, j), to which S's x and y are added when the
// program's arc centres are relative; C lies at S's height (k is not used for the path).
// Coordinates in the file's units, angles in radians.
#pragma once

#include "nc/nc_program.h"

struct NCArcGeometry {
  double start[3];   // S
  double centre[3];  // C, at S's height
  double end[3];     // E
  double radius;     // |S - C|
  double startAngle; // angle of S - C
  double sweep;      // angle swept, in (0, 2 pi]: counter-clockwise for G3, clockwise for G2
  int full;          // 1: S and E lie at the same angle (within 1e-14): a full circle
};

enum NCArcStatus {
  NC_ARC_OK = 0,
  NC_ARC_ON_CENTRE,   // S or E has exactly the x and y of C: no arc
  NC_ARC_CENTRE_LOST, // an R arc whose centre could not be computed: C is stale
};

// The arc of motion `m` (code G2 or G3) that starts at `prev`'s position. Fills `arc`
// in every case (its angles are 0 unless the status is NC_ARC_OK).
NCArcStatus NCArcOf(const NCProgram *program, const NCMotion &prev, const NCMotion &m, NCArcGeometry *arc);

// Length of the planar arc: radius times the angle swept (the rise of a helix is not
// counted).
inline double NCArcLength(const NCArcGeometry &arc) { return arc.radius * arc.sweep; }
