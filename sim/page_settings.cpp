/*
 * Finds, reads, writes and converts a page's settings, which are stored in a config file next to
 * its NC file. readSettings lets the config reader fill the numeric fields directly and collect
 * the string keys as text in StringValues. StringReader then turns those texts into colours, stock
 * corners, the stock shape, the mode, the units and the tools, reporting bad values with their
 * line. FormatSettings builds the same key table from the settings in the opposite direction, and
 * writeSettings stores the result only when settingsChanged is set. Helpers derive defaults from
 * the start-up values, rescale untouched defaults when the units change, and resolve side files
 * against the NC file's folder.
 */
#include "sim/page_settings.h"

#include "kernel/cnum.h"
#include "kernel/config.h"
#include "kernel/log.h"
#include "kernel/safe_file.h"
#include "nc/interpreter.h"
#include "nc/program_load.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <strings.h>

// The same 28 keys, in the same order, as SettingsTable binds.
const char *const kPageSettingsKeys[kPageSettingsKeyCount] = {
    "RelArcCenters", "ReverseZDir",    "NCZBuffer",     "PauseOnError",  "UpdateFeedRate", "ToolIdx",
    "NCZBufferRes",  "ToolFastFactor", "MaxRemoveRate", "GeomApprox",    "FeedRate",       "SpindleSpeed",
    "SimFixedStep",  "StockTransp",    "ToolIdleColor", "ToolFastColor", "ToolCutColor",   "StockColor",
    "StockMin",      "StockMax",       "StockGeomInit", "SimMode",       "Units",          "Tools",
    "CompareTol",    "ToolTable",      "ParamFile",     "MachineUnits"};

// Indexed by shape number. A number outside 0..KERFO_STOCK_SHAPE_LAST - 1 gives the empty string.
const char *StockShapeLabel(int shape) {
  static const char *const kLabels[] = {"None",       "Plane",         "Sphere Cap", "Sphere Cavity",
                                        "Cylin. Cap", "Cylin. Cavity", "General Srf"};
  return shape >= 0 && shape < KERFO_STOCK_SHAPE_LAST ? kLabels[shape] : "";
}

// The count of reals that follow the shape number in StockGeomInit. The general shape takes a file
// name instead, so it counts 0.
int StockShapeParamCount(int shape) {
  switch (shape) {
  case STOCK_PLANE:
  case STOCK_SPHERE_CAP:
  case STOCK_SPHERE_CAVITY:
    return 4;
  case STOCK_CYLINDER_CAP:
  case STOCK_CYLINDER_CAVITY:
    return 7;
  default:
    return 0;
  }
}

// Lengths scale with the start-up tool diameter. For example, a 6 mm tool gives geomApprox 0.6 and
// step 1.5.
PageSettings DefaultPageSettings(const PageStartup &startup) {
  PageSettings s;
  SetDefaultTools(s.tools, startup.toolType, startup.toolDiameter);
  s.ToolIdx = 1;
  s.resolution = startup.resolution;
  s.geomApprox = startup.toolDiameter / 10;
  s.step = startup.toolDiameter * 0.25;
  s.Units = startup.units;
  for (int k = 0; k < 3; ++k) {
    s.bboxMin[k] = startup.stockMin[k];
    s.bboxMax[k] = startup.stockMax[k];
  }
  return s;
}

// Converts a default length and rounds it: to steps of 0.005 in inch or 0.1 in mm when it spans at
// least ten steps, else to two significant digits. For example, 6 mm gives 0.23622 in, then 0.235;
// 1 mm gives 0.03937 in, unit 0.001, then 0.039; 0.25 in gives 6.35 mm, then 6.4. The length is
// unchanged for equal units, a non-finite value or one that is not positive.
double DefaultLengthIn(double length, int fromUnits, int toUnits) {
  if (fromUnits == toUnits || !std::isfinite(length) || !(length > 0)) return length;
  const double exact = toUnits == UNITS_INCH ? length / 25.4 : length * 25.4;
  const double step = toUnits == UNITS_INCH ? 0.005 : 0.1;
  if (exact >= 10 * step) return std::round(exact / step) * step;
  const double unit = std::pow(10.0, std::floor(std::log10(exact)) - 1);
  return std::round(exact / unit) * unit;
}

// When the page's units differ from those the defaults were made in, the defaults still untouched
// are replaced by the defaults for the new units. Returns the indices of the tools it changed and
// records the new units in *defaultsUnits.
std::vector<int> FollowUnitsWithDefaults(PageSettings &s, const PageStartup &startup, int *defaultsUnits,
                                         const SettingsReadInfo &info) {
  std::vector<int> changed;
  const int from = *defaultsUnits, to = s.Units;
  // For equal or unknown units, nothing changes and *defaultsUnits keeps its value.
  if (from == to || (to != UNITS_MM && to != UNITS_INCH)) return changed;
  *defaultsUnits = to;
  // d0 is rounded the same way the old defaults were, so exact comparisons with stored defaults
  // hold. For example, 6 mm start-up moving from mm to inch gives d0 = 6 and d1 = 0.235.
  const double d0 = DefaultLengthIn(startup.toolDiameter, startup.units, from);
  const double d1 = DefaultLengthIn(startup.toolDiameter, startup.units, to);
  ToolTable before, after;
  SetDefaultTools(before, startup.toolType, d0);
  SetDefaultTools(after, startup.toolType, d1);
  for (int i = 0; i < kToolTableSize; ++i) {
    ToolRecord &t = s.tools[i];
    const ToolRecord &b = before[i];
    // Entries that are None by default, changed type, came from a tool table, or were named by the
    // file's Tools key keep their values.
    if (b.type == TOOL_NONE || t.type != b.type || t.fromToolTable) continue;
    if (std::find(info.toolsSet.begin(), info.toolsSet.end(), i) != info.toolsSet.end()) continue;
    // Any size that differs from the old default counts as the user's choice and is kept.
    if (t.diameter != b.diameter || t.torusRadius != b.torusRadius || t.angle != b.angle ||
        t.tipDiameter != b.tipDiameter)
      continue;
    t.diameter = after[i].diameter;
    t.torusRadius = after[i].torusRadius;
    // The built object no longer matches the new size, so it is dropped.
    t.toolObject.reset();
    changed.push_back(i);
  }
  // Uses the same expressions as DefaultPageSettings, so an untouched default compares equal. A
  // value the file set is kept.
  if (!info.has("GeomApprox") && s.geomApprox == d0 / 10) s.geomApprox = d1 / 10;
  if (!info.has("SimFixedStep") && s.step == d0 * 0.25) s.step = d1 * 0.25;
  return changed;
}

namespace {

// Where the file name starts in a path.
size_t NameStart(const std::string &path) {
  // Only '/' counts as a separator.
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

} // namespace

// For example, "/jobs/part.nc" gives "/jobs/part_kerfo.cfg", "/jobs/.nc" gives
// "/jobs/.nc_kerfo.cfg", and "/jobs.v2/part" gives "/jobs.v2/part_kerfo.cfg", because a dot in the
// folder is ignored.
std::string SettingsFileName(const std::string &ncPath) {
  size_t from = NameStart(ncPath);
  size_t dot = ncPath.rfind('.');
  // A '.' that starts the name (".nc" alone, a hidden file) is not an extension.
  std::string stem = dot != std::string::npos && dot > from ? ncPath.substr(0, dot) : ncPath;
  return stem + "_kerfo.cfg";
}

// Cuts at the last dot anywhere in the path. For example, "/jobs.v2/part" gives "/jobs_kerfo.cfg",
// and "/jobs/.nc" gives "/jobs/_kerfo.cfg".
std::string LegacySettingsFileName(const std::string &ncPath) {
  size_t dot = ncPath.rfind('.');
  return (dot == std::string::npos ? ncPath : ncPath.substr(0, dot)) + "_kerfo.cfg";
}

bool SettingsReadInfo::has(const char *key) const {
  return std::find(keysSet.begin(), keysSet.end(), key) != keysSet.end();
}

namespace {

// The texts of the string keys while reading and writing.
struct StringValues {
  std::string toolIdleColor, toolFastColor, toolCutColor, stockColor, stockMin, stockMax, stockGeomInit,
      simMode, units, machineUnits;
  std::vector<std::string> tools;
};

// One table serves both reading and formatting. Numbers are bound to the settings, strings to the
// texts in v. The ranges go to the config reader with each key: ToolIdx 0..99, resolution
// 100..10000, transparency 0..1, MaxRemoveRate 0 or more.
std::vector<ConfigEntry> SettingsTable(PageSettings &s, StringValues &v) {
  const ConfigRange positive = ConfigAboveZero();
  return {
      ConfigBool("RelArcCenters", "", &s.RelArcCenters),
      ConfigBool("ReverseZDir", "", &s.ReverseZDir),
      ConfigBool("NCZBuffer", "", &s.NCZBuffer),
      ConfigBool("PauseOnError", "", &s.PauseOnError),
      ConfigBool("UpdateFeedRate", "", &s.UpdateFeedRate),
      ConfigInt("ToolIdx", "", &s.ToolIdx, ConfigBetween(0, kToolTableSize - 1)),
      ConfigInt("NCZBufferRes", "", &s.resolution, ConfigBetween(100, 10000)),
      ConfigReal("ToolFastFactor", "", &s.ToolFastFactor, positive),
      ConfigReal("MaxRemoveRate", "", &s.MaxRemoveRate, ConfigBetween(0, HUGE_VAL)),
      ConfigReal("GeomApprox", "", &s.geomApprox, positive),
      ConfigReal("FeedRate", "", &s.FeedRate, positive),
      ConfigReal("SpindleSpeed", "", &s.SpindleSpeed, positive),
      ConfigReal("SimFixedStep", "", &s.step, positive),
      ConfigReal("StockTransp", "", &s.stockTransparency, ConfigBetween(0, 1)),
      ConfigString("ToolIdleColor", "", &v.toolIdleColor),
      ConfigString("ToolFastColor", "", &v.toolFastColor),
      ConfigString("ToolCutColor", "", &v.toolCutColor),
      ConfigString("StockColor", "", &v.stockColor),
      ConfigString("StockMin", "", &v.stockMin),
      ConfigString("StockMax", "", &v.stockMax),
      ConfigString("StockGeomInit", "", &v.stockGeomInit),
      ConfigString("SimMode", "", &v.simMode),
      ConfigString("Units", "", &v.units),
      ConfigMultiString("Tools", "", &v.tools),
      ConfigReal("CompareTol", "", &s.CompareTol, positive),
      ConfigString("ToolTable", "", &s.toolTableFile),
      ConfigString("ParamFile", "", &s.parameterFile),
      ConfigString("MachineUnits", "", &v.machineUnits),
  };
}

// 1 + the position of the first word that `text` begins with in any letter case; 0 for none.
int PrefixChoice(const std::string &text, std::initializer_list<const char *> words) {
  // Compares only as many characters as the word has. For example, "Inch" or "in" gives 2 among
  // {"MM", "In"}, "mm" gives 1, and "cm" gives 0.
  int k = 1;
  for (const char *w : words) {
    if (strncasecmp(text.c_str(), w, strlen(w)) == 0) return k;
    ++k;
  }
  return 0;
}

// Strips leading and trailing whitespace.
std::string Trimmed(const char *p) {
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  std::string s = p;
  while (!s.empty() && isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

// Converts the string keys after the reader stored their texts.
class StringReader {
public:
  StringReader(const std::string &path, PageSettings &s, const SettingsHooks &hooks)
      : path_(path), s_(s), hooks_(hooks) {}

  // On any error the colour keeps its previous value; no partial copy is made.
  void colour(const std::string &text, int line, const char *key, int *rgb) {
    int c[3];
    const char *p = text.c_str();
    if (ScanInts(p, c, 3) != 3) return error(line, key, "three integers 0 to 255 expected");
    for (int k = 0; k < 3; ++k)
      if (c[k] < 0 || c[k] > 255) return error(line, key, "colour values must lie between 0 and 255");
    std::copy(c, c + 3, rgb);
  }

  // The corner changes only when all three reals were read.
  void corner(const std::string &text, int line, const char *key, double *xyz) {
    double v[3];
    const char *p = text.c_str();
    if (ScanReals(p, v, 3) != 3) return error(line, key, "three reals x y z expected");
    std::copy(v, v + 3, xyz);
  }

  // 0 means no shape, without a message. 1 to 5 need StockShapeParamCount reals. 6 takes the rest
  // of the text as a file name. Any other number is reported and gives no shape.
  void stockShape(const std::string &text, int line) {
    const char *p = text.c_str();
    int n = 0;
    // Anything glued to the number makes the whole value an error, and the previous shape is kept.
    if (ScanInts(p, &n, 1) != 1 || (*p && !isspace(static_cast<unsigned char>(*p))))
      return error(line, "StockGeomInit", "a shape number 0 to 6 expected");
    if (n < 1 || n > 6) {
      if (n != 0) error(line, "StockGeomInit", "shape " + std::to_string(n) + " unknown; no shape");
      setShape(STOCK_NONE);
      return;
    }
    if (n == STOCK_GENERAL) return generalShape(Trimmed(p), line);
    const int count = StockShapeParamCount(n);
    // Seven is the largest parameter count, that of the cylinders.
    double params[7];
    // With too few reals the shape falls back to none rather than pairing the new number with old
    // parameters.
    if (ScanReals(p, params, count) != count) {
      error(line, "StockGeomInit",
            std::string(StockShapeLabel(n)) + " needs " + std::to_string(count) + " parameters; no shape");
      setShape(STOCK_NONE);
      return;
    }
    std::copy(params, params + count, s_.shapeParams);
    setShape(n);
  }

  // Each tool named is rebuilt once after all entries are read (in the order of first
  // mention), however often the file repeats it.
  std::vector<int> tools(const std::vector<std::string> &entries, int line) {
    // changed marks indices already in order, so a repeated index is listed once.
    bool changed[kToolTableSize] = {};
    std::vector<int> order;
    for (const std::string &entry : entries) tool(entry, line, changed, order);
    // The hook runs only after all entries are parsed, so a tool named twice is rebuilt once, with
    // its last values.
    if (hooks_.toolChanged)
      for (int index : order) hooks_.toolChanged(index);
    return order;
  }

  // The word's position is stored as the unit number: 1 for MM, 2 for In.
  void units(const std::string &text, int line, const char *key, int *units) {
    if (int u = PrefixChoice(text, {"MM", "In"}))
      *units = u;
    else
      error(line, key, "MM or In expected");
  }

  // The word's position is the mode: 1 for SimTime, 2 for SimStep.
  void simMode(const std::string &text, int line) {
    if (int m = PrefixChoice(text, {"SimTime", "SimStep"}))
      s_.SimMode = m;
    else
      error(line, "SimMode", "SimTime or SimStep expected");
  }

private:
  // Reported as "Key: problem." with the file and the line.
  void error(int line, const char *key, const std::string &problem) {
    ConfigReportError(path_, line, std::string(key) + ": " + problem + ".");
  }

  // Any shape but the general one clears shapeFile, so a stale file name is never written back.
  void setShape(int shape) {
    s_.shapeType = shape;
    if (shape != STOCK_GENERAL) s_.shapeFile.clear();
  }

  // The path is the rest of the text: one word in files of older versions, a path
  // with blanks in ours. It never means standard input.
  void generalShape(const std::string &file, int line) {
    if (file.empty()) {
      error(line, "StockGeomInit", "a geometry file name expected after 6; no shape");
      return setShape(STOCK_NONE);
    }
    // "-" is refused. Without a load hook the name is accepted unloaded; a hook that fails gives
    // no shape.
    if (file == "-" || (hooks_.loadStockGeometry && !hooks_.loadStockGeometry(file))) {
      LogMessage(LOG_ERROR, "Failed to read stock geometry file \"%s\".\n", file.c_str());
      return setShape(STOCK_NONE);
    }
    s_.shapeFile = file;
    s_.shapeType = STOCK_GENERAL;
  }

  // "<index> <type word> <diameter> <torus radius>"; a V-bit: "<index> V-bit <diameter>
  // <tip diameter> <included angle>".
  void tool(const std::string &entry, int line, bool changed[kToolTableSize], std::vector<int> &order) {
    // Index, type word, then two reals; a V-bit reads a third.
    const char *p = entry.c_str();
    int index = 0;
    double size[3];
    if (ScanInts(p, &index, 1) != 1)
      return error(line, "Tools", "\"" + entry + "\": index type diameter radius expected");
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    const char *wordStart = p;
    while (*p && !isspace(static_cast<unsigned char>(*p))) ++p;
    std::string word(wordStart, p);
    if (word.empty() || ScanReals(p, size, 2) != 2)
      return error(line, "Tools", "\"" + entry + "\": index type diameter radius expected");
    // The index range is checked after the layout, so a malformed entry reports its layout first.
    if (index < 0 || index >= kToolTableSize)
      return error(line, "Tools", "\"" + entry + "\": tool numbers run from 0 to 99; entry skipped");
    int type = ToolTypeFromWord(word.c_str());
    if (type == TOOL_VBIT) {
      if (ScanReals(p, size + 2, 1) != 1)
        return error(line, "Tools", "\"" + entry + "\": index V-bit diameter tip-diameter angle expected");
      // The negated comparisons also reject NaN. For example, "3 V-bit 6 0.5 90" is accepted, but
      // a tip diameter of 7 with a diameter of 6 is refused.
      if (!(size[0] > 0) || !(size[1] >= 0) || !(size[1] <= size[0]) || !(size[2] > 0 && size[2] < 180))
        return error(line, "Tools",
                     "\"" + entry +
                         "\": a V-bit needs a diameter above 0, a tip diameter from 0 to the diameter and an "
                         "angle between 0 and 180 degrees");
    } else if (type == TOOL_NONE) {
      // A general tool's geometry comes from its own file; its entry is not read back.
      if (strncasecmp(word.c_str(), "General", 7) == 0) return;
      // Only "None" passes: it sets the type and keeps the old sizes.
      if (strcasecmp(word.c_str(), "None") != 0)
        return error(line, "Tools",
                     "\"" + entry + "\": type Ball-end, Torus-end, Flat-end or V-bit expected");
    } else if (!(size[0] > 0) || size[1] < 0) {
      // Ball, torus and flat tools need a diameter above 0 and a radius of 0 or more.
      return error(line, "Tools",
                   "\"" + entry + "\": the diameter must be above 0 and the radius at least 0");
    }
    ToolRecord &t = s_.tools[index];
    t.type = type;
    if (type == TOOL_VBIT) {
      t.diameter = size[0];
      t.tipDiameter = size[1];
      t.angle = size[2];
    } else if (type != TOOL_NONE) {
      t.diameter = size[0];
      t.torusRadius = size[1];
    }
    // The order follows the first mention.
    if (!changed[index]) order.push_back(index);
    changed[index] = true;
  }

  // References only: the reader must not outlive the path, the settings or the hooks it was given.
  const std::string &path_;
  PageSettings &s_;
  const SettingsHooks &hooks_;
};

// A settings file that exists but cannot be read (no permission, a folder) is
// reported: the page then runs on its defaults, which the user must know.
bool CanOpen(const std::string &path) {
  // Opening a folder can succeed, hence the is_directory check. A missing file (ENOENT, ENOTDIR)
  // is silent; other failures are warned about.
  FILE *fp = fopen(path.c_str(), "r");
  int error = fp ? 0 : errno;
  if (fp) {
    fclose(fp);
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) error = EISDIR;
  }
  if (error == 0) return true;
  if (error != ENOENT && error != ENOTDIR)
    LogMessage(LOG_WARNING, "Cannot read the settings file \"%s\": %s\n", path.c_str(), strerror(error));
  return false;
}

std::string Triple(const int *v) {
  return std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]);
}

std::string Triple(const double *v) {
  return FormatRoundTrip(v[0]) + " " + FormatRoundTrip(v[1]) + " " + FormatRoundTrip(v[2]);
}

// "<index> <type> <diameter> <corner radius>"; a V-bit: "<index> V-bit <diameter> <tip
// diameter> <included angle>".
std::string ToolText(int index, const ToolRecord &t) {
  // The same layout that tool() parses back.
  if (t.type == TOOL_VBIT)
    return std::to_string(index) + " " + ToolTypeLabel(t.type) + " " + FormatRoundTrip(t.diameter) + " " +
           FormatRoundTrip(t.tipDiameter) + " " + FormatRoundTrip(t.angle);
  return std::to_string(index) + " " + ToolTypeLabel(t.type) + " " + FormatRoundTrip(t.diameter) + " " +
         FormatRoundTrip(t.torusRadius);
}

} // namespace

bool readSettings(const std::string &ncPath, PageSettings &s, const SettingsHooks &hooks,
                  SettingsReadInfo *info) {
  // The current name is tried first, then the legacy one. The legacy one is skipped when it is the
  // same path, as for "/jobs/part.nc".
  std::string path = SettingsFileName(ncPath);
  if (!CanOpen(path)) {
    std::string legacy = LegacySettingsFileName(ncPath);
    if (legacy == path || !CanOpen(legacy)) return false;
    path = legacy;
  }
  StringValues v;
  std::vector<ConfigEntry> table = SettingsTable(s, v);
  std::vector<int> lines;
  // read holds the path actually read, used for messages. lines gets, for each table row, the line
  // that set it, or 0.
  std::optional<std::string> read = ConfigRead(path, table, &lines);
  if (!read) return false;

  StringReader r(*read, s, hooks);
  // The line that set a key, 0 when the file did not.
  auto line = [&](const char *key) {
    for (size_t row = 0; row < table.size(); ++row)
      if (strcmp(table[row].name, key) == 0) return lines[row];
    return 0;
  };
  // Each string key is converted only when the file set it; otherwise the value already in s
  // stands.
  if (int n = line("ToolIdleColor")) r.colour(v.toolIdleColor, n, "ToolIdleColor", s.toolIdleColor);
  if (int n = line("ToolFastColor")) r.colour(v.toolFastColor, n, "ToolFastColor", s.toolFastColor);
  if (int n = line("ToolCutColor")) r.colour(v.toolCutColor, n, "ToolCutColor", s.toolCutColor);
  if (int n = line("StockColor")) r.colour(v.stockColor, n, "StockColor", s.stockColor);
  if (int n = line("StockMin")) r.corner(v.stockMin, n, "StockMin", s.bboxMin);
  if (int n = line("StockMax")) r.corner(v.stockMax, n, "StockMax", s.bboxMax);
  if (int n = line("StockGeomInit")) r.stockShape(v.stockGeomInit, n);
  if (int n = line("SimMode")) r.simMode(v.simMode, n);
  if (int n = line("Units")) r.units(v.units, n, "Units", &s.Units);
  if (int n = line("MachineUnits")) r.units(v.machineUnits, n, "MachineUnits", &s.MachineUnits);
  std::vector<int> toolsSet;
  if (int n = line("Tools")) toolsSet = r.tools(v.tools, n);

  // info is filled only after a successful read. keysSet lists every key with a nonzero line.
  if (info) {
    info->path = *read;
    info->toolsSet = std::move(toolsSet);
    info->keysSet.clear();
    for (size_t row = 0; row < table.size(); ++row)
      if (lines[row]) info->keysSet.push_back(table[row].name);
  }
  return true;
}

std::string FormatSettings(const PageSettings &settings) {
  // A copy, because SettingsTable binds non-const references.
  PageSettings s = settings;
  StringValues v;
  v.toolIdleColor = Triple(s.toolIdleColor);
  v.toolFastColor = Triple(s.toolFastColor);
  v.toolCutColor = Triple(s.toolCutColor);
  v.stockColor = Triple(s.stockColor);
  v.stockMin = Triple(s.bboxMin);
  v.stockMax = Triple(s.bboxMax);
  // A general shape without a file fails both tests and is written as "0".
  if (s.shapeType == STOCK_GENERAL && !s.shapeFile.empty()) {
    v.stockGeomInit = "6 " + s.shapeFile;
  } else if (s.shapeType >= STOCK_PLANE && s.shapeType <= STOCK_CYLINDER_CAVITY) {
    v.stockGeomInit = std::to_string(s.shapeType);
    for (int k = 0; k < StockShapeParamCount(s.shapeType); ++k) {
      v.stockGeomInit += ' ';
      v.stockGeomInit += FormatRoundTrip(s.shapeParams[k]);
    }
  } else {
    v.stockGeomInit = "0";
  }
  // Any mode other than SIM_REAL_TIME is written as SimStep.
  v.simMode = s.SimMode == SIM_REAL_TIME ? "SimTime" : "SimStep";
  v.units = s.Units == UNITS_MM ? "MM" : "In";
  v.machineUnits = s.MachineUnits == UNITS_MM ? "MM" : "In";
  // Every defined entry with its own index. Entries 0 and 1, defined on a new page,
  // are also written when empty, so that reading the file back leaves them empty.
  for (int i = 0; i < kToolTableSize; ++i) {
    ToolRecord t = s.tools[i];
    // Entries from a tool table are written as empty records, which appear only at indices 0 and
    // 1.
    if (t.fromToolTable) t = ToolRecord{};
    if (t.type != TOOL_NONE || i < 2) v.tools.push_back(ToolText(i, t));
  }
  std::vector<ConfigEntry> table = SettingsTable(s, v);
  return ConfigFormat(table);
}

bool writeSettings(const std::string &ncPath, PageSettings &s, std::string *error) {
  // The flag is cleared only after a successful write, so a failed write is tried again next time.
  if (!s.settingsChanged) return true;
  if (!WriteFileAtomically(SettingsFileName(ncPath), FormatSettings(s), error)) return false;
  s.settingsChanged = false;
  return true;
}

// Diameters are passed only for defined entries that do not come from a tool table. Side files are
// resolved against the NC file's folder.
NCLoadSettings NCLoadSettingsOf(const PageSettings &s, const std::string &ncPath) {
  NCLoadSettings load;
  load.tool = s.ToolIdx;
  load.relativeArcCenters = s.RelArcCenters ? 1 : 0;
  load.reverseZ = s.ReverseZDir ? 1 : 0;
  load.units = s.Units;
  load.feed = s.FeedRate;
  load.speed = s.SpindleSpeed;
  load.toolTable = SideFilePath(ncPath, s.toolTableFile);
  load.parameterFile = SideFilePath(ncPath, s.parameterFile);
  load.machineUnits = s.MachineUnits;
  for (int i = 0; i < kToolTableSize; ++i)
    if (s.tools[i].type != TOOL_NONE && !s.tools[i].fromToolTable)
      load.toolDiameters[i] = s.tools[i].diameter;
  // The clamp keeps an out-of-range ToolIdx inside the table.
  const ToolRecord &current = s.tools[std::clamp(s.ToolIdx, 0, kToolTableSize - 1)];
  if (current.type != TOOL_NONE) load.defaultToolDiameter = current.diameter;
  return load;
}

// Start-up defaults overlaid with the file. A missing or unreadable file leaves the defaults, and
// info stays empty. Without hooks, a general shape's file is accepted unloaded and no tool rebuild
// is called.
PageSettings PageSettingsForNCFile(const std::string &ncPath, const PageStartup &startup,
                                   SettingsReadInfo *info) {
  PageSettings s = DefaultPageSettings(startup);
  if (info) *info = SettingsReadInfo{};
  readSettings(ncPath, s, {}, info);
  return s;
}

// The file's Units key wins. Otherwise the units the program declares are used, else s.Units. For
// example, with no Units key and a program declaring inch, the result is UNITS_INCH. *declared is
// 0 when the program declares nothing.
int OfferedUnits(const std::string &ncPath, const PageSettings &s, const SettingsReadInfo &info,
                 int *declared) {
  int fileUnits = 0;
  kerfo::SourceFile source;
  kerfo::Units units;
  // "-" would be the standard input: never read here.
  if (ncPath != "-" && kerfo::ReadSource(ncPath, &source).ok() && kerfo::DeclaredUnits(source, &units))
    fileUnits = units == kerfo::Units::Inch ? UNITS_INCH : UNITS_MM;
  if (declared) *declared = fileUnits;
  if (info.has("Units") || fileUnits == 0) return s.Units;
  return fileUnits;
}

// Stores a side file relative to the NC file's folder when it lies inside that folder, else as an
// absolute normalised path. For example, with NC "/jobs/a.nc", "/jobs/tools/t.tbl" gives
// "tools/t.tbl", while "/other/t.tbl" stays absolute.
std::string SideFileSetting(const std::string &ncPath, const std::string &chosen) {
  namespace fs = std::filesystem;
  if (chosen.empty()) return chosen;
  std::error_code ec;
  const fs::path file = fs::absolute(chosen, ec).lexically_normal();
  if (ec) return chosen;
  if (ncPath.empty()) return file.string();
  const fs::path parent = fs::path(ncPath).parent_path();
  // An NC path with no folder part uses the current directory.
  fs::path folder = fs::absolute(parent.empty() ? fs::path(".") : parent, ec).lexically_normal();
  if (ec) return file.string();
  if (!folder.has_filename()) folder = folder.parent_path(); // "/jobs/" -> "/jobs"
  const fs::path relative = file.lexically_relative(folder);
  // An empty relative path (no common root), the folder itself, or a path that leaves the folder
  // stays absolute.
  if (relative.empty() || relative == "." || *relative.begin() == "..") return file.string();
  return relative.string();
}

// The inverse of SideFileSetting: a relative setting is joined to the NC file's folder. For
// example, "/jobs/a.nc" with "tools/t.tbl" gives "/jobs/tools/t.tbl". Absolute settings are kept
// as they are.
std::string SideFilePath(const std::string &ncPath, const std::string &setting) {
  if (setting.empty() || ncPath.empty()) return setting;
  const std::filesystem::path p(setting);
  return p.is_absolute() ? setting : (std::filesystem::path(ncPath).parent_path() / p).string();
}
