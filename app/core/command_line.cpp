/*
 * Turns the program's arguments into settings and writes the help and version texts.
 * ParseProgramCommandLine points each option of kProgramControlString at the setting or
 * ProgramCommandLine field it fills, lets the kernel parser write through those pointers, then
 * undoes any ranged setting that the arguments pushed out of its range. DeriveDisplaySettings must
 * run after both the configuration file and the parse, because it turns the raw texts and bits
 * they left into the derived display state. The help side keeps option descriptions in four tables
 * that ProgramHelpText and ProgramOptionHelp both read, and FindInfoRequest scans the raw
 * arguments for --help or --version without the parser.
 */
#include "app/core/command_line.h"

#include "app/core/build_info.h"
#include "app/core/file_filters.h"
#include "kernel/cnum.h"
#include "kernel/config.h"
#include "kernel/log.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The parser reads this string option by option. The slots array in ParseProgramCommandLine and
// the help tables below must follow it, so adding, removing or moving an option means changing all
// three together.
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
  // The loop pairs the two tables by index, so it relies on row r of each naming the same setting:
  // one row points into the parsed settings, the other into the copy taken before parsing.
  std::vector<ConfigEntry> now = ProgramSettingsTable(s), old = ProgramSettingsTable(before);
  for (size_t r = 0; r < now.size(); ++r) {
    const ConfigEntry &e = now[r];
    // Settings without a limited range are never checked or restored.
    if (!e.range.limited()) continue;
    double v, prev;
    std::string text, prevText;
    // Integers and reals are compared as doubles, but their message texts are built separately, so
    // an integer prints without decimals and a real in round-trip form. Every other type is
    // skipped.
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
    // An unchanged value is left alone even when it lies outside the range, so only a change made
    // by the arguments is reported and undone. Example: ZBufSize is 1000 before the parse and -z
    // 50 sets it to 50; 50 differs from 1000 and lies outside 100..10000, so it is logged and set
    // back to 1000.
    if (v == prev || e.range.contains(v)) continue;
    LogMessage(LOG_ERROR, "Value %s of option %s out of range (%s) for %s; it stays %s.\n", text.c_str(),
               e.option, ConfigRangeText(e.range).c_str(), e.name, prevText.c_str());
    // The integer branch copies the old int directly instead of converting the double back.
    if (e.type == CONFIG_INTEGER)
      *static_cast<int *>(e.variable) = *static_cast<int *>(old[r].variable);
    else
      *static_cast<double *>(e.variable) = prev;
  }
}

// Reads a light text into `light`. With `levels`, the seven-number form is tried first and sets
// the position, the ambient, diffuse and specular levels, and levelsGiven. Otherwise, or when
// seven numbers do not read, four numbers set only the position and clear levelsGiven. Any other
// text is logged under `key`, and `light` keeps every value it had.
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

// Each slot points at the variable that one item of the control string writes. An option with
// values starts with its ...Given flag and is followed by its values in order, a Boolean option
// has a single slot, and the last slot collects the file names.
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
  // The copy taken just before this call lets CheckRanges tell which settings the arguments
  // changed. CheckRanges runs even when the parse stops with an error, so the options read before
  // the error are still range-checked.
  int err = ParseCommandLine(argc, argv, kProgramControlString, slots, offending);
  CheckRanges(s, before);
  // Returns the parser's result unchanged. An out-of-range value does not turn into an error; it
  // is only logged and undone.
  return err;
}

// The usage text is generated from the same control string the parser reads, so it lists the same
// options.
std::string ProgramUsageText() { return CommandLineUsage(kProgramControlString); }

// Writes two log messages: the parser's description of the error with the offending text, then the
// usage text with the --help pointer written directly after it.
void LogCommandLineError(int error, const std::string &offending) {
  LogMessage(LOG_ERROR, "%s", CommandLineErrorText(error, offending).c_str());
  LogMessage(LOG_ERROR, "%sRun \"kerfo --help\" to see what each option does.\n", ProgramUsageText().c_str());
}

// ---------------------------------------------------------------------------------------
// --help and --version

namespace {

// The options by subject. Every option of kProgramControlString has a row (a test checks).
const OptionHelp kFileOptions[] = {
    {"-g FILE", "Load FILE as a G-code program first, whatever its name's extension (the FILE arguments "
                "follow it)."},
    {"-t FILE", "Read FILE (a geometry file) as the shape of a general tool of the first page."},
    {"-s FILE", "Read FILE (a geometry file) as the stock; the stock box becomes its bounding box."},
    {"-p FILE", "Read FILE (a geometry file) as the final part, shown with the program and compared with the "
                "machined stock (View > Compare with Part)."},
};
// ProgramHelpText and ProgramOptionHelp both take the four tables in the order files, stock,
// display, information.
const OptionHelp kStockOptions[] = {
    {"-S XMIN YMIN ZMIN XMAX YMAX ZMAX", "The stock box of new pages, in the program's units. All six 0 (the "
                                         "default): a box around the tool path "
                                         "with a margin."},
    {"-T TYPE [DIAMETER]", "The tool of new pages: TYPE 1 ball end (the default), 2 bull nose (torus end), 3 "
                           "flat end; DIAMETER in the units of new pages (-u), converted for a program "
                           "simulated in other units (2.5 mm; 0.1 in for an inch program)."},
    {"-u UNITS", "Units of new pages: 1 millimetres (the default), 2 inches."},
    {"-z CELLS", "Resolution of the simulated stock: cells along its longer side, 100 to 10000 (1000). More "
                 "cells show finer detail and cut more slowly."},
};
const OptionHelp kDisplayOptions[] = {
    {"-r",
     "Draw shaded solid surfaces even when the configuration file asks for wireframe (DrawStyle FALSE); "
     "solid is the default."},
    {"-A MODEL", "Shading: 0 none, 1 none in the background colour, 2 flat, 3 and 4 smooth (4)."},
    {"-b \"R G B\"", "Background colour: three whole numbers 0 to 255, blanks or commas between them (black, "
                     "\"0 0 0\")."},
    {"-L \"X Y Z W [A D S]\"",
     "Position of the first light (W 0: a light at infinity in the direction X Y Z), optionally with its "
     "ambient, diffuse and specular grey levels 0 to 1."},
    {"-l PIXELS", "Line width (1)."},
    {"-w SIZE", "Half the length of the cross drawn for a point (0.02)."},
    {"-Z NEAR FAR", "Near and far depths beyond which the view cuts the scene off (-100 100)."},
    {"-a", "Anti-aliased drawing: smoother lines, slower."},
    {"-c", "Depth cueing: lines farther away are drawn darker."},
    {"-2", "Double-buffered drawing (on; -2- turns it off)."},
    {"-B", "Back-face culling: faces turned away from the viewer are not drawn."},
    {"-o", "Reverse every normal (for shading, culling and drawn normals)."},
    {"-n", "Draw the normals of vertices."},
    {"-N", "Draw the normals of polygons."},
    {"-R LENGTH", "Length of drawn normals (0.1)."},
    {"-i", "Wireframe: also draw the inner edges of polygons."},
    {"-P", "Draw freeform surfaces as polygons (on; -P- turns it off)."},
    {"-M", "Draw the control polygons and meshes of freeform curves and surfaces."},
    {"-W BITS", "What else to draw, the sum of: 1 curves as polylines and isolines of surfaces, 2 boundary "
                "edges, 4 silhouettes, 8 sketches, 16 reflection lines."},
    {"-I COUNT", "Isolines per direction of a freeform surface (10)."},
    {"-F OPTIMAL TOLERANCE",
     "How freeform surfaces become polygons: OPTIMAL 1 by the TOLERANCE (the default), "
     "0 uniformly with TOLERANCE as the fineness (0.005)."},
    {"-4", "Four triangles per flat patch when freeform surfaces become polygons."},
    {"-f OPTIMAL TOLERANCE", "How curves, tool-path arcs among them, become polylines; as -F (1, 0.005)."},
    {"-E FRACTION", "Fineness of the quick low-resolution approximations, relative to the full one (0.3)."},
    {"-C", "Continuous motion of the view (kept for older configuration files; it has no effect)."},
    {"-D", "Draw the simulated stock through OpenGL display lists (in tiles; faster on some graphics "
           "cards)."},
    {"-m", "More messages in the log."},
};
const OptionHelp kInfoOptions[] = {
    {"-h, --help", "Show this help and exit."},
    {"    --version", "Show the version and exit."},
};

} // namespace

// Builds the concatenation of the four tables once, in a function-local static. The returned span
// therefore stays valid for the rest of the program, and every call returns the same rows.
std::span<const OptionHelp> ProgramOptionHelp() {
  static const std::vector<OptionHelp> all = [] {
    std::vector<OptionHelp> rows;
    // Keeps the row order of the help sections: files, stock, display, information.
    for (std::span<const OptionHelp> s :
         {std::span<const OptionHelp>(kFileOptions), std::span<const OptionHelp>(kStockOptions),
          std::span<const OptionHelp>(kDisplayOptions), std::span<const OptionHelp>(kInfoOptions)})
      rows.insert(rows.end(), s.begin(), s.end());
    return rows;
  }();
  return all;
}

// Scans from argv[1] and returns at the first match, so "--version --help" gives Version. Only
// whole arguments match, which means "--helpme" does not count. Every argument is compared,
// including values that belong to other options.
ProgramInfoRequest FindInfoRequest(int argc, const char *const *argv) {
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--help") == 0 || std::strcmp(argv[k], "-h") == 0)
      return ProgramInfoRequest::Help;
    if (std::strcmp(argv[k], "--version") == 0) return ProgramInfoRequest::Version;
  }
  return ProgramInfoRequest::None;
}

// Fills the HelpText parts and leaves the layout to FormatHelpText. The extension lists are taken
// from GCodeExtensions and GeometryExtensions when the text is built, so they are not written out
// in this function.
std::string ProgramHelpText() {
  HelpText help;
  help.usage = {"kerfo [OPTION]... [FILE]..."};
  help.description =
      "Simulate 3-axis CNC milling programs: each G-code program gets a page with its numbered text, its "
      "tool "
      "path is drawn in 3-D, and a stock block is cut by the tool as the program runs.\n\n"
      "Each FILE is opened by its extension: G-code programs (" +
      ExtensionList(GCodeExtensions()) + ") each in a page of its own; geometry files (" +
      ExtensionList(GeometryExtensions()) +
      ") are shown with the current program (of several, the last one stays). A G-code program with any "
      "other "
      "name is loaded with -g FILE, or in the window with File > Load NC File and \"All files\". Options "
      "come before the file names. An option without values switches its setting on; written with a "
      "trailing '-' (-P-) it switches it off. Lengths are in the units of the program.";
  // The sections print in this order and reuse the same tables that ProgramOptionHelp
  // concatenates.
  help.sections = {{"Files loaded at start-up:", kFileOptions},
                   {"Stock, tool and units of new pages:", kStockOptions},
                   {"Display:", kDisplayOptions},
                   {"Information:", kInfoOptions}};
  help.notes =
      "The same settings can be kept in the program configuration file: the program's own path with "
      "\".cfg\" in place of its extension, one \"Key value\" line each (for instance \"ZBufSize "
      "2000\"). Options given here override it; without the file the values above are used. The "
      "window's place and the recent files are kept in KerfoGui.cfg in the folder Kerfo starts in.\n\n"
      "In the window, Help > Mouse and keys tells how to look around and Help > G-code supported what "
      "the program reader understands.";
  return FormatHelpText(help);
}

std::string ProgramVersionText() {
  return "kerfo " + KerfoVersionLine() + "\nCopyright (C) The Kerfo developers.\n";
}

void DeriveDisplaySettings(ProgramSettings &s, const ProgramCommandLine &cl) {
  DisplaySettings &d = s.display;
  // -r can only turn solid drawing on; without it, DrawStyle keeps whatever the configuration file
  // set.
  if (cl.forceSolid) d.DrawStyle = true;
  // Copied whether or not -i was given, so without -i internal edges end up off.
  d.internalEdges = cl.internalEdges;

  double c[3];
  // The colour must read as exactly three whole numbers in 0..255. For example, "255 128 0" sets
  // it, while "255 128.5 0" or "300 0 0" fail and leave backgroundColor as it was; the message
  // prints that old colour.
  if (ParseNumberList(d.BackGround, c, 3) == 3 &&
      std::all_of(c, c + 3, [](double x) { return x >= 0 && x <= 255 && x == std::floor(x); })) {
    for (int k = 0; k < 3; ++k) d.backgroundColor[k] = static_cast<int>(c[k]);
  } else {
    LogMessage(LOG_ERROR,
               "BackGround \"%s\" is not three integers 0 to 255; the background stays %d %d %d.\n",
               d.BackGround.c_str(), d.backgroundColor[0], d.backgroundColor[1], d.backgroundColor[2]);
  }
  // Only the first light accepts the seven-number form with levels. When the second light's four
  // numbers read, it always ends with levelsGiven false.
  DeriveLight(d.LightSrcPos, "LightSrcPos", d.lights[0], true);
  DeriveLight(d.LightSrcPos2, "LightSrcPos2", d.lights[1], false);

  // Checked only when -A was given, so a ShadingModel that came from the configuration file is not
  // reported here. The value itself is kept either way.
  if (cl.shaderGiven && (d.ShadingModel < 0 || d.ShadingModel > 4)) {
    LogMessage(LOG_ERROR, "Shading Model between 0 (None) and 3 (Phong) only.\n");
    LogMessage(LOG_ERROR, "%s", ProgramUsageText().c_str());
  }
  // Each bit of the -W value sets one switch. For example, -W 5 (1 + 4) turns surface wires and
  // silhouettes on, and boundary, sketches and reflection lines off. Without -W all five keep
  // their earlier values.
  if (cl.wireSetupGiven) {
    d.DrawSurfaceWire = (cl.wireSetup & 1) != 0;
    d.drawBoundary = (cl.wireSetup & 2) != 0;
    d.drawSilhouettes = (cl.wireSetup & 4) != 0;
    d.drawSketches = (cl.wireSetup & 8) != 0;
    d.drawReflectionLines = (cl.wireSetup & 16) != 0;
  }
}
