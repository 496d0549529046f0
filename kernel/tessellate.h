// Approximation of freeform curves and surfaces by polylines and polygons.
//
// Surfaces become chains of triangles (and, on request, flat quadrilaterals) ready to be
// the payload of a Poly object of form Polygon; curves and iso-curves become chains of
// polylines (Poly form Polyline). Coordinates are model units; "uvvals" (UV attribute of
// a vertex) holds the surface parameters of the vertex.
//
// Two methods: uniform, driven by a fineness (samples per direction grow with it), and
// adaptive ("optimal"), driven by a distance tolerance in model units: a surface is split
// into Bezier patches until each patch's control mesh lies within the tolerance of flat,
// and neighbouring patches share every vertex on their common edges, so the mesh has no
// cracks (also across the seam of a surface that closes on itself).
//
// Guards: an adaptive tolerance that is not above zero, or below a hundred-thousandth of
// the shape's size (the diagonal of its control-point box), and a uniform fineness below
// 1 are raised to that floor with a warning on the message log; the adaptive recursion is
// bounded in depth and in patch count, and uniform grids in sample count, so every call
// finishes in bounded time and memory.
//
// Results are new chains owned by the caller (FreePolygonChain); failures report
// "Ovra CAGD Lib: %s\n" (errors.h) and return null. Single-threaded: the switches below
// are process-wide.
#pragma once

#include "kernel/freeform.h"
#include "kernel/geom_object.h"
#include "kernel/trim_surface.h"

// ---- Switches read by the polygon emitters (each setter returns the previous value;
// code that sets one restores it when done). The circular-polygons and
// keep-degenerate-polygons switches of geom_object.h apply as well.

// Every polygon is a triangle carrying its plane (no quadrilaterals).
bool SetForceTriangles(bool on);
bool ForceTriangles();
// An optional filter asked about every triangle before it is emitted (corners in
// emission order); returning false drops the triangle. Null (the default) keeps all.
using TriangleFilterFn = bool (*)(const double p0[3], const double p1[3], const double p2[3]);
TriangleFilterFn SetTriangleFilter(TriangleFilterFn fn);

// ---- Limits

// Smallest adaptive tolerance, relative to the diagonal of the control-point box.
constexpr double TESS_MIN_RELATIVE_TOLERANCE = 1e-5;
// Largest number of uniform samples of one surface (the grids are thinned evenly). With
// the patch budget below it keeps one surface to a few hundred thousand triangles, well
// under a second and 200 MB.
constexpr long TESS_MAX_GRID_SAMPLES = 250000;
// Largest number of flat patches of one adaptive surface; past it patches stay as they
// are (a warning says so). Enough for a 20 x 20 bicubic at a tolerance of 0.001 of its
// size (about 140,000 patches). A patch whose deviation is not finite (a rational
// surface running off to infinity at a zero weight) is not split further.
constexpr long TESS_MAX_PATCHES = 250000;
// Largest number of points of one polyline.
constexpr int TESS_MAX_POLYLINE_POINTS = 100000;

// ---- Surfaces

// Polygons of a Bezier, B-spline or power surface (srf->next is not followed).
//   fourPerFlat: uniform method only: a flat grid cell may become one quadrilateral.
//   value: the fineness (uniform; truncated to an integer for B-splines) or the
//          tolerance (adaptive).
//   computeUV: every vertex gets "uvvals" (u, v).
//   computeNormals: every vertex gets the unit surface normal and the normal-valid tag.
//   optimal: false uniform grid, true adaptive subdivision.
// Every polygon has its plane (but for degenerate ones kept by the keep-degenerate switch,
// marked "OvDegenPoly"); its vertices run counter-clockwise seen from the side the
// surface normal (dS/du x dS/dv) points to. Degenerate triangles (collinear or coincident
// corners) are dropped; vertices within 1e-5 (each coordinate) of their successor are
// merged and polygons left with fewer than three vertices dropped. The real attributes
// "u_resolution" and "v_resolution" of the surface multiply the uniform grid counts. A
// B-spline is split at its tangent discontinuities (interior knots of multiplicity order
// - 1 or more) before the uniform grids are laid.
GeomPolygon *SurfaceToPolygons(const FreeformSurface *srf, bool fourPerFlat, double value, bool computeUV,
                               bool computeNormals, bool optimal);

// The same for a trimmed surface, clipped to its trimming loops: the polygons cover the
// part of the parameter domain inside the loops (even-odd: a loop inside another bounds a
// hole). The loops are approximated with the same fineness, or with the tolerance
// carried over into parameter space. A trimmed surface without loops is tessellated
// whole. tsrf->next is not followed.
GeomPolygon *TrimmedSurfaceToPolygons(const TrimSurface *tsrf, double value, bool computeUV,
                                      bool computeNormals, bool optimal);

// ---- Curves

// Polylines of a curve, one per tangent-continuous piece (pieces meet at interior knots
// of multiplicity order - 1 or more). Adaptive (optimal, order above 2): every segment
// lies within `value` of the curve (the tolerance is raised to at least 1e-7 of the
// curve's size). Uniform: max(value, 2) points (at most TESS_MAX_POLYLINE_POINTS), or
// the (refined) control polygon of a B-spline. crv->next is not followed.
GeomPolygon *CurveToPolyline(const FreeformCurve *crv, bool optimal, double value);
// The same as FfPolylines (the form before they become kernel polylines).
FfPolyline *CurveToFfPolylines(const FreeformCurve *crv, bool optimal, double value);

// Polylines along iso-parametric curves. uCount curves at fixed u values and vCount at
// fixed v values, evenly spread over the domain, ends included; a negative count -k
// means k curves when the order in that direction is below 3, else (length + k) / 2.
// When both counts come out 0, each becomes 2 unless the surface closes on itself in
// that direction. Each curve is approximated as by CurveToPolyline.
GeomPolygon *SurfaceToIsolines(const FreeformSurface *srf, int uCount, int vCount, bool optimal,
                               double value);

// Each FfPolyline of at least two points becomes a polyline GeomPolygon (coordinates
// copied in order) carrying a copy of its attributes. A Pointer attribute
// "SaveParamVals" (an array of `length` doubles, still owned by whoever set it) becomes
// a Real attribute "Param" on every vertex and is removed from the FfPolyline.
GeomPolygon *PolylinesToPolys(FfPolyline *polylines);
