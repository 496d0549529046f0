// kerfo-cli simulate: loads an NC file as the desktop program does (with the settings
// file beside it), turns the Z buffer on, cuts every move of the program whole (with
// --mode or --step: with the page's own animation steps, which leave the same stock)
// and writes what was asked: the machined stock (a closed solid as binary or ASCII STL,
// exact or decimated, or text data), the height field as a NumPy array, the program
// with lowered feeds, a JSON report and a picture.
//
// With --part the machined stock is compared with the final part: the report gains a
// "comparison" block, the picture is coloured by deviation and a summary line goes to
// standard error. The comparison is information: the exit status stays 0 unless
// --fail-on-gouge asks for 3 when any cell lies below the part by more than the
// tolerance (--tol, else the settings file's CompareTol).
#include "cli/cli_command.h"
#include "cli/cli_nc_input.h"
#include "cli/stock_png.h"
#include "kernel/cnum.h"
#include "kernel/errors.h"
#include "kernel/log.h"
#include "kernel/safe_file.h"
#include "nc/nc_writer.h"
#include "sim/simulation_page.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The most steps a run may take.
constexpr double kMaxSteps = 1e9;

using kerfo_cli::Fail;
using kerfo_cli::OptionValue;
using kerfo_cli::WholeDouble;
using kerfo_cli::WholeInt;

// Where the nodes of the height field lie (the report and --help say it).
const char *const kNodePlacement = "node (i, j) at x = xmin + i * (xmax - xmin) / (width - 1), "
                                   "y = ymin + j * (ymax - ymin) / (height - 1)";

// The one-line usage shown for the command; its loader options are parsed by ParseNCInputOption,
// the rest by ParseOptions.
const char *const kUsage =
    "simulate FILE.nc [--res N] [--tool TYPE,DIAMETER[,TORUS_RADIUS] | --tool vbit,DIAMETER,ANGLE[,TIP]] "
    "[--approx T] "
    "[--stock XMIN,YMIN,ZMIN,XMAX,YMAX,ZMAX] [--mode time|step] [--step S] [--fast-factor F] [--max-mrr R] "
    "[--update-feeds] [--units mm|in] [--relative-arcs|--absolute-arcs] [--reverse-z] [--feed F] [--speed S] "
    "[--tool-table FILE.tbl] [--params FILE.var] [--machine-units mm|in] [--answer yes|no] [--stl OUT] "
    "[--stl-ascii] [--stl-tolerance T] [--otd OUT] [--heights OUT.npy] [--nc OUT] [--report OUT.json] "
    "[--png OUT.png] [--part FILE] [--tol T] [--fail-on-gouge]";

// Everything the command line gave; an unset optional leaves the settings file's value (or the
// page's default) in place, while the plain tool fields are used only when toolType is set.
struct SimulateOptions {
  kerfo_cli::NCInputOptions input;
  std::optional<int> resolution;
  std::optional<int> toolType;
  // torusRadius -1 stands for not given and becomes a quarter of the diameter when the tool is
  // built; toolAngle and tipDiameter come from the option only for a V-bit.
  double toolDiameter = 0, torusRadius = -1, toolAngle = 90, tipDiameter = 0;
  std::optional<double> approx, step, fastFactor, maxMrr, tolerance;
  std::optional<std::vector<double>> stock;
  std::optional<int> mode;
  bool updateFeeds = false;
  bool failOnGouge = false;
  // The answer given to the simulation's questions defaults to yes, as --answer's help says.
  bool answer = true;
  bool stlAscii = false;
  std::optional<double> stlTolerance;
  std::string stl, otd, heights, nc, report, png, part;
  std::string file;
};

// Numbers separated by commas; false unless every one is a number.
bool NumberList(const char *text, std::vector<double> *out) {
  out->clear();
  std::string s = text;
  size_t start = 0;
  for (;;) {
    size_t comma = s.find(',', start);
    // With no further comma the piece runs to the end of the text; otherwise it stops just before
    // the comma.
    std::string part = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    double v = 0;
    if (!WholeDouble(part.c_str(), &v)) return false;
    out->push_back(v);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// 0 when parsed, else the usage status after a message.
int ParseOptions(const std::vector<std::string> &args, SimulateOptions *o) {
  // Every error goes through UsageError for the simulate command, whose return value becomes the
  // parse's nonzero status.
  auto usage = [](const std::string &detail) { return kerfo_cli::UsageError("simulate", detail.c_str()); };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    bool missing = false;
    const char *v = nullptr;
    double d = 0;
    int n = 0;
    std::vector<double> list;
    // The text before the first comma names the type and the rest is a number list; e.g.
    // "torus,6,1" gives TOOL_TORUS_END, diameter 6 and corner radius 1, while "ball,6" leaves
    // torusRadius at -1.
    if ((v = OptionValue(args, i, "--tool", &missing))) {
      std::string text = v;
      size_t comma = text.find(',');
      std::string type = text.substr(0, comma);
      int code = type == "ball"    ? TOOL_BALL_END
                 : type == "torus" ? TOOL_TORUS_END
                 : type == "flat"  ? TOOL_FLAT_END
                 : type == "vbit"  ? TOOL_VBIT
                                   : 0;
      // numbers holds only when a list follows the comma, every piece of it is a number and its
      // first value, the diameter, is positive and finite.
      const bool numbers = comma != std::string::npos && NumberList(text.c_str() + comma + 1, &list) &&
                           !list.empty() && list[0] > 0 && std::isfinite(list[0]) && list[0] > 1e-9;
      // A V-bit needs its diameter and included angle, with an optional tip diameter: "vbit,6,60"
      // gives angle 60 and tip 0, "vbit,6,60,0.5" a tip of 0.5; a tip wider than the diameter or
      // an angle of 0 or 180 is refused.
      if (code == TOOL_VBIT) {
        if (!numbers || list.size() < 2 || list.size() > 3 || !(list[1] > 0 && list[1] < 180) ||
            (list.size() == 3 && !(list[2] >= 0 && list[2] <= list[0])))
          return usage("--tool vbit takes vbit,DIAMETER,ANGLE[,TIP] with a positive diameter, an included "
                       "angle between 0 and 180 degrees and a tip diameter from 0 to the diameter");
        o->toolAngle = list[1];
        o->tipDiameter = list.size() == 3 ? list[2] : 0;
      } else if (!code || !numbers || list.size() > 2 ||
                 (list.size() == 2 && !(list[1] >= 0 && list[1] <= list[0] / 2))) {
        return usage(
            "--tool takes TYPE,DIAMETER[,TORUS_RADIUS] with TYPE ball, torus or flat, a positive "
            "diameter and a torus radius from 0 to half the diameter (or vbit,DIAMETER,ANGLE[,TIP])");
      } else {
        o->torusRadius = list.size() == 2 ? list[1] : -1;
      }
      // Reached only by an accepted tool, so list[0] is the checked diameter for any type.
      o->toolType = code;
      o->toolDiameter = list[0];
    } else if ((v = OptionValue(args, i, "--res", &missing))) {
      // At least 2 cells, since the node spacing in kNodePlacement divides by width - 1 and height
      // - 1.
      if (!WholeInt(v, &n) || n < 2) return usage("--res takes a whole number of cells (2 or more)");
      o->resolution = n;
    } else if ((v = OptionValue(args, i, "--approx", &missing))) {
      if (!WholeDouble(v, &d) || !(d > 0)) return usage("--approx takes a positive tolerance");
      o->approx = d;
    } else if ((v = OptionValue(args, i, "--stock", &missing))) {
      if (!NumberList(v, &list) || list.size() != 6)
        return usage("--stock takes six numbers XMIN,YMIN,ZMIN,XMAX,YMAX,ZMAX");
      o->stock = list;
    } else if ((v = OptionValue(args, i, "--mode", &missing))) {
      if (strcmp(v, "time") != 0 && strcmp(v, "step") != 0) return usage("--mode takes time or step");
      // Only SIM_REAL_TIME and SIM_FIXED_STEP can result, as any other text was refused just
      // above.
      o->mode = strcmp(v, "time") == 0 ? SIM_REAL_TIME : SIM_FIXED_STEP;
    } else if ((v = OptionValue(args, i, "--step", &missing))) {
      if (!WholeDouble(v, &d) || !(d > 0)) return usage("--step takes a positive number");
      o->step = d;
    } else if ((v = OptionValue(args, i, "--fast-factor", &missing))) {
      if (!WholeDouble(v, &d) || !(d > 0)) return usage("--fast-factor takes a positive number");
      o->fastFactor = d;
    } else if ((v = OptionValue(args, i, "--max-mrr", &missing))) {
      // The !(d >= 0) form also refuses NaN, which fails every comparison; 0 means no rate limit.
      if (!WholeDouble(v, &d) || !(d >= 0) || !std::isfinite(d))
        return usage("--max-mrr takes a rate of 0 (no limit) or more");
      o->maxMrr = d;
    } else if (a == "--update-feeds") {
      o->updateFeeds = true;
    } else if ((v = OptionValue(args, i, "--answer", &missing))) {
      if (strcmp(v, "yes") != 0 && strcmp(v, "no") != 0) return usage("--answer takes yes or no");
      o->answer = strcmp(v, "yes") == 0;
    } else if ((v = OptionValue(args, i, "--stl", &missing))) {
      o->stl = v;
    } else if (a == "--stl-ascii") {
      o->stlAscii = true;
    } else if ((v = OptionValue(args, i, "--stl-tolerance", &missing))) {
      if (!WholeDouble(v, &d) || !(d >= 0) || !std::isfinite(d))
        return usage("--stl-tolerance takes a length of 0 or more");
      o->stlTolerance = d;
    } else if ((v = OptionValue(args, i, "--heights", &missing))) {
      o->heights = v;
    } else if ((v = OptionValue(args, i, "--otd", &missing))) {
      o->otd = v;
    } else if ((v = OptionValue(args, i, "--nc", &missing))) {
      o->nc = v;
    } else if ((v = OptionValue(args, i, "--report", &missing))) {
      o->report = v;
    } else if ((v = OptionValue(args, i, "--png", &missing))) {
      o->png = v;
    } else if ((v = OptionValue(args, i, "--part", &missing))) {
      o->part = v;
    } else if ((v = OptionValue(args, i, "--tol", &missing))) {
      if (!WholeDouble(v, &d) || !(d > 0)) return usage("--tol takes a positive tolerance");
      o->tolerance = d;
    } else if (a == "--fail-on-gouge") {
      o->failOnGouge = true;
    } else if (missing) {
      return usage(a + " needs a value");
    } else {
      // Anything that is not a simulate option goes to the loader's parser; what that does not
      // take is either an unknown option or, for plain text or a lone "-", the NC file.
      std::string error;
      int used = kerfo_cli::ParseNCInputOption(args, i, &o->input, &error);
      if (used < 0) return usage(error);
      if (used > 0) continue;
      if (a.size() > 1 && a[0] == '-') return usage("unknown option " + a);
      if (!o->file.empty()) return usage("only one NC file can be simulated");
      o->file = a;
    }
    // Repeats the missing-value check for every branch that ends without returning, so an option
    // whose value is missing never passes silently.
    if (missing) return usage(a + " needs a value");
  }
  // Checks that need the whole command line come after the loop: the file itself, and options that
  // only shape another output.
  if (o->file.empty()) return usage("FILE.nc is needed");
  if (o->stl.empty() && (o->stlAscii || o->stlTolerance))
    return usage("--stl-ascii and --stl-tolerance shape the STL file: give --stl OUT");
  // Tested after the loop so that "-" is first taken as the FILE argument rather than as an
  // unknown option.
  if (o->file == "-") return usage("the NC file must be a file (its settings file lies beside it)");
  if (o->part.empty() && (o->tolerance || o->failOnGouge))
    return usage("--tol and --fail-on-gouge compare with a part: give --part FILE");
  return 0;
}

// ---------------------------------------------------------------------------------
// Progress on a terminal: a bar on standard error, cleared before every log message.

struct Progress {
  // active: standard error is a terminal, checked once when the run starts; shown: the last
  // permille drawn, or -1 when no bar is on the line.
  bool active = false;
  int shown = -1;
  // The log sink is a plain function called with the null context given to SetLogSink, so it finds
  // the bar through this static pointer, set only while RunSimulate runs.
  static Progress *current;

  // Erases the bar (carriage return, then clear to end of line) before writing a message, and
  // marks it gone so the next show redraws it instead of skipping an unchanged value.
  static void Sink(int level, const char *text, void *) {
    if (current && current->active && current->shown >= 0) {
      fputs("\r\033[K", stderr);
      current->shown = -1;
    }
    fputs(text, stderr);
  }
  // Redraws only when the permille changes, so a long run writes at most one update per permille;
  // e.g. fraction 0.5 gives permille 500, 20 of the 40 marks as '#' and "50.0%".
  void show(double fraction) {
    // Fractions outside 0..1 are clamped, so a last step past the path's end still shows 100.0%.
    int permille = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 1000);
    if (!active || permille == shown) return;
    shown = permille;
    char bar[41];
    int filled = permille * 40 / 1000;
    for (int k = 0; k < 40; ++k) bar[k] = k < filled ? '#' : '-';
    bar[40] = '\0';
    fprintf(stderr, "\r[%s] %5.1f%%", bar, permille / 10.0);
    fflush(stderr);
  }
  // Clears a drawn bar so later output, such as the comparison summary or an error, starts on a
  // clean line.
  void finish() {
    if (active && shown >= 0) fputs("\r\033[K", stderr);
    shown = -1;
  }
};
// Null until RunSimulate sets it and again after its RestoreSink runs.
Progress *Progress::current = nullptr;

// ---------------------------------------------------------------------------------
// The report.

std::string JsonNumber(double v) { return std::isfinite(v) ? FormatRoundTrip(v) : "null"; }

std::string JsonString(const std::string &s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += CFormat("\\u%04x", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Writes the first two coordinates of the point as [x, y].
std::string JsonPoint(const double p[2]) {
  std::string j = "[";
  j += JsonNumber(p[0]);
  j += ", ";
  j += JsonNumber(p[1]);
  return j + "]";
}

// The "comparison" block (with its trailing comma and line feed).
std::string ComparisonJson(const CompareSummary &c, const std::string &part) {
  // The block is a complete object member ending in a comma, so Report can splice it in before
  // "wall_seconds", and an empty string in its place without --part still leaves valid JSON.
  std::string j = "  \"comparison\": {\n";
  j += "    \"part\": " + JsonString(part) + ",\n";
  // Values that are not finite are written as null through JsonNumber, since JSON has no NaN or
  // infinity.
  j += "    \"tolerance\": " + JsonNumber(c.tolerance) + ",\n";
  j += "    \"gouge_cells\": " + std::to_string(c.gougeCells) + ",\n";
  j += "    \"max_gouge\": " + JsonNumber(c.maxGouge) + ",\n";
  j += "    \"max_gouge_at\": " + JsonPoint(c.maxGougeAt) + ",\n";
  j += "    \"gouge_volume\": " + JsonNumber(c.gougeVolume) + ",\n";
  j += "    \"excess_cells\": " + std::to_string(c.excessCells) + ",\n";
  j += "    \"excess_volume\": " + JsonNumber(c.excessVolume) + ",\n";
  j += "    \"max_excess\": " + JsonNumber(c.maxExcess) + ",\n";
  j += "    \"max_excess_at\": " + JsonPoint(c.maxExcessAt) + ",\n";
  j += "    \"within_cells\": " + std::to_string(c.withinCells) + ",\n";
  j += "    \"compared_cells\": " + std::to_string(c.comparedCells) + ",\n";
  j += "    \"part_missing_cells\": " + std::to_string(c.partMissingCells) + ",\n";
  j += "    \"part_above_cells\": " + std::to_string(c.partAboveCells) + ",\n";
  j += "    \"part_below_cells\": " + std::to_string(c.partBelowCells) + ",\n";
  j += std::string("    \"part_beyond_box\": ") + (c.partBeyondBox ? "true" : "false") + ",\n";
  j += "    \"part_triangles\": " + std::to_string(c.partTriangles) + ",\n";
  j += "    \"cell_slack\": " + std::to_string(c.cellSlack) + "\n";
  return j + "  },\n";
}

// Builds the JSON text by hand, one member per line; wholeMoves reports mode "whole" for a run
// without --mode and --step, whatever SimMode the settings hold.
std::string Report(const SimulationPageCore &page, double wallSeconds, const std::string &comparison,
                   bool wholeMoves) {
  const PageSettings &s = page.settings;
  std::string j = "{\n";
  j += "  \"file\": " + JsonString(page.fileName) + ",\n";
  j += "  \"moves\": " + std::to_string(page.program->moves.size()) + ",\n";
  j += "  \"lines\": " + std::to_string(page.program->main().lineCount()) + ",\n";
  j += "  \"units\": " + JsonString(s.Units == UNITS_INCH ? "in" : "mm") + ",\n";
  j += "  \"path_length\": " + JsonNumber(page.totalLength) + ",\n";
  j += "  \"simulated_time\": " + JsonNumber(page.elapsedTime) + ",\n";
  j += "  \"estimated_time\": " + JsonNumber(page.estimatedTime()) + ",\n";
  j += "  \"removed_volume\": " + JsonNumber(page.removedVolume()) + ",\n";
  j += "  \"remaining_volume\": " + JsonNumber(page.gridVolume()) + ",\n";
  j += "  \"grid\": {\"width\": " + std::to_string(page.engine.width()) +
       ", \"height\": " + std::to_string(page.engine.height()) +
       ", \"nodes\": " + JsonString(kNodePlacement) + "},\n";
  j += "  \"stock\": {\"min\": [" + JsonNumber(s.bboxMin[0]) + ", " + JsonNumber(s.bboxMin[1]) + ", " +
       JsonNumber(s.bboxMin[2]) + "], \"max\": [" + JsonNumber(s.bboxMax[0]) + ", " +
       JsonNumber(s.bboxMax[1]) + ", " + JsonNumber(s.bboxMax[2]) + "]},\n";
  j += "  \"mode\": " +
       JsonString(wholeMoves                   ? "whole"
                  : s.SimMode == SIM_REAL_TIME ? "time"
                                               : "step") +
       ",\n";
  j += "  \"step\": " + JsonNumber(s.step) + ",\n";
  // An empty event list prints as [] on one line; otherwise each event goes on its own line after
  // a comma and line break, with the closing bracket on its own line.
  j += "  \"mrr_events\": [";
  for (size_t k = 0; k < page.checks.mrrEvents.size(); ++k) {
    const MRREvent &e = page.checks.mrrEvents[k];
    j += (k ? ",\n    " : "\n    ") + CFormat("{\"line\": %d, \"move\": %zu, \"rate\": ", e.line, e.move) +
         JsonNumber(e.rate) + ", \"effective_feed\": " + JsonNumber(e.effectiveFeed) + "}";
  }
  j += page.checks.mrrEvents.empty() ? "],\n" : "\n  ],\n";
  j += "  \"g0_cut_events\": [";
  for (size_t k = 0; k < page.checks.g0CutEvents.size(); ++k) {
    const G0CutEvent &e = page.checks.g0CutEvents[k];
    j += (k ? ",\n    " : "\n    ") + CFormat("{\"line\": %d, \"move\": %zu}", e.line, e.move);
  }
  j += page.checks.g0CutEvents.empty() ? "],\n" : "\n  ],\n";
  j += comparison;
  j += "  \"wall_seconds\": " + JsonNumber(wallSeconds) + "\n}\n";
  return j;
}

// The settings are set up in a fixed order: loader options, followUnits, this command's own
// values, then the tool and its geometry; only then are the side files checked and the program and
// part loaded, so the load sees the final settings.
int RunSimulate(const std::vector<std::string> &args) {
  SimulateOptions o;
  if (int status = ParseOptions(args, &o)) return status;
  const auto t0 = std::chrono::steady_clock::now();
  // Every question the simulation would ask is answered with --answer's value, as no one is there
  // to answer it.
  SetQuestionBoxDefault(o.answer);

  Progress progress;
  // The bar is drawn only on a terminal, so a redirected standard error gets just the messages.
  progress.active = isatty(STDERR_FILENO) != 0;
  Progress::current = &progress;
  SetLogSink(Progress::Sink, nullptr);
  // Its destructor undoes the sink and the static pointer on every return, including the early
  // Fail returns below, so no later log call reaches a Progress that is gone.
  struct RestoreSink {
    ~RestoreSink() {
      SetLogSink(nullptr, nullptr);
      Progress::current = nullptr;
    }
  } restore;

  SimulationPageCore page(o.file);
  PageSettings &s = page.settings;
  // The command-line loader options are written over what the settings file put in the page's
  // settings.
  kerfo_cli::ApplyNCInputOptions(o.input, s);
  // The defaults follow the units before the options' own lengths are applied.
  page.followUnits();
  if (o.resolution) s.resolution = *o.resolution;
  if (o.approx) s.geomApprox = *o.approx;
  if (o.tolerance) s.CompareTol = *o.tolerance;
  if (o.mode) s.SimMode = *o.mode;
  if (o.fastFactor) s.ToolFastFactor = *o.fastFactor;
  if (o.maxMrr) s.MaxRemoveRate = *o.maxMrr;
  if (o.updateFeeds) s.UpdateFeedRate = true;
  // A given step also switches from whole moves to the stepped run below, even without --mode.
  if (o.step) {
    s.step = *o.step;
    page.stepFromSettings = true;
  }
  // The six numbers are min x, y, z then max x, y, z, e.g. 0,0,-10,100,50,0 gives a 100 by 50 by
  // 10 box.
  if (o.stock) {
    for (int k = 0; k < 3; ++k) {
      s.bboxMin[k] = (*o.stock)[k];
      s.bboxMax[k] = (*o.stock)[k + 3];
    }
  }
  if (o.toolType) {
    // The tool the option gives stands for every tool the settings file does not define:
    // without a "Tools" entry there, the built-in defaults go, so that whatever number
    // the program selects cuts with this tool (the default tool of the run).
    if (!page.settingsInfo.has("Tools"))
      for (ToolRecord &t : s.tools) t = ToolRecord{};
    // A null currentTool ends the run with status 1, naming s.ToolIdx in the message.
    ToolRecord *t = page.currentTool();
    if (!t) return Fail(1, "%s: tool number %d has no entry (0 to 99)", o.file.c_str(), s.ToolIdx);
    t->type = *o.toolType;
    t->diameter = o.toolDiameter;
    // Without a corner radius the tool gets a quarter of its diameter, e.g. 1.5 for "torus,6";
    // ball and flat tools get the same value in this field.
    t->torusRadius = o.torusRadius >= 0 ? o.torusRadius : o.toolDiameter * 0.25;
    t->angle = o.toolAngle;
    t->tipDiameter = o.tipDiameter;
  }
  // The tool as the options and the units have it now.
  page.buildToolGeometry(-1);
  // Unreadable side files stop the run here even though the loader would go on without them, so a
  // simulation never runs silently without a tool table or parameter file that was asked for.
  if (int status = kerfo_cli::CheckSideFiles(NCLoadSettingsOf(s, o.file))) return status;
  if (page.loadProgram() != NC_LOAD_OK) return Fail(1, "%s: the NC file could not be used", o.file.c_str());
  // The part is read after the program, and its read errors are checked through the parser's last
  // error straight after.
  if (!o.part.empty() && !page.loadPartGeometry(o.part))
    return Fail(1, "%s: the part could not be read", o.part.c_str());
  // A part read around errors (a number it could not read taken as 0) would be compared
  // as if sound, and a gouge check passed or failed on it.
  if (!o.part.empty() && PrsrLastError())
    return Fail(1, "%s: the part was read with errors (above); it is not compared", o.part.c_str());
  // The Z buffer is turned on after loading and before either kind of run, whatever the settings
  // file says.
  s.NCZBuffer = true;
  // Without --mode and --step the run cuts every move whole, reporting progress through the
  // callback; otherwise it steps as the page's animation does.
  if (!o.mode && !o.step) {
    // Every move cut whole: the result the animation reaches, without its steps.
    if (!page.runToEnd([&](double f) { progress.show(f); }))
      return Fail(1, "%s: the simulation could not start (see the messages above)", o.file.c_str());
  } else {
    // runForward starts the run; any state other than SIM_RUNNING afterwards means it could not
    // start, with its reasons already logged.
    page.runForward();
    if (page.runState != SIM_RUNNING)
      return Fail(1, "%s: the simulation could not start (see the messages above)", o.file.c_str());
    // A step so small that the run could not end in any reasonable time (or could not
    // advance at all) is refused before it starts; the desktop program can stop such a
    // run, this command could not.
    const double span = s.SimMode == SIM_FIXED_STEP ? page.totalLength : page.estimatedTime();
    // The span is a length in fixed-step mode and a time in real-time mode, matching the step's
    // unit; e.g. a 5000-unit path with a step of 0.000001 needs 5e9 steps and is refused.
    const double stepsNeeded = span / s.step;
    if (s.step > 0 && stepsNeeded > kMaxSteps)
      return Fail(1, "%s: a step of %g would take %.3g steps (more than %.0f): give a larger --step",
                  o.file.c_str(), s.step, stepsNeeded, kMaxSteps);
    long long steps = 0;
    for (;;) {
      // The loop ends when stepOnce returns false in any state but SIM_PAUSED; a pause is turned
      // back into running so a pause on an error cannot stall the command.
      if (!page.stepOnce()) {
        // A pause on an error ("PauseOnError") has nobody to resume it here: go on.
        if (page.runState != SIM_PAUSED) break;
        page.setRunState(SIM_RUNNING);
        continue;
      }
      // Every 1024th step the bar is updated with lastStepResult divided by the total path length;
      // with no path length it stays as it is.
      if ((++steps & 1023) == 0 && page.totalLength > 0)
        progress.show(page.lastStepResult / page.totalLength);
    }
  }
  progress.finish();
  // Wall time covers loading and the run but neither the comparison nor the writing of the
  // outputs.
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  // The comparison with the part, after the run (it costs the run nothing).
  const StockComparison *compare = nullptr;
  std::string comparisonJson;
  CompareSummary summary;
  if (!o.part.empty()) {
    // The comparison runs once and its object is kept, as the picture below colours the stock by
    // it.
    compare = page.compareWithPart();
    if (!compare) return Fail(1, "%s: the stock could not be compared with the part", o.part.c_str());
    summary = compare->summarize();
    // The summary line goes out through the log, so it reaches standard error through the sink
    // that clears the bar.
    LogMessage(LOG_INFO, "%s", CompareSummaryText(summary, LengthUnitLabel(s.Units)).c_str());
    comparisonJson = ComparisonJson(summary, o.part);
  }

  // Each requested output is attempted even when an earlier one failed; any failure makes the
  // status 1.
  int status = 0;
  if (!o.stl.empty()) {
    StockExportOptions stl;
    // Binary STL unless --stl-ascii; decimation follows from --stl-tolerance being given at all,
    // so a tolerance of 0 still asks for the decimated form.
    stl.format = o.stlAscii ? HEIGHT_FIELD_STL_ASCII : HEIGHT_FIELD_STL;
    stl.decimated = o.stlTolerance.has_value();
    stl.tolerance = o.stlTolerance.value_or(0);
    if (!page.saveHeightField(o.stl, stl)) status = 1;
  }
  if (!o.heights.empty() && !page.saveHeights(o.heights)) status = 1;
  if (!o.otd.empty() && !page.saveHeightField(o.otd, HEIGHT_FIELD_TEXT)) status = 1;
  // The written program carries the page's effectiveFeeds, the feeds as the run left them, lowered
  // where --update-feeds applied.
  if (!o.nc.empty() && !NCProgramWrite(o.nc.c_str(), *page.program, page.effectiveFeeds)) status = 1;
  if (!o.png.empty()) {
    std::string error;
    // compare is null without --part, which leaves the picture without deviation colours.
    if (!WriteStockPng(page.engine, page.settings, o.png, &error, 2048, compare))
      status = Fail(1, "cannot write %s: %s", o.png.c_str(), error.c_str());
  }
  if (!o.report.empty()) {
    std::string error;
    // The report is written in one piece through WriteFileAtomically, with mode "whole" exactly
    // when neither --mode nor --step was given.
    if (!WriteFileAtomically(o.report, Report(page, wall, comparisonJson, !o.mode && !o.step), &error))
      status = Fail(1, "cannot write %s: %s", o.report.c_str(), error.c_str());
  }
  // Gouges set status 3 only when every output was written, so a write failure keeps status 1;
  // --fail-on-gouge is accepted only with --part, so summary has been filled by then.
  if (status == 0 && o.failOnGouge && summary.gougeCells > 0) status = 3;
  return status;
}

} // namespace

// One row per option of kUsage (a test checks that they name the same options); the
// loader's options (--units ... --machine-units) are described in cli_nc_input.cpp.
const OptionHelp kSimulateOptions[] = {
    {"--tool TYPE,DIAMETER[,TORUS_RADIUS]",
     "The tool: TYPE ball, torus (bull nose, with its corner radius) or flat; lengths in the program's "
     "units (else the settings file's tool). It also cuts for every tool number the program selects that "
     "the settings file does not define."},
    {"--tool vbit,DIAMETER,ANGLE[,TIP]",
     "A V-bit (engraver, chamfer mill): its diameter, the included angle of its cone in degrees and the "
     "diameter of its flat tip (0, pointed, when not given)."},
    {"--res N", "Resolution of the simulated stock: cells along its longer side (2 or more)."},
    {"--approx T", "Tolerance of the polygons approximating curved geometry."},
    {"--stock XMIN,YMIN,ZMIN,XMAX,YMAX,ZMAX", "The stock box (else the settings file's, else a box around "
                                              "the tool path)."},
    {"--mode time|step", "Run the animation's steps, of a fixed time (real-time simulation) or of a fixed "
                         "length; without --mode and --step every move is cut whole at once. The stock "
                         "is the same either way."},
    {"--step S", "The animation's step: minutes (time) or a length (step)."},
    {"--fast-factor F", "How many times faster than their feed rapid moves run."},
    {"--max-mrr R", "The largest material removal rate allowed, volume per minute (0, the default: no "
                    "limit); each line whose moves cut faster is reported once, then a summary."},
    {"--update-feeds", "Lower the feed of cuts faster than --max-mrr (written with --nc)."},
    {"--answer yes|no", "The answer to the questions the simulation asks (yes)."},
    {"--stl OUT", "Write the machined stock as a closed solid (its top, walls and bottom) in a binary STL "
                  "file, two triangles per grid square."},
    {"--stl-ascii", "Write the STL file as ASCII text instead."},
    {"--stl-tolerance T", "Merge flat and gently curved regions of the STL solid, staying within T (a "
                          "length) of the height field at every node."},
    {"--otd OUT", "Write the machined stock as a text data file."},
    {"--heights OUT.npy",
     "Write the height field as a NumPy float32 array (numpy.load): rows along Y from ymin, columns along "
     "X from xmin; node (i, j) at x = xmin + i * (xmax - xmin) / (width - 1), y = ymin + j * (ymax - ymin) "
     "/ (height - 1), the box and sizes as the report gives them."},
    {"--nc OUT", "Write the program with its lowered feeds."},
    {"--report OUT.json", "Write a JSON report: times, volumes, the grid (its node placement), the way it "
                          "ran (\"mode\": whole, time or step), removal rates, errors, the comparison."},
    {"--png OUT.png", "Write a picture of the machined stock (coloured by deviation with --part)."},
    {"--part FILE", "Compare the machined stock with this final part (a geometry file): a summary on "
                    "standard error."},
    {"--tol T", "The tolerance of the comparison (else the settings file's CompareTol)."},
    {"--fail-on-gouge", "Exit with status 3 when the stock lies below the part by more than the tolerance "
                        "anywhere."},
};

const kerfo_cli::CommandHelp kSimulateHelp = {
    "cut the stock as the desktop program does and write the results",
    "Load FILE.nc as the desktop program does (with its settings file FILE_kerfo.cfg when there is one), "
    "run the simulation to the end with the Z buffer on, and write what the options ask for.",
    kSimulateOptions,
    true,
    "With --fail-on-gouge the exit status is 3 when the part is gouged.",
};

// Registers simulate with its usage line, runner and help.
KERFO_CLI_COMMAND(simulate, "simulate", kUsage, RunSimulate, &kSimulateHelp);
