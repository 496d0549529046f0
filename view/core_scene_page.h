// The scene of a simulation page (SimulationPageCore) for the canvas: its tool path,
// stock box frame, final part, current tool, stock and view, plus the imported "other"
// geometry that the desktop page keeps beside the core. The desktop page owns one and
// hands it to the canvas (KerfoOGLClass::setPage) when it becomes current.
#pragma once

#include "sim/simulation_page.h"
#include "view/scene_page.h"

class CoreScenePage : public ScenePage {
public:
  explicit CoreScenePage(SimulationPageCore &core) : core_(core) {}

  // The imported "other" geometry (not owned; null when none). A replaced chain must
  // be a new object chain, so that its display list is rebuilt.
  GeomObject *other = nullptr;

  SimulationPageCore &core() { return core_; }

  GeomObject *otherGeometry() override { return other; }
  GeomObject *toolPathDisplay() override { return core_.toolPathDisplay.get(); }
  GeomObject *bboxFrame() override { return core_.bboxFrame.get(); }
  GeomObject *partGeometry() override { return core_.partGeometry.get(); }
  // Null while a run to the end has the page (SimulationPageCore::inBackground).
  GeomObject *toolObject() override;
  void toolPosition(double tip[3]) const override;
  int runState() const override { return core_.runState; }
  int currentMotionCode() const override;
  void toolColors(int idle[3], int fast[3], int cut[3]) const override;
  void stockColor(int rgb[3]) const override;
  double stockTransparency() const override { return core_.settings.stockTransparency; }
  void stockBox(double min[3], double max[3]) const override;
  bool stockSimulated() const override { return core_.settings.NCZBuffer && core_.engine.grid(); }
  bool stockTiles(int *columns, int *rows) const override;
  bool drawTileStrips(int tileX, int tileY, SceneStripFn fn, void *user) const override {
    return core_.drawTileStrips(tileX, tileY, fn, user);
  }
  bool drawTileWalls(int tileX, int tileY, SceneStripFn fn, void *user) const override {
    return core_.drawTileWalls(tileX, tileY, fn, user);
  }
  SceneTileRange changedTiles() const override;
  void resetChangedTiles() override { core_.mergeChangedTiles(true); }
  void storedView(GeomMatrix m) const override { MatCopy(core_.viewMatrix, m); }
  void setStoredView(const GeomMatrix m) override { MatCopy(m, core_.viewMatrix); }

  // While the page shows its comparison with the final part (comparisonShown, the Z
  // buffer on, a part and a grid to compare): the stock coloured by the deviation of
  // each cell (CompareRampOf the page's settings), and the legend of that ramp titled
  // "Deviation (MM)" or "(In)". The version grows when the comparison is rebuilt or the
  // ramp (stock colour, CompareTol) changes.
  bool stockColoring(uint64_t *version) override;
  bool drawColoredTileStrips(int tileX, int tileY, SceneColorStripFn fn, void *user) const override;
  bool stockLegend(std::string *title, std::vector<SceneLegendEntry> *entries) override;

private:
  SimulationPageCore &core_;
  // What the colours were last made of.
  bool colored_ = false;
  uint64_t comparisonVersion_ = 0, coloringVersion_ = 0;
  CompareRamp ramp_;
  // The legend of coloringVersion_ (empty until asked for).
  std::vector<SceneLegendEntry> legend_;
  uint64_t legendVersion_ = 0;
};

// Installs the simulation core's link to the viewer's display settings (SimDisplay):
// stock tiles follow "OGLDispLists", the tool's surface tolerance goes to
// "PlgnFineNess" (unless "PolygonOpti" is 0, when that is a fineness). Call once at
// start-up.
void InstallViewerSimDisplay();
