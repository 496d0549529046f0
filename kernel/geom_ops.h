// Whole-object helpers: bounding boxes and transforms.
#pragma once

#include "kernel/geom_object.h"

// An axis-aligned box in model units; empty while min > max.
struct GeomBBox {
  double min[3];
  double max[3];
};

// The empty box (min = +inf-like, max = -inf-like).
GeomBBox EmptyBBox();
bool BBoxIsEmpty(const GeomBBox &box);
void BBoxAddPoint(GeomBBox &box, const double p[3]);
void BBoxAddBox(GeomBBox &box, const GeomBBox &other);

// The box of one object (next is not followed): polygon vertices, control points of
// curves, surfaces and trimmed surfaces (which contain the shapes for positive weights),
// points, control points, and the items of lists. Other kinds give an empty box.
// Returns false when the box is empty. Does not touch the object's cached box.
bool ObjectBBox(const GeomObject *obj, GeomBBox *box);
// The box of every object of a chain.
bool ObjectChainBBox(const GeomObject *first, GeomBBox *box);

// In place: every vertex through MatTransformPoint; normals and polygon planes through
// the inverse transpose of the matrix (normalised, d recomputed from the second
// vertex). For a singular matrix the planes are recomputed from the vertices and the
// vertex normals lose their valid tag.
void TransformPolygons(GeomPolygon *polys, const GeomMatrix m);
// A transformed deep copy (list items copied, not shared) of Poly, Point, Vector, Plane,
// CtlPt, Curve, Surface, TrimSrf (surface and the Euclidean images of its trimming
// curves) and List objects; other kinds are copied unchanged. The copy keeps the name;
// its cached bounding box is cleared.
GeomObject *TransformObject(const GeomObject *obj, const GeomMatrix m);
