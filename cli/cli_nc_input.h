// Reading the NC file of a kerfo-cli command as the desktop program's page does: the
// settings file beside the NC file (when there is one) gives the loader's settings and
// the simulation's rapid factor and units, command-line options override them (side
// files named on the command line are taken from the working folder); the program is
// read and run, and its tool path built.
#pragma once

#include "app/core/option_help.h"
#include "nc/nc_load.h"
#include "nc/program.h"
#include "sim/page_settings.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct GeomObject;

namespace kerfo_cli {

// Loader options given on the command line (unset: the settings file or the default).
struct NCInputOptions {
  std::optional<int> relativeArcCenters, reverseZ, units, tool, machineUnits;
  std::optional<double> feed, speed;
  std::optional<std::string> toolTable, parameterFile; // as given (from the working folder)
};

// Reads the loader option at args[i] (advancing i past a separate value). Returns 1 when
// it was one, 0 when args[i] is not a loader option, -1 on a malformed value (`error`
// tells what).
int ParseNCInputOption(const std::vector<std::string> &args, size_t &i, NCInputOptions *options,
                       std::string *error);

// What each loader option does, for the help of the commands that take them (all but
// --tool, whose meaning the commands give: a tool number, or simulate's tool shape).
std::span<const OptionHelp> NCInputOptionHelp();

// Puts the options that were given over `settings`.
void ApplyNCInputOptions(const NCInputOptions &options, PageSettings &settings);

// "--name value" or "--name=value" at args[i]: the value, or null when args[i] is not
// that option (`missing` set when the value is missing). Advances i past a separate
// value.
const char *OptionValue(const std::vector<std::string> &args, size_t &i, const char *name, bool *missing);
// The whole text is one number.
bool WholeDouble(const char *text, double *value);
bool WholeInt(const char *text, int *value);

// Reads the tool table and the parameter file the loader would be given: 0 when each is
// absent or readable, else status 1 after a one-line message saying why (the loader
// itself would go on without it).
int CheckSideFiles(const NCLoadSettings &load);

// A loaded NC file with its tool path; released with the object.
struct NCInput {
  NCInput() = default;
  NCInput(const NCInput &) = delete;
  NCInput &operator=(const NCInput &) = delete;
  ~NCInput();

  PageSettings settings;                     // the settings the file is simulated with
  std::unique_ptr<kerfo::NCProgram> program; // read and run
  GeomObject *toolPath = nullptr;
  double totalLength = 0; // the path length of every move
};

// Reads `path` ("-": the standard input, without a settings file). Returns 0, or the
// command's exit status after a one-line message on standard error.
int LoadNCInput(const char *path, const NCInputOptions &options, NCInput *input);

} // namespace kerfo_cli
