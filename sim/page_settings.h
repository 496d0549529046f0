// The per-NC-file settings of a simulation page: everything a user set up for
// simulating one file (tools, stock box and shape, colours, mode, step, rates and
// options), kept in a settings file beside the NC file. The page reads it when it is
// created, after its defaults, and writes it when the user confirms a dialog.
//
// File name: the NC path with the extension of its file name (from the last '.' that
// is not the name's first character) replaced by "_kerfo.cfg": /jobs/part.nc ->
// /jobs/part_kerfo.cfg, /jobs/v1.2/part -> /jobs/v1.2/part_kerfo.cfg. When that file
// does not exist, the name older versions used (cut at the last '.' of the whole path)
// is read if it exists.
//
// Lengths are in the program's units (millimetres or inches, `Units`), times in
// minutes as the program's feeds are.
#pragma once

#include "nc/nc_load.h"
#include "sim/tool_record.h"

#include <functional>
#include <string>
#include <vector>

enum StockShape {
  STOCK_NONE = 0,            // the plain box
  STOCK_PLANE = 1,           // A, B, C, D of A x + B y + C z + D = 0
  STOCK_SPHERE_CAP = 2,      // centre x, y, z; radius
  STOCK_SPHERE_CAVITY = 3,   // centre x, y, z; radius
  STOCK_CYLINDER_CAP = 4,    // axis point 1 x, y, z; axis point 2 x, y, z; radius
  STOCK_CYLINDER_CAVITY = 5, // as the cap
  STOCK_GENERAL = 6,         // a geometry file (shapeFile)
  KERFO_STOCK_SHAPE_LAST
};
// "None", "Plane", "Sphere Cap", "Sphere Cavity", "Cylin. Cap", "Cylin. Cavity",
// "General Srf"; "" outside 0..6.
const char *StockShapeLabel(int shape);
// Number of shapeParams a shape uses (4, 4, 4, 7, 7 for 1..5; 0 otherwise).
int StockShapeParamCount(int shape);

enum SimModeCode { SIM_REAL_TIME = 1, SIM_FIXED_STEP = 2 };
enum UnitsCode { UNITS_MM = 1, UNITS_INCH = 2, KERFO_UNIT_LAST };

// The start-up values a new page takes its defaults from (program configuration and
// command line; these are the built-in ones).
struct PageStartup {
  int resolution = 1000; // ZBufSize
  int toolType = TOOL_BALL_END;
  double toolDiameter = 2.5;
  int units = UNITS_MM;
  double stockMin[3] = {0, 0, 0}; // all six zero: derived from the tool path after loading
  double stockMax[3] = {0, 0, 0};
};

// The keys of the settings file, in file order.
constexpr int kPageSettingsKeyCount = 28;
extern const char *const kPageSettingsKeys[kPageSettingsKeyCount];

struct PageSettings {
  bool RelArcCenters = true;   // "RelArcCenters": arc centres relative to the arc's start (G91.1,
                               // LinuxCNC's default) unless the program says or shows otherwise
  bool ReverseZDir = false;    // "ReverseZDir": negate Z while parsing (positive Z down)
  bool NCZBuffer = true;       // "NCZBuffer": cut the stock while animating (on unless FALSE)
  bool PauseOnError = false;   // "PauseOnError": pause on too high a removal rate or a cutting G0
  bool UpdateFeedRate = false; // "UpdateFeedRate": lower the feed of motions that remove too fast
  int ToolIdx = 1;             // "ToolIdx": current tool number, 0..99
  int resolution = 1000;       // "NCZBufferRes": cells along the longer side of the stock box, 100..10000
  double ToolFastFactor = 10;  // "ToolFastFactor": rapid (G0) moves go at feed x this factor (> 0)
  double MaxRemoveRate = 0;    // "MaxRemoveRate": maximum removal rate, volume per minute; 0: no limit
  double geomApprox = 0.25;    // "GeomApprox": tolerance of surfaces approximated by triangles (> 0)
  // "FeedRate", "SpindleSpeed": the defaults given to the NC parser when the file is
  // loaded (length per minute; RPM). The running motion's feed and speed are the
  // page's own and never stored here, so a save after a run keeps the user's defaults.
  double FeedRate = 1.0;
  double SpindleSpeed = 5000.0;
  double step = 0.625; // "SimFixedStep": time per step (real time) or length per step (fixed step) (> 0)
  double stockTransparency = 0;         // "StockTransp": 0 opaque .. 1
  int toolIdleColor[3] = {0, 0, 128};   // "ToolIdleColor", 0..255 each
  int toolFastColor[3] = {20, 200, 20}; // "ToolFastColor"
  int toolCutColor[3] = {200, 20, 20};  // "ToolCutColor"
  int stockColor[3] = {200, 175, 120};  // "StockColor"
  double bboxMin[3] = {0, 0, 0};        // "StockMin": stock box minimum corner
  double bboxMax[3] = {0, 0, 0};        // "StockMax"; all six zero: derived from the tool path
  int shapeType = STOCK_NONE;           // "StockGeomInit": StockShape
  double shapeParams[7] = {0, 0, 0, 0, 0, 0, 0};
  std::string shapeFile;       // the general shape's geometry file (shapeType 6)
  int SimMode = SIM_REAL_TIME; // "SimMode"
  int Units = UNITS_MM;        // "Units"
  ToolTable tools;             // "Tools"
  // "CompareTol": how far (model units) the machined stock may lie above or below the
  // final part before a cell counts as excess or gouge (> 0).
  double CompareTol = 0.01;
  // "ToolTable", "ParamFile": a LinuxCNC tool table (.tbl) and parameter file (.var) the
  // program runs with (relative paths from the NC file's folder; empty: none), in the
  // machine's units "MachineUnits" (UnitsCode).
  std::string toolTableFile;
  std::string parameterFile;
  int MachineUnits = UNITS_MM;
  // Set by every edit in the page's dialogs; writeSettings writes only when it is set.
  bool settingsChanged = false;
};

// A new page's settings: entries 0 and 1 of the tools table from the start-up tool
// (torus radius = diameter x 0.25), GeomApprox = diameter / 10, SimFixedStep = diameter
// x 0.25, resolution, units and stock box from the start-up values.
PageSettings DefaultPageSettings(const PageStartup &startup = {});

// A length of the start-up defaults (a tool diameter) put into other units: converted,
// then rounded to a size a machinist would name, to 0.005 in or to 0.1 mm (a value of
// fewer than 10 such steps keeps two significant digits instead). The same units give
// the length unchanged. 2.5 mm is 0.1 in; 0.1 in is 2.5 mm.
double DefaultLengthIn(double length, int fromUnits, int toUnits);

// The settings file's name for an NC file, and the name older versions used.
std::string SettingsFileName(const std::string &ncPath);
std::string LegacySettingsFileName(const std::string &ncPath);

// What the page does with values that need its geometry. Both may be empty (the
// command-line tool, tests): then a general stock keeps its file name unloaded.
struct SettingsHooks {
  // Loads a general stock geometry file (shape 6) and keeps it as the page's stock
  // geometry, releasing a previous one. False when it could not be read.
  std::function<bool(const std::string &path)> loadStockGeometry;
  // The entry's type, diameter or torus radius came from the file: the page forgets
  // its tool object and stamp and rebuilds them (buildToolGeometry).
  std::function<void(int index)> toolChanged;
};

// What readSettings found.
struct SettingsReadInfo {
  std::string path;                 // the file read
  std::vector<std::string> keysSet; // the keys whose values the file set, in key order
  std::vector<int> toolsSet;        // the tools-table entries its "Tools" set, in file order
  bool has(const char *key) const;
};

// Reads the settings file of `ncPath` into `s`. Returns false and changes nothing when
// the file (or its older name) cannot be opened. A value that is malformed or out of
// range is reported ("Config file error: ...") and leaves the current value.
bool readSettings(const std::string &ncPath, PageSettings &s, const SettingsHooks &hooks = {},
                  SettingsReadInfo *info = nullptr);

// Writes every key when `s.settingsChanged` is set (else does nothing and returns
// true). The flag is cleared only when the file was written; on failure returns false
// with `error` set and the old file unchanged.
bool writeSettings(const std::string &ncPath, PageSettings &s, std::string *error = nullptr);

// The text writeSettings would write (always, whatever the flag).
std::string FormatSettings(const PageSettings &s);

// What the NC loader takes from the settings: current tool, arc-centre mode, Z
// direction, units, default feed rate and spindle speed, the tool table and parameter
// file (relative to `ncPath`'s folder) in the machine's units, and the defined tools'
// diameters.
NCLoadSettings NCLoadSettingsOf(const PageSettings &s, const std::string &ncPath = "");

// The units the load set-up offers first for the NC file at `ncPath`: `s.Units` when the
// settings file set "Units" (`info`), else the units the file selects first (its first
// G20 or G21; a quick scan of its text, nothing is run), else `s.Units` (the start-up
// default, millimetres unless the program's configuration says otherwise). `declared`
// (may be null) receives the file's own choice: UNITS_MM, UNITS_INCH, or 0 when it
// selects none or cannot be read.
int OfferedUnits(const std::string &ncPath, const PageSettings &s, const SettingsReadInfo &info,
                 int *declared = nullptr);

// The page's units changed (the load set-up, the settings file, a command-line option):
// the start-up defaults nothing else has changed follow them, so that a default tool of
// 2.5 mm is one of 0.1 in in an inch program. `defaultsUnits` holds the units the
// defaults are in now (the start-up units at first) and becomes s.Units. Follow: the
// tools-table entries still as DefaultPageSettings made them and not set by the
// settings file (`info`), GeomApprox and SimFixedStep unless the file set them and while
// they keep their default values. Returns the tools-table entries changed (their
// geometry must be rebuilt).
std::vector<int> FollowUnitsWithDefaults(PageSettings &s, const PageStartup &startup, int *defaultsUnits,
                                         const SettingsReadInfo &info);

// How a side file the user chose (tool table, parameter file) is kept in the settings:
// relative to the NC file's folder when it lies in that folder or below it (the settings
// then move with the folder), else as an absolute path. Empty stays empty.
std::string SideFileSetting(const std::string &ncPath, const std::string &chosen);
// The file a side-file setting names: a relative one is taken from the NC file's folder.
std::string SideFilePath(const std::string &ncPath, const std::string &setting);

// For tools without a page (kerfo-cli): the settings an NC file is simulated with,
// the defaults from `startup` overridden by the file beside it when there is one.
// `info` (when given) tells which file was read and what it set. Options given on the
// command line are applied over the result; NCLoadSettingsOf gives the loader's part:
//   NCLoadSettings load = NCLoadSettingsOf(PageSettingsForNCFile(path));
PageSettings PageSettingsForNCFile(const std::string &ncPath, const PageStartup &startup = {},
                                   SettingsReadInfo *info = nullptr);
