/*
 * Compares a machined stock height grid with the final part's surface. The part's triangles are
 * rasterised onto the stock's own grid, keeping the highest surface per cell, then widened into a
 * low/high band over a square of slack cells. Each interior cell's stock height is set against
 * that band as within, gouge, excess, part above or no part, and the outer ring of cells is set
 * apart as border. update() must run before queries: it rebuilds only when the part, grid size,
 * box, approximation or slack changed, and ready() re-checks the settings on every query. Cell
 * queries, a summary with counts and volumes, and per-tile colours (handed on to the stock's strip
 * drawing) all read the same band, while free functions turn ramps, legends and summaries into
 * colours and text.
 */
#include "sim/stock_compare.h"

#include "kernel/cnum.h"
#include "kernel/geom_object.h"
#include "kernel/log.h"
#include "sim/chain_triangles.h"
#include "sim/page_settings.h"
#include "sim/stock_engine.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// After build, NaN in the band marks a cell no triangle reached; the infinities are the neutral
// starting values of the max and min passes.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Colour ramps are taken in this many steps (a table of them colours whole tiles).
constexpr int kRampSteps = 1024;

// Each channel is clamped to 0..255 before narrowing, so out-of-range settings saturate instead of
// wrapping.
void Copy(const int from[3], unsigned char rgb[3]) {
  for (int k = 0; k < 3; ++k) rgb[k] = static_cast<unsigned char>(std::clamp(from[k], 0, 255));
}

// The step of a deviation of magnitude `size` on a ramp from the tolerance (step 0) to
// `range` (the last step).
int RampStep(double size, double tol, double range) {
  // The negated test also catches a NaN range; any deviation then takes the far colour.
  if (!(range > tol)) return kRampSteps - 1;
  // Example: tol 0.01, range 1, size 0.505 gives t 0.5 and step round(511.5) = 512.
  double t = (size - tol) / (range - tol);
  // Sizes under the tolerance and NaN sizes both land on step 0.
  if (!(t > 0)) t = 0;
  if (t > 1) t = 1;
  return static_cast<int>(t * (kRampSteps - 1) + 0.5);
}

void RampColour(const int nearRgb[3], const int farRgb[3], int step, unsigned char rgb[3]) {
  // Step 0 gives the near colour and the last step the far colour; the +0.5 rounds each channel.
  const double t = step / static_cast<double>(kRampSteps - 1);
  for (int k = 0; k < 3; ++k) {
    const int a = std::clamp(nearRgb[k], 0, 255), b = std::clamp(farRgb[k], 0, 255);
    rgb[k] = static_cast<unsigned char>(a + (b - a) * t + 0.5);
  }
}

// Every colour of a ramp, for colouring many cells.
struct ColourTable {
  // Held by reference: the table must not outlive the ramp, whose tolerance and ranges are read
  // again for every cell.
  const CompareRamp &ramp;
  unsigned char stock[3], above[3];
  // Built once per tile, so colouring a cell costs a step computation and a lookup, not an
  // interpolation.
  unsigned char gouge[kRampSteps][3], excess[kRampSteps][3];
  explicit ColourTable(const CompareRamp &r) : ramp(r) {
    Copy(r.stock, stock);
    Copy(r.partAbove, above);
    for (int i = 0; i < kRampSteps; ++i) {
      RampColour(r.gougeNear, r.gougeFar, i, gouge[i]);
      RampColour(r.excessNear, r.excessFar, i, excess[i]);
    }
  }
  // Gives the same colours as CompareColor; gouge deviations are negative, hence the negation.
  const unsigned char *colour(int kind, double deviation) const {
    switch (kind) {
    case COMPARE_GOUGE:
      return gouge[RampStep(-deviation, ramp.tolerance, ramp.gougeRange)];
    case COMPARE_EXCESS:
      return excess[RampStep(deviation, ramp.tolerance, ramp.excessRange)];
    case COMPARE_PART_ABOVE:
      return above;
    default:
      return stock;
    }
  }
};

// The kind and deviation of a cell that is not on the border ring, from its stock
// height and its band (NaN: no part); see the header for the rules.
inline int CellKind(double stock, float low, float high, double zmin, double aboveTop, double tol,
                    double *deviation) {
  // NaN high means no triangle covered this cell itself, even if neighbours in the slack square
  // were covered.
  if (std::isnan(high)) {
    *deviation = std::nan("");
    return COMPARE_NO_PART;
  }
  // A band below the box floor counts as lying at the floor. Example: band -5..2 with zmin 0
  // becomes 0..2, so stock 3 gives deviation +1 and stock -1 gives -1.
  const double bottom = std::max<double>(low, zmin), top = std::max<double>(high, zmin);
  const double d = stock > top ? stock - top : stock < bottom ? stock - bottom : 0.0;
  *deviation = d;
  // The whole band must lie above the box top plus tolerance; the deviation is still reported for
  // such cells.
  if (low > aboveTop) return COMPARE_PART_ABOVE;
  return d < -tol ? COMPARE_GOUGE : d > tol ? COMPARE_EXCESS : COMPARE_WITHIN;
}

// Decimals that show the tolerance with one more digit.
int Decimals(double tol) {
  // Non-positive, NaN or infinite tolerances fall back to three decimals.
  if (!(tol > 0) || !std::isfinite(tol)) return 3;
  // Example: tol 0.01 gives ceil(2 - 1e-9) + 1 = 3 decimals, tol 0.05 gives ceil(1.30) + 1 = 3;
  // the 1e-9 keeps exact powers of ten from gaining a digit.
  return std::clamp(static_cast<int>(std::ceil(-std::log10(tol) - 1e-9)) + 1, 1, 8);
}

} // namespace

// ---------------------------------------------------------------------------------
// Colours, legend and text

CompareRamp CompareRampOf(const PageSettings &s) {
  CompareRamp ramp;
  // The same fallback as StockComparison::tolerance(), so colours and classification agree.
  ramp.tolerance = s.CompareTol > 0 && std::isfinite(s.CompareTol) ? s.CompareTol : COMPARE_DEFAULT_TOLERANCE;
  // The far colours are reached at a deviation of 100 tolerances, e.g. 1.0 for a tolerance of
  // 0.01.
  ramp.gougeRange = ramp.excessRange = 100 * ramp.tolerance;
  std::copy(s.stockColor, s.stockColor + 3, ramp.stock);
  return ramp;
}

// The per-cell path without a table, used by the legend.
void CompareColor(const CompareRamp &ramp, const CompareCell &cell, unsigned char rgb[3]) {
  switch (cell.kind) {
  case COMPARE_GOUGE:
    return RampColour(ramp.gougeNear, ramp.gougeFar,
                      RampStep(-cell.deviation, ramp.tolerance, ramp.gougeRange), rgb);
  case COMPARE_EXCESS:
    return RampColour(ramp.excessNear, ramp.excessFar,
                      RampStep(cell.deviation, ramp.tolerance, ramp.excessRange), rgb);
  case COMPARE_PART_ABOVE:
    return Copy(ramp.partAbove, rgb);
  default:
    return Copy(ramp.stock, rgb);
  }
}

// Entries run from the thickest excess down to the deepest gouge, with an optional part-above
// entry last.
std::vector<CompareLegendEntry> CompareLegend(const CompareRamp &ramp, bool withPartAbove) {
  const double tol = ramp.tolerance;
  const int decimals = Decimals(tol);
  std::vector<CompareLegendEntry> out;
  auto add = [&](int kind, double deviation, const std::string &text) {
    CompareLegendEntry e;
    CompareColor(ramp, {kind, deviation}, e.rgb);
    // Within and part-above entries carry NaN since they have no place on a ramp.
    e.value = kind == COMPARE_GOUGE || kind == COMPARE_EXCESS ? deviation : std::nan("");
    e.text = text;
    out.push_back(e);
  };
  auto number = [&](double v) { return CFormat("%+.*f", decimals, v); };
  // Taking the max with tol keeps the labels from falling under the tolerance when a range is not
  // above it; e.g. tol 0.01 and range 1 give a middle label of +0.505.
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
  // Neither compared nor part-above cells: the part covers no interior cell of the stock.
  if (s.comparedCells == 0 && s.partAboveCells == 0)
    return text + "the part covers no cell of the stock" +
           (s.partBeyondBox ? "; it lies beyond the stock box.\n" : ".\n");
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

std::string CompareCellText(const CompareCell &cell, double tolerance) {
  const int decimals = Decimals(tolerance);
  const char *word = nullptr;
  switch (cell.kind) {
  case COMPARE_WITHIN:
    word = "within";
    break;
  case COMPARE_GOUGE:
    word = "gouge";
    break;
  case COMPARE_EXCESS:
    word = "excess";
    break;
  case COMPARE_PART_ABOVE:
    word = "part above stock";
    break;
  case COMPARE_NO_PART:
    return "Dev - (no part)";
  default:
    return "";
  }
  // A border cell's NaN or any infinite deviation prints a dash but keeps the kind word.
  if (!std::isfinite(cell.deviation)) return CFormat("Dev - (%s)", word);
  return CFormat("Dev %+.*f (%s)", decimals, cell.deviation, word);
}

// ---------------------------------------------------------------------------------
// The part's surface

StockComparison::StockComparison(const kerfo::StockEngine &stock, const PageSettings &settings)
    : stock_(stock), settings_(settings) {}

// The new slack takes effect at the next update; until then ready() fails, because the key
// compares slack.
void StockComparison::setCellSlack(int cells) { slack_ = std::clamp(cells, 0, COMPARE_MAX_CELL_SLACK); }

// Collects everything the band depends on; width and height keep Key's defaults when there is no
// grid.
StockComparison::Key StockComparison::currentKey(const GeomObjectRef &part) const {
  Key k;
  k.part = part;
  k.partAddress = part.get();
  if (stock_.grid()) {
    k.width = stock_.grid()->width();
    k.height = stock_.grid()->height();
  }
  const PageSettings &s = settings_;
  k.box[0] = s.bboxMin[0];
  k.box[1] = s.bboxMin[1];
  k.box[2] = s.bboxMax[0];
  k.box[3] = s.bboxMax[1];
  k.approx = s.geomApprox;
  k.slack = slack_;
  return k;
}

// Ignores the part, so ready() can compare against a key built from nullptr.
bool StockComparison::sameGrid(const Key &a, const Key &b) {
  return a.width == b.width && a.height == b.height && std::equal(a.box, a.box + 4, b.box) &&
         a.approx == b.approx && a.slack == b.slack;
}

bool StockComparison::sameKey(const Key &a, const Key &b) {
  // The address and the owner must both match: a new object at a freed address is a different
  // part, and an expired part never matches, forcing a rebuild.
  const bool samePart = a.partAddress == b.partAddress && !a.part.owner_before(b.part) &&
                        !b.part.owner_before(a.part) && !a.part.expired();
  return samePart && sameGrid(a, b);
}

bool StockComparison::ready() const {
  // Any change of box, approximation, slack or grid size makes queries return empty results until
  // update runs again.
  return built_ && ok_ && stock_.grid() && !key_.part.expired() && sameGrid(key_, currentKey(nullptr));
}

void StockComparison::forget() {
  built_ = ok_ = false;
  key_ = Key{};
  // Swapping with an empty vector frees the capacity, which clear() would keep.
  std::vector<float>().swap(low_);
  std::vector<float>().swap(high_);
  triangles_ = 0;
  beyondBox_ = false;
}

bool StockComparison::update(const GeomObjectRef &part) {
  if (!part || !stock_.grid()) {
    if (built_) forget();
    return false;
  }
  Key k = currentKey(part);
  // A cached failure is returned as well; a failed build is not retried until the key changes.
  if (built_ && sameKey(key_, k)) return ok_;
  forget();
  key_ = k;
  // Set before building so a failure is remembered for this key.
  built_ = true;
  ok_ = build(part);
  // Bumped on every build, successful or not.
  ++version_;
  ++builds_;
  return ok_;
}

namespace {

// Rasterises the part's triangles into the field (cell units, highest surface kept).
struct PartRaster {
  TriangleZBuffer *field = nullptr;
  double sx = 1, sy = 1, ox = 0, oy = 0;
  // Cell centres lie on the nodes, so each cell reaches half a cell past the box's edge nodes.
  double lo[2], hi[2]; // the box's x/y grown by half a cell
  long triangles = 0;
  bool beyondBox = false;
  static void Triangle(const double a[3], const double b[3], const double c[3], const double normal[3],
                       void *user) {
    auto *r = static_cast<PartRaster *>(user);
    double v[3][3];
    const double *corners[3] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
      const double *p = corners[i];
      // A vertex outside the grown box only raises the flag; the triangle is still rasterised.
      if (p[0] < r->lo[0] || p[0] > r->hi[0] || p[1] < r->lo[1] || p[1] > r->hi[1]) r->beyondBox = true;
      // The same mapping to cell units that at() rounds: (x - xMin) * scaleX.
      v[i][0] = (p[0] + r->ox) * r->sx;
      v[i][1] = (p[1] + r->oy) * r->sy;
      v[i][2] = p[2];
    }
    r->field->putTriangle(v, normal);
    ++r->triangles;
  }
};

// dst[i] = min (max) of dst[i] and src[i]: the neighbour's values brought in.
void MinInto(float *dst, const float *src, int n) {
  for (int i = 0; i < n; ++i) dst[i] = std::min(dst[i], src[i]);
}
void MaxInto(float *dst, const float *src, int n) {
  for (int i = 0; i < n; ++i) dst[i] = std::max(dst[i], src[i]);
}

} // namespace

bool StockComparison::build(const GeomObjectRef &part) {
  // The z-buffer has the stock's width and height, so index r * w + c names the same cell in the
  // field, low_, high_ and the stock grid.
  const int w = stock_.grid()->width(), h = stock_.grid()->height();
  const size_t cells = static_cast<size_t>(w) * h;
  std::unique_ptr<TriangleZBuffer> field =
      TriangleZBuffer::create(w, h, 1, 1, settings_.bboxMin, settings_.bboxMax);
  // A bad_alloc from the resizes is handled like a failed create, through the one error path
  // below.
  try {
    if (field) {
      low_.resize(cells);
      high_.resize(cells);
    }
  } catch (const std::bad_alloc &) {
    field.reset();
  }
  if (!field) {
    std::vector<float>().swap(low_);
    std::vector<float>().swap(high_);
    LogMessage(LOG_ERROR,
               "The final part cannot be compared on a grid of %d x %d cells: it does not fit in memory.\n",
               w, h);
    return false;
  }

  // The highest surface over every cell; cells no triangle reaches stay at -infinity.
  field->clearDepth(-kInf);
  // Starting at -infinity with a Greater test keeps the highest z per cell.
  field->setDepthTest(DepthTest::Greater);
  field->beginObjectScan(true);
  const double *bmin = settings_.bboxMin, *bmax = settings_.bboxMax;
  PartRaster raster;
  raster.field = field.get();
  raster.sx = stock_.placement().scaleX;
  raster.sy = stock_.placement().scaleY;
  raster.ox = (-stock_.placement().xMin);
  raster.oy = (-stock_.placement().yMin);
  raster.lo[0] = bmin[0] - 0.5 / stock_.placement().scaleX;
  raster.lo[1] = bmin[1] - 0.5 / stock_.placement().scaleY;
  raster.hi[0] = bmax[0] + 0.5 / stock_.placement().scaleX;
  raster.hi[1] = bmax[1] + 0.5 / stock_.placement().scaleY;
  ForEachChainTriangle(part.get(), settings_.geomApprox, PartRaster::Triangle, &raster);
  field->endObjectScan();
  triangles_ = raster.triangles;
  beyondBox_ = raster.beyondBox;
  // A part with no triangles cannot be compared; the band is freed and the failure is cached by
  // update().
  if (triangles_ == 0) {
    std::vector<float>().swap(low_);
    std::vector<float>().swap(high_);
    LogMessage(LOG_ERROR, "The final part holds no surface or polygon to compare the stock with.\n");
    return false;
  }

  // The band: the lowest and highest part height over each cell's neighbourhood, cells
  // without part left out (+infinity for the lowest, -infinity for the highest).
  const float *all = field->row(0);
  for (size_t i = 0; i < cells; ++i) {
    // Uncovered cells take the neutral value of each pass, so they never pull a neighbour's band.
    const bool covered = all[i] > -kInf;
    low_[i] = covered ? all[i] : kInf;
    high_[i] = covered ? all[i] : -kInf;
  }
  const int k = slack_;
  // A row pass followed by a column pass yields the min and max over a (2k+1) x (2k+1) square.
  if (k > 0) {
    // Along the rows, from a copy of each row.
    std::vector<float> lo(w), hi(w);
    for (int r = 0; r < h; ++r) {
      float *dl = &low_[static_cast<size_t>(r) * w], *dh = &high_[static_cast<size_t>(r) * w];
      std::copy(dl, dl + w, lo.begin());
      std::copy(dh, dh + w, hi.begin());
      // Reading from the unchanged copy keeps values from spreading past k cells. Example: w 5, j
      // 1 folds lo[0..3] into cells 1..4 and lo[1..4] into cells 0..3.
      for (int j = 1; j <= k && j < w; ++j) {
        MinInto(dl + j, lo.data(), w - j);
        MinInto(dl, lo.data() + j, w - j);
        MaxInto(dh + j, hi.data(), w - j);
        MaxInto(dh, hi.data() + j, w - j);
      }
    }
    // Along the columns: the rows above come from a ring of their values before this
    // pass, the rows below are not changed yet.
    std::vector<float> ringLo(static_cast<size_t>(k + 1) * w), ringHi(static_cast<size_t>(k + 1) * w);
    for (int r = 0; r < h; ++r) {
      float *dl = &low_[static_cast<size_t>(r) * w], *dh = &high_[static_cast<size_t>(r) * w];
      const size_t slot = static_cast<size_t>(r % (k + 1)) * w;
      // Saved before row r is changed, so the rows below it still see its row-pass values.
      std::copy(dl, dl + w, ringLo.begin() + slot);
      std::copy(dh, dh + w, ringHi.begin() + slot);
      for (int j = 1; j <= k; ++j) {
        if (r - j >= 0) {
          const size_t above = static_cast<size_t>((r - j) % (k + 1)) * w;
          MinInto(dl, ringLo.data() + above, w);
          MaxInto(dh, ringHi.data() + above, w);
        }
        if (r + j < h) {
          // Rows below have not been through the column pass yet, so they are read in place.
          MinInto(dl, &low_[static_cast<size_t>(r + j) * w], w);
          MaxInto(dh, &high_[static_cast<size_t>(r + j) * w], w);
        }
      }
    }
  }
  for (size_t i = 0; i < cells; ++i)
    if (!(all[i] > -kInf)) low_[i] = high_[i] = kNaN;
  return true;
}

// ---------------------------------------------------------------------------------
// Queries

double StockComparison::tolerance() const {
  const double tol = settings_.CompareTol;
  return tol > 0 && std::isfinite(tol) ? tol : COMPARE_DEFAULT_TOLERANCE;
}

CompareCell StockComparison::classify(int c, int r, double tol) const {
  const int w = stock_.grid()->width(), h = stock_.grid()->height();
  // The outer ring of cells is always border with a NaN deviation and is never compared.
  if (c == 0 || r == 0 || c == w - 1 || r == h - 1) return {COMPARE_BORDER, std::nan("")};
  const size_t i = static_cast<size_t>(r) * w + c;
  CompareCell cell;
  cell.kind = CellKind(stock_.grid()->cell(c, r), low_[i], high_[i], settings_.bboxMin[2],
                       settings_.bboxMax[2] + tol, tol, &cell.deviation);
  return cell;
}

CompareCell StockComparison::cell(int column, int row) const {
  // Out-of-range cells and a stale or missing band give a default cell.
  if (!ready() || column < 0 || row < 0 || column >= stock_.grid()->width() || row >= stock_.grid()->height())
    return {};
  return classify(column, row, tolerance());
}

CompareCell StockComparison::at(double x, double y) const {
  // Rounds to the nearest node; e.g. xMin 0, scaleX 10, x 0.26 gives 2.6 and column 3.
  const double u = std::round((x + (-stock_.placement().xMin)) * stock_.placement().scaleX);
  const double v = std::round((y + (-stock_.placement().yMin)) * stock_.placement().scaleY);
  // Also rejects NaN and values past the int range before the cast.
  if (!(u >= 0 && v >= 0 && u < 2147483647.0 && v < 2147483647.0)) return {};
  return cell(static_cast<int>(u), static_cast<int>(v));
}

bool StockComparison::partBand(int column, int row, double *low, double *high) const {
  if (!ready() || column < 0 || row < 0 || column >= stock_.grid()->width() || row >= stock_.grid()->height())
    return false;
  const size_t i = static_cast<size_t>(row) * stock_.grid()->width() + column;
  // Uncovered cells return false and leave the outputs untouched.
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
  s.cellArea = stock_.cellArea();
  const double zmin = settings_.bboxMin[2];
  const int w = stock_.grid()->width(), h = stock_.grid()->height();
  int gougeAt[2] = {-1, -1}, excessAt[2] = {-1, -1};
  // Interior cells only, matching the border rule of classify.
  for (int r = 1; r < h - 1; ++r)
    for (int c = 1; c < w - 1; ++c) {
      const CompareCell cell = classify(c, r, s.tolerance);
      switch (cell.kind) {
      case COMPARE_NO_PART:
        ++s.partMissingCells;
        // No-part and part-above cells are left out of the compared counts and the extremes.
        continue;
      case COMPARE_PART_ABOVE:
        ++s.partAboveCells;
        continue;
      case COMPARE_GOUGE:
        ++s.gougeCells;
        // Gouge deviations are negative, so subtracting sums depths; e.g. three cells 0.02 deep on
        // a cell area of 0.01 end as 0.0006.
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
      // Counts cells whose part band tops out under the box floor less the tolerance, whatever
      // their kind.
      if (high_[static_cast<size_t>(r) * w + c] < zmin - s.tolerance) ++s.partBelowCells;
      // Only strictly greater values replace the extremes, so the first cell in row order wins
      // ties.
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
  // The -1 marker means no extreme was recorded, so the location keeps its default.
  if (gougeAt[0] >= 0) {
    s.maxGougeAt[0] = stock_.nodeX(gougeAt[0]);
    s.maxGougeAt[1] = stock_.nodeY(gougeAt[1]);
  }
  if (excessAt[0] >= 0) {
    s.maxExcessAt[0] = stock_.nodeX(excessAt[0]);
    s.maxExcessAt[1] = stock_.nodeY(excessAt[1]);
  }
  return s;
}

bool StockComparison::tileColors(int tileX, int tileY, const CompareRamp &ramp,
                                 std::vector<unsigned char> *rgb, CellRect *rect) const {
  CellRect t;
  if (!ready() || !stock_.grid()->tileRect(tileX, tileY, &t)) return false;
  const ColourTable table(ramp);
  const double tol = tolerance(), zmin = settings_.bboxMin[2], aboveTop = settings_.bboxMax[2] + tol;
  const int w = stock_.grid()->width(), h = stock_.grid()->height();
  // Three bytes per cell, row by row, over the tile's inclusive bounds.
  rgb->resize(static_cast<size_t>(t.c1 - t.c0 + 1) * (t.r1 - t.r0 + 1) * 3);
  unsigned char *out = rgb->data();
  for (int r = t.r0; r <= t.r1; ++r) {
    const float *stock = stock_.grid()->row(r);
    const float *low = &low_[static_cast<size_t>(r) * w], *high = &high_[static_cast<size_t>(r) * w];
    // The same border rule as classify, checked inline to avoid its per-cell lookups.
    const bool borderRow = r == 0 || r == h - 1;
    for (int c = t.c0; c <= t.c1; ++c, out += 3) {
      double d = 0;
      const int kind = borderRow || c == 0 || c == w - 1
                           ? COMPARE_BORDER
                           : CellKind(stock[c], low[c], high[c], zmin, aboveTop, tol, &d);
      // Border and no-part cells both take the stock colour.
      const unsigned char *colour = table.colour(kind, d);
      out[0] = colour[0];
      out[1] = colour[1];
      out[2] = colour[2];
    }
  }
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
  // Expects one call per column for each pair of rows, with last set on the final column; the
  // upper point takes its colour from the next row of rgb.
  static void Pair(const double upper[3], const double lower[3], bool last, void *self) {
    auto *s = static_cast<ColorStrips *>(self);
    const unsigned char *lo = s->rgb->data() + (static_cast<size_t>(s->rowPair) * s->columns + s->column) * 3;
    s->fn(upper, lower, lo + static_cast<size_t>(s->columns) * 3, lo, last, s->user);
    // The last column of a pair restarts the column count at zero and moves on to the next pair of
    // rows.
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
  // Columns come from the tile's inclusive bounds; rgb stays alive for the whole stock call.
  ColorStrips strips{&rgb, t.c1 - t.c0 + 1, 0, 0, fn, user};
  return stock_.drawTileStrips(tileX, tileY, ColorStrips::Pair, &strips);
}
