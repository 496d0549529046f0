#include "view/core_scene_page.h"

#include "app/core/settings_instance.h"
#include "nc/nc_program.h"
#include "sim/sim_display.h"

#include <algorithm>

GeomObject *CoreScenePage::toolObject() {
  ToolRecord *t = core_.currentTool();
  return t ? t->toolObject.get() : nullptr;
}

void CoreScenePage::toolPosition(double tip[3]) const {
  std::copy(core_.toolPosition, core_.toolPosition + 3, tip);
}

int CoreScenePage::currentMotionCode() const { return core_.currentMotion ? core_.currentMotion->code : 0; }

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
  if (!core_.grid) return false;
  *columns = core_.grid->tileColumns();
  *rows = core_.grid->tileRows();
  return true;
}

SceneTileRange CoreScenePage::changedTiles() const {
  const TileRange &t = core_.changedTiles;
  SceneTileRange r;
  r.x0 = t.x0;
  r.x1 = t.x1;
  r.y0 = t.y0;
  r.y1 = t.y1;
  return r;
}

void InstallViewerSimDisplay() {
  SimDisplayLink &link = SimDisplay();
  link.useDisplayLists = [] { return TheDisplaySettings().OGLDispLists; };
  link.uniformTessellation = [] { return TheDisplaySettings().PolygonOpti == 0; };
  link.setPolygonTolerance = [](double tolerance) { TheDisplaySettings().PlgnFineNess = tolerance; };
}
