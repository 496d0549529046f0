// Distances from a pick line to drawn objects: what picking with the mouse measures.
//
// The pick line runs through `point` in direction `dir` (model units). Objects are
// measured against the geometry the viewer draws for them (polygons, polylines, the
// cached approximations of curves and surfaces), so an object that was never drawn
// with the needed cache is not hit.
#pragma once

#include "kernel/geom_object.h"

// The kernel's "infinity": no hit.
constexpr double PICK_NO_HIT = 2.3197171528332553e+25;

// Objects whose bounding box lies farther than the cut-off from the pick line are not
// hit. Returns the previous value (initially PICK_NO_HIT: no culling).
double SetPickCutoff(double cutoff);

// The distance from the line to the object (PICK_NO_HIT when not hit) and, when hit, the
// nearest point of the object's drawn geometry in `nearest`. The object needs a valid
// bounding box (OBJ_FLAG_BBOX_VALID). Polygons in solid style are hit where the line
// crosses them (distance 0, the crossing nearest the viewer: largest line parameter);
// otherwise, and in wireframe style, their edges count (each polygon closed);
// polylines count as open chains, point lists by their points. Curves are measured
// against their "_IsolinesHiRes" cache, surfaces and the other freeform kinds against
// "_PolygonsHiRes" (with DrawSurfacePoly) and "_IsolinesHiRes" (with DrawSurfaceWire),
// multivariates through "_Coerced", points, vectors and control points as points.
double RayObjectDistance(GeomObject *obj, const double point[3], const double dir[3], double nearest[3]);

// The distance between the line and the segment a-b (segment parameter clamped to its
// ends) and the segment's nearest point; PICK_NO_HIT for a segment shorter than 1e-7.
double LineSegmentDistance(const double point[3], const double dir[3], const double a[3], const double b[3],
                           double nearest[3]);
