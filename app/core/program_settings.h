// The program's settings: the display settings the viewer draws with, the start-up
// files, the default stock box, tool and units. They come from built-in values, then
// the start-up values, then the program configuration file beside the executable
// (read once, never written), then the command line (app/core/command_line.h).
//
// Field names are the keys of the configuration file. Lengths are in model units
// (the units of the geometry and of the NC program) unless a field says otherwise.
#pragma once

#include "kernel/config.h"
#include "sim/page_settings.h"

#include <optional>
#include <string>
#include <vector>

// One light source derived from a "x, y, z, w{, a, d, s}" text.
struct LightSource {
  double position[4] = {0, 0, 0, 0}; // x, y, z, w; w = 0: a light at infinity in direction x, y, z
  bool levelsGiven = false;          // the text held seven numbers
  double ambient = 0, diffuse = 0, specular = 0; // grey levels 0..1 when levelsGiven
};

// The process-wide display settings. The member initialisers are the built-in values;
// SetStartupValues gives the values in force before the configuration file is read
// (ten of them differ, marked "start-up").
struct DisplaySettings {
  // Colours and lights as texts (derived forms below).
  std::string BackGround = "0, 0, 0";                // background colour, three integers 0..255
  std::string LightSrcPos = "1.0,  2.0,  5.0, 0.0";  // first light: x, y, z, w{, a, d, s}
  std::string LightSrcPos2 = "1.0, -1.0, -3.0, 0.0"; // second light: x, y, z, w

  bool DrawVNormal = false;     // draw vertex normals (length NormalSize)
  bool DrawPNormal = false;     // draw polygon normals
  bool DrawStyle = true;        // true: solid, lit polygons; false: wireframe outlines
  bool BFaceCull = false;       // wireframe: skip outlines of polygons facing away
  bool DoubleBuffer = true;     // double-buffered drawing
  bool DepthCue = true;         // depth cueing (fog); start-up false
  bool FourPerFlat = true;      // option of the surface-to-polygons approximation; start-up false
  bool AntiAlias = false;       // anti-aliasing by jittered accumulation
  bool DrawSurfaceMesh = false; // draw control polygons and control meshes of freeform objects
  bool DrawSurfacePoly = false; // draw the polygons approximating freeform surfaces; start-up true
  bool DrawSurfaceWire = true;  // draw curve polylines (tool-path arcs included) and isolines; start-up false
  bool ContMotion = false;      // continuous motion of the view
  bool NrmlOrientation = false; // negate every normal used for shading, culling and display
  bool OGLDispLists = false;    // stock tiles through display lists (several tiles)

  int NumOfIsolines = 10; // isolines per parametric direction of a surface
  int LineWidth = 1;      // pixels; multiplies every object's width (1..100)
  int PolygonOpti = 1;    // optimal flag of the surface-to-polygons approximation (0: uniform fineness)
  int PolylineOpti = 1;   // optimal flag of the curve-to-polyline approximation
  int ShadingModel = 4;   // 0 unlit, 1 unlit in background colour, 2 flat, 3 and 4 smooth
  int TransMode = 1;      // mouse transformations: 1 in screen space, 2 in object space
  int ViewMode = 1;       // projection: 1 perspective, 2 orthographic; start-up 2

  double ZClipMin = -2; // near clipping depth of the orthographic projection; start-up -100
  double ZClipMax = 2;  // far clipping depth; start-up 100
  double PlgnFineNess =
      20; // surface-to-polygons tolerance (or fineness when PolygonOpti is 0); start-up 0.005
  double PllnFineNess = 0.005; // curve-to-polyline tolerance
  double PointSize = 0.02;     // half-length of the cross drawn for a point
  double RelLowRes = 0.3;      // relative fineness of the low-resolution approximations
  double NormalSize = 0.2;     // length of drawn normals; start-up 0.1

  // Switches that only the command line sets.
  bool internalEdges = false;       // -i: wireframe draws internal polygon edges too
  bool drawBoundary = false;        // -W bit 2: boundary edges
  bool drawSilhouettes = false;     // -W bit 4
  bool drawSketches = false;        // -W bit 8
  bool drawReflectionLines = false; // -W bit 16
  // Multiplies every mouse displacement of the view (start-up 1.0).
  double mouseSensitivity = 1.0;

  // Derived forms (DeriveDisplaySettings).
  int backgroundColor[3] = {0, 0, 0}; // 0..255
  LightSource lights[2];
};

// Every setting of the program configuration file.
struct ProgramSettings {
  DisplaySettings display;

  std::string ToolGeometry;                 // geometry file of a general tool, loaded at start-up
  std::string StockGeometry;                // stock geometry file, loaded at start-up
  std::string PartGeometry;                 // final-part geometry file, loaded at start-up
  std::string NCFileName;                   // NC file loaded at start-up
  std::string KerfoGuiCfg = "KerfoGui.cfg"; // GUI configuration file; "USERNAME" in it is replaced

  bool MoreVerbose = false;  // more messages
  bool FullRcntFName = true; // recent-file menu items show full paths
  bool RichText = false;     // NC pages use rich text controls

  int ZBufSize = 1000;       // default Z-buffer resolution: cells along the longer side (100..10000)
  int ToolType = 1;          // default tool type: 1 ball-end, 2 torus-end, 3 flat-end
  int Units = 1;             // default units: 1 millimetres, 2 inches
  double ToolDiameter = 2.5; // default tool diameter

  // Default stock box; all six zero: derived from the tool path after loading.
  double StockMinX = 0, StockMinY = 0, StockMinZ = 0;
  double StockMaxX = 0, StockMaxY = 0, StockMaxZ = 0;
};

// Number of keys of the program configuration file.
constexpr int kProgramSettingsKeys = 49;

// The table of the program configuration file over `s`, in file order.
std::vector<ConfigEntry> ProgramSettingsTable(ProgramSettings &s);

// Start-up step: the display settings get their start-up values (and the mouse
// sensitivity 1.0). Run before the configuration file is read.
void SetStartupValues(DisplaySettings &d);

// Reads the program configuration file for the executable at `executablePath` (its
// extension replaced by ".cfg"). Returns the path read, or nothing when no file was
// found (the reader has logged why).
std::optional<std::string> ReadProgramConfig(const std::string &executablePath, ProgramSettings &s);

// What a new simulation page takes from the settings: the Z-buffer resolution, the
// tool, the units and the stock box.
PageStartup PageStartupOf(const ProgramSettings &s);

// Parses a colour or light text: numbers separated by blanks, or else by commas.
// Returns how many numbers were read (at most `count`).
int ParseNumberList(const std::string &text, double *values, int count);
