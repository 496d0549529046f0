/*
 * Binds each configuration-file key to a field of a ProgramSettings, together with its
 * command-line switch text and, for some numbers, a range. The configuration file is then read
 * through that table. The file also sets the display's start-up values, builds a new page's
 * PageStartup and parses number lists. The table holds pointers into the settings it was built
 * over, so those settings must outlive it.
 */
#include "app/core/program_settings.h"

#include <algorithm>

// Entries point at fields of `s` and follow file order. Several keys share one switch: the six
// stock bounds all use -S, and both lights use -L.
std::vector<ConfigEntry> ProgramSettingsTable(ProgramSettings &s) {
  DisplaySettings &d = s.display;
  // One enumOf2 bounds the settings that take 1 or 2 (TransMode, ViewMode, Units). One positive
  // range bounds the tolerances and the tool diameter.
  const ConfigRange enumOf2 = ConfigBetween(1, 2);
  const ConfigRange positive = ConfigAboveZero();
  return {
      ConfigString("BackGround", "-b", &d.BackGround),
      ConfigString("LightSrcPos", "-L", &d.LightSrcPos),
      ConfigString("LightSrcPos2", "-L", &d.LightSrcPos2),
      ConfigString("ToolGeometry", "-t", &s.ToolGeometry),
      ConfigString("StockGeometry", "-s", &s.StockGeometry),
      ConfigString("PartGeometry", "-p", &s.PartGeometry),
      ConfigString("NCFileName", "-g", &s.NCFileName),
      ConfigString("KerfoGuiCfg", "", &s.KerfoGuiCfg),
      ConfigBool("DrawVNormal", "-n", &d.DrawVNormal),
      ConfigBool("DrawPNormal", "-N", &d.DrawPNormal),
      ConfigBool("MoreVerbose", "-m", &s.MoreVerbose),
      ConfigBool("DrawStyle", "-r", &d.DrawStyle),
      ConfigBool("BFaceCull", "-B", &d.BFaceCull),
      ConfigBool("DoubleBuffer", "-2", &d.DoubleBuffer),
      ConfigBool("DepthCue", "-c", &d.DepthCue),
      ConfigBool("FourPerFlat", "-4", &d.FourPerFlat),
      ConfigBool("AntiAlias", "-a", &d.AntiAlias),
      ConfigBool("DrawSurfaceMesh", "-M", &d.DrawSurfaceMesh),
      ConfigBool("DrawSurfacePoly", "-P", &d.DrawSurfacePoly),
      ConfigBool("DrawSurfaceWire", "-W", &d.DrawSurfaceWire),
      ConfigBool("ContMotion", "-C", &d.ContMotion),
      ConfigBool("NrmlOrientation", "-o", &d.NrmlOrientation),
      ConfigBool("OGLDispLists", "-D", &d.OGLDispLists),
      ConfigBool("FullRcntFName", "", &s.FullRcntFName),
      ConfigBool("RichText", "", &s.RichText),
      ConfigInt("NumOfIsolines", "-I", &d.NumOfIsolines),
      ConfigInt("LineWidth", "-l", &d.LineWidth, ConfigBetween(1, 100)),
      ConfigInt("PolygonOpti", "-F", &d.PolygonOpti),
      ConfigInt("PolylineOpti", "-f", &d.PolylineOpti),
      ConfigInt("ShadingModel", "-A", &d.ShadingModel),
      ConfigInt("TransMode", "", &d.TransMode, enumOf2),
      ConfigInt("ViewMode", "", &d.ViewMode, enumOf2),
      ConfigInt("ZBufSize", "-z", &s.ZBufSize, ConfigBetween(100, 10000)),
      ConfigInt("ToolType", "-T", &s.ToolType, ConfigBetween(1, 3)),
      ConfigInt("Units", "-u", &s.Units, enumOf2),
      ConfigReal("ZClipMin", "-Z", &d.ZClipMin),
      ConfigReal("ZClipMax", "-Z", &d.ZClipMax),
      ConfigReal("PlgnFineNess", "-F", &d.PlgnFineNess, positive),
      ConfigReal("PllnFineNess", "-f", &d.PllnFineNess, positive),
      ConfigReal("PointSize", "-w", &d.PointSize),
      ConfigReal("RelLowRes", "-E", &d.RelLowRes, positive),
      ConfigReal("NormalSize", "-R", &d.NormalSize),
      ConfigReal("ToolDiameter", "-T", &s.ToolDiameter, positive),
      ConfigReal("StockMinX", "-S", &s.StockMinX),
      ConfigReal("StockMinY", "-S", &s.StockMinY),
      ConfigReal("StockMinZ", "-S", &s.StockMinZ),
      ConfigReal("StockMaxX", "-S", &s.StockMaxX),
      ConfigReal("StockMaxY", "-S", &s.StockMaxY),
      ConfigReal("StockMaxZ", "-S", &s.StockMaxZ),
  };
}

// Sets DrawStyle, DepthCue, FourPerFlat, DrawSurfacePoly, DrawSurfaceWire, ViewMode, ZClipMin,
// ZClipMax, PlgnFineNess, NormalSize and mouseSensitivity. It runs before the file is read, so any
// key the file gives overrides these values.
void SetStartupValues(DisplaySettings &d) {
  d.DrawStyle = true;
  d.DepthCue = false;
  d.FourPerFlat = false;
  d.DrawSurfacePoly = true;
  d.DrawSurfaceWire = false;
  d.ViewMode = 2;
  d.ZClipMin = -100;
  d.ZClipMax = 100;
  d.PlgnFineNess = 0.005;
  d.NormalSize = 0.1;
  d.mouseSensitivity = 1.0;
}

// The table lives only for this call, but its entries write straight into `s`. ConfigRead's result
// is returned unchanged.
std::optional<std::string> ReadProgramConfig(const std::string &executablePath, ProgramSettings &s) {
  std::vector<ConfigEntry> table = ProgramSettingsTable(s);
  return ConfigRead(executablePath, table);
}

PageStartup PageStartupOf(const ProgramSettings &s) {
  PageStartup p;
  p.resolution = s.ZBufSize;
  p.toolType = s.ToolType;
  p.toolDiameter = s.ToolDiameter;
  p.units = s.Units;
  // The bounds are gathered min corner first. The first three go to stockMin and the last three to
  // stockMax, and an all-zero box passes through as is.
  const double box[6] = {s.StockMinX, s.StockMinY, s.StockMinZ, s.StockMaxX, s.StockMaxY, s.StockMaxZ};
  std::copy(box, box + 3, p.stockMin);
  std::copy(box + 3, box + 6, p.stockMax);
  return p;
}

int ParseNumberList(const std::string &text, double *values, int count) {
  const char *p = text.c_str();
  // A full blank-separated read returns count at once. Otherwise the comma-separated result is
  // returned, and it may hold fewer numbers.
  if (ScanReals(p, values, count, ' ') == count) return count;
  // Reset so that the comma scan starts again at the beginning of the text.
  p = text.c_str();
  return ScanReals(p, values, count, ',');
}
