// The tool-path object of an NC program, and the path the simulation follows.
//
// NCProgramToolPath turns the motions of a finished program into one kernel List object
// (for display and export) whose items are, in motion order:
//   - a run of rapid moves (G0): a Poly object of form Polyline, Int "FreeMotion" = 1,
//     "rgb" "0,255,0";
//   - a run of linear moves (G1): a Polyline, "rgb" "255,0,0";
//   - a run of arcs (G2, G3): one Curve object (the arcs joined, at most 100 control
//     points per object) with the arcs' own attributes ("GeomType" 2) and "rgb"
//     "255,0,0".
// Every polyline vertex carries the motion's x, y, z, the motion's i, j, k in its normal
// slot (normal-valid tag set) and the Real attributes "ToolNum", "FeedRate" (the feed as
// read, not the effective feed) and "SpindleSpeed". Consecutive runs share their
// boundary vertex; a run with fewer than two distinct vertices is left out.
//
// Building it also gives every motion that moves its own path curve (a line, or an
// arc on the parameter domain [0, 1]; helices rise linearly and end exactly at their
// end point) and its length (for an arc the planar arc length; a helix's rise is not
// counted). Only motions with words and coordinates are used; a motion's path starts at
// the position of the previous used motion. An arc that cannot be followed (its start
// or end on its centre, or an R arc whose centre could not be computed) is followed as a
// straight move to its end point, with one warning through the program's message
// callback naming its line.
//
// Units: the file's. Nothing here throws; failures give null.
#pragma once

#include "nc/nc_program.h"

struct GeomObject;

// The tool-path List of a finished program (a new object owned by the caller; release
// it with FreeObject). Sets every used motion's path curve and length, replacing those
// of an earlier call. Null when `program` is null.
GeomObject *NCProgramToolPath(NCProgram *program);

// Reads a whole NC file (tool 1, absolute arc centres, Z up, no messages, default feed
// 1 and spindle speed 1000) and returns its tool path, or null: a file that cannot be
// opened is reported as "File not found (<name>)" (error 35, "Ovra PRSR Lib: %s\n"); a
// file that is not a usable NC program gives null without a report of its own.
GeomObject *NCFileToToolPath(const char *fileName);

// Makes the kernel's file loader read NC files (by extension) with NCFileToToolPath.
// Returns 1 when installed, 0 when this build's loader has no place for an NC reader.
int NCInstallFileReader();
