// Geometry files read for display.
#pragma once

#include "kernel/geom_object.h"

// Reads a geometry file (any kind the kernel's loader reads, compressed or not) and
// returns its chain of objects (owned by the caller), or null when nothing was read (the
// loader has said why). Non-convex polygons of the top-level Polygon objects (and of the
// items of top-level lists) are split into triangles. A "VIEW_MAT" matrix in the file
// replaces the view matrix, a "PRSP_MAT" one the perspective matrix; after the read the
// projection is perspective when the file had a "PRSP_MAT", else orthographic.
GeomObject *LoadDisplayFile(const char *fileName);

// Splits every non-convex polygon of a Poly object of form Polygon into triangles that
// cover it (ear clipping in the polygon's plane), in place. The new diagonals are marked
// internal, so outlines still show the original polygon; the pieces keep the polygon's
// plane and attributes and the vertices' normals and attributes. Convex polygons (and
// triangles) are left as they are. Returns the number of polygons split.
int ConvexifyForDisplay(GeomObject *obj);
