#include "sim/stock_compare.h"

#include "kernel/cnum.h"
#include "kernel/geom_object.h"
#include "kernel/log.h"
#include "sim/kerfo_zbuffer.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

unsigned char Mix(int a, int b, double t) {
  return static_cast<unsigned char>(std::clamp(std::lround(a + (b - a) * t), 0L, 255L));
}

void Copy(const int from[3], unsigned char rgb[3]) {
  for (int k = 0; k < 3; ++k) rgb[k] = static_cast<unsigned char>(std::clamp(from[k], 0, 255));
}

// Where a deviation of magnitude `size` lies on a ramp from the tolerance to `range`.
double RampPosition(double size, double tol, double range) {
  if (!(range > tol)) return 1;
  return std::clamp((size - tol) / (range - tol), 0.0, 1.0);
}

// Decimals that show the tolerance with one more digit.
int Decimals(double tol) {
  if (!(tol > 0) || !std::isfinite(tol)) return 3;
  return std::clamp(static_cast<int>(std::ceil(-std::log10(tol) - 1e-9)) + 1, 1, 8);
}

// The sliding minimum and maximum over 2 k + 1 values with stride `stride`: in
// `lo`/`hi` (n values each) in place; `scratch` holds 2 (k + 1) values.
void SlideMinMax(float *lo, float *hi, int n, long stride, int k, std::vector<float> &scratch) {
  if (k <= 0 || n <= 0) return;
  // The originals of the last k positions (already overwritten), as a ring.
  scratch.assign(2 * static_cast<size_t>(k), 0);
  float *ringLo = scratch.data(), *ringHi = scratch.data() + k;
  for (int i = 0; i < n; ++i) {
    float a = lo[i * stride], b = hi[i * stride];
    float mn = a, mx = b;
    for (int j = 1; j <= k && i - j >= 0; ++j) {
      mn = std::min(mn, ringLo[(i - j) % k]);
      mx = std::max(mx, ringHi[(i - j) % k]);
    }
    for (int j = 1; j <= k && i + j < n; ++j) {
      mn = std::min(mn, lo[(i + j) * stride]);
      mx = std::max(mx, hi[(i + j) * stride]);
    }
    ringLo[i % k] = a;
    ringHi[i % k] = b;
    lo[i * stride] = mn;
    hi[i * stride] = mx;
  }
}

} // namespace

// ---------------------------------------------------------------------------------
// Colours, legend and text

CompareRamp CompareRampOf(const PageSettings &s) {
  CompareRamp ramp;
  ramp.tolerance = s.CompareTol > 0 && std::isfinite(s.CompareTol) ? s.CompareTol : COMPARE_DEFAULT_TOLERANCE;
  ramp.gougeRange = ramp.excessRange = 100 * ramp.tolerance;
  std::copy(s.stockColor, s.stockColor + 3, ramp.stock);
  return ramp;
}

void CompareColor(const CompareRamp &ramp, const CompareCell &cell, unsigned char rgb[3]) {
  switch (cell.kind) {
  case COMPARE_GOUGE: {
    const double t = RampPosition(-cell.deviation, ramp.tolerance, ramp.gougeRange);
    for (int k = 0; k < 3; ++k) rgb[k] = Mix(ramp.gougeNear[k], ramp.gougeFar[k], t);
    return;
  }
  case COMPARE_EXCESS: {
    const double t = RampPosition(cell.deviation, ramp.tolerance, ramp.excessRange);
    for (int k = 0; k < 3; ++k) rgb[k] = Mix(ramp.excessNear[k], ramp.excessFar[k], t);
    return;
  }
  case COMPARE_PART_ABOVE:
    return Copy(ramp.partAbove, rgb);
  default:
    return Copy(ramp.stock, rgb);
  }
}

std::vector<CompareLegendEntry> CompareLegend(const CompareRamp &ramp, bool withPartAbove) {
  const double tol = ramp.tolerance;
  const int decimals = Decimals(tol);
  std::vector<CompareLegendEntry> out;
  auto add = [&](int kind, double deviation, const std::string &text) {
    CompareLegendEntry e;
    CompareColor(ramp, {kind, deviation}, e.rgb);
    e.value = kind == COMPARE_GOUGE || kind == COMPARE_EXCESS ? deviation : std::nan("");
    e.text = text;
    out.push_back(e);
  };
  auto number = [&](double v) { return CFormat("%+.*f", decimals, v); };
  const double excessMid = (tol + std::max(ramp.excessRange, tol)) / 2;
  const double gougeMid = (tol + std::max(ramp.gougeRange, tol)) / 2;
  add(COMPARE_EXCESS, std::max(ramp.excessRange, tol), ">= " + number(std::max(ramp.excessRange, tol)));
  add(COMPARE_EXCESS, excessMid, number(excessMid));
  add(COMPARE_EXCESS, tol, number(tol));
  add(COMPARE_WITHIN, 0, CFormat("within %.*f", decimals, tol));
  add(COMPARE_GOUGE, -tol, number(-tol));
  add(COMPARE_GOUGE, -gougeMid, number(-gougeMid));
  add(COMPARE_GOUGE, -std::max(ramp.gougeRange, tol), "<= " + number(-std::max(ramp.gougeRange, tol)));
  if (withPartAbove) add(COMPARE_PART_ABOVE, std::nan(""), "part above stock");
  return out;
}

std::string CompareSummaryText(const CompareSummary &s, const char *unit) {
  if (!s.valid) return "No comparison with the part: there is no machined stock or no part to compare.\n";
  std::string text = CFormat("Comparison with the part (tolerance %g %s): ", s.tolerance, unit);
  if (s.gougeCells > 0)
    text += CFormat("%ld gouge cells, deepest %g %s at (%g, %g)", s.gougeCells, s.maxGouge, unit,
                    s.maxGougeAt[0], s.maxGougeAt[1]);
  else
    text += "no gouge";
  if (s.excessCells > 0)
    text += CFormat("; excess %g %s^3 over %ld cells, thickest %g %s", s.excessVolume, unit, s.excessCells,
                    s.maxExcess, unit);
  else
    text += "; no excess";
  if (s.partAboveCells > 0)
    text += CFormat("; the part lies above the stock over %ld cells", s.partAboveCells);
  if (s.partBeyondBox) text += "; the part reaches beyond the stock box";
  return text + ".\n";
}

// ---------------------------------------------------------------------------------
// The part's surface

StockComparison::StockComparison(const KerfoZBufferClass &stock) : stock_(stock) {}

void StockComparison::setCellSlack(int cells) { slack_ = std::clamp(cells, 0, COMPARE_MAX_CELL_SLACK); }

StockComparison::Key StockComparison::currentKey(const GeomObjectRef &part) const {
  Key k;
  k.part = part;
  k.partAddress = part.get();
  if (stock_.grid) {
    k.width = stock_.grid->width();
    k.height = stock_.grid->height();
  }
  const PageSettings &s = stock_.settings;
  k.box[0] = s.bboxMin[0];
  k.box[1] = s.bboxMin[1];
  k.box[2] = s.bboxMax[0];
  k.box[3] = s.bboxMax[1];
  k.approx = s.geomApprox;
  k.slack = slack_;
  return k;
}

bool StockComparison::sameGrid(const Key &a, const Key &b) {
  return a.width == b.width && a.height == b.height && std::equal(a.box, a.box + 4, b.box) &&
         a.approx == b.approx && a.slack == b.slack;
}

bool StockComparison::sameKey(const Key &a, const Key &b) {
  const bool samePart = a.partAddress == b.partAddress && !a.part.owner_before(b.part) &&
                        !b.part.owner_before(a.part) && !a.part.expired();
  return samePart && sameGrid(a, b);
}

bool StockComparison::ready() const {
  return built_ && ok_ && stock_.grid && !key_.part.expired() && sameGrid(key_, currentKey(nullptr));
}

void StockComparison::forget() {
  built_ = ok_ = false;
  key_ = Key{};
  std::vector<float>().swap(low_);
  std::vector<float>().swap(high_);
  triangles_ = 0;
  beyondBox_ = false;
}

bool StockComparison::update(const GeomObjectRef &part) {
  if (!part || !stock_.grid) {
    if (built_) forget();
    return false;
  }
  Key k = currentKey(part);
  if (built_ && sameKey(key_, k)) return ok_;
  forget();
  key_ = k;
  built_ = true;
  ok_ = build(part);
  ++version_;
  ++builds_;
  return ok_;
}

bool StockComparison::build(const GeomObjectRef &part) {
  const int w = stock_.grid->width(), h = stock_.grid->height();
  GeomPolygon *triangles = ChainTriangles(part.get(), stock_.settings.geomApprox);
  if (!triangles) {
    LogMessage(LOG_ERROR, "The final part holds no surface or polygon to compare the stock with.\n");
    return false;
  }
  std::unique_ptr<TriangleZBuffer> field =
      TriangleZBuffer::create(w, h, 1, 1, stock_.settings.bboxMin, stock_.settings.bboxMax);
  try {
    if (field) {
      low_.resize(static_cast<size_t>(w) * h);
      high_.resize(static_cast<size_t>(w) * h);
    }
  } catch (const std::bad_alloc &) {
    field.reset();
  }
  if (!field) {
    FreePolygonChain(triangles);
    std::vector<float>().swap(low_);
    std::vector<float>().swap(high_);
    LogMessage(LOG_ERROR,
               "The final part cannot be compared on a grid of %d x %d cells: it does not fit in memory.\n",
               w, h);
    return false;
  }

  // The highest surface over every cell; cells no triangle reaches stay at -infinity.
  field->clearDepth(-kInf);
  field->setDepthTest(DepthTest::Greater);
  field->beginObjectScan(true);
  const double sx = stock_.scaleX, sy = stock_.scaleY, ox = stock_.offsetX, oy = stock_.offsetY;
  const double reachX = 0.5 / sx, reachY = 0.5 / sy;
  const double *bmin = stock_.settings.bboxMin, *bmax = stock_.settings.bboxMax;
  for (const GeomPolygon *q = triangles; q; q = q->next) {
    if (VertexCount(q) != 3 || !(q->tags & POLY_TAG_PLANE_VALID)) continue;
    double v[3][3];
    const GeomVertex *vertex = q->vertices;
    for (auto &corner : v) {
      const double *p = vertex->coord;
      if (p[0] < bmin[0] - reachX || p[0] > bmax[0] + reachX || p[1] < bmin[1] - reachY ||
          p[1] > bmax[1] + reachY)
        beyondBox_ = true;
      corner[0] = (p[0] + ox) * sx;
      corner[1] = (p[1] + oy) * sy;
      corner[2] = p[2];
      vertex = vertex->next;
    }
    field->putTriangle(v, q->plane);
    ++triangles_;
  }
  field->endObjectScan();
  FreePolygonChain(triangles);

  // The band: the lowest and highest part height over each cell's neighbourhood.
  for (int r = 0; r < h; ++r) {
    const float *row = field->row(r);
    float *lo = &low_[static_cast<size_t>(r) * w], *hi = &high_[static_cast<size_t>(r) * w];
    for (int c = 0; c < w; ++c) {
      const bool part = row[c] > -kInf;
      lo[c] = part ? row[c] : kInf;
      hi[c] = part ? row[c] : -kInf;
    }
  }
  std::vector<float> scratch;
  for (int r = 0; r < h; ++r)
    SlideMinMax(&low_[static_cast<size_t>(r) * w], &high_[static_cast<size_t>(r) * w], w, 1, slack_, scratch);
  for (int c = 0; c < w; ++c) SlideMinMax(&low_[c], &high_[c], h, w, slack_, scratch);
  for (int r = 0; r < h; ++r) {
    const float *row = field->row(r);
    for (int c = 0; c < w; ++c)
      if (!(row[c] > -kInf))
        low_[static_cast<size_t>(r) * w + c] = high_[static_cast<size_t>(r) * w + c] = kNaN;
  }
  return true;
}

// ---------------------------------------------------------------------------------
// Queries

double StockComparison::tolerance() const {
  const double tol = stock_.settings.CompareTol;
  return tol > 0 && std::isfinite(tol) ? tol : COMPARE_DEFAULT_TOLERANCE;
}

CompareCell StockComparison::classify(int c, int r, double tol) const {
  const int w = stock_.grid->width(), h = stock_.grid->height();
  if (c == 0 || r == 0 || c == w - 1 || r == h - 1) return {COMPARE_BORDER, std::nan("")};
  const size_t i = static_cast<size_t>(r) * w + c;
  const float lo = low_[i], hi = high_[i];
  if (std::isnan(hi)) return {COMPARE_NO_PART, std::nan("")};
  const double zmin = stock_.settings.bboxMin[2], zmax = stock_.settings.bboxMax[2];
  const double s = stock_.grid->cell(c, r);
  const double bottom = std::max<double>(lo, zmin), top = std::max<double>(hi, zmin);
  const double d = s > top ? s - top : s < bottom ? s - bottom : 0.0;
  if (lo > zmax + tol) return {COMPARE_PART_ABOVE, d};
  return {d < -tol ? COMPARE_GOUGE : d > tol ? COMPARE_EXCESS : COMPARE_WITHIN, d};
}

CompareCell StockComparison::cell(int column, int row) const {
  if (!ready() || column < 0 || row < 0 || column >= stock_.grid->width() || row >= stock_.grid->height())
    return {};
  return classify(column, row, tolerance());
}

CompareCell StockComparison::at(double x, double y) const {
  const double u = std::round((x + stock_.offsetX) * stock_.scaleX);
  const double v = std::round((y + stock_.offsetY) * stock_.scaleY);
  if (!(u >= 0 && v >= 0 && u < 2147483647.0 && v < 2147483647.0)) return {};
  return cell(static_cast<int>(u), static_cast<int>(v));
}

bool StockComparison::partBand(int column, int row, double *low, double *high) const {
  if (!ready() || column < 0 || row < 0 || column >= stock_.grid->width() || row >= stock_.grid->height())
    return false;
  const size_t i = static_cast<size_t>(row) * stock_.grid->width() + column;
  if (std::isnan(high_[i])) return false;
  *low = low_[i];
  *high = high_[i];
  return true;
}

CompareSummary StockComparison::summarize() const {
  CompareSummary s;
  if (!ready()) return s;
  s.valid = true;
  s.tolerance = tolerance();
  s.cellSlack = slack_;
  s.partTriangles = triangles_;
  s.partBeyondBox = beyondBox_;
  s.cellArea = 1 / (stock_.scaleX * stock_.scaleY);
  const double zmin = stock_.settings.bboxMin[2];
  const int w = stock_.grid->width(), h = stock_.grid->height();
  int gougeAt[2] = {-1, -1}, excessAt[2] = {-1, -1};
  for (int r = 1; r < h - 1; ++r)
    for (int c = 1; c < w - 1; ++c) {
      const CompareCell cell = classify(c, r, s.tolerance);
      switch (cell.kind) {
      case COMPARE_NO_PART:
        ++s.partMissingCells;
        continue;
      case COMPARE_PART_ABOVE:
        ++s.partAboveCells;
        continue;
      case COMPARE_GOUGE:
        ++s.gougeCells;
        s.gougeVolume -= cell.deviation;
        break;
      case COMPARE_EXCESS:
        ++s.excessCells;
        s.excessVolume += cell.deviation;
        break;
      default:
        ++s.withinCells;
        break;
      }
      ++s.comparedCells;
      if (high_[static_cast<size_t>(r) * w + c] < zmin - s.tolerance) ++s.partBelowCells;
      if (-cell.deviation > s.maxGouge) {
        s.maxGouge = -cell.deviation;
        gougeAt[0] = c;
        gougeAt[1] = r;
      }
      if (cell.deviation > s.maxExcess) {
        s.maxExcess = cell.deviation;
        excessAt[0] = c;
        excessAt[1] = r;
      }
    }
  s.gougeVolume *= s.cellArea;
  s.excessVolume *= s.cellArea;
  if (gougeAt[0] >= 0) {
    s.maxGougeAt[0] = stock_.cellX(gougeAt[0]);
    s.maxGougeAt[1] = stock_.cellY(gougeAt[1]);
  }
  if (excessAt[0] >= 0) {
    s.maxExcessAt[0] = stock_.cellX(excessAt[0]);
    s.maxExcessAt[1] = stock_.cellY(excessAt[1]);
  }
  return s;
}

bool StockComparison::tileColors(int tileX, int tileY, const CompareRamp &ramp,
                                 std::vector<unsigned char> *rgb, CellRect *rect) const {
  CellRect t;
  if (!ready() || !stock_.grid->tileRect(tileX, tileY, &t)) return false;
  const double tol = tolerance();
  rgb->resize(static_cast<size_t>(t.c1 - t.c0 + 1) * (t.r1 - t.r0 + 1) * 3);
  unsigned char *out = rgb->data();
  for (int r = t.r0; r <= t.r1; ++r)
    for (int c = t.c0; c <= t.c1; ++c, out += 3) CompareColor(ramp, classify(c, r, tol), out);
  if (rect) *rect = t;
  return true;
}

namespace {

// Counts the stock's strip calls back to their cells and adds the colours.
struct ColorStrips {
  const std::vector<unsigned char> *rgb;
  int columns;
  int column = 0, rowPair = 0;
  ColorStripPairFn fn;
  void *user;
  static void Pair(const double upper[3], const double lower[3], bool last, void *self) {
    auto *s = static_cast<ColorStrips *>(self);
    const unsigned char *lo = s->rgb->data() + (static_cast<size_t>(s->rowPair) * s->columns + s->column) * 3;
    s->fn(upper, lower, lo + static_cast<size_t>(s->columns) * 3, lo, last, s->user);
    if (last) {
      s->column = 0;
      ++s->rowPair;
    } else {
      ++s->column;
    }
  }
};

} // namespace

bool StockComparison::drawTileStrips(int tileX, int tileY, const CompareRamp &ramp, ColorStripPairFn fn,
                                     void *user) const {
  std::vector<unsigned char> rgb;
  CellRect t;
  if (!fn || !tileColors(tileX, tileY, ramp, &rgb, &t)) return false;
  ColorStrips strips{&rgb, t.c1 - t.c0 + 1, 0, 0, fn, user};
  return stock_.drawTileStrips(tileX, tileY, ColorStrips::Pair, &strips);
}
