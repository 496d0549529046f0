// Freeform records: allocation, copies, domains and evaluation.
#include "kernel/freeform.h"

#include "kernel/errors.h"
#include "kernel/freeform_internal.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace ffi;

namespace {

// INT_MAX / 4 = 536870911. Lengths, orders and point counts are capped here, so even a periodic
// knot count (length + 2 * order - 1) stays within int.
constexpr long kMaxPoints = INT_MAX / 4; // keeps knot counts and indices inside int

// Rounds up to a multiple of 16 so the point arrays after the record start 16-byte aligned; e.g.
// 72 becomes 80.
size_t RecordBytes(size_t record) { return (record + 15) / 16 * 16; }

// One allocation: the record followed by its point arrays.
template <class T> T *AllocRecord(int pointType, long points) {
  // The point type is checked first because ArrayCount, FirstArray and PointTypeCoords all depend
  // on it.
  if (!PointTypeIsValid(pointType)) {
    CagdReportError(CAGD_ERR_UNSUPPORT_PT);
    return nullptr;
  }
  // points is the count for each coordinate array; a count below 1 or above kMaxPoints is refused
  // before the byte size is computed.
  if (points < 1 || points > kMaxPoints) {
    CagdReportError(CAGD_ERR_WRONG_SIZE);
    return nullptr;
  }
  int arrays = ArrayCount(pointType);
  // The record and all its arrays share one zero-filled block, so freeing the record frees the
  // points too. For example, a 72-byte record with 10 points and 4 arrays needs 80 + 8 * 10 * 4 =
  // 400 bytes.
  size_t bytes = RecordBytes(sizeof(T)) + sizeof(double) * static_cast<size_t>(points) * arrays;
  char *block = static_cast<char *>(calloc(1, bytes));
  if (!block) {
    CagdReportError(CAGD_ERR_ALLOC);
    return nullptr;
  }
  T *rec = reinterpret_cast<T *>(block);
  double *data = reinterpret_cast<double *>(block + RecordBytes(sizeof(T)));
  // Array a receives the i-th slice of the block. Slots of points below FirstArray stay null from
  // calloc, and the slices fit the block only when ArrayCount equals the span
  // FirstArray..PointTypeCoords.
  for (int a = FirstArray(pointType), i = 0; a <= PointTypeCoords(pointType); ++a, ++i)
    rec->points[a] = data + static_cast<size_t>(i) * points;
  rec->pointType = pointType;
  return rec;
}

double *AllocKnots(long count) {
  double *k = static_cast<double *>(calloc(static_cast<size_t>(count), sizeof(double)));
  // On failure the error is reported and null is returned; NewCurve and NewSurface check for that
  // null.
  if (!k) CagdReportError(CAGD_ERR_ALLOC);
  return k;
}

bool OrderFits(int length, int order, int periodic) {
  // Only a non-periodic direction needs order <= length; e.g. length 3 with order 4 is refused
  // when open and accepted when periodic.
  if (order < 1 || order > kMaxPoints || (!periodic && order > length)) {
    CagdReportError(CAGD_ERR_WRONG_ORDER);
    return false;
  }
  return true;
}

FreeformCurve *NewCurve(int form, int pointType, int length, int order, int periodic) {
  if (length < 1) {
    CagdReportError(CAGD_ERR_WRONG_SIZE);
    return nullptr;
  }
  // The order is checked before any allocation, so a bad order costs no memory.
  if (form == GeomForm::BsplineCurve && !OrderFits(length, order, periodic)) return nullptr;
  FreeformCurve *c = AllocRecord<FreeformCurve>(pointType, length);
  if (!c) return nullptr;
  c->form = form;
  c->length = length;
  // Bezier and power forms store order = length and are never periodic; only the B-spline form
  // keeps the given order and periodic flag.
  c->order = form == GeomForm::BsplineCurve ? order : length;
  c->periodic = form == GeomForm::BsplineCurve ? (periodic ? 1 : 0) : 0;
  if (form == GeomForm::BsplineCurve) {
    // Knots are allocated after the record; on failure the record block is freed, which releases
    // the points as well.
    c->knots = AllocKnots(CurveKnotCount(c));
    if (!c->knots) {
      free(c);
      return nullptr;
    }
  }
  return c;
}

// length + order knots, plus order - 1 more when periodic; e.g. length 5 with order 3 gives 8
// knots, or 10 when periodic.
int DirKnotCount(int length, int order, int periodic) { return length + order + (periodic ? order - 1 : 0); }

FreeformSurface *NewSurface(int form, int pointType, int uLen, int vLen, int uOrder, int vOrder, int uPer,
                            int vPer) {
  // The product is formed in long long, so two large lengths cannot overflow int before the
  // kMaxPoints test.
  if (uLen < 1 || vLen < 1 || static_cast<long long>(uLen) * vLen > kMaxPoints) {
    CagdReportError(CAGD_ERR_WRONG_SIZE);
    return nullptr;
  }
  bool bsp = form == GeomForm::BsplineSurface;
  // Each direction is checked separately; a failure in either reports its error and returns null.
  if (bsp && (!OrderFits(uLen, uOrder, uPer) || !OrderFits(vLen, vOrder, vPer))) return nullptr;
  FreeformSurface *s = AllocRecord<FreeformSurface>(pointType, static_cast<long>(uLen) * vLen);
  if (!s) return nullptr;
  s->form = form;
  s->uLength = uLen;
  s->vLength = vLen;
  s->uOrder = bsp ? uOrder : uLen;
  s->vOrder = bsp ? vOrder : vLen;
  s->uPeriodic = bsp && uPer ? 1 : 0;
  s->vPeriodic = bsp && vPer ? 1 : 0;
  if (bsp) {
    s->uKnots = AllocKnots(DirKnotCount(uLen, s->uOrder, s->uPeriodic));
    s->vKnots = AllocKnots(DirKnotCount(vLen, s->vOrder, s->vPeriodic));
    // free(nullptr) does nothing, so both knot arrays can be freed whichever allocation failed.
    if (!s->uKnots || !s->vKnots) {
      free(s->uKnots);
      free(s->vKnots);
      free(s);
      return nullptr;
    }
  }
  return s;
}

DirSpec CurveDir(const FreeformCurve *c) {
  // Every form other than B-spline and power is evaluated as Bezier; for those forms the knots
  // pointer is null and is not used.
  int kind = c->form == GeomForm::BsplineCurve ? BASIS_BSPLINE
             : c->form == GeomForm::PowerCurve ? BASIS_POWER
                                               : BASIS_BEZIER;
  return {kind, c->knots, c->length, c->order, c->periodic};
}

int SurfaceKind(const FreeformSurface *s) {
  return s->form == GeomForm::BsplineSurface ? BASIS_BSPLINE
         : s->form == GeomForm::PowerSurface ? BASIS_POWER
                                             : BASIS_BEZIER;
}

// Process-wide scratch of the evaluators.
struct EvalScratch {
  // Holds the result of EvalCurve and EvalSurface. Each evaluation overwrites it, so a returned
  // pointer is valid only until the next evaluation by any caller.
  double point[MAX_PT_SIZE];
  // nu/iu hold the u (or curve) basis values and their control-point indices, and nv/iv the v
  // ones; left and right are BsplineBasis work arrays. None of them ever shrinks.
  std::vector<double> nu, nv, left, right;
  std::vector<int> iu, iv;
};

EvalScratch &Scratch() {
  // Created on first use and never freed.
  static EvalScratch *s = new EvalScratch;
  return *s;
}

} // namespace

// ---- Bases

namespace ffi {

// Builds the order Bernstein values of degree order - 1 at t in place; N must hold order entries.
// For example, order 3 at t = 0.5 gives 0.25, 0.5, 0.25.
void BernsteinBasis(int order, double t, double *N) {
  N[0] = 1.0;
  double s = 1.0 - t;
  for (int j = 1; j < order; ++j) {
    double saved = 0.0;
    for (int k = 0; k < j; ++k) {
      double tmp = N[k];
      N[k] = saved + s * tmp;
      saved = t * tmp;
    }
    N[j] = saved;
  }
}

// Returns s in [lo, hi] with k[s] <= t < k[s + 1]; a t below k[lo], or NaN, gives lo.
int FindSpan(const double *k, int lo, int hi, double t) {
  if (!(t >= k[lo])) return lo;
  // For t at or past k[hi], steps back over repeated knots to the last non-empty span; this reads
  // k[hi + 1]. For example, knots 0 0 1 1 with lo 1, hi 2 and t 1: k[2] is not below k[3], so the
  // result is 1.
  if (t >= k[hi]) {
    int s = hi;
    while (s > lo && !(k[s] < k[s + 1])) --s;
    return s;
  }
  // Binary search that keeps k[low] <= t < k[high] until the two indices are adjacent.
  int low = lo, high = hi; // k[low] <= t < k[high]
  while (high - low > 1) {
    int mid = low + (high - low) / 2;
    if (t < k[mid])
      high = mid;
    else
      low = mid;
  }
  return low;
}

// Cox-de Boor triangle: N[r] is the value for control point span - order + 1 + r. A near-zero
// denominator from repeated knots makes that term 0 instead of dividing by it.
void BsplineBasis(const double *k, int order, int span, double t, double *N) {
  EvalScratch &sc = Scratch();
  // left and right are read at indices up to order - 1, so order + 1 entries are enough.
  if (static_cast<int>(sc.left.size()) < order + 1) {
    sc.left.resize(order + 1);
    sc.right.resize(order + 1);
  }
  double *left = sc.left.data(), *right = sc.right.data();
  N[0] = 1.0;
  for (int j = 1; j < order; ++j) {
    left[j] = t - k[span + 1 - j];
    right[j] = k[span + j] - t;
    double saved = 0.0;
    for (int r = 0; r < j; ++r) {
      double den = right[r + 1] + left[j - r];
      double temp = std::fabs(den) < 1e-20 ? 0.0 : N[r] / den;
      N[r] = saved + right[r + 1] * temp;
      saved = left[j - r] * temp;
    }
    N[j] = saved;
  }
}

void DirDomain(const DirSpec &d, double *tmin, double *tmax) {
  // Bezier and power bases always use [0, 1]. An open B-spline runs from knots[order - 1] to
  // knots[length], a periodic one to knots[length + order - 1]; e.g. periodic length 4, order 3
  // runs from knots[2] to knots[6].
  if (d.kind != BASIS_BSPLINE) {
    *tmin = 0.0;
    *tmax = 1.0;
    return;
  }
  *tmin = d.knots[d.order - 1];
  *tmax = d.knots[d.periodic ? d.length + d.order - 1 : d.length];
}

// Writes the order basis values that can be nonzero at t into N and their control-point indices
// into idx, and returns that count; callers sum N[r] * P[idx[r]].
int DirBasis(const DirSpec &d, double t, int domainError, double *N, int *idx) {
  int order = d.order;
  // Power basis: 1, t, t^2, ... with no domain check; e.g. order 3 at t = 2 gives 1, 2, 4.
  if (d.kind == BASIS_POWER) {
    double p = 1.0;
    for (int i = 0; i < order; ++i) {
      N[i] = p;
      idx[i] = i;
      p *= t;
    }
    return order;
  }
  if (d.kind == BASIS_BEZIER) {
    BernsteinBasis(order, t, N);
    for (int i = 0; i < order; ++i) idx[i] = i;
    return order;
  }
  double tmin, tmax;
  DirDomain(d, &tmin, &tmax);
  // A t outside the domain by more than KNOT_EPS, or NaN, is reported with the caller's error
  // number and clamped to the nearer end (NaN goes to tmin); evaluation then continues.
  if (t < tmin - KNOT_EPS || t > tmax + KNOT_EPS || std::isnan(t)) {
    CagdReportError(domainError);
    t = std::isnan(t) || t < tmin ? tmin : tmax;
  }
  // A single open segment is evaluated as Bernstein at the normalized parameter, which is exact at
  // both ends; e.g. domain [2, 4] with t = 3 gives local 0.5.
  if (!d.periodic && d.length == order && KnotVectorIsOpenEnd(d.knots, d.length, order)) {
    // One segment: a Bezier at the local parameter (exact at both ends).
    double span = tmax - tmin;
    double local = span > 0 ? (t - tmin) / span : 0.0;
    BernsteinBasis(order, std::clamp(local, 0.0, 1.0), N);
    for (int i = 0; i < order; ++i) idx[i] = i;
    return order;
  }
  // Moves t just below tmax so FindSpan returns the last real span rather than one past it; the
  // margin grows with |t| once |t| exceeds 1.
  double e = 1e-13 * std::max(1.0, std::fabs(t));
  if (t >= tmax - e) t = tmax - e;
  if (t < tmin) t = tmin;
  int p = order - 1;
  // In the periodic case the span search runs order - 1 knots further, into the wrapped part of
  // the vector.
  int hi = d.periodic ? d.length + p - 1 : d.length - 1;
  int s = FindSpan(d.knots, p, hi, t);
  BsplineBasis(d.knots, order, s, t, N);
  for (int r = 0; r < order; ++r) {
    int i = s - p + r;
    // Periodic indices wrap modulo length; e.g. with length 5, i = 6 reads control point 1.
    idx[r] = d.periodic ? i % d.length : i;
  }
  return order;
}

} // namespace ffi

// ---- Construction and life

FreeformCurve *NewBezierCurve(int pointType, int length) {
  // For Bezier the order is the length: one segment of degree length - 1.
  return NewCurve(GeomForm::BezierCurve, pointType, length, length, 0);
}
FreeformCurve *NewBsplineCurve(int length, int order, int pointType) {
  return NewCurve(GeomForm::BsplineCurve, pointType, length, order, 0);
}
FreeformCurve *NewPeriodicBsplineCurve(int length, int order, int pointType) {
  return NewCurve(GeomForm::BsplineCurve, pointType, length, order, 1);
}
FreeformCurve *NewPowerCurve(int pointType, int length) {
  return NewCurve(GeomForm::PowerCurve, pointType, length, length, 0);
}
FreeformSurface *NewBezierSurface(int uLength, int vLength, int pointType) {
  return NewSurface(GeomForm::BezierSurface, pointType, uLength, vLength, uLength, vLength, 0, 0);
}
FreeformSurface *NewBsplineSurface(int uLength, int vLength, int uOrder, int vOrder, int pointType) {
  return NewSurface(GeomForm::BsplineSurface, pointType, uLength, vLength, uOrder, vOrder, 0, 0);
}
FreeformSurface *NewPeriodicBsplineSurface(int uLength, int vLength, int uOrder, int vOrder, int uPeriodic,
                                           int vPeriodic, int pointType) {
  return NewSurface(GeomForm::BsplineSurface, pointType, uLength, vLength, uOrder, vOrder, uPeriodic,
                    vPeriodic);
}
FreeformSurface *NewPowerSurface(int uLength, int vLength, int pointType) {
  return NewSurface(GeomForm::PowerSurface, pointType, uLength, vLength, uLength, vLength, 0, 0);
}

int CurveKnotCount(const FreeformCurve *crv) {
  // Null curves and non-B-spline forms have no knot vector and report 0.
  if (!crv || crv->form != GeomForm::BsplineCurve) return 0;
  return DirKnotCount(crv->length, crv->order, crv->periodic);
}

int SurfaceKnotCount(const FreeformSurface *srf, int dir) {
  if (!srf || srf->form != GeomForm::BsplineSurface) return 0;
  // Any dir other than CONST_V_DIR counts the u direction.
  return dir == CONST_V_DIR ? DirKnotCount(srf->vLength, srf->vOrder, srf->vPeriodic)
                            : DirKnotCount(srf->uLength, srf->uOrder, srf->uPeriodic);
}

FreeformCurve *CopyCurve(const FreeformCurve *crv) {
  if (!crv) return nullptr;
  // NewCurve allocates new knots and zeroed points, and the loops below fill them, so the copy
  // shares no arrays with crv.
  FreeformCurve *c = NewCurve(crv->form, crv->pointType, crv->length, crv->order, crv->periodic);
  if (!c) return nullptr;
  for (int a = FirstArray(crv->pointType); a <= PointTypeCoords(crv->pointType); ++a)
    memcpy(c->points[a], crv->points[a], sizeof(double) * crv->length);
  if (c->knots) memcpy(c->knots, crv->knots, sizeof(double) * CurveKnotCount(crv));
  c->attrs = CopyAttrs(crv->attrs);
  return c;
}

FreeformCurve *CopyCurveChain(const FreeformCurve *first) {
  FreeformCurve *head = nullptr, **tail = &head;
  // A copy that fails (already reported) is skipped, so the result can be shorter than the source.
  // tail points at the last next field, so each append takes constant time.
  for (const FreeformCurve *c = first; c; c = c->next) {
    FreeformCurve *copy = CopyCurve(c);
    if (!copy) continue;
    *tail = copy;
    tail = &copy->next;
  }
  return head;
}

FreeformSurface *CopySurface(const FreeformSurface *srf) {
  if (!srf) return nullptr;
  FreeformSurface *s = NewSurface(srf->form, srf->pointType, srf->uLength, srf->vLength, srf->uOrder,
                                  srf->vOrder, srf->uPeriodic, srf->vPeriodic);
  if (!s) return nullptr;
  size_t n = static_cast<size_t>(srf->uLength) * srf->vLength;
  for (int a = FirstArray(srf->pointType); a <= PointTypeCoords(srf->pointType); ++a)
    memcpy(s->points[a], srf->points[a], sizeof(double) * n);
  if (s->uKnots) memcpy(s->uKnots, srf->uKnots, sizeof(double) * SurfaceKnotCount(srf, CONST_U_DIR));
  if (s->vKnots) memcpy(s->vKnots, srf->vKnots, sizeof(double) * SurfaceKnotCount(srf, CONST_V_DIR));
  s->attrs = CopyAttrs(srf->attrs);
  return s;
}

FreeformSurface *CopySurfaceChain(const FreeformSurface *first) {
  FreeformSurface *head = nullptr, **tail = &head;
  for (const FreeformSurface *s = first; s; s = s->next) {
    FreeformSurface *copy = CopySurface(s);
    if (!copy) continue;
    *tail = copy;
    tail = &copy->next;
  }
  return head;
}

void FreeCurve(FreeformCurve *crv) {
  if (!crv) return;
  free(crv->knots);
  FreeAttrs(&crv->attrs);
  free(crv);
}

void FreeCurveChain(FreeformCurve *first) {
  while (first) {
    FreeformCurve *next = first->next;
    FreeCurve(first);
    first = next;
  }
}

void FreeSurface(FreeformSurface *srf) {
  if (!srf) return;
  free(srf->uKnots);
  free(srf->vKnots);
  FreeAttrs(&srf->attrs);
  // The derivative cache chain belongs to the surface and is freed with it.
  FreeSurfaceChain(srf->derivCache);
  free(srf);
}

void FreeSurfaceChain(FreeformSurface *first) {
  while (first) {
    FreeformSurface *next = first->next;
    FreeSurface(first);
    first = next;
  }
}

FfPolyline *NewFfPolyline(int length) {
  // Unlike curves and surfaces, a polyline may have length 0; its points pointer then stays null.
  if (length < 0 || length > kMaxPoints) {
    CagdReportError(CAGD_ERR_WRONG_SIZE);
    return nullptr;
  }
  auto *pl = static_cast<FfPolyline *>(calloc(1, sizeof(FfPolyline)));
  if (!pl) {
    CagdReportError(CAGD_ERR_ALLOC);
    return nullptr;
  }
  pl->length = length;
  if (length > 0) {
    pl->points = static_cast<double(*)[3]>(calloc(static_cast<size_t>(length), sizeof(double[3])));
    if (!pl->points) {
      free(pl);
      CagdReportError(CAGD_ERR_ALLOC);
      return nullptr;
    }
  }
  return pl;
}

FfPolyline *CopyFfPolyline(const FfPolyline *pl) {
  if (!pl) return nullptr;
  FfPolyline *c = NewFfPolyline(pl->length);
  if (!c) return nullptr;
  if (pl->length > 0) memcpy(c->points, pl->points, sizeof(double[3]) * pl->length);
  c->attrs = CopyAttrs(pl->attrs);
  return c;
}

void FreeFfPolyline(FfPolyline *pl) {
  if (!pl) return;
  FreeAttrs(&pl->attrs);
  free(pl->points);
  free(pl);
}

void FreeFfPolylineChain(FfPolyline *first) {
  while (first) {
    FfPolyline *next = first->next;
    FreeFfPolyline(first);
    first = next;
  }
}

// ---- Queries and evaluation

void CurveDomain(const FreeformCurve *crv, double *tmin, double *tmax) {
  *tmin = 0.0;
  *tmax = 1.0;
  // A null curve keeps the [0, 1] defaults; an unknown form reports CAGD_ERR_UNDEF_CRV and also
  // keeps them.
  if (!crv) return;
  switch (crv->form) {
  case GeomForm::BezierCurve:
  case GeomForm::PowerCurve:
    break;
  case GeomForm::BsplineCurve:
    DirDomain(CurveDir(crv), tmin, tmax);
    break;
  default:
    CagdReportError(CAGD_ERR_UNDEF_CRV);
    break;
  }
}

void SurfaceDomain(const FreeformSurface *srf, double *umin, double *umax, double *vmin, double *vmax) {
  *umin = *vmin = 0.0;
  *umax = *vmax = 1.0;
  if (!srf) return;
  switch (srf->form) {
  case GeomForm::BezierSurface:
  case GeomForm::PowerSurface:
    break;
  case GeomForm::BsplineSurface:
    DirDomain({BASIS_BSPLINE, srf->uKnots, srf->uLength, srf->uOrder, srf->uPeriodic}, umin, umax);
    DirDomain({BASIS_BSPLINE, srf->vKnots, srf->vLength, srf->vOrder, srf->vPeriodic}, vmin, vmax);
    break;
  default:
    CagdReportError(CAGD_ERR_UNDEF_SRF);
    break;
  }
}

const double *EvalCurve(const FreeformCurve *crv, double t) {
  EvalScratch &sc = Scratch();
  double *out = sc.point;
  // Every slot is cleared and slot 0 is set to 1, so unused coordinates read 0 and a null curve or
  // an unknown form returns weight 1 with zero coordinates.
  std::fill(out, out + MAX_PT_SIZE, 0.0);
  out[0] = 1.0;
  if (!crv) return out;
  if (crv->form != GeomForm::BezierCurve && crv->form != GeomForm::BsplineCurve &&
      crv->form != GeomForm::PowerCurve) {
    CagdReportError(CAGD_ERR_UNDEF_CRV);
    return out;
  }
  int order = crv->order;
  // The shared scratch grows to at least order entries, since DirBasis writes exactly order values
  // and indices.
  if (static_cast<int>(sc.nu.size()) < order) {
    sc.nu.resize(order);
    sc.iu.resize(order);
  }
  double *N = sc.nu.data();
  int *idx = sc.iu.data();
  int n = DirBasis(CurveDir(crv), t, CAGD_ERR_T_NOT_IN_CRV, N, idx);
  for (int a = FirstArray(crv->pointType); a <= PointTypeCoords(crv->pointType); ++a) {
    const double *P = crv->points[a];
    double sum = 0.0;
    // Only the order basis terms that can be nonzero are summed, not all length control points.
    for (int r = 0; r < n; ++r) sum += N[r] * P[idx[r]];
    out[a] = sum;
  }
  return out;
}

const double *EvalSurface(const FreeformSurface *srf, double u, double v) {
  EvalScratch &sc = Scratch();
  double *out = sc.point;
  std::fill(out, out + MAX_PT_SIZE, 0.0);
  out[0] = 1.0;
  if (!srf) return out;
  if (srf->form != GeomForm::BezierSurface && srf->form != GeomForm::BsplineSurface &&
      srf->form != GeomForm::PowerSurface) {
    CagdReportError(CAGD_ERR_UNDEF_SRF);
    return out;
  }
  int kind = SurfaceKind(srf);
  if (static_cast<int>(sc.nu.size()) < srf->uOrder) {
    sc.nu.resize(srf->uOrder);
    sc.iu.resize(srf->uOrder);
  }
  if (static_cast<int>(sc.nv.size()) < srf->vOrder) {
    sc.nv.resize(srf->vOrder);
    sc.iv.resize(srf->vOrder);
  }
  double *Nu = sc.nu.data(), *Nv = sc.nv.data();
  int *iu = sc.iu.data(), *iv = sc.iv.data();
  int nu = DirBasis({kind, srf->uKnots, srf->uLength, srf->uOrder, srf->uPeriodic}, u, CAGD_ERR_U_NOT_IN_SRF,
                    Nu, iu);
  int nv = DirBasis({kind, srf->vKnots, srf->vLength, srf->vOrder, srf->vPeriodic}, v, CAGD_ERR_V_NOT_IN_SRF,
                    Nv, iv);
  int uLen = srf->uLength;
  for (int a = FirstArray(srf->pointType); a <= PointTypeCoords(srf->pointType); ++a) {
    const double *P = srf->points[a];
    double sum = 0.0;
    for (int j = 0; j < nv; ++j) {
      // Control points are stored row by row along u: point (i, j) is at index j * uLength + i.
      const double *line = P + static_cast<size_t>(iv[j]) * uLen;
      double s = 0.0;
      for (int i = 0; i < nu; ++i) s += Nu[i] * line[iu[i]];
      sum += Nv[j] * s;
    }
    out[a] = sum;
  }
  return out;
}

void CoerceToE3(int pointType, const double *point, double result[3]) {
  int n = PointTypeIsValid(pointType) ? PointTypeCoords(pointType) : 0;
  double f = 1.0;
  // Rational types are divided by the weight in point[0]; a zero weight uses the factor 1e5
  // instead. For example, a rational two-coordinate point (2, 4, 6) gives (2, 3, 0).
  if (PointTypeIsRational(pointType)) f = point[0] == 0.0 ? 1e5 : 1.0 / point[0];
  for (int k = 0; k < 3; ++k) result[k] = k < n ? point[k + 1] * f : 0.0;
}

void CoerceCtlPtToE3(int pointType, double *const points[], int index, double result[3]) {
  double p[4] = {1.0, 0.0, 0.0, 0.0};
  // Gathers at most three coordinates of the point at index from the per-coordinate arrays. For a
  // non-rational type the weight stays 1, so dividing by it leaves the coordinates unchanged.
  int n = PointTypeIsValid(pointType) ? std::min(PointTypeCoords(pointType), 3) : 0;
  if (PointTypeIsRational(pointType)) p[0] = points[0][index];
  for (int k = 1; k <= n; ++k) p[k] = points[k][index];
  CoerceToE3(MakePointType(3, PointTypeIsRational(pointType)), p, result);
  for (int k = n; k < 3; ++k) result[k] = 0.0;
}

void EvalCurveE3(const FreeformCurve *crv, double t, double result[3]) {
  const double *p = EvalCurve(crv, t);
  // A null curve is read as E3, so the default result from EvalCurve maps to the origin.
  CoerceToE3(crv ? crv->pointType : PointType::E3, p, result);
}

void EvalSurfaceE3(const FreeformSurface *srf, double u, double v, double result[3]) {
  const double *p = EvalSurface(srf, u, v);
  CoerceToE3(srf ? srf->pointType : PointType::E3, p, result);
}

std::vector<double> NodeValues(const FreeformCurve *crv) {
  std::vector<double> nodes;
  if (!crv) return nodes;
  nodes.resize(crv->length);
  // Non-B-spline forms spread the nodes evenly as i / (order - 1). B-spline nodes are means of
  // knots i + 1 .. i + order - 1, each clamped to the domain; e.g. order 3 with knots 0 0 0 1 1 1
  // gives 0, 0.5, 1.
  int order = crv->order;
  if (crv->form != GeomForm::BsplineCurve) {
    for (int i = 0; i < crv->length; ++i) nodes[i] = order > 1 ? static_cast<double>(i) / (order - 1) : 0.0;
    return nodes;
  }
  double tmin, tmax;
  CurveDomain(crv, &tmin, &tmax);
  const double *k = crv->knots;
  for (int i = 0; i < crv->length; ++i) {
    // With order 1 there are no knots to average, so the node is the midpoint of its own knot
    // interval.
    if (order == 1) {
      nodes[i] = std::clamp(0.5 * (k[i] + k[i + 1]), tmin, tmax);
      continue;
    }
    double sum = 0.0;
    for (int j = 1; j < order; ++j) sum += std::clamp(k[i + j], tmin, tmax);
    nodes[i] = sum / (order - 1);
  }
  return nodes;
}

bool KnotVectorIsOpenEnd(const double *knots, int length, int order) {
  // Open end means the first order knots equal knots[0] and the last order knots equal the last
  // knot, within KNOT_EPS. Null knots, or order 1 or less, count as open.
  if (!knots || order <= 1) return true;
  int count = length + order;
  for (int i = 1; i < order; ++i)
    if (std::fabs(knots[i] - knots[0]) >= KNOT_EPS) return false;
  for (int i = count - order; i < count - 1; ++i)
    if (std::fabs(knots[i] - knots[count - 1]) >= KNOT_EPS) return false;
  return true;
}

bool CurveIsOpenEnd(const FreeformCurve *crv) {
  if (!crv) return false;
  // Bezier and power curves always count as open end.
  if (crv->form != GeomForm::BsplineCurve) return true;
  return !crv->periodic && KnotVectorIsOpenEnd(crv->knots, crv->length, crv->order);
}

bool KnotC1Discontinuity(const double *knots, int length, int order, double *t) {
  // Searches the interior knots from the middle outward for one strictly inside the domain whose
  // multiplicity is at least max(order - 1, 1), and returns the first match in t. For example,
  // order 3 with knots 0 0 0 1 1 2 2 2 (length 5) finds knot 1 with multiplicity 2.
  if (!knots || length <= order) return false;
  double tmin = knots[order - 1], tmax = knots[length];
  int need = std::max(order - 1, 1);
  int lo = order, hi = length - 1; // interior knots of a floating vector
  int mid = (lo + hi) / 2;
  for (int step = 0; step <= hi - lo; ++step) {
    // mid, mid + 1, mid - 1, mid + 2, ...
    int i = mid + (step % 2 ? (step + 1) / 2 : -(step / 2));
    if (i < lo || i > hi) continue;
    double k = knots[i];
    // Knots within KNOT_EPS of either domain end are not counted.
    if (!(k > tmin + KNOT_EPS && k < tmax - KNOT_EPS)) continue;
    int m = 1;
    for (int j = i - 1; j >= 0 && std::fabs(knots[j] - k) < KNOT_EPS; --j) ++m;
    for (int j = i + 1; j < length + order && std::fabs(knots[j] - k) < KNOT_EPS; ++j) ++m;
    if (m >= need) {
      *t = k;
      return true;
    }
  }
  return false;
}
