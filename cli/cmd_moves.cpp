// kerfo-cli moves: runs an NC program through the interpreter and prints one row per
// executed move (dwells are not printed), as LinuxCNC's canonical moves read in the
// program's start frame:
//   line kind x y z cx cy cz plane turns feed
// line: 1-based source line (a subroutine body's own line); kind: rapid, feed or arc;
// x y z: the tool tip's end point; cx cy cz: an arc's centre (the coordinate along the
// plane's normal is the arc start's), else 0; plane XY, XZ or YZ; turns: the arc's signed
// rotation as ARC_FEED reports it; feed: units per minute (0 for rapids). Lengths in the
// output units. Messages go to standard error as "line N: text".
#include "cli/cli_command.h"
#include "cli/cli_nc_input.h"
#include "kernel/cnum.h"
#include "nc/interpreter.h"
#include "nc/parameter_file.h"
#include "nc/program_load.h"
#include "nc/tool_table.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using kerfo_cli::Fail;
using kerfo_cli::UsageError;

// Rapid, feed and arc have their own names; every other kind gets "dwell", a kind the row loop
// skips.
const char *KindName(kerfo::MoveKind k) {
  switch (k) {
  case kerfo::MoveKind::Rapid:
    return "rapid";
  case kerfo::MoveKind::Feed:
    return "feed";
  case kerfo::MoveKind::Arc:
    return "arc";
  default:
    return "dwell";
  }
}

// Prints each diagnostic on standard error as "kerfo-cli: LEVEL: line N of PATH: text"; the
// location is left out when the line is 0 or less, and the path is added only for a file index
// above 0 that lies within program.files, so a message on files[0] names just the line.
void PrintDiagnostics(const kerfo::Diagnostics &diagnostics, const kerfo::NCProgram &program) {
  for (const kerfo::Diagnostic &d : diagnostics) {
    const char *level = d.severity == kerfo::Severity::Error     ? "error"
                        : d.severity == kerfo::Severity::Warning ? "warning"
                                                                 : "info";
    std::string where;
    if (d.line > 0) {
      where = "line " + std::to_string(d.line);
      if (d.file > 0 && d.file < static_cast<int>(program.files.size()))
        where += " of " + program.files[static_cast<size_t>(d.file)].path();
      where += ": ";
    }
    fprintf(stderr, "kerfo-cli: %s: %s%s\n", level, where.c_str(), d.text.c_str());
  }
}

// Accepts "mm", "in" and "inch", leaving *units untouched on any other text so the caller can
// report it as a usage error.
bool ParseUnits(const char *text, kerfo::Units *units) {
  if (strcmp(text, "mm") == 0) {
    *units = kerfo::Units::Mm;
    return true;
  }
  if (strcmp(text, "in") == 0 || strcmp(text, "inch") == 0) {
    *units = kerfo::Units::Inch;
    return true;
  }
  return false;
}

// Parses the options, reads the source into program.files[0], reads the optional side files,
// settles the units and the arc reading, runs the interpreter and prints one row per non-dwell
// move; the interpreter's messages come out before the rows.
int RunMoves(const std::vector<std::string> &args) {
  const char *path = nullptr;
  std::string toolTablePath, paramsPath;
  bool unitsGiven = false, arcsGiven = false, relative = true;
  kerfo::Units units = kerfo::Units::Mm, machineUnits = kerfo::Units::Mm;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    bool missing = false;
    // Each OptionValue call either consumes its option (and a separate value) or returns null,
    // setting missing when the option is named without a value; missing is tested only after all
    // four value options failed to match.
    if (const char *v = kerfo_cli::OptionValue(args, i, "--units", &missing)) {
      if (!ParseUnits(v, &units)) return UsageError("moves", "--units takes mm or in");
      unitsGiven = true;
    } else if (const char *v = kerfo_cli::OptionValue(args, i, "--machine-units", &missing)) {
      if (!ParseUnits(v, &machineUnits)) return UsageError("moves", "--machine-units takes mm or in");
    } else if (const char *v = kerfo_cli::OptionValue(args, i, "--tool-table", &missing)) {
      toolTablePath = v;
    } else if (const char *v = kerfo_cli::OptionValue(args, i, "--params", &missing)) {
      paramsPath = v;
    } else if (missing) {
      return UsageError("moves", (a + " needs a value").c_str());
    } else if (a == "--relative-arcs" || a == "--absolute-arcs") {
      arcsGiven = true;
      relative = a == "--relative-arcs";
    } else if (a.size() > 1 && a[0] == '-') {
      return UsageError("moves", ("unknown option " + a).c_str());
    } else if (path) {
      return UsageError("moves", "one FILE only");
    } else {
      path = a.c_str();
    }
  }
  if (!path) return UsageError("moves", "FILE missing");

  kerfo::NCProgram program;
  // ReadSource fills this entry in place, and everything after it (DeclaredUnits, the interpreter)
  // reads the program from files[0].
  program.files.emplace_back();
  kerfo::ReadResult read = kerfo::ReadSource(path, &program.files[0]);
  if (!read.ok()) return Fail(1, "%s", read.describe(path).c_str());

  kerfo::InterpreterOptions options;
  kerfo::Diagnostics sideFiles;
  kerfo::ToolTable tools;
  kerfo::ParameterFile params;
  if (!toolTablePath.empty()) {
    // An unreadable side file stops the command with status 1 after its diagnostics, rather than
    // running the program without it.
    if (!kerfo::ReadToolTable(toolTablePath, &tools, &sideFiles)) {
      PrintDiagnostics(sideFiles, program);
      return Fail(1, "cannot use the tool table %s", toolTablePath.c_str());
    }
    options.toolTable = &tools;
  }
  if (!paramsPath.empty()) {
    if (!kerfo::ReadParameterFile(paramsPath, &params, &sideFiles)) {
      PrintDiagnostics(sideFiles, program);
      return Fail(1, "cannot use the parameter file %s", paramsPath.c_str());
    }
    options.parameterFile = &params;
  }
  // Messages left by side files that were read, such as warnings, are printed before the
  // interpreter runs.
  PrintDiagnostics(sideFiles, program);
  // Units precedence: --units, else the units the program declares (its first G20 or G21, as the
  // help says), else the mm default.
  if (!unitsGiven) {
    kerfo::Units declared;
    if (kerfo::DeclaredUnits(program.files[0], &declared)) units = declared;
  }
  options.units = units;
  options.machineUnits = machineUnits;
  options.relativeArcCentres = relative;
  // Without an arc option the interpreter picks the reading that fits the program's arcs, with
  // relative as the fallback.
  options.detectArcCentres = !arcsGiven;
  kerfo::Interpret(program, options);
  PrintDiagnostics(program.diagnostics, program);

  CNumericLocale cNumbers;
  fputs("line\tkind\tx\ty\tz\tcx\tcy\tcz\tplane\tturns\tfeed\n", stdout);
  for (const kerfo::Move &m : program.moves) {
    // Dwells are left out, so the number of rows can be below moves.size().
    if (m.kind == kerfo::MoveKind::Dwell) continue;
    // Rapids print feed 0 whatever feed was in force when they ran.
    double feed = m.kind == kerfo::MoveKind::Rapid ? 0.0 : m.feed;
    // m.line is 0-based, hence the +1; coordinates are printed with six decimals under the
    // CNumericLocale held above.
    printf("%d\t%s\t%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t%s\t%d\t%.6f\n", m.line + 1, KindName(m.kind),
           m.end.x, m.end.y, m.end.z, m.centre.x, m.centre.y, m.centre.z, kerfo::PlaneName(m.plane), m.turns,
           feed);
  }
  // A write error on standard output, such as a closed pipe, is caught here so a truncated table
  // does not end with status 0.
  if (fflush(stdout) != 0 || ferror(stdout)) return Fail(1, "cannot write the moves: %s", strerror(errno));
  // Status 1 when the interpreter did not complete the program; the rows up to that point are
  // already printed.
  return program.complete ? 0 : 1;
}

} // namespace

const OptionHelp kMovesOptions[] = {
    {"--units mm|in", "The units of the rows (else the program's first G20 or G21, else mm)."},
    {"--tool-table FILE.tbl", "The LinuxCNC tool table the program runs with."},
    {"--params FILE.var", "The LinuxCNC parameter file the program runs with: work offsets, home positions, "
                          "numbered parameters."},
    {"--machine-units mm|in", "The units of the tool table and the parameter file (mm)."},
    {"--relative-arcs",
     "I, J and K are offsets from the arc's start (G91.1) where the program does not say."},
    {"--absolute-arcs", "I, J and K are absolute arc centres (G90.1) where the program does not say. Without "
                        "either: the reading that fits the program's arcs, else relative."},
};

const kerfo_cli::CommandHelp kMovesHelp = {
    "every move the program makes, with its line",
    "Run FILE (\"-\": the standard input) through the G-code interpreter, as LinuxCNC runs it, and print "
    "one tab-separated row per move (dwells are left out), as LinuxCNC's canonical moves read in the "
    "program's starting frame:\n\n"
    "  line kind x y z cx cy cz plane turns feed\n\n"
    "line: the move's source line (a subroutine's own line); kind: rapid, feed or arc; x y z: the tool tip's "
    "end point; cx cy cz: an arc's centre, else 0; plane: XY, XZ or YZ; turns: an arc's signed turns; "
    "feed: units per minute (0 for rapids).",
    kMovesOptions,
    false,
    "The interpreter's messages go to standard error as \"kerfo-cli: warning: line N: text\". The exit "
    "status is 1 when the program stopped at an error (the rows before it are printed).",
};

// Registers the command under the name moves with its usage line, runner and help.
KERFO_CLI_COMMAND(moves, "moves",
                  "moves FILE [--units mm|in] [--tool-table FILE.tbl] [--params FILE.var] "
                  "[--machine-units mm|in] [--relative-arcs|--absolute-arcs]",
                  RunMoves, &kMovesHelp);
