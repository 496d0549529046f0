/*
 * Builds, deep-copies and frees trimmed surfaces together with their chains of loops and segments.
 * Every record comes zeroed from calloc, so its next and attrs start null and a new record ends
 * any chain. The copy functions walk next pointers and append each copy through a pointer to the
 * last next field, so the order is kept. Each level copies its own pointees and attributes and
 * calls the level below it. The free functions read next before freeing a node and release
 * everything that node points to.
 */
#include "kernel/trim_surface.h"

#include "kernel/errors.h"
#include "kernel/freeform.h"

#include <cstdlib>

namespace {
// Zero-filled storage for one record; a failure to get memory is reported through
// KernelFatalError.
template <class T> T *Alloc() {
  T *r = static_cast<T *>(calloc(1, sizeof(T)));
  if (!r) KernelFatalError("Not enough memory for a trimmed surface.");
  return r;
}
} // namespace

TrimCurveSegment *NewTrimCurveSegment(FreeformCurve *uvCurve, FreeformCurve *euclidCurve) {
  auto *s = Alloc<TrimCurveSegment>();
  s->uvCurve = uvCurve;
  s->euclidCurve = euclidCurve;
  return s;
}

TrimCurve *NewTrimCurve(TrimCurveSegment *segments) {
  auto *t = Alloc<TrimCurve>();
  t->segments = segments;
  return t;
}

TrimSurface *NewTrimSurface(FreeformSurface *srf, TrimCurve *loops) {
  auto *t = Alloc<TrimSurface>();
  t->srf = srf;
  t->loops = loops;
  return t;
}

TrimSurface *TrimSurfaceFromSurface(FreeformSurface *srf) {
  if (!srf) return nullptr;
  double umin, umax, vmin, vmax;
  SurfaceDomain(srf, &umin, &umax, &vmin, &vmax);
  // The domain's corners in counter-clockwise order, with the first repeated so that segment i
  // runs from corner i to corner i + 1.
  const double corners[5][2] = {{umin, vmin}, {umax, vmin}, {umax, vmax}, {umin, vmax}, {umin, vmin}};
  TrimCurveSegment *head = nullptr, **tail = &head;
  for (int i = 0; i < 4; ++i) {
    FreeformCurve *c = NewBezierCurve(PointType::E2, 2);
    if (!c) break;
    // Control point j of the linear curve is corner i + j, with points[1] taking the u and
    // points[2] the v coordinates. For i = 0 the segment runs from (umin, vmin) to (umax, vmin).
    for (int j = 0; j < 2; ++j) {
      c->points[1][j] = corners[i + j][0];
      c->points[2][j] = corners[i + j][1];
    }
    *tail = NewTrimCurveSegment(c, nullptr);
    // tail now addresses the new segment's next field, so the following segment is appended after
    // it and the loop keeps the corner order.
    tail = &(*tail)->next;
  }
  return NewTrimSurface(srf, NewTrimCurve(head));
}

TrimCurveSegment *CopyTrimCurveSegmentChain(const TrimCurveSegment *first) {
  TrimCurveSegment *head = nullptr, **tail = &head;
  for (const TrimCurveSegment *s = first; s; s = s->next) {
    TrimCurveSegment *c = NewTrimCurveSegment(CopyCurve(s->uvCurve), CopyCurve(s->euclidCurve));
    c->attrs = CopyAttrs(s->attrs);
    *tail = c;
    tail = &c->next;
  }
  return head;
}

TrimCurve *CopyTrimCurveChain(const TrimCurve *first) {
  TrimCurve *head = nullptr, **tail = &head;
  for (const TrimCurve *t = first; t; t = t->next) {
    TrimCurve *c = NewTrimCurve(CopyTrimCurveSegmentChain(t->segments));
    c->attrs = CopyAttrs(t->attrs);
    *tail = c;
    tail = &c->next;
  }
  return head;
}

TrimSurface *CopyTrimSurface(const TrimSurface *tsrf) {
  if (!tsrf) return nullptr;
  TrimSurface *c = NewTrimSurface(CopySurface(tsrf->srf), CopyTrimCurveChain(tsrf->loops));
  c->attrs = CopyAttrs(tsrf->attrs);
  return c;
}

TrimSurface *CopyTrimSurfaceChain(const TrimSurface *first) {
  TrimSurface *head = nullptr, **tail = &head;
  for (const TrimSurface *t = first; t; t = t->next) {
    TrimSurface *c = CopyTrimSurface(t);
    *tail = c;
    tail = &c->next;
  }
  return head;
}

void FreeTrimCurveSegmentChain(TrimCurveSegment *first) {
  while (first) {
    TrimCurveSegment *next = first->next;
    FreeCurve(first->uvCurve);
    FreeCurve(first->euclidCurve);
    FreeAttrs(&first->attrs);
    free(first);
    first = next;
  }
}

void FreeTrimCurveChain(TrimCurve *first) {
  while (first) {
    TrimCurve *next = first->next;
    FreeTrimCurveSegmentChain(first->segments);
    FreeAttrs(&first->attrs);
    free(first);
    first = next;
  }
}

void FreeTrimSurface(TrimSurface *tsrf) {
  if (!tsrf) return;
  FreeSurface(tsrf->srf);
  FreeTrimCurveChain(tsrf->loops);
  FreeAttrs(&tsrf->attrs);
  free(tsrf);
}

void FreeTrimSurfaceChain(TrimSurface *first) {
  while (first) {
    TrimSurface *next = first->next;
    FreeTrimSurface(first);
    first = next;
  }
}
