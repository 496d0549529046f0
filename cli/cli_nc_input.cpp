/*
 * Reads the NC loader's command-line options, applies them to a page's settings, and loads a
 * program with its tool path and total length. A command passes each argument to
 * ParseNCInputOption, which consumes one or two arguments at a time. LoadNCInput then reads the NC
 * file's own settings and lets ApplyNCInputOptions override only the fields an option set. Next it
 * checks the tool table and parameter file, loads the program and fills the NCInput. Failures of
 * the input return status 1 through Fail, with a one-line message.
 */
#include "cli/cli_nc_input.h"

#include "cli/cli_command.h"
#include "kernel/cnum.h"
#include "kernel/geom_object.h"
#include "nc/cursor.h"
#include "nc/nc_load.h"
#include "nc/nc_toolpath.h"
#include "nc/parameter_file.h"
#include "nc/tool_table.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kerfo_cli {

// Accepts both "name VALUE" (advancing i onto the value) and "name=VALUE". For example, {"--feed",
// "500"} at i = 0 returns "500" and leaves i = 1. When the name is the last argument, it sets
// *missing and returns null.
const char *OptionValue(const std::vector<std::string> &args, size_t &i, const char *name, bool *missing) {
  const std::string &a = args[i];
  size_t n = strlen(name);
  if (a.compare(0, n, name) != 0) return nullptr;
  if (a.size() == n) {
    if (i + 1 >= args.size()) {
      *missing = true;
      return nullptr;
    }
    return args[++i].c_str();
  }
  // Any other character after the name means a different option: "--tool-table" tested against
  // "--tool" has '-' there and gives null.
  if (a[n] == '=') return a.c_str() + n + 1;
  return nullptr;
}

// True only when the whole text is a number: "12mm" stops at 'm' and fails, and an empty text uses
// nothing and fails.
bool WholeDouble(const char *text, double *value) {
  size_t used = ParsePlainDouble(text, value);
  return used > 0 && text[used] == '\0';
}

bool WholeInt(const char *text, int *value) {
  size_t used = ParsePlainInt(text, value);
  return used > 0 && text[used] == '\0';
}

std::span<const OptionHelp> NCInputOptionHelp() {
  static const OptionHelp kRows[] = {
      {"--relative-arcs", "I, J and K are offsets from the arc's start (G91.1, LinuxCNC's default) where "
                          "the program does not say."},
      {"--absolute-arcs", "I, J and K are absolute arc centres (G90.1) where the program does not say."},
      {"--reverse-z", "Positive Z points down: Z and K words are negated."},
      {"--units mm|in", "The units the moves and the simulation are in (mm)."},
      {"--feed F", "The feed rate of a program without any F word, in units per minute."},
      {"--speed S", "The spindle speed of a program without any S word, in turns per minute."},
      {"--tool-table FILE.tbl", "The LinuxCNC tool table the program runs with (from the working folder)."},
      {"--params FILE.var",
       "The LinuxCNC parameter file the program runs with: work offsets, home positions, "
       "numbered parameters."},
      {"--machine-units mm|in", "The units of the tool table and the parameter file (mm)."},
  };
  return kRows;
}

// Returns 1 when args[i] (and its value) was taken, 0 when it is not a loader option so the caller
// can try its own, and -1 with *error set on a bad or missing value. The comma expressions set
// *error and return -1 in one statement.
int ParseNCInputOption(const std::vector<std::string> &args, size_t &i, NCInputOptions *o,
                       std::string *error) {
  const std::string &a = args[i];
  bool missing = false;
  const char *v = nullptr;
  double d = 0;
  int n = 0;
  if (a == "--relative-arcs" || a == "--absolute-arcs") {
    o->relativeArcCenters = a == "--relative-arcs" ? 1 : 0;
  } else if ((v = OptionValue(args, i, "--tool-table", &missing))) {
    o->toolTable = v;
  } else if ((v = OptionValue(args, i, "--params", &missing))) {
    o->parameterFile = v;
  } else if ((v = OptionValue(args, i, "--machine-units", &missing))) {
    if (strcmp(v, "mm") != 0 && strcmp(v, "in") != 0) return *error = "--machine-units takes mm or in", -1;
    o->machineUnits = strcmp(v, "mm") == 0 ? UNITS_MM : UNITS_INCH;
  } else if (a == "--reverse-z") {
    o->reverseZ = 1;
  } else if ((v = OptionValue(args, i, "--units", &missing))) {
    if (strcmp(v, "mm") != 0 && strcmp(v, "in") != 0) return *error = "--units takes mm or in", -1;
    o->units = strcmp(v, "mm") == 0 ? UNITS_MM : UNITS_INCH;
  } else if ((v = OptionValue(args, i, "--feed", &missing))) {
    if (!WholeDouble(v, &d) || d <= 0) return *error = "--feed takes a positive number", -1;
    o->feed = d;
  } else if ((v = OptionValue(args, i, "--speed", &missing))) {
    if (!WholeDouble(v, &d) || d <= 0) return *error = "--speed takes a positive number", -1;
    o->speed = d;
  } else if ((v = OptionValue(args, i, "--tool", &missing))) {
    if (!WholeInt(v, &n) || n < 0) return *error = "--tool takes a tool number (0 or more)", -1;
    o->tool = n;
  } else if (missing) {
    return *error = a + " needs a value", -1;
  } else {
    return 0;
  }
  return 1;
}

// NCInput owns the tool path built by LoadNCInput and frees it here.
NCInput::~NCInput() { FreeObject(toolPath); }

int CheckSideFiles(const NCLoadSettings &load) {
  kerfo::Diagnostics why;
  const std::string *failed = nullptr;
  kerfo::ToolTable table;
  kerfo::ParameterFile params;
  if (!load.toolTable.empty() && !kerfo::ReadToolTable(load.toolTable, &table, &why))
    failed = &load.toolTable;
  else if (!load.parameterFile.empty() && !kerfo::ReadParameterFile(load.parameterFile, &params, &why))
    failed = &load.parameterFile;
  if (!failed) return 0;
  for (const kerfo::Diagnostic &d : why)
    if (d.severity == kerfo::Severity::Error && d.line == 0) return Fail(1, "%s", d.text.c_str());
  return Fail(1, "%s cannot be read", failed->c_str());
}

// A side file named on the command line, from the working folder: absolute, so that the
// loader does not take it as relative to the NC file's folder.
static std::string FromWorkingFolder(const std::string &path) {
  if (path.empty()) return path;
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.string();
}

// Only options that were given replace a setting, so everything else keeps the value from the NC
// file's settings or the defaults.
void ApplyNCInputOptions(const NCInputOptions &o, PageSettings &s) {
  if (o.relativeArcCenters) s.RelArcCenters = *o.relativeArcCenters != 0;
  if (o.reverseZ) s.ReverseZDir = *o.reverseZ != 0;
  if (o.units) s.Units = *o.units;
  if (o.tool) s.ToolIdx = *o.tool;
  if (o.feed) s.FeedRate = *o.feed;
  if (o.speed) s.SpindleSpeed = *o.speed;
  if (o.toolTable) s.toolTableFile = FromWorkingFolder(*o.toolTable);
  if (o.parameterFile) s.parameterFile = FromWorkingFolder(*o.parameterFile);
  if (o.machineUnits) s.MachineUnits = *o.machineUnits;
}

int LoadNCInput(const char *path, const NCInputOptions &o, NCInput *in) {
  // "-" reads standard input. There is then no file whose settings can be read, so the defaults
  // are used, and the loader gets an empty file name.
  const bool fromStdin = strcmp(path, "-") == 0;
  SettingsReadInfo info;
  in->settings = fromStdin ? DefaultPageSettings() : PageSettingsForNCFile(path, {}, &info);
  PageSettings &s = in->settings;
  ApplyNCInputOptions(o, s);
  // The default tool (its diameter for cutter compensation) in the units chosen.
  int defaultsUnits = PageStartup{}.units;
  FollowUnitsWithDefaults(s, PageStartup{}, &defaultsUnits, info);

  in->program = std::make_unique<kerfo::NCProgram>();
  NCLoadSettings load = NCLoadSettingsOf(s, fromStdin ? std::string() : std::string(path));
  // Checking the side files before loading gives the one-line error naming the file, rather than a
  // load that fails partway.
  if (int status = CheckSideFiles(load)) return status;
  std::string why;
  NCLoadStatus status = NCLoadProgram(path, load, in->program.get(), nullptr, &why);
  switch (status) {
  case NC_LOAD_OK:
    break;
  case NC_LOAD_OPEN_FAILED:
  case NC_LOAD_READ_FAILED:
  case NC_LOAD_CANCELLED:
    return Fail(1, "%s", why.c_str());
  case NC_LOAD_BINARY:
    return Fail(1, "%s: binary data, not an NC program", path);
  case NC_LOAD_NOT_NC:
    // Diagnostics are logged before rejecting the file, so the reasons it has no motions are
    // shown.
    NCLogDiagnostics(*in->program);
    return Fail(1, "%s: not a usable NC program (no motions)", path);
  }
  NCLogDiagnostics(*in->program);
  in->toolPath = NCProgramToolPath(*in->program);
  const kerfo::NCProgram &program = *in->program;
  // The total length is measured by a Cursor over the moves from the program's start, using the
  // settings' ToolFastFactor.
  in->totalLength =
      kerfo::Cursor(program.start, program.moves, s.ToolFastFactor, {}, [&program](const kerfo::Move &m) {
        return NCMoveLineName(program, m);
      }).totalLength();
  return 0;
}

} // namespace kerfo_cli
