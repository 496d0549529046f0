// The triangles of a kernel object chain: polygons as fans, freeform and trimmed
// surfaces approximated first. The stock's shaping, the comparison with the part and the
// tools read geometry this way.
#pragma once

struct FreeformSurface;
struct GeomObject;
struct GeomPolygon;

// The triangles of a freeform surface within `tolerance`, each carrying its plane (a new
// chain the caller frees with FreePolygonChain; null when it cannot be approximated).
GeomPolygon *SurfaceTriangles(const FreeformSurface *surface, double tolerance);

// Visits the triangles of every polygon object and every freeform or trimmed surface
// of the chain from `first` (Lists entered, polylines and other kinds skipped):
// polygons as fans from their first vertex, surfaces approximated within `tolerance`
// (model units) first. `normal` is the polygon's plane normal (computed when the
// polygon carries no plane; 0, 0, 0 for a degenerate one). Meshes are read in place,
// not copied.
using ChainTriangleFn = void (*)(const double a[3], const double b[3], const double c[3],
                                 const double normal[3], void *user);
void ForEachChainTriangle(const GeomObject *first, double tolerance, ChainTriangleFn fn, void *user);
// The same triangles as a new chain owned by the caller (FreePolygonChain), each
// carrying its plane where it has one (a collinear one has none); null when there is
// no triangle.
GeomPolygon *ChainTriangles(const GeomObject *first, double tolerance);
