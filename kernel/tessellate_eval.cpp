// Evaluation-ready surfaces for the approximations: conversion, points with normals,
// Bezier extraction and the parameter guards.
#include "kernel/errors.h"
#include "kernel/freeform_internal.h"
#include "kernel/log.h"
#include "kernel/tessellate_internal.h"

#include <algorithm>
#include <cmath>

namespace tess {

namespace {

// Values and first derivatives of the `order` non-zero basis functions of a span.
void BasisWithDerivative(const double *k, int order, int span, double t, double *N, double *dN) {
  // Derivatives use N'(i,p) = p * (N(i,p-1) / (k[i+p] - k[i]) - N(i+1,p-1) / (k[i+p+1] - k[i+1])),
  // built from the degree p - 1 values. For example, order 2 with unit knot spacing gives dN =
  // {-1, +1}.
  int p = order - 1;
  ffi::BsplineBasis(k, order, span, t, N);
  // Order 1 has one constant basis function, so its derivative is zero and only dN[0] is written.
  if (p == 0) {
    dN[0] = 0.0;
    return;
  }
  // Degree p - 1 has p non-zero functions: up to 16 fit on the stack, and larger degrees go to the
  // heap.
  double lowStack[16];
  std::vector<double> lowHeap;
  double *low = lowStack;
  if (p > 16) {
    lowHeap.resize(p);
    low = lowHeap.data();
  }
  ffi::BsplineBasis(k, p, span, t, low); // degree p - 1: functions span - p + 1 .. span
  // low[r - 1] is N(i, p-1) and low[r] is N(i+1, p-1); the end terms r = 0 and r = p have only one
  // neighbour.
  for (int r = 0; r <= p; ++r) {
    int i = span - p + r;
    double a = 0.0, b = 0.0;
    if (r > 0) {
      double den = k[i + p] - k[i];
      // A zero-length knot interval (repeated knots) makes its term zero instead of dividing by
      // it.
      if (den > 1e-20) a = low[r - 1] / den;
    }
    if (r < p) {
      double den = k[i + p + 1] - k[i + 1];
      if (den > 1e-20) b = low[r] / den;
    }
    dN[r] = p * (a - b);
  }
}

// The span of t (clamped to the domain) of an open-ended knot vector; the last span at
// the right end.
int SpanOf(const std::vector<double> &k, int order, int len, double *t) {
  // The domain runs from knot order - 1 to knot len; for example, order 3 and len 5 give
  // k[2]..k[5]. The clamped value is written back so the caller evaluates at it.
  double lo = k[order - 1], hi = k[len];
  *t = std::clamp(*t, lo, hi);
  return ffi::FindSpan(k.data(), order - 1, len - 1, *t);
}

void Cross(const double a[3], const double b[3], double r[3]) {
  r[0] = a[1] * b[2] - a[2] * b[1];
  r[1] = a[2] * b[0] - a[0] * b[2];
  r[2] = a[0] * b[1] - a[1] * b[0];
}

// Point and (optionally) the unnormalised normal at (u, v); returns false when the
// normal is too short to normalise.
bool PointAndNormal(const SurfaceData &s, double u, double v, bool normal, double p[3], double n[3]) {
  // Four basis arrays of up to 16 each live on the stack; larger orders carve them as four
  // consecutive slices of one heap block.
  double nuStack[2][16], nvStack[2][16];
  std::vector<double> heap;
  double *Nu = nuStack[0], *dNu = nuStack[1], *Nv = nvStack[0], *dNv = nvStack[1];
  if (s.uOrder > 16 || s.vOrder > 16) {
    heap.resize(2 * static_cast<size_t>(s.uOrder) + 2 * static_cast<size_t>(s.vOrder));
    Nu = heap.data();
    dNu = Nu + s.uOrder;
    Nv = dNu + s.uOrder;
    dNv = Nv + s.vOrder;
  }
  // Clamps u and v in these local copies, so the point is taken at the clamped parameters.
  int su = SpanOf(s.uKnots, s.uOrder, s.uLen, &u);
  int sv = SpanOf(s.vKnots, s.vOrder, s.vLen, &v);
  BasisWithDerivative(s.uKnots.data(), s.uOrder, su, u, Nu, dNu);
  BasisWithDerivative(s.vKnots.data(), s.vOrder, sv, v, Nv, dNv);
  // The first control point index that is non-zero on each span.
  int iu = su - (s.uOrder - 1), iv = sv - (s.vOrder - 1);
  double S[4] = {0, 0, 0, 0}, Su[4] = {0, 0, 0, 0}, Sv[4] = {0, 0, 0, 0};
  // Tensor-product sum in one pass: each v row is summed over u for its value and its
  // u-derivative, then weighted by Nv (for S and Su) and dNv (for Sv). All sums stay homogeneous,
  // with the weight first.
  for (int b = 0; b < s.vOrder; ++b) {
    double row[4] = {0, 0, 0, 0}, rowU[4] = {0, 0, 0, 0};
    for (int a = 0; a < s.uOrder; ++a) {
      const double *P = s.at(iu + a, iv + b);
      for (int k = 0; k < 4; ++k) {
        row[k] += Nu[a] * P[k];
        rowU[k] += dNu[a] * P[k];
      }
    }
    for (int k = 0; k < 4; ++k) {
      S[k] += Nv[b] * row[k];
      Su[k] += Nv[b] * rowU[k];
      Sv[k] += dNv[b] * row[k];
    }
  }
  Homog4ToE3(S, p);
  if (!normal) return true;
  // Euclidean derivatives of (X / w): (X' - x w') / w.
  double w = S[0] == 0.0 ? 1e-5 : S[0];
  double xu[3], xv[3];
  for (int k = 0; k < 3; ++k) {
    // Quotient rule, with p already holding X / w.
    xu[k] = (Su[k + 1] - p[k] * Su[0]) / w;
    xv[k] = (Sv[k + 1] - p[k] * Sv[0]) / w;
  }
  Cross(xu, xv, n);
  double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  // len / scale is the sine of the angle between the two derivatives, so the first test below
  // rejects nearly parallel ones.
  double scale = std::sqrt((xu[0] * xu[0] + xu[1] * xu[1] + xu[2] * xu[2]) *
                           (xv[0] * xv[0] + xv[1] * xv[1] + xv[2] * xv[2]));
  // Short against the derivatives' own size, or against the size that the surface's
  // extent over its domain gives them: a degenerate point.
  double uSpan = s.umax - s.umin, vSpan = s.vmax - s.vmin;
  // Expected |xu| |xv| from the extent; for example, size 10 over a unit square domain gives 100.
  // An empty domain gives 0, which drops that test.
  double typical = uSpan > 0 && vSpan > 0 ? s.size * s.size / (uSpan * vSpan) : 0.0;
  // Written as negated comparisons so a NaN length fails every test; isfinite catches infinity.
  if (!(len > 1e-12 * scale) || !(len > 1e-10 * typical) || !(len > 1e-300) || !std::isfinite(len))
    return false;
  // On the false paths n keeps the unnormalised cross product.
  for (int k = 0; k < 3; ++k) n[k] /= len;
  return true;
}

// False at the first NaN or infinity; n = 0 gives true.
bool AllFinite(const double *v, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

} // namespace

bool MakeSurfaceData(const FreeformSurface *srf, SurfaceData *out) {
  if (!srf) return false;
  FreeformSurface *open = OpenEnd(srf); // power -> Bezier -> B-spline, unrolled, open-ended
  if (!open) return false;
  // Rational point types become P3 and the rest E3, so every surface has three coordinates and an
  // optional weight.
  int pt = PointTypeIsRational(open->pointType) ? PointType::P3 : PointType::E3;
  FreeformSurface *s = open->pointType == pt ? open : CoercePointType(open, pt);
  // The intermediate surface is freed when coercion made a new one, including when coercion failed
  // and s is null.
  if (s != open) FreeSurface(open);
  if (!s) return false;
  bool ok = true;
  // The error is reported but the function does not return here, so s is still freed at the end.
  if (s->uOrder < 2 || s->vOrder < 2) {
    CagdReportError(CAGD_ERR_WRONG_ORDER);
    ok = false;
  }
  size_t n = static_cast<size_t>(s->uLength) * s->vLength;
  int uCount = SurfaceKnotCount(s, CONST_U_DIR), vCount = SurfaceKnotCount(s, CONST_V_DIR);
  // Checks the coordinate arrays 1..3 always and the weight array 0 only when present.
  if (ok && (!AllFinite(s->uKnots, uCount) || !AllFinite(s->vKnots, vCount) || !AllFinite(s->points[1], n) ||
             !AllFinite(s->points[2], n) || !AllFinite(s->points[3], n) ||
             (s->points[0] && !AllFinite(s->points[0], n)))) {
    CagdReportError(CAGD_ERR_INVALID_SRF);
    ok = false;
  }
  if (ok) {
    out->uOrder = s->uOrder;
    out->vOrder = s->vOrder;
    out->uLen = s->uLength;
    out->vLen = s->vLength;
    out->rational = PointTypeIsRational(s->pointType);
    out->uKnots.assign(s->uKnots, s->uKnots + uCount);
    out->vKnots.assign(s->vKnots, s->vKnots + vCount);
    out->pts.resize(4 * n);
    // The box is taken over the Euclidean control points. Its diagonal, size, scales the
    // degeneracy and closure tolerances; for example, a 3 x 4 x 0 box gives 5.
    double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (size_t i = 0; i < n; ++i) {
      double *P = &out->pts[4 * i];
      P[0] = out->rational ? s->points[0][i] : 1.0;
      for (int k = 1; k <= 3; ++k) P[k] = s->points[k][i];
      double e[3];
      Homog4ToE3(P, e);
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(lo[k], e[k]);
        hi[k] = std::max(hi[k], e[k]);
      }
    }
    out->size = std::hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
    // The domain ends are the same knots SpanOf clamps to.
    out->umin = out->uKnots[out->uOrder - 1];
    out->umax = out->uKnots[out->uLen];
    out->vmin = out->vKnots[out->vOrder - 1];
    out->vmax = out->vKnots[out->vLen];
  }
  // Every path past the null check frees s; on failure out is left untouched.
  FreeSurface(s);
  return ok;
}

void EvalSrfPoint(const SurfaceData &s, double u, double v, bool normal, SrfPoint *out) {
  // uv records the arguments as given, before any clamping inside PointAndNormal.
  out->uv[0] = u;
  out->uv[1] = v;
  // Defaults so the output is defined when no normal can be found.
  out->normalValid = false;
  out->n[0] = out->n[1] = 0.0;
  out->n[2] = 1.0;
  // When no normal is asked for, PointAndNormal returns true after the point, so the fallback runs
  // only for a failed normal.
  if (PointAndNormal(s, u, v, normal, out->p, out->n)) {
    out->normalValid = normal;
    return;
  }
  // A degenerate point (a pole, an apex): the normal of a nearby point inside the
  // domain, closer and closer.
  double du = (s.umax - s.umin) * (u < 0.5 * (s.umin + s.umax) ? 1 : -1);
  double dv = (s.vmax - s.vmin) * (v < 0.5 * (s.vmin + s.vmax) ? 1 : -1);
  // Six tries at 1e-7, 1e-6 and so on up to 1e-2 of the domain width, nearest first; p keeps the
  // original point. If all fail, normalValid stays false.
  for (double f = 1e-7; f < 0.02; f *= 10) {
    double p[3], n[3];
    if (PointAndNormal(s, u + f * du, v + f * dv, true, p, n)) {
      for (int k = 0; k < 3; ++k) out->n[k] = n[k];
      out->normalValid = true;
      return;
    }
  }
}

std::vector<double> SpanBreaks(const double *U, int order, int len) {
  // Starts at the domain start and appends each strictly larger knot up to U[len]. For example,
  // order 3 with knots 0 0 0 1 2 2 2 (len 4) gives {0, 1, 2}.
  std::vector<double> breaks(1, U[order - 1]);
  for (int i = order; i <= len; ++i)
    if (U[i] > breaks.back()) breaks.push_back(U[i]);
  if (breaks.size() < 2) breaks.push_back(U[order - 1]); // an empty domain: one empty span
  return breaks;
}

void DecomposeLines(const double *pts, int lines, int len, int dim, const double *U, int order,
                    std::vector<double> *breaks, std::vector<double> *bezier) {
  int p = order - 1, m = len + p; // m: index of the last knot
  *breaks = SpanBreaks(U, order, len);
  // One span per pair of consecutive breaks.
  int spans = static_cast<int>(breaks->size()) - 1;
  size_t spanStride = static_cast<size_t>(lines) * order * dim;
  bezier->assign(spanStride * spans, 0.0);
  // At least one element so order 1 (p = 0) still has a valid buffer.
  std::vector<double> alphas(std::max(p, 1));
  auto Q = [&](int s, int l, int i) {
    return bezier->data() + ((static_cast<size_t>(s) * lines + l) * order + i) * dim;
  };
  auto P = [&](int l, int i) { return pts + (static_cast<size_t>(l) * len + i) * dim; };
  for (int l = 0; l < lines; ++l) {
    // a indexes the knot that starts the current span, b scans the next knot value, and nb counts
    // finished spans.
    int a = p, b = p + 1, nb = 0;
    // The first p + 1 control points seed span 0.
    for (int i = 0; i <= p; ++i) std::copy(P(l, i), P(l, i) + dim, Q(0, l, i));
    while (b < m && nb < spans) {
      int i = b;
      while (b < m && U[b + 1] == U[b]) ++b;
      int mult = b - i + 1;
      // A knot already repeated p times is a Bezier boundary and needs no insertion.
      if (mult < p) {
        double numer = U[b] - U[a];
        // Blending factors for inserting U[b] p - mult times into the current span.
        for (int j = p; j > mult; --j) alphas[j - mult - 1] = numer / (U[a + j] - U[a]);
        int r = p - mult;
        for (int j = 1; j <= r; ++j) {
          int save = r - j, s = mult + j;
          // Updated from the top down, so each q1 still holds the value from before this
          // insertion.
          for (int k = p; k >= s; --k) {
            double alpha = alphas[k - s];
            double *q = Q(nb, l, k);
            const double *q1 = Q(nb, l, k - 1);
            for (int d = 0; d < dim; ++d) q[d] = alpha * q[d] + (1.0 - alpha) * q1[d];
          }
          // The last point of each insertion round is also point save of the next span.
          if (b < m && nb + 1 < spans) std::copy(Q(nb, l, p), Q(nb, l, p) + dim, Q(nb + 1, l, save));
        }
      }
      ++nb;
      if (b < m && nb < spans) {
        // The next span takes the untouched original points p - mult..p, and the scan continues
        // past this knot.
        for (int k = p - mult; k <= p; ++k) std::copy(P(l, b - p + k), P(l, b - p + k) + dim, Q(nb, l, k));
        a = b;
        ++b;
      }
    }
  }
}

FreeformSurface *SplitAtTangentBreak(const FreeformSurface *s) {
  // Only B-spline form is split. u is tried first; if its subdivision fails, v is tried.
  if (s->form != GeomForm::BsplineSurface) return nullptr;
  for (int dir : {CONST_U_DIR, CONST_V_DIR}) {
    bool u = dir == CONST_U_DIR;
    double t;
    if (!KnotC1Discontinuity(u ? s->uKnots : s->vKnots, u ? s->uLength : s->vLength,
                             u ? s->uOrder : s->vOrder, &t))
      continue;
    if (FreeformSurface *halves = SubdivideSurface(s, t, dir)) return halves;
  }
  return nullptr;
}

bool SurfaceClosedIn(const SurfaceData &s, bool inU) {
  // For inU, point (0, k) is compared with (uLen - 1, k) for each of the vLen rows; for v, the
  // roles swap.
  int n = inU ? s.vLen : s.uLen;
  // With size 0 the tolerance is 0, so only exact equality passes.
  double eps = 1e-10 * s.size;
  for (int k = 0; k < n; ++k) {
    const double *A = inU ? s.at(0, k) : s.at(k, 0);
    const double *B = inU ? s.at(s.uLen - 1, k) : s.at(k, s.vLen - 1);
    double ea[3], eb[3];
    Homog4ToE3(A, ea);
    Homog4ToE3(B, eb);
    if (std::hypot(ea[0] - eb[0], ea[1] - eb[1], ea[2] - eb[2]) > eps) return false;
    // Weights must also agree relatively, so equal Euclidean points with different weights count
    // as open.
    if (std::fabs(A[0] - B[0]) > 1e-10 * std::max(std::fabs(A[0]), std::fabs(B[0]))) return false;
  }
  return true;
}

double GuardTolerance(double tolerance, double floor) {
  // A NaN fails the comparison and infinity fails isfinite; both take the floor. For example, 0
  // with floor 1e-6 returns 1e-6 and warns.
  if (tolerance >= floor && std::isfinite(tolerance)) return tolerance;
  LogMessage(LOG_WARNING, "Approximation tolerance %g is too small for this shape, raised to %g\n", tolerance,
             floor);
  return floor;
}

double GuardFineness(double fineness) {
  // For example, 0.5 or NaN returns 1 and logs a warning.
  if (fineness >= 1.0 && std::isfinite(fineness)) return fineness;
  LogMessage(LOG_WARNING, "Approximation fineness %g is too small, raised to 1\n", fineness);
  return 1.0;
}

} // namespace tess
