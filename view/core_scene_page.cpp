/*
 * Adapts a SimulationPageCore to the canvas's ScenePage queries. Most methods copy settings or
 * hand out geometry pointers owned by the core. The stock colouring keeps its own cache:
 * stockColoring records the comparison version and ramp it last coloured with and exposes a
 * coloring version the canvas can compare to decide when to recolour. drawColoredTileStrips relies
 * on the ramp_ and colored_ that stockColoring set, and stockLegend calls stockColoring itself
 * before building its legend from the same ramp.
 */
#include "view/core_scene_page.h"

#include "app/core/settings_instance.h"
#include "nc/program.h"
#include "sim/sim_display.h"

#include <algorithm>

GeomObject *CoreScenePage::toolObject() {
  // While a run to the end has the page, its worker may rebuild the tool at a tool
  // change: no tool is drawn until the run is over.
  if (core_.inBackground) return nullptr;
  ToolRecord *t = core_.currentTool();
  return t ? t->toolObject.get() : nullptr;
}

void CoreScenePage::toolPosition(double tip[3]) const {
  std::copy(core_.toolPosition, core_.toolPosition + 3, tip);
}

int CoreScenePage::currentMotionCode() const {
  const kerfo::Move *m = core_.currentMoveRecord();
  if (!m) return 0;
  // The motion codes are 0 with no current move, 2 for a rapid, 4 for an arc with negative turns,
  // 5 for any other arc and 3 for every other kind.
  return m->kind == kerfo::MoveKind::Rapid ? 2 : m->kind == kerfo::MoveKind::Arc ? (m->turns < 0 ? 4 : 5) : 3;
}

void CoreScenePage::toolColors(int idle[3], int fast[3], int cut[3]) const {
  const PageSettings &s = core_.settings;
  std::copy(s.toolIdleColor, s.toolIdleColor + 3, idle);
  std::copy(s.toolFastColor, s.toolFastColor + 3, fast);
  std::copy(s.toolCutColor, s.toolCutColor + 3, cut);
}

void CoreScenePage::stockColor(int rgb[3]) const {
  std::copy(core_.settings.stockColor, core_.settings.stockColor + 3, rgb);
}

void CoreScenePage::stockBox(double min[3], double max[3]) const {
  std::copy(core_.settings.bboxMin, core_.settings.bboxMin + 3, min);
  std::copy(core_.settings.bboxMax, core_.settings.bboxMax + 3, max);
}

bool CoreScenePage::stockTiles(int *columns, int *rows) const {
  // Without a grid, false is returned and the column and row outputs are left untouched.
  if (!core_.engine.grid()) return false;
  *columns = core_.engine.grid()->tileColumns();
  *rows = core_.engine.grid()->tileRows();
  return true;
}

SceneTileRange CoreScenePage::changedTiles() const {
  const TileRange t = core_.changedTileRange();
  SceneTileRange r;
  r.x0 = t.x0;
  r.x1 = t.x1;
  r.y0 = t.y0;
  r.y1 = t.y1;
  return r;
}

namespace {

// Every field that shapes the colours is compared, so a change of the tolerance, either range or
// any ramp colour counts as a new ramp.
bool SameRamp(const CompareRamp &a, const CompareRamp &b) {
  auto same = [](const int x[3], const int y[3]) { return std::equal(x, x + 3, y); };
  return a.tolerance == b.tolerance && a.gougeRange == b.gougeRange && a.excessRange == b.excessRange &&
         same(a.stock, b.stock) && same(a.gougeNear, b.gougeNear) && same(a.gougeFar, b.gougeFar) &&
         same(a.excessNear, b.excessNear) && same(a.excessFar, b.excessFar) && same(a.partAbove, b.partAbove);
}

} // namespace

bool CoreScenePage::stockColoring(uint64_t *version) {
  const StockComparison *cmp = core_.engine.grid() ? core_.shownComparison() : nullptr;
  if (!cmp) {
    colored_ = false;
    return false;
  }
  const CompareRamp ramp = CompareRampOf(core_.settings);
  // The version grows only on a first colouring after none, a rebuilt comparison or a different
  // ramp. Repeated calls with nothing changed return the same number, so the canvas can keep the
  // tiles it already coloured.
  if (!colored_ || cmp->version() != comparisonVersion_ || !SameRamp(ramp, ramp_)) {
    colored_ = true;
    comparisonVersion_ = cmp->version();
    ramp_ = ramp;
    ++coloringVersion_;
  }
  *version = coloringVersion_;
  return true;
}

bool CoreScenePage::drawColoredTileStrips(int tileX, int tileY, SceneColorStripFn fn, void *user) const {
  return colored_ && core_.comparison.drawTileStrips(tileX, tileY, ramp_, fn, user);
}

bool CoreScenePage::stockLegend(std::string *title, std::vector<SceneLegendEntry> *entries) {
  uint64_t version = 0;
  if (!stockColoring(&version)) return false;
  // The legend is built on first use (it starts empty) and again whenever the coloring version has
  // moved past the one it was built for.
  if (legend_.empty() || legendVersion_ != version) {
    // The part lies above the stock or not whatever is cut: once per comparison.
    const bool above = core_.comparison.summarize().partAboveCells > 0;
    legend_.clear();
    for (const CompareLegendEntry &e : CompareLegend(ramp_, above)) {
      SceneLegendEntry entry;
      std::copy(e.rgb, e.rgb + 3, entry.rgb);
      entry.text = e.text;
      legend_.push_back(std::move(entry));
    }
    legendVersion_ = version;
  }
  *title = std::string("Deviation (") + LengthUnitLabel(core_.settings.Units) + ")";
  *entries = legend_;
  return true;
}

// Each lambda reads or writes the global display settings when it is called, so later changes to
// those settings take effect without installing again.
void InstallViewerSimDisplay() {
  SimDisplayLink &link = SimDisplay();
  link.useDisplayLists = [] { return TheDisplaySettings().OGLDispLists; };
  link.uniformTessellation = [] { return TheDisplaySettings().PolygonOpti == 0; };
  link.setPolygonTolerance = [](double tolerance) { TheDisplaySettings().PlgnFineNess = tolerance; };
}
