// kerfo-cli toolpath: reads an NC file as the desktop program's page does and writes its
// tool-path object (polylines of rapid and linear moves, curves of arcs) as a text data
// file.
#include "cli/cli_command.h"
#include "cli/cli_nc_input.h"

#include <cstring>
#include <string>

#if __has_include("kernel/data_file.h")
#include "kernel/data_file.h"
// This is defined only when the header exists. Without it the command still parses and loads its
// input, then fails with status 1.
#define KERFO_HAVE_DATA_FILE_WRITER 1
#endif

namespace {

// Each argument is offered first to ParseNCInputOption: a negative result is a usage error, and a
// positive one means the argument was consumed as a loader option. Anything else that starts with
// a dash is rejected. The rest are positional files, which must be the input followed by the
// output.
int RunToolPath(const std::vector<std::string> &args) {
  using kerfo_cli::Fail;
  using kerfo_cli::UsageError;
  kerfo_cli::NCInputOptions options;
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    std::string error;
    int used = kerfo_cli::ParseNCInputOption(args, i, &options, &error);
    if (used < 0) return UsageError("toolpath", error.c_str());
    if (used > 0) continue;
    // A lone "-" fails the size check, so it stays a positional file naming a standard stream.
    if (a.size() > 1 && a[0] == '-') return UsageError("toolpath", ("unknown option " + a).c_str());
    files.push_back(a);
  }
  if (files.size() != 2) return UsageError("toolpath", "FILE.nc and OUT.otd are needed");
  const std::string &in = files[0], &out = files[1];
  if (in == "-" && out == "-")
    return UsageError("toolpath", "FILE.nc and OUT.otd cannot both be standard streams");

  kerfo_cli::NCInput input;
  // The loader's nonzero status is returned unchanged as the exit status.
  if (int status = kerfo_cli::LoadNCInput(in.c_str(), options, &input)) return status;
#ifdef KERFO_HAVE_DATA_FILE_WRITER
  if (!WriteDataFile(out.c_str(), input.toolPath)) return Fail(1, "cannot write %s", out.c_str());
  return 0;
#else
  return Fail(1, "cannot write %s: this build has no writer of text data files yet", out.c_str());
#endif
}

} // namespace

const OptionHelp kToolPathOptions[] = {
    {"--tool T", "The tool in the spindle at the start (else the settings file's, else 1)."},
};

// The true flag sets loaderOptions, so CommandHelpText adds the shared reading-options section
// after --tool.
const kerfo_cli::CommandHelp kToolPathHelp = {
    "write the program's tool path as a geometry file",
    "Read FILE.nc as the desktop program's page does and write its tool path (polylines of the rapid and "
    "linear moves, curves of the arcs) as a text data file OUT.otd. Either may be \"-\" for the standard "
    "input or output.",
    kToolPathOptions,
    true,
};

// The name "toolpath" is what main matches against argv[1]. The usage string is printed by
// UsageError and by help.
KERFO_CLI_COMMAND(
    toolpath, "toolpath",
    "toolpath FILE.nc OUT.otd [--relative-arcs|--absolute-arcs] [--reverse-z] [--units mm|in] [--feed F] "
    "[--speed S] [--tool T] [--tool-table FILE.tbl] [--params FILE.var] [--machine-units mm|in]",
    RunToolPath, &kToolPathHelp);
