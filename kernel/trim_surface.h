// Trimmed surfaces: a freeform surface and trimming loops of curves in the surface's
// parameter space (u, v as the curve's first two coordinates). Each loop is a chain of
// segments in order; a segment may also carry the loop piece's image in space. The
// records own everything they point to.
#pragma once

#include "kernel/attributes.h"

struct FreeformCurve;
struct FreeformSurface;

struct TrimCurveSegment {
  TrimCurveSegment *next;
  Attribute *attrs;
  FreeformCurve *uvCurve;     // in parameter space (E2 or P2, or more coordinates)
  FreeformCurve *euclidCurve; // optional image in space, may be null
};

// One trimming loop.
struct TrimCurve {
  TrimCurve *next;
  Attribute *attrs;
  TrimCurveSegment *segments;
};

struct TrimSurface {
  TrimSurface *next;
  Attribute *attrs;
  FreeformSurface *srf;
  TrimCurve *loops;
};

// Takes ownership of the curves / segments / surface and loops.
TrimCurveSegment *NewTrimCurveSegment(FreeformCurve *uvCurve, FreeformCurve *euclidCurve);
TrimCurve *NewTrimCurve(TrimCurveSegment *segments);
TrimSurface *NewTrimSurface(FreeformSurface *srf, TrimCurve *loops);
// A trimmed surface whose single loop is the boundary of the surface's domain (four
// linear segments, counter-clockwise in (u, v)); takes ownership of srf.
TrimSurface *TrimSurfaceFromSurface(FreeformSurface *srf);

TrimCurveSegment *CopyTrimCurveSegmentChain(const TrimCurveSegment *first);
TrimCurve *CopyTrimCurveChain(const TrimCurve *first);
TrimSurface *CopyTrimSurface(const TrimSurface *tsrf);
TrimSurface *CopyTrimSurfaceChain(const TrimSurface *first);
void FreeTrimCurveSegmentChain(TrimCurveSegment *first);
void FreeTrimCurveChain(TrimCurve *first);
void FreeTrimSurface(TrimSurface *tsrf);
void FreeTrimSurfaceChain(TrimSurface *first);
