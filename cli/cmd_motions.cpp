// kerfo-cli motions: reads an NC file as the desktop program's page does (its settings
// file, the interpreter, the path lengths) and prints one tab-separated row per line of
// the file: the state its first run left (or only the numbers of lines and moves).
#include "cli/cli_command.h"
#include "cli/cli_nc_input.h"
#include "kernel/cnum.h"
#include "nc/block_reader.h"
#include "nc/cursor.h"

#include <cmath>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// A line's text for a tab-separated row: tabs and backslashes escaped.
std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\t')
      out += "\\t";
    else if (c == '\\')
      out += "\\\\";
    else
      out += c;
  }
  return out;
}

// One row per line of the program's file: the state after the line first ran (its last
// move then), or for a line that made no move the state the lines before it left (the
// start before any move), as the motion list always printed it. `length` is the path
// length of the line's first run of moves; `cumlength` the cutting length (feeds and
// arcs) of every move before the row's.
void PrintMotions(const kerfo::NCProgram &prog, double rapidFactor, FILE *out) {
  CNumericLocale c_numbers;
  fputs("line\tnumber\tcode\tx\ty\tz\ti\tj\tk\tfeed\teffective_"
        "feed\tspeed\ttool\tup\tnowords\thascoords\tlength\t"
        "cumlength\ttext\n",
        out);
  const kerfo::SourceFile &file = prog.main();
  const size_t lines = static_cast<size_t>(file.lineCount());
  const size_t moves = prog.moves.size();
  // The first run of moves each line made: [first, last] move indices.
  std::vector<long> first(lines, -1), last(lines, -1);
  for (size_t i = 0; i < moves; ++i) {
    const int l = prog.mainLine(prog.moves[i]);
    if (l < 0 || static_cast<size_t>(l) >= lines) continue;
    const size_t k = static_cast<size_t>(l);
    if (first[k] < 0)
      first[k] = last[k] = static_cast<long>(i);
    else if (last[k] == static_cast<long>(i) - 1)
      last[k] = static_cast<long>(i);
  }
  kerfo::Cursor cursor(prog.start, prog.moves, rapidFactor);
  // cutBefore[i]: the cutting length of moves 0 .. i-1.
  std::vector<double> cutBefore(moves + 1, 0.0);
  for (size_t i = 0; i < moves; ++i)
    cutBefore[i + 1] = cutBefore[i] + (prog.moves[i].cutting() ? cursor.moveLength(i) : 0.0);

  kerfo::BlockReader reader;
  kerfo::Block block;
  kerfo::Parameters params;
  std::string error;
  long state = -1; // the move whose state the current row shows
  kerfo::Vec3 centre;
  for (size_t l = 0; l < lines; ++l) {
    const std::string_view text = file.line(static_cast<int>(l));
    // Only the line's N word and which words it has are used here: a line the reader
    // refuses (the run said why) still counts as having words.
    const bool read = reader.read(text, params, &block, &error, nullptr);
    const long f = first[l];
    double length = 0, cumulative = 0;
    bool up = false;
    if (f >= 0) {
      state = last[l];
      for (long i = f; i <= state; ++i) length += cursor.moveLength(static_cast<size_t>(i));
      cumulative = cutBefore[static_cast<size_t>(f)];
      const kerfo::Move &m = prog.moves[static_cast<size_t>(state)];
      const kerfo::Vec3 s = cursor.moveStart(static_cast<size_t>(state));
      up = std::fabs(s.x - m.end.x) < 1e-5 && std::fabs(s.y - m.end.y) < 1e-5 && m.end.z > s.z;
      if (m.kind == kerfo::MoveKind::Arc) centre = m.centre;
    } else {
      cumulative = cutBefore[static_cast<size_t>(state + 1)];
    }
    const kerfo::Move *m = state >= 0 ? &prog.moves[static_cast<size_t>(state)] : nullptr;
    const int code = !m                                  ? 1
                     : m->kind == kerfo::MoveKind::Rapid ? 2
                     : m->kind == kerfo::MoveKind::Arc   ? (m->turns < 0 ? 4 : 5)
                                                         : 3;
    const kerfo::Vec3 p = m ? m->end : prog.start;
    const double feed = m ? m->feed : 0, speed = m ? m->spindleSpeed : 0;
    const int tool = m ? m->tool : 0;
    const bool coords = block.has('X') || block.has('Y') || block.has('Z') || block.has('I') ||
                        block.has('J') || block.has('K');
    const bool noWords = read && !block.hasContent();
    fprintf(out,
            "%zu\t%ld\t%d\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g\t%.9g\t%d\t%d\t%d\t%d\t%.9g\t%."
            "9g\t%s\n",
            l + 1, block.hasN ? block.n : static_cast<long>(l + 1), code, p.x, p.y, p.z, centre.x, centre.y,
            centre.z, feed, feed, speed, tool, up ? 1 : 0, noWords ? 1 : 0, coords ? 1 : 0, length,
            cumulative, Escaped(text).c_str());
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
    printf("motions: %d\nmoves: %zu\n", input.program->main().lineCount(), input.program->moves.size());
  else
    PrintMotions(*input.program, input.settings.ToolFastFactor, stdout);
  if (fflush(stdout) != 0 || ferror(stdout)) return Fail(1, "cannot write the motions: %s", strerror(errno));
  return 0;
}

} // namespace

const OptionHelp kMotionsOptions[] = {
    {"--summary", "Print only the numbers of lines and of moves."},
    {"--tool T", "The tool in the spindle at the start (else the settings file's, else 1)."},
};

const kerfo_cli::CommandHelp kMotionsHelp = {
    "one row per line of the program: the state its first run left",
    "Read FILE (\"-\": the standard input) as the desktop program's page does (its settings file, the "
    "interpreter, the path lengths) and print one tab-separated row per line of the file: line number, N "
    "number, motion code, end point, arc centre, feeds, spindle speed, tool, flags, length and cumulative "
    "length of the line's moves, and the line's text.",
    kMotionsOptions,
    true,
};

KERFO_CLI_COMMAND(
    motions, "motions",
    "motions FILE [--relative-arcs|--absolute-arcs] [--reverse-z] [--units mm|in] [--feed F] [--speed S] "
    "[--tool T] [--tool-table FILE.tbl] [--params FILE.var] [--machine-units mm|in] [--summary]",
    RunMotions, &kMotionsHelp);
