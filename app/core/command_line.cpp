#include "app/core/command_line.h"

#include "kernel/cnum.h"
#include "kernel/config.h"
#include "kernel/log.h"

#include <algorithm>
#include <cmath>

const char *const kProgramControlString =
    " n%- N%- i%- c%- m%- a%- I%-#IsoLines!d F%-PlgnOpti|PlgnFineNess!d!F f%-PllnOpti|PllnFineNess!d!F"
    " E%-RelLowRes!F w%-Point|Size!F l%-Line|Width!d r%- A%-Shader!d B%- 2%- R%-Normal|Size!F 4%-"
    " b%-\"R,B,G|(background)\"!s L%-\"x,y,z,w{,a,d,s}\"!s Z%-ZClipMin|ZClipMax!F!F M%- W%-WireSetup!d P%- "
    "o%-"
    " C%- t%-ToolGeometry!s s%-StockGeometry!s p%-PartGeometry!s g%-GCodeFile!s z%-NCZBufSize!d"
    " S%-StockMinX|Y|Z|MaxX|Y|Z!F!F!F!F!F!F T%-ToolType|ToolDiam!d%F u%-Units!d D%- DFiles!*s";

namespace {

// After parsing: a ranged setting that the command line moved out of its range gets
// its previous value back.
void CheckRanges(ProgramSettings &s, ProgramSettings &before) {
  std::vector<ConfigEntry> now = ProgramSettingsTable(s), old = ProgramSettingsTable(before);
  for (size_t r = 0; r < now.size(); ++r) {
    const ConfigEntry &e = now[r];
    if (!e.range.limited()) continue;
    double v, prev;
    std::string text, prevText;
    if (e.type == CONFIG_INTEGER) {
      v = *static_cast<int *>(e.variable);
      prev = *static_cast<int *>(old[r].variable);
      text = std::to_string(*static_cast<int *>(e.variable));
      prevText = std::to_string(*static_cast<int *>(old[r].variable));
    } else if (e.type == CONFIG_REAL) {
      v = *static_cast<double *>(e.variable);
      prev = *static_cast<double *>(old[r].variable);
      text = FormatRoundTrip(v);
      prevText = FormatRoundTrip(prev);
    } else {
      continue;
    }
    if (v == prev || e.range.contains(v)) continue;
    LogMessage(LOG_ERROR, "Value %s of option %s out of range (%s) for %s; it stays %s.\n", text.c_str(),
               e.option, ConfigRangeText(e.range).c_str(), e.name, prevText.c_str());
    if (e.type == CONFIG_INTEGER)
      *static_cast<int *>(e.variable) = *static_cast<int *>(old[r].variable);
    else
      *static_cast<double *>(e.variable) = prev;
  }
}

void DeriveLight(const std::string &text, const char *key, LightSource &light, bool levels) {
  double v[7];
  if (levels && ParseNumberList(text, v, 7) == 7) {
    for (int k = 0; k < 4; ++k) light.position[k] = v[k];
    light.levelsGiven = true;
    light.ambient = v[4];
    light.diffuse = v[5];
    light.specular = v[6];
    return;
  }
  if (ParseNumberList(text, v, 4) == 4) {
    for (int k = 0; k < 4; ++k) light.position[k] = v[k];
    light.levelsGiven = false;
    return;
  }
  LogMessage(LOG_ERROR, "%s \"%s\" is not x, y, z, w; the light stays where it was.\n", key, text.c_str());
}

} // namespace

int ParseProgramCommandLine(int argc, const char *const *argv, ProgramSettings &s, ProgramCommandLine &cl,
                            std::string *offending) {
  DisplaySettings &d = s.display;
  // One line per option of the control string, in its order.
  // clang-format off
  const CommandLineSlot slots[] = {
      &d.DrawVNormal,                                                // -n
      &d.DrawPNormal,                                                // -N
      &cl.internalEdges,                                             // -i
      &d.DepthCue,                                                   // -c
      &s.MoreVerbose,                                                // -m
      &d.AntiAlias,                                                  // -a
      &cl.isolinesGiven, &d.NumOfIsolines,                           // -I
      &cl.polygonGiven, &d.PolygonOpti, &d.PlgnFineNess,             // -F
      &cl.polylineGiven, &d.PolylineOpti, &d.PllnFineNess,           // -f
      &cl.relLowResGiven, &d.RelLowRes,                              // -E
      &cl.pointSizeGiven, &d.PointSize,                              // -w
      &cl.lineWidthGiven, &d.LineWidth,                              // -l
      &cl.forceSolid,                                                // -r
      &cl.shaderGiven, &d.ShadingModel,                              // -A
      &d.BFaceCull,                                                  // -B
      &d.DoubleBuffer,                                               // -2
      &cl.normalSizeGiven, &d.NormalSize,                            // -R
      &d.FourPerFlat,                                                // -4
      &cl.backgroundGiven, &d.BackGround,                            // -b
      &cl.lightGiven, &d.LightSrcPos,                                // -L
      &cl.zClipGiven, &d.ZClipMin, &d.ZClipMax,                      // -Z
      &d.DrawSurfaceMesh,                                            // -M
      &cl.wireSetupGiven, &cl.wireSetup,                             // -W
      &d.DrawSurfacePoly,                                            // -P
      &d.NrmlOrientation,                                            // -o
      &d.ContMotion,                                                 // -C
      &cl.toolGeometryGiven, &s.ToolGeometry,                        // -t
      &cl.stockGeometryGiven, &s.StockGeometry,                      // -s
      &cl.partGeometryGiven, &s.PartGeometry,                        // -p
      &cl.ncFileGiven, &s.NCFileName,                                // -g
      &cl.zBufSizeGiven, &s.ZBufSize,                                // -z
      &cl.stockBoxGiven, &s.StockMinX, &s.StockMinY, &s.StockMinZ,   // -S
          &s.StockMaxX, &s.StockMaxY, &s.StockMaxZ,
      &cl.toolGiven, &s.ToolType, &s.ToolDiameter,                   // -T
      &cl.unitsGiven, &s.Units,                                      // -u
      &d.OGLDispLists,                                               // -D
      &cl.files,                                                     // the file names
  };
  // clang-format on

  ProgramSettings before = s;
  int err = ParseCommandLine(argc, argv, kProgramControlString, slots, offending);
  CheckRanges(s, before);
  return err;
}

std::string ProgramUsageText() { return CommandLineUsage(kProgramControlString); }

void LogCommandLineError(int error, const std::string &offending) {
  LogMessage(LOG_ERROR, "%s", CommandLineErrorText(error, offending).c_str());
  LogMessage(LOG_ERROR, "%s", ProgramUsageText().c_str());
}

void DeriveDisplaySettings(ProgramSettings &s, const ProgramCommandLine &cl) {
  DisplaySettings &d = s.display;
  if (cl.forceSolid) d.DrawStyle = true;
  d.internalEdges = cl.internalEdges;

  double c[3];
  if (ParseNumberList(d.BackGround, c, 3) == 3 &&
      std::all_of(c, c + 3, [](double x) { return x >= 0 && x <= 255 && x == std::floor(x); })) {
    for (int k = 0; k < 3; ++k) d.backgroundColor[k] = static_cast<int>(c[k]);
  } else {
    LogMessage(LOG_ERROR,
               "BackGround \"%s\" is not three integers 0 to 255; the background stays %d %d %d.\n",
               d.BackGround.c_str(), d.backgroundColor[0], d.backgroundColor[1], d.backgroundColor[2]);
  }
  DeriveLight(d.LightSrcPos, "LightSrcPos", d.lights[0], true);
  DeriveLight(d.LightSrcPos2, "LightSrcPos2", d.lights[1], false);

  if (cl.shaderGiven && (d.ShadingModel < 0 || d.ShadingModel > 4)) {
    LogMessage(LOG_ERROR, "Shading Model between 0 (None) and 3 (Phong) only.\n");
    LogMessage(LOG_ERROR, "%s", ProgramUsageText().c_str());
  }
  if (cl.wireSetupGiven) {
    d.DrawSurfaceWire = (cl.wireSetup & 1) != 0;
    d.drawBoundary = (cl.wireSetup & 2) != 0;
    d.drawSilhouettes = (cl.wireSetup & 4) != 0;
    d.drawSketches = (cl.wireSetup & 8) != 0;
    d.drawReflectionLines = (cl.wireSetup & 16) != 0;
  }
}
