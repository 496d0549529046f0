/*
 * Creates, deep-copies and releases chains of trivariate, triangular-surface, multivariate and
 * model records. Each constructor checks the point type and sizes, then zero-allocates the record,
 * its knot vectors and one point block. Copies are rebuilt through the same constructors and
 * filled by memcpy, so copy and source share one layout. A record whose constructor fails is left
 * out of the copy. Record and knot allocation go through Zeroed, whose failure calls
 * KernelFatalError. A failed point block reports CAGD_ERR_ALLOC and returns null.
 */
#include "kernel/payload_records.h"

#include "kernel/errors.h"
#include "kernel/freeform.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Caps each direction's length and the total point count so that point counts, and the int
// pointCount fields, stay within int.
constexpr long long kMaxPoints = INT_MAX / 4;

// Rational types get one more array, the weights, in slot 0; other types start at slot 1. A
// rational type with three coordinates uses slots 0..3, and a non-rational one uses slots 1..3.
int Arrays(int pt) { return PointTypeCoords(pt) + (PointTypeIsRational(pt) ? 1 : 0); }
int First(int pt) { return PointTypeIsRational(pt) ? 0 : 1; }

template <class T> T *Zeroed(size_t count = 1) {
  T *r = static_cast<T *>(calloc(count, sizeof(T)));
  if (!r) KernelFatalError("Not enough memory for a geometry record.");
  return r;
}

// Point arrays of `count` points for the type, one block at points[First(pt)].
bool AllocPoints(double *points[], int pt, long long count) {
  int n = Arrays(pt);
  // One zeroed block holds every array. For 10 points and 4 arrays, the arrays start at offsets 0,
  // 10, 20 and 30.
  double *block = static_cast<double *>(calloc(static_cast<size_t>(count) * n, sizeof(double)));
  if (!block) {
    CagdReportError(CAGD_ERR_ALLOC);
    return false;
  }
  for (int a = 0; a < n; ++a) points[First(pt) + a] = block + static_cast<size_t>(a) * count;
  return true;
}

void CopyPoints(double *const dst[], double *const src[], int pt, long long count) {
  int n = Arrays(pt);
  // A single memcpy suffices because both sides were laid out by AllocPoints with the same type
  // and count.
  memcpy(dst[First(pt)], src[First(pt)], sizeof(double) * static_cast<size_t>(count) * n);
}

void FreePoints(double *points[], int pt) {
  // Only the block start is freed, since the other slots point into it.
  if (PointTypeIsValid(pt)) free(points[First(pt)]);
}

// Length 5 and order 3 give 8 knots, or 10 when periodic.
int KnotCountOf(int length, int order, int periodic) { return length + order + (periodic ? order - 1 : 0); }

bool ValidDir(int length, int order) {
  return length >= 1 && order >= 1 && length < kMaxPoints && order < kMaxPoints;
}

// The number of points of a tensor-product grid, or 0 (reported) for invalid sizes.
long long PointCountOf(int dim, const int *lengths, const int *orders, const int *periodic, bool bsp) {
  // Because each length is below kMaxPoints and the running product is checked after each
  // multiply, the product cannot overflow long long. Lengths 4, 5 and 6 give 120. A non-periodic
  // B-spline needs order <= length in every direction.
  long long total = 1;
  for (int d = 0; d < dim; ++d) {
    int order = bsp ? orders[d] : lengths[d];
    total *= lengths[d];
    if (!ValidDir(lengths[d], order) || (bsp && !(periodic && periodic[d]) && order > lengths[d]) ||
        total > kMaxPoints) {
      CagdReportError(CAGD_ERR_WRONG_SIZE);
      return 0;
    }
  }
  return total;
}

} // namespace

// ---- Trivariates

TriVar *NewTriVar(int form, int pointType, const int lengths[3], const int orders[3], const int periodic[3]) {
  if (!PointTypeIsValid(pointType)) {
    CagdReportError(CAGD_ERR_UNSUPPORT_PT);
    return nullptr;
  }
  bool bsp = form == TriVarForm::Bspline;
  long long total = PointCountOf(3, lengths, orders, periodic, bsp);
  if (!total) return nullptr;
  // The record is zeroed, so on failure FreeTriVarChain frees only this record and skips unset
  // knots and points.
  auto *tv = Zeroed<TriVar>();
  tv->form = form;
  tv->pointType = pointType;
  for (int d = 0; d < 3; ++d) {
    tv->lengths[d] = lengths[d];
    // Bezier and power forms take their order from the length and have no knots or periodic flags.
    tv->orders[d] = bsp ? orders[d] : lengths[d];
    tv->periodic[d] = bsp && periodic && periodic[d] ? 1 : 0;
    if (bsp) tv->knots[d] = Zeroed<double>(KnotCountOf(tv->lengths[d], tv->orders[d], tv->periodic[d]));
  }
  if (!AllocPoints(tv->points, pointType, total)) {
    FreeTriVarChain(tv);
    return nullptr;
  }
  return tv;
}

int TriVarKnotCount(const TriVar *tv, int dir) {
  if (!tv || tv->form != TriVarForm::Bspline || dir < 0 || dir > 2) return 0;
  return KnotCountOf(tv->lengths[dir], tv->orders[dir], tv->periodic[dir]);
}

TriVar *CopyTriVarChain(const TriVar *first) {
  TriVar *head = nullptr, **tail = &head;
  for (const TriVar *t = first; t; t = t->next) {
    TriVar *c = NewTriVar(t->form, t->pointType, t->lengths, t->orders, t->periodic);
    if (!c) continue;
    // The point count is the product of the three lengths, matching what NewTriVar allocated.
    CopyPoints(c->points, t->points, t->pointType, 1LL * t->lengths[0] * t->lengths[1] * t->lengths[2]);
    for (int d = 0; d < 3; ++d)
      if (c->knots[d]) memcpy(c->knots[d], t->knots[d], sizeof(double) * TriVarKnotCount(t, d));
    c->attrs = CopyAttrs(t->attrs);
    *tail = c;
    tail = &c->next;
  }
  return head;
}

void FreeTriVarChain(TriVar *first) {
  while (first) {
    TriVar *next = first->next;
    // All three knot slots are freed; free ignores the null ones of non-B-spline records.
    for (double *k : first->knots) free(k);
    FreePoints(first->points, first->pointType);
    FreeAttrs(&first->attrs);
    free(first);
    first = next;
  }
}

// ---- Triangular surfaces

TriSrf *NewTriSrf(int form, int pointType, int length, int order) {
  if (!PointTypeIsValid(pointType)) {
    CagdReportError(CAGD_ERR_UNSUPPORT_PT);
    return nullptr;
  }
  bool bsp = form == TriSrfForm::Bspline;
  // The length is limited to 1..40000, and a B-spline order to 1..length.
  if (length < 1 || length > 40000 || (bsp && (order < 1 || order > length))) {
    CagdReportError(CAGD_ERR_WRONG_SIZE);
    return nullptr;
  }
  auto *ts = Zeroed<TriSrf>();
  ts->form = form;
  ts->pointType = pointType;
  ts->length = length;
  ts->order = bsp ? order : length;
  // Triangular number of points: length 4 gives 10, or 13 for Gregory. Length 40000 gives
  // 800,020,000, which fits in int.
  ts->pointCount = length * (length + 1) / 2 + (form == TriSrfForm::Gregory ? 3 : 0);
  // Triangular B-splines are never periodic, so they have exactly length + order knots.
  if (bsp) ts->knots = Zeroed<double>(length + order);
  if (!AllocPoints(ts->points, pointType, ts->pointCount)) {
    FreeTriSrfChain(ts);
    return nullptr;
  }
  return ts;
}

TriSrf *CopyTriSrfChain(const TriSrf *first) {
  TriSrf *head = nullptr, **tail = &head;
  for (const TriSrf *t = first; t; t = t->next) {
    TriSrf *c = NewTriSrf(t->form, t->pointType, t->length, t->order);
    if (!c) continue;
    CopyPoints(c->points, t->points, t->pointType, t->pointCount);
    if (c->knots) memcpy(c->knots, t->knots, sizeof(double) * (t->length + t->order));
    c->attrs = CopyAttrs(t->attrs);
    *tail = c;
    tail = &c->next;
  }
  return head;
}

void FreeTriSrfChain(TriSrf *first) {
  while (first) {
    TriSrf *next = first->next;
    free(first->knots);
    FreePoints(first->points, first->pointType);
    FreeAttrs(&first->attrs);
    free(first);
    first = next;
  }
}

// ---- Multivariates

MultiVar *NewMultiVar(int form, int pointType, int dim, const int *lengths, const int *orders,
                      const int *periodic) {
  if (!PointTypeIsValid(pointType)) {
    CagdReportError(CAGD_ERR_UNSUPPORT_PT);
    return nullptr;
  }
  bool bsp = form == MultiVarForm::Bspline;
  // At most 64 parameters. Lengths are always required, and orders only for B-splines.
  if (dim < 1 || dim > 64 || !lengths || (bsp && !orders)) {
    CagdReportError(CAGD_ERR_WRONG_SIZE);
    return nullptr;
  }
  long long total = PointCountOf(dim, lengths, orders, periodic, bsp);
  if (!total) return nullptr;
  auto *mv = Zeroed<MultiVar>();
  mv->form = form;
  mv->pointType = pointType;
  mv->dim = dim;
  mv->lengths = Zeroed<int>(dim);
  mv->orders = Zeroed<int>(dim);
  mv->periodic = Zeroed<int>(dim);
  mv->subSpaces = Zeroed<int>(dim);
  mv->knots = Zeroed<double *>(dim);
  // Strides are products of the preceding lengths. Lengths 3, 4, 5 give subSpaces 1, 3, 12, so
  // point (i, j, k) sits at i + 3j + 12k.
  long long sub = 1;
  for (int d = 0; d < dim; ++d) {
    mv->lengths[d] = lengths[d];
    mv->orders[d] = bsp ? orders[d] : lengths[d];
    mv->periodic[d] = bsp && periodic && periodic[d] ? 1 : 0;
    mv->subSpaces[d] = static_cast<int>(sub);
    sub *= lengths[d];
    if (bsp) mv->knots[d] = Zeroed<double>(KnotCountOf(mv->lengths[d], mv->orders[d], mv->periodic[d]));
  }
  // The narrowing cast is safe because PointCountOf keeps the total at or below kMaxPoints.
  mv->pointCount = static_cast<int>(total);
  if (!AllocPoints(mv->points, pointType, total)) {
    // Every per-dimension array is already allocated, and FreeMultiVarChain releases them together
    // with the record.
    FreeMultiVarChain(mv);
    return nullptr;
  }
  return mv;
}

int MultiVarKnotCount(const MultiVar *mv, int dir) {
  if (!mv || mv->form != MultiVarForm::Bspline || dir < 0 || dir >= mv->dim) return 0;
  return KnotCountOf(mv->lengths[dir], mv->orders[dir], mv->periodic[dir]);
}

MultiVar *CopyMultiVarChain(const MultiVar *first) {
  MultiVar *head = nullptr, **tail = &head;
  for (const MultiVar *m = first; m; m = m->next) {
    MultiVar *c = NewMultiVar(m->form, m->pointType, m->dim, m->lengths, m->orders, m->periodic);
    if (!c) continue;
    CopyPoints(c->points, m->points, m->pointType, m->pointCount);
    for (int d = 0; d < m->dim; ++d)
      if (c->knots[d]) memcpy(c->knots[d], m->knots[d], sizeof(double) * MultiVarKnotCount(m, d));
    c->attrs = CopyAttrs(m->attrs);
    *tail = c;
    tail = &c->next;
  }
  return head;
}

void FreeMultiVarChain(MultiVar *first) {
  while (first) {
    MultiVar *next = first->next;
    // The knots check lets this run on a record whose knot table was never set.
    for (int d = 0; first->knots && d < first->dim; ++d) free(first->knots[d]);
    free(first->knots);
    free(first->lengths);
    free(first->orders);
    free(first->periodic);
    free(first->subSpaces);
    FreePoints(first->points, first->pointType);
    FreeAttrs(&first->attrs);
    free(first);
    first = next;
  }
}

// ---- Models

Model *NewModel(ModelTrimSrf *trimSrfs, ModelTrimSeg *trimSegs) {
  auto *m = Zeroed<Model>();
  m->trimSrfs = trimSrfs;
  m->trimSegs = trimSegs;
  return m;
}

ModelTrimSrf *NewModelTrimSrf(FreeformSurface *srf, ModelLoop *loops) {
  auto *t = Zeroed<ModelTrimSrf>();
  t->srf = srf;
  t->loops = loops;
  return t;
}

ModelLoop *NewModelLoop(const int *segIndices, int count) {
  auto *l = Zeroed<ModelLoop>();
  // With no indices or a count of zero, the loop is empty: count 0 and null segIndices.
  if (count > 0 && segIndices) {
    l->segIndices = Zeroed<int>(count);
    memcpy(l->segIndices, segIndices, sizeof(int) * count);
    l->count = count;
  }
  return l;
}

ModelTrimSeg *NewModelTrimSeg(FreeformCurve *uv0, FreeformCurve *uv1, FreeformCurve *euclid, int srf0,
                              int srf1) {
  auto *s = Zeroed<ModelTrimSeg>();
  s->uvCurves[0] = uv0;
  s->uvCurves[1] = uv1;
  s->euclidCurve = euclid;
  s->srfIndices[0] = srf0;
  s->srfIndices[1] = srf1;
  // Derived from which curves are given: uv0 and euclid alone give 1 | 4 = 5.
  s->curveMask = (uv0 ? 1 : 0) | (uv1 ? 2 : 0) | (euclid ? 4 : 0);
  return s;
}

namespace {
void FreeLoops(ModelLoop *l) {
  while (l) {
    ModelLoop *next = l->next;
    free(l->segIndices);
    FreeAttrs(&l->attrs);
    free(l);
    l = next;
  }
}
// A trimmed surface owns its surface and loops, so both are released with it.
void FreeModelTrimSrfs(ModelTrimSrf *t) {
  while (t) {
    ModelTrimSrf *next = t->next;
    FreeSurface(t->srf);
    FreeLoops(t->loops);
    FreeAttrs(&t->attrs);
    free(t);
    t = next;
  }
}
void FreeModelTrimSegs(ModelTrimSeg *s) {
  while (s) {
    ModelTrimSeg *next = s->next;
    FreeCurve(s->uvCurves[0]);
    FreeCurve(s->uvCurves[1]);
    FreeCurve(s->euclidCurve);
    FreeAttrs(&s->attrs);
    free(s);
    s = next;
  }
}
} // namespace

// Deep copy keeping the order of every nested chain through separate tail pointers. Surfaces and
// curves are duplicated with CopySurface and CopyCurve. Loops copy their segment indices, which
// stay valid because segments are copied in the same order.
Model *CopyModelChain(const Model *first) {
  Model *head = nullptr, **tail = &head;
  for (const Model *m = first; m; m = m->next) {
    ModelTrimSrf *srfs = nullptr, **st = &srfs;
    for (const ModelTrimSrf *t = m->trimSrfs; t; t = t->next) {
      ModelLoop *loops = nullptr, **lt = &loops;
      for (const ModelLoop *l = t->loops; l; l = l->next) {
        ModelLoop *c = NewModelLoop(l->segIndices, l->count);
        c->attrs = CopyAttrs(l->attrs);
        *lt = c;
        lt = &c->next;
      }
      ModelTrimSrf *c = NewModelTrimSrf(CopySurface(t->srf), loops);
      c->attrs = CopyAttrs(t->attrs);
      *st = c;
      st = &c->next;
    }
    ModelTrimSeg *segs = nullptr, **gt = &segs;
    for (const ModelTrimSeg *s = m->trimSegs; s; s = s->next) {
      ModelTrimSeg *c = NewModelTrimSeg(CopyCurve(s->uvCurves[0]), CopyCurve(s->uvCurves[1]),
                                        CopyCurve(s->euclidCurve), s->srfIndices[0], s->srfIndices[1]);
      // The constructor's derived mask is overwritten with the source's, so the copy carries the
      // same bits.
      c->curveMask = s->curveMask;
      c->attrs = CopyAttrs(s->attrs);
      *gt = c;
      gt = &c->next;
    }
    Model *c = NewModel(srfs, segs);
    c->attrs = CopyAttrs(m->attrs);
    *tail = c;
    tail = &c->next;
  }
  return head;
}

void FreeModelChain(Model *first) {
  while (first) {
    Model *next = first->next;
    // Surfaces and segments are released separately. A loop holds only indices into the segment
    // chain, not pointers.
    FreeModelTrimSrfs(first->trimSrfs);
    FreeModelTrimSegs(first->trimSegs);
    FreeAttrs(&first->attrs);
    free(first);
    first = next;
  }
}
