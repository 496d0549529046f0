// kerfo-cli motions: reads an NC file as the desktop program's loader does and prints
// its motion list, one tab-separated row per motion (or only their number).
#include "cli/cli_command.h"
#include "kernel/cnum.h"
#include "nc/nc_load.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// "--name value" or "--name=value": the value, or null when the argument is not `name`.
// Advances `i` past a separate value.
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
  if (a[n] == '=') return a.c_str() + n + 1;
  return nullptr;
}

bool WholeDouble(const char *text, double *value) {
  size_t used = ParsePlainDouble(text, value);
  return used > 0 && text[used] == '\0';
}

bool WholeInt(const char *text, int *value) {
  size_t used = ParsePlainInt(text, value);
  return used > 0 && text[used] == '\0';
}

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
  NCLoadSettings settings;
  bool summary = false;
  const char *path = nullptr;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    bool missing = false;
    const char *v = nullptr;
    if (a == "--relative-arcs") {
      settings.relativeArcCenters = 1;
    } else if (a == "--reverse-z") {
      settings.reverseZ = 1;
    } else if (a == "--summary") {
      summary = true;
    } else if ((v = OptionValue(args, i, "--units", &missing))) {
      if (strcmp(v, "mm") == 0)
        settings.units = 1;
      else if (strcmp(v, "in") == 0)
        settings.units = 2;
      else
        return UsageError("motions", "--units takes mm or in");
    } else if ((v = OptionValue(args, i, "--feed", &missing))) {
      if (!WholeDouble(v, &settings.feed) || settings.feed <= 0)
        return UsageError("motions", "--feed takes a positive number");
    } else if ((v = OptionValue(args, i, "--speed", &missing))) {
      if (!WholeDouble(v, &settings.speed) || settings.speed <= 0)
        return UsageError("motions", "--speed takes a positive number");
    } else if ((v = OptionValue(args, i, "--tool", &missing))) {
      if (!WholeInt(v, &settings.tool) || settings.tool < 0)
        return UsageError("motions", "--tool takes a tool number (0 or more)");
    } else if (missing) {
      return UsageError("motions", (a + " needs a value").c_str());
    } else if (a.size() > 1 && a[0] == '-') {
      return UsageError("motions", ("unknown option " + a).c_str());
    } else if (path) {
      return UsageError("motions", "one FILE only");
    } else {
      path = a.c_str();
    }
  }
  if (!path) return UsageError("motions", "FILE missing");

  NCProgram *prog = NCProgramNewForLoad(settings);
  if (!prog) return Fail(1, "%s: out of memory", path);
  const bool fromStdin = strcmp(path, "-") == 0;
  NCLoadStatus status = fromStdin ? NCProgramReadStream(prog, stdin) : NCProgramReadFile(prog, path);
  int err = errno;
  int result = 0;
  switch (status) {
  case NC_LOAD_OK:
    if (summary)
      printf("motions: %d\n", prog->count);
    else
      PrintMotions(prog, stdout);
    if (fflush(stdout) != 0 || ferror(stdout))
      result = Fail(1, "cannot write the motions: %s", strerror(errno));
    break;
  case NC_LOAD_OPEN_FAILED:
    result = Fail(1, "cannot open %s: %s", path, strerror(err));
    break;
  case NC_LOAD_READ_FAILED:
    result = Fail(1, "cannot read %s: %s", path, strerror(err));
    break;
  case NC_LOAD_BINARY:
    result = Fail(1, "%s: binary data, not an NC program", path);
    break;
  case NC_LOAD_NOT_NC:
    result = Fail(1, "%s: not a usable NC program (no motions)", path);
    break;
  }
  NCProgramFree(prog);
  return result;
}

} // namespace

KERFO_CLI_COMMAND(
    motions, "motions",
    "motions FILE [--relative-arcs] [--reverse-z] [--units mm|in] [--feed F] [--speed S] [--tool T] "
    "[--summary]",
    RunMotions);
