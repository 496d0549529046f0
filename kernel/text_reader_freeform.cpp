// The freeform bodies of the text data format: curves, surfaces, trimmed surfaces,
// trivariates, triangular surfaces, models and multivariates.
//
// Control points and knots are read into the reader's scratch vectors first and the
// records are allocated only when the data is complete and valid, so no count written in
// a file makes the reader allocate more than the file actually holds. A record is valid
// when every order is at least 1 (2 for B-splines) and at most its length, the knot
// vectors have exactly the right number of knots and never decrease, and every number is
// finite (the tokenizer's number rule). A body that fails gives a detail text and no
// record.
#include "kernel/chain.h"
#include "kernel/cnum.h"
#include "kernel/errors.h"
#include "kernel/freeform.h"
#include "kernel/log.h"
#include "kernel/payload_records.h"
#include "kernel/text_reader_internal.h"
#include "kernel/trim_surface.h"

#include <climits>
#include <cstring>
#include <memory>

namespace textfmt {

namespace {

// Detail texts for the body readers. A failing reader points *detail at one of these or at a
// CagdErrorText; a caller that passed null for detail gets a local dummy instead, so every write
// has a target.
const char *const kFormExpected = "BSPLINE/BEZIER/POWER Token expected";
const char *const kBzrCrvLength = "BEZIER/POWER curve - number of points expected";
const char *const kBzrCrvPtType = "BEZIER/POWER curve - point type expected";
const char *const kBzrSrfLength = "BEZIER/POWER surface - number of points expected";
const char *const kBzrSrfPtType = "BEZIER/POWER surface - point type expected";
const char *const kBspLength = "BSPLINE Number of points expected";
const char *const kBspOrder = "BSPLINE Order expected";
const char *const kBspPtType = "BSPLINE Point type expected";
const char *const kKvExpected = "KV/KVP expected";
const char *const kOpenExpected = "\"[\" expected";
const char *const kCloseExpected = "\"]\" expected";
const char *const kNumberExpected = "Numeric data expected";
// Chosen over the more specific text whenever the token that failed to match was the end of input.
const char *const kEofInBody = "EOF detected in middle of attribute.";
const char *const kSurfaceKeyword = "SURFACE key words expected";
const char *const kTrimCrvKeyword = "TRIMCRV key words expected";
const char *const kTrimSegKeyword = "TRIMCRVSEG key words expected";
const char *const kCurveKeyword = "CURVE key words expected";
const char *const kModelKeyword = "MDLTSRF/MDLTSEG key words expected";
const char *const kModelLoopKeyword = "MDLLOOP key words expected";
const char *const kModelCounts = "MODEL surface or segment count does not match";
const char *const kModelIndex = "MODEL index out of range";

// The product of a body's lengths is checked against this after each direction, so the running
// count never overflows. For example, lengths 50000 and 50000 give 2.5e9, above INT_MAX / 4
// (536870911), and the body is refused.
constexpr long long kMaxPoints = INT_MAX / 4; // the record constructors' limit
// Bounds the dimension count that a multivariate reads from the file, and with it the
// per-direction vectors that ReadTensorBody assigns.
constexpr int kMaxMultiVarDim = 64;

// 1 <= order <= length, order >= 2 for B-splines; a detail text otherwise.
const char *CheckOrder(int length, int order, bool bspline) {
  // Bezier and Power bodies pass order == length, so only a zero or negative length fails here. A
  // B-spline with length 4 and order 1 fails with the below-linear text.
  if (order < (bspline ? 2 : 1)) return CagdErrorText(CAGD_ERR_ORDER_BELOW_LINEAR);
  if (order > length) return CagdErrorText(CAGD_ERR_WRONG_ORDER);
  return nullptr;
}

// The exact knot count and non-decreasing knots.
const char *CheckKnots(const std::vector<double> &k, int length, int order, bool periodic) {
  // Computed in long long so that length + order cannot overflow int. For length 4 and order 3
  // this is 7 knots, or 9 for a periodic (KVP) vector.
  long long expect = static_cast<long long>(length) + order + (periodic ? order - 1 : 0);
  // Equal neighbouring knots pass; only a strict decrease is refused.
  if (static_cast<long long>(k.size()) != expect) return CagdErrorText(CAGD_ERR_KNOT_COUNT);
  for (size_t i = 1; i < k.size(); ++i)
    if (k[i] < k[i - 1]) return CagdErrorText(CAGD_ERR_KNOT_NOT_ORDERED);
  return nullptr;
}

// The coordinate count plus one weight for rational types, so a rational three-coordinate point
// takes 4 values.
int ValuesPerPoint(int pt) { return PointTypeCoords(pt) + (PointTypeIsRational(pt) ? 1 : 0); }

// Copies point-major values ([w] c1 .. cn per point) into structure-of-arrays storage.
void ScatterPoints(const std::vector<double> &values, int pt, double *const points[], long long count) {
  // points[0] receives the weights. A non-rational type starts at index 1 and leaves points[0]
  // untouched, so the value at offset a of point i lands in points[first + a][i].
  int per = ValuesPerPoint(pt);
  int first = PointTypeIsRational(pt) ? 0 : 1;
  for (int a = 0; a < per; ++a) {
    double *dst = points[first + a];
    const double *src = values.data() + a;
    for (long long i = 0; i < count; ++i) dst[i] = src[i * per];
  }
}

} // namespace

// GREGORY is accepted here. Each caller refuses the forms it cannot hold: tensor bodies refuse
// GREGORY and triangular surfaces refuse POWER.
bool TextReader::FormKeyword(int *form, const char **detail) {
  int t = tk_.Get();
  if (t != KW_BEZIER && t != KW_BSPLINE && t != KW_POWER && t != KW_GREGORY) {
    *detail = t == TOK_EOF ? kEofInBody : kFormExpected;
    return false;
  }
  *form = t;
  SkipBodyAttributes();
  return true;
}

// Each attribute group that opens is skipped back to the depth it started at, which drops the
// whole group, nested brackets included.
void TextReader::SkipBodyAttributes() {
  // Attribute groups after the form keyword are allowed and not kept.
  while (tk_.Get() == TOK_OPEN) SkipToDepth(tk_.Depth() - 1);
  // The loop stopped on the first token that is not '['; that token belongs to the body (normally
  // the first length), so it goes back.
  tk_.Unget();
}

// The token is consumed whether or not it parses, so tk_.Code() afterwards tells whether the
// failure was end of input.
bool TextReader::BodyInt(int *v) { return tk_.Get() == TOK_WORD && ParsePlainInt(tk_.Text(), v) > 0; }

// Goes through ParsePlainDouble, the plain decimal rule of the tokenizer.
bool TextReader::BodyReal(double *v) { return tk_.Get() == TOK_WORD && ParsePlainDouble(tk_.Text(), v) > 0; }

bool TextReader::BodyPointType(int *pt) {
  int t = tk_.Get();
  if (!IsPointTypeKeyword(t)) return false;
  *pt = PointTypeOfKeyword(t);
  return true;
}

bool TextReader::BodyClose(const char **detail) {
  int t = tk_.Get();
  if (t == TOK_CLOSE) return true;
  *detail = t == TOK_EOF ? kEofInBody : kCloseExpected;
  return false;
}

// Reads '[' KV|KVP number... ']' into the reused scratch vector, clearing it first. An empty block
// is accepted here; its count is judged later by CheckKnots.
bool TextReader::BodyKnots(std::vector<double> &knots, bool *periodic, const char **detail) {
  int t = tk_.Get();
  if (t != TOK_OPEN) {
    *detail = t == TOK_EOF ? kEofInBody : kOpenExpected;
    return false;
  }
  t = tk_.Get();
  if (t != KW_KV && t != KW_KVP) {
    *detail = t == TOK_EOF ? kEofInBody : kKvExpected;
    return false;
  }
  *periodic = t == KW_KVP;
  knots.clear();
  for (;;) {
    t = tk_.Get();
    if (t == TOK_CLOSE) return true;
    double k;
    if (t != TOK_WORD || ParsePlainDouble(tk_.Text(), &k) == 0) {
      *detail = t == TOK_EOF ? kEofInBody : kNumberExpected;
      return false;
    }
    knots.push_back(k);
  }
}

// Values are appended point-major as they are read. The vector grows only with the data actually
// present, so a large count in a short input ends at end of input instead of allocating the whole
// count up front.
bool TextReader::BodyPoints(long long count, int pointType, std::vector<double> &values,
                            const char **detail) {
  int per = ValuesPerPoint(pointType);
  values.clear();
  for (long long i = 0; i < count; ++i) {
    int t = tk_.Get();
    if (t != TOK_OPEN) {
      *detail = t == TOK_EOF ? kEofInBody : kOpenExpected;
      return false;
    }
    for (int k = 0; k < per; ++k) {
      double v;
      if (!BodyReal(&v)) {
        *detail = tk_.Code() == TOK_EOF ? kEofInBody : kNumberExpected;
        return false;
      }
      values.push_back(v);
    }
    // A point with more values than its type needs fails here with the close-bracket text.
    if (!BodyClose(detail)) return false;
  }
  return true;
}

// ---- Tensor-product bodies: curves, surfaces, trivariates, multivariates
//
// form [attributes] lengths... [orders...] pointType [knot blocks] points... ']'
// with one length, order and knot block per parameter direction (orders and knots for
// B-splines only).

bool TextReader::ReadTensorBody(int dims, const BodyTexts &texts, TensorBody *body, const char **detail) {
  // The order of steps is fixed: form, lengths, orders, point type, then knots and points. Knot
  // counts are validated only after the orders have passed CheckOrder, because CheckKnots relies
  // on them.
  if (!FormKeyword(&body->form, detail)) return false;
  if (body->form == KW_GREGORY) {
    *detail = kFormExpected;
    return false;
  }
  bool bsp = body->form == KW_BSPLINE;
  // A negative dims means the body itself starts with its dimension count, as multivariate bodies
  // do.
  if (dims < 0) {
    if (!BodyInt(&dims)) {
      *detail = bsp ? kBspLength : texts.length;
      return false;
    }
    if (dims < 1 || dims > kMaxMultiVarDim) {
      *detail = CagdErrorText(CAGD_ERR_WRONG_SIZE);
      return false;
    }
  }
  body->dims = dims;
  body->lengths.assign(dims, 0);
  body->orders.assign(dims, 0);
  body->periodic.assign(dims, 0);
  for (int &l : body->lengths)
    if (!BodyInt(&l)) {
      *detail = bsp ? kBspLength : texts.length;
      return false;
    }
  for (int d = 0; d < dims; ++d) {
    // Non-B-spline forms carry no orders; the order of each direction is taken as its length.
    if (!bsp)
      body->orders[d] = body->lengths[d];
    else if (!BodyInt(&body->orders[d])) {
      *detail = kBspOrder;
      return false;
    }
  }
  if (!BodyPointType(&body->pointType)) {
    *detail = bsp ? kBspPtType : texts.pointType;
    return false;
  }
  body->count = 1;
  for (int d = 0; d < dims; ++d) {
    // CheckOrder returns null on success, so the assignment inside the condition both records the
    // reason and tests it.
    if ((*detail = CheckOrder(body->lengths[d], body->orders[d], bsp))) return false;
    body->count *= body->lengths[d];
    if (body->count > kMaxPoints) {
      *detail = CagdErrorText(CAGD_ERR_WRONG_SIZE);
      return false;
    }
  }
  if (bsp) {
    // One scratch knot vector per direction. It grows to the largest dimension count seen and is
    // reused by later bodies.
    if (static_cast<int>(knots_.size()) < dims) knots_.resize(dims);
    for (int d = 0; d < dims; ++d) {
      bool per = false;
      if (!BodyKnots(knots_[d], &per, detail)) return false;
      body->periodic[d] = per;
      // Each direction's knot block is checked right after it is read, before the next block is
      // consumed.
      if ((*detail = CheckKnots(knots_[d], body->lengths[d], body->orders[d], per))) return false;
    }
  }
  // The body's own closing ']' must follow the last point.
  return BodyPoints(body->count, body->pointType, values_, detail) && BodyClose(detail);
}

// Needs the state left by a successful ReadTensorBody in knots_ and values_, so it must run before
// another body read reuses them. It copies exactly the knot counts that CheckKnots verified.
void TextReader::FillTensor(const TensorBody &body, double *const knots[], double *const points[]) const {
  if (body.form == KW_BSPLINE)
    for (int d = 0; d < body.dims; ++d) memcpy(knots[d], knots_[d].data(), sizeof(double) * knots_[d].size());
  ScatterPoints(values_, body.pointType, points, body.count);
}

FreeformCurve *TextReader::ReadCurveBody(const char **detail) {
  const char *dummy;
  if (!detail) detail = &dummy;
  TensorBody b;
  if (!ReadTensorBody(1, {kBzrCrvLength, kBzrCrvPtType}, &b, detail)) return nullptr;
  int length = b.lengths[0], pt = b.pointType;
  // A KVP knot block selects the periodic B-spline constructor; a KV block selects the plain one.
  FreeformCurve *c = b.form == KW_BEZIER  ? NewBezierCurve(pt, length)
                     : b.form == KW_POWER ? NewPowerCurve(pt, length)
                     : b.periodic[0]      ? NewPeriodicBsplineCurve(length, b.orders[0], pt)
                                          : NewBsplineCurve(length, b.orders[0], pt);
  // A null record from the constructor is reported as a size error; the token stream has already
  // passed the whole body.
  if (!c) {
    *detail = CagdErrorText(CAGD_ERR_WRONG_SIZE);
    return nullptr;
  }
  // The curve's single knot pointer is passed as a one-element array for the single direction.
  FillTensor(b, &c->knots, c->points);
  return c;
}

FreeformSurface *TextReader::ReadSurfaceBody(const char **detail) {
  const char *dummy;
  if (!detail) detail = &dummy;
  TensorBody b;
  if (!ReadTensorBody(2, {kBzrSrfLength, kBzrSrfPtType}, &b, detail)) return nullptr;
  const int *l = b.lengths.data(), *o = b.orders.data(), pt = b.pointType;
  // Every B-spline surface goes through the periodic constructor, which receives a flag for each
  // direction.
  FreeformSurface *s = b.form == KW_BEZIER  ? NewBezierSurface(l[0], l[1], pt)
                       : b.form == KW_POWER ? NewPowerSurface(l[0], l[1], pt)
                                            : NewPeriodicBsplineSurface(l[0], l[1], o[0], o[1], b.periodic[0],
                                                                        b.periodic[1], pt);
  if (!s) {
    *detail = CagdErrorText(CAGD_ERR_WRONG_SIZE);
    return nullptr;
  }
  // u then v, matching the order of lengths and knots_ as read.
  double *const knots[2] = {s->uKnots, s->vKnots};
  FillTensor(b, knots, s->points);
  return s;
}

TriVar *TextReader::ReadTriVarBody(const char **detail) {
  const char *dummy;
  if (!detail) detail = &dummy;
  TensorBody b;
  // Trivariates reuse the surface detail texts for missing lengths and point types.
  if (!ReadTensorBody(3, {kBzrSrfLength, kBzrSrfPtType}, &b, detail)) return nullptr;
  int form = b.form == KW_BEZIER  ? TriVarForm::Bezier
             : b.form == KW_POWER ? TriVarForm::Power
                                  : TriVarForm::Bspline;
  TriVar *tv = NewTriVar(form, b.pointType, b.lengths.data(), b.orders.data(), b.periodic.data());
  if (!tv) {
    *detail = CagdErrorText(CAGD_ERR_WRONG_SIZE);
    return nullptr;
  }
  FillTensor(b, tv->knots, tv->points);
  return tv;
}

MultiVar *TextReader::ReadMultiVarBody(const char **detail) {
  const char *dummy;
  if (!detail) detail = &dummy;
  TensorBody b;
  // -1 asks ReadTensorBody to read the dimension count from the body.
  if (!ReadTensorBody(-1, {kBzrSrfLength, kBzrSrfPtType}, &b, detail)) return nullptr;
  int form = b.form == KW_BEZIER  ? MultiVarForm::Bezier
             : b.form == KW_POWER ? MultiVarForm::Power
                                  : MultiVarForm::Bspline;
  MultiVar *mv = NewMultiVar(form, b.pointType, b.dims, b.lengths.data(), b.orders.data(), b.periodic.data());
  if (!mv) {
    *detail = CagdErrorText(CAGD_ERR_WRONG_SIZE);
    return nullptr;
  }
  FillTensor(b, mv->knots, mv->points);
  return mv;
}

// ---- Trimmed surfaces

TrimSurface *TextReader::ReadTrimSrfBody(const char **detail) {
  const char *dummy;
  if (!detail) detail = &dummy;
  // A trimmed surface opens with its untrimmed surface as '[' SURFACE body.
  int t = tk_.Get();
  if (t != TOK_OPEN) {
    *detail = t == TOK_EOF ? kEofInBody : kOpenExpected;
    return nullptr;
  }
  if (tk_.Get() != KW_SURFACE) {
    *detail = tk_.Code() == TOK_EOF ? kEofInBody : kSurfaceKeyword;
    return nullptr;
  }
  FreeformSurface *srf = ReadSurfaceBody(detail);
  if (!srf) return nullptr;
  // Kept for the no-trimming-curves warning, which names the line where the surface ended.
  int line = tk_.Line();
  TrimCurve *loops = nullptr;
  // Releases the surface and every loop gathered so far. End of input overrides the given reason.
  auto fail = [&](const char *why) -> TrimSurface * {
    *detail = tk_.Code() == TOK_EOF ? kEofInBody : why;
    FreeSurface(srf);
    FreeTrimCurveChain(loops);
    return nullptr;
  };
  // Reads '[' TRIMCRV ... ']' groups until the ']' that closes the trimmed surface.
  for (;;) {
    t = tk_.Get();
    if (t == TOK_CLOSE) break;
    if (t != TOK_OPEN || tk_.Get() != KW_TRIMCRV) return fail(kTrimCrvKeyword);
    TrimCurveSegment *segs = nullptr;
    for (;;) {
      t = tk_.Get();
      if (t == TOK_CLOSE) break;
      const char *why = nullptr;
      // Each segment must open as '[' TRIMCRVSEG '[' CURVE before its parameter-space curve body.
      if (t != TOK_OPEN)
        why = kOpenExpected;
      else if (tk_.Get() != KW_TRIMCRVSEG)
        why = kTrimSegKeyword;
      else if (tk_.Get() != TOK_OPEN)
        why = kOpenExpected;
      else if (tk_.Get() != KW_CURVE)
        why = kCurveKeyword;
      if (why) {
        FreeTrimCurveSegmentChain(segs);
        return fail(why);
      }
      // The parameter-space curve may be followed by an optional '[' CURVE ...] with the Euclidean
      // curve, and then the segment's ']'.
      FreeformCurve *uv = ReadCurveBody(detail);
      FreeformCurve *euclid = nullptr;
      if (uv) {
        t = tk_.Get();
        if (t == TOK_OPEN) {
          if (tk_.Get() != KW_CURVE)
            why = kCurveKeyword;
          else if (!(euclid = ReadCurveBody(detail)))
            why = *detail;
          // After a Euclidean curve, the next token must be the segment's closing bracket.
          if (!why) t = tk_.Get();
        }
        if (!why && t != TOK_CLOSE) why = kCloseExpected;
      } else {
        why = *detail;
      }
      if (why) {
        FreeCurve(uv);
        FreeCurve(euclid);
        FreeTrimCurveSegmentChain(segs);
        return fail(why);
      }
      // The segment takes both curves; from here on they are released through the segment chain.
      segs = ChainAppend(segs, NewTrimCurveSegment(uv, euclid));
    }
    // An empty TRIMCRV group adds no loop.
    if (segs) loops = ChainAppend(loops, NewTrimCurve(segs));
  }
  // A trimmed surface without loops is still returned, with only a warning.
  if (!loops)
    LogMessage(LOG_WARNING, "Warning: Trimmed surface detected with no trimming curves, line %d\n", line);
  return NewTrimSurface(srf, loops);
}

// ---- Triangular surfaces: form n [order] pointType [knot block] points ']'

TriSrf *TextReader::ReadTriSrfBody(const char **detail) {
  const char *dummy;
  if (!detail) detail = &dummy;
  int form;
  if (!FormKeyword(&form, detail)) return nullptr;
  if (form == KW_POWER) {
    *detail = kFormExpected;
    return nullptr;
  }
  bool bsp = form == KW_BSPLINE;
  int length, order, pt;
  if (!BodyInt(&length)) {
    *detail = bsp ? kBspLength : kBzrSrfLength;
    return nullptr;
  }
  if (bsp && !BodyInt(&order)) {
    *detail = kBspOrder;
    return nullptr;
  }
  if (!bsp) order = length;
  if (!BodyPointType(&pt)) {
    *detail = bsp ? kBspPtType : kBzrSrfPtType;
    return nullptr;
  }
  if ((*detail = CheckOrder(length, order, bsp))) return nullptr;
  // Keeps the point count small. At the limit, 40000 * 40001 / 2 = 800020000 points.
  if (length > 40000) {
    *detail = CagdErrorText(CAGD_ERR_WRONG_SIZE);
    return nullptr;
  }
  bool periodic = false;
  // The knot count is checked as non-periodic whatever keyword the block used, so it must hold
  // length + order knots.
  if (bsp &&
      (!BodyKnots(knots_[0], &periodic, detail) || (*detail = CheckKnots(knots_[0], length, order, false))))
    return nullptr;
  // A triangular patch of length n has n(n+1)/2 points, and Gregory adds 3. Length 4 gives 10
  // points, or 13 for Gregory.
  long long count = static_cast<long long>(length) * (length + 1) / 2 + (form == KW_GREGORY ? 3 : 0);
  if (!BodyPoints(count, pt, values_, detail) || !BodyClose(detail)) return nullptr;
  int formCode = form == KW_BEZIER ? TriSrfForm::Bezier : bsp ? TriSrfForm::Bspline : TriSrfForm::Gregory;
  TriSrf *ts = NewTriSrf(formCode, pt, length, order);
  if (!ts) {
    *detail = CagdErrorText(CAGD_ERR_WRONG_SIZE);
    return nullptr;
  }
  if (bsp) memcpy(ts->knots, knots_[0].data(), sizeof(double) * knots_[0].size());
  ScatterPoints(values_, pt, ts->points, count);
  return ts;
}

// ---- Models
//
// [MODEL nsrf nseg
//     [MDLTSRF [SURFACE ...] [MDLLOOP i ...] ...]          (nsrf of them)
//     [MDLTSEG s0 s1 mask [CURVE ...] ...]                  (nseg of them, one curve per mask bit)
// ]
// Loop entries index the segments from 0 (a negative entry -(i + 1) runs segment i
// backwards); segment surface indices are -1 (none) or index the surfaces from 0.

Model *TextReader::ReadModelBody(const char **detail) {
  const char *dummy;
  if (!detail) detail = &dummy;
  // Both counts are only declarations; they are compared with what was actually read once the
  // closing ']' is reached.
  int nsrf = 0, nseg = 0;
  if (!BodyInt(&nsrf) || !BodyInt(&nseg) || nsrf < 0 || nseg < 0) {
    *detail = kNumberExpected;
    return nullptr;
  }
  ModelTrimSrf *srfs = nullptr;
  ModelTrimSeg *segs = nullptr;
  int srfCount = 0, segCount = 0;
  // Partial chains are wrapped in a model so that one chain release frees every surface, loop and
  // segment read so far.
  auto fail = [&](const char *why) -> Model * {
    *detail = tk_.Code() == TOK_EOF ? kEofInBody : why;
    Model *m = NewModel(srfs, segs); // released as one
    FreeModelChain(m);
    return nullptr;
  };
  for (;;) {
    int t = tk_.Get();
    if (t == TOK_CLOSE) break;
    if (t != TOK_OPEN) return fail(kModelKeyword);
    t = tk_.Get();
    if (t == KW_MDLTSRF) {
      if (tk_.Get() != TOK_OPEN || tk_.Get() != KW_SURFACE) return fail(kSurfaceKeyword);
      FreeformSurface *srf = ReadSurfaceBody(detail);
      if (!srf) return fail(*detail);
      // Created without loops; the MDLLOOP groups that follow are appended to it as they are read.
      ModelTrimSrf *ts = NewModelTrimSrf(srf, nullptr);
      srfs = ChainAppend(srfs, ts);
      ++srfCount;
      for (;;) {
        t = tk_.Get();
        if (t == TOK_CLOSE) break;
        if (t != TOK_OPEN || tk_.Get() != KW_MDLLOOP) return fail(kModelLoopKeyword);
        std::vector<int> indices;
        for (;;) {
          t = tk_.Get();
          if (t == TOK_CLOSE) break;
          int i;
          // Any integer is accepted here; range checks on the indices run after all segments are
          // known.
          if (t != TOK_WORD || ParsePlainInt(tk_.Text(), &i) == 0) return fail(kNumberExpected);
          indices.push_back(i);
        }
        ts->loops = ChainAppend(ts->loops, NewModelLoop(indices.data(), static_cast<int>(indices.size())));
      }
    } else if (t == KW_MDLTSEG) {
      // Bits 0 to 2 of mask say which of the three curve slots follow, in bit order. Mask 5, for
      // example, reads curves into slots 0 and 2.
      int s0, s1, mask;
      if (!BodyInt(&s0) || !BodyInt(&s1) || !BodyInt(&mask)) return fail(kNumberExpected);
      FreeformCurve *curves[3] = {nullptr, nullptr, nullptr};
      const char *why = nullptr;
      // Stops at the first failure, leaving the later slots null.
      for (int b = 0; b < 3 && !why; ++b) {
        if (!(mask & (1 << b))) continue;
        if (tk_.Get() != TOK_OPEN || tk_.Get() != KW_CURVE)
          why = kCurveKeyword;
        else if (!(curves[b] = ReadCurveBody(detail)))
          why = *detail;
      }
      if (!why && !BodyClose(detail)) why = *detail;
      if (why) {
        // Releases the curves of this segment before the partial model is dropped.
        for (FreeformCurve *c : curves) FreeCurve(c);
        return fail(why);
      }
      ModelTrimSeg *seg = NewModelTrimSeg(curves[0], curves[1], curves[2], s0, s1);
      segs = ChainAppend(segs, seg);
      ++segCount;
    } else {
      return fail(kModelKeyword);
    }
  }
  // Index checks run only once every surface and segment is read, because loops may name segments
  // that come later in the file.
  if (srfCount != nsrf || segCount != nseg) return fail(kModelCounts);
  for (ModelTrimSrf *ts = srfs; ts; ts = ts->next)
    for (ModelLoop *l = ts->loops; l; l = l->next)
      for (int i = 0; i < l->count; ++i) {
        // A negative entry -(i + 1) stands for segment i run backwards, so -3 checks segment 2.
        // Long long keeps the negation from overflowing.
        long long s = l->segIndices[i] < 0 ? -static_cast<long long>(l->segIndices[i]) - 1 : l->segIndices[i];
        if (s >= segCount) return fail(kModelIndex);
      }
  // A segment's surface indices must be -1 (none) or name one of the surfaces read.
  for (ModelTrimSeg *s = segs; s; s = s->next)
    for (int i : s->srfIndices)
      if (i < -1 || i >= srfCount) return fail(kModelIndex);
  return NewModel(srfs, segs);
}

} // namespace textfmt
