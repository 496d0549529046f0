// kerfo-cli motions: reads an NC file as the desktop program's page does (its settings
// file, the tool path, the traversal's lengths) and prints its motion list, one
// tab-separated row per motion (or only their number).
#include "cli/cli_command.h"
#include "cli/cli_nc_input.h"
#include "kernel/cnum.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

void PrintMotions(const NCProgram *prog, FILE *out) {
  CNumericLocale c_numbers;
  fputs("line\tnumber\tcode\tx\ty\tz\ti\tj\tk\tfeed\teffective_"
        "feed\tspeed\ttool\tup\tnowords\thascoords\tlength\t"
        "cumlength\ttext\n",
        out);
  for (int n = 0; n < prog->count; ++n) {
    const NCMotion *m = prog->motions[n];
    fprintf(
        out,
        "%d\t%d\t%d\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g\t%d\t%d\t%d\t%d\t%.9g\t%.9g\t%s\n",
        m->line, m->number, m->code, m->x, m->y, m->z, m->i, m->j, m->k, m->feed, m->effectiveFeed,
        m->spindleSpeed, m->tool, m->upMove, m->noWords, m->hasCoords, m->length, m->cumulativeLength,
        m->text);
  }
}

int RunMotions(const std::vector<std::string> &args) {
  using kerfo_cli::Fail;
  using kerfo_cli::UsageError;
  kerfo_cli::NCInputOptions options;
  bool summary = false;
  const char *path = nullptr;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    std::string error;
    int used = kerfo_cli::ParseNCInputOption(args, i, &options, &error);
    if (used < 0) return UsageError("motions", error.c_str());
    if (used > 0) continue;
    if (a == "--summary") {
      summary = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return UsageError("motions", ("unknown option " + a).c_str());
    } else if (path) {
      return UsageError("motions", "one FILE only");
    } else {
      path = a.c_str();
    }
  }
  if (!path) return UsageError("motions", "FILE missing");

  kerfo_cli::NCInput input;
  if (int status = kerfo_cli::LoadNCInput(path, options, &input)) return status;
  if (summary)
    printf("motions: %d\n", input.program->count);
  else
    PrintMotions(input.program, stdout);
  if (fflush(stdout) != 0 || ferror(stdout)) return Fail(1, "cannot write the motions: %s", strerror(errno));
  return 0;
}

} // namespace

KERFO_CLI_COMMAND(
    motions, "motions",
    "motions FILE [--relative-arcs] [--reverse-z] [--units mm|in] [--feed F] [--speed S] [--tool T] "
    "[--summary]",
    RunMotions);
