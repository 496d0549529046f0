#include "nc/nc_load.h"

#include "kernel/errors.h"
#include "kernel/log.h"
#include "nc/interpreter.h"
#include "nc/parameter_file.h"
#include "nc/program_load.h"
#include "nc/tool_table.h"

#include <cctype>
#include <filesystem>

namespace {

// The N word a line starts with (after blanks and a "/"), or -1.
long LeadingN(std::string_view text) {
  // Blanks and block-delete slashes are skipped, so " /N120 G1" gives 120.
  size_t k = 0;
  while (k < text.size() && (text[k] == ' ' || text[k] == '\t' || text[k] == '/')) ++k;
  if (k >= text.size() || (text[k] != 'N' && text[k] != 'n')) return -1;
  ++k;
  while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
  long n = 0;
  size_t digits = 0;
  // Only the first 12 digits are read; a longer number is cut there.
  while (k < text.size() && std::isdigit(static_cast<unsigned char>(text[k])) && digits < 12) {
    n = n * 10 + (text[k] - '0');
    ++k;
    ++digits;
  }
  return digits ? n : -1;
}

int LogLevelOf(kerfo::Severity s) {
  return s == kerfo::Severity::Error ? LOG_ERROR : s == kerfo::Severity::Warning ? LOG_WARNING : LOG_INFO;
}

} // namespace

std::string NCLineName(const kerfo::NCProgram &program, int file, int line) {
  // `line` is 0-based, while the name shows the 1-based line.
  std::string name = "line " + std::to_string(line + 1);
  if (file >= 0 && file < static_cast<int>(program.files.size())) {
    long n = LeadingN(program.files[static_cast<size_t>(file)].line(line));
    if (n >= 0) name += " (N" + std::to_string(n) + ")";
    // File 0 is the main program, which is named without a file name.
    if (file > 0)
      name +=
          " of " + std::filesystem::path(program.files[static_cast<size_t>(file)].path()).filename().string();
  }
  return name;
}

std::string NCMoveLineName(const kerfo::NCProgram &program, const kerfo::Move &move) {
  // Frame 0, or a frame index out of range, counts as the main file.
  int file = move.frame > 0 && move.frame < static_cast<int>(program.frames.size())
                 ? program.frames[static_cast<size_t>(move.frame)].file
                 : 0;
  std::string name = NCLineName(program, file, move.line);
  if (move.frame > 0) {
    std::vector<int> calls = program.callLines(move);
    // Only the first call line is named, and it is always taken from file 0.
    if (!calls.empty()) name += ", called from " + NCLineName(program, 0, calls.front());
  }
  return name;
}

std::string NCDiagnosticText(const kerfo::NCProgram &program, const kerfo::Diagnostic &d) {
  // Diagnostic lines are 1-based; 0 or less marks a message about the file as a whole.
  if (d.line <= 0) return d.text;
  return NCLineName(program, d.file, d.line - 1) + ": " + d.text;
}

void NCLogDiagnostics(const kerfo::NCProgram &program) {
  for (const kerfo::Diagnostic &d : program.diagnostics)
    LogMessage(LogLevelOf(d.severity), "NC parser: %s\n", NCDiagnosticText(program, d).c_str());
}

NCLoadStatus NCLoadProgram(const std::string &path, const NCLoadSettings &s, kerfo::NCProgram *program,
                           const NCLoadObserver *observer, std::string *why) {
  using namespace kerfo;
  *program = NCProgram();
  // ReadSource fills files[0], so that slot must exist before the read.
  program->files.emplace_back();
  ReadHooks hooks;
  if (observer) {
    hooks.cancel = observer->cancel;
    if (observer->progress) hooks.progress = [&](size_t) {};
  }
  ReadResult read = ReadSource(path, &program->files[0], hooks);
  if (!read.ok()) {
    if (why) *why = read.describe(path);
    switch (read.status) {
    case ReadStatus::OpenFailed:
      return NC_LOAD_OPEN_FAILED;
    case ReadStatus::Binary:
      PrsrReportErrorAt(PRSR_ERR_BIN_IN_TEXT, read.line, nullptr);
      return NC_LOAD_BINARY;
    case ReadStatus::Cancelled:
      return NC_LOAD_CANCELLED;
    default:
      return NC_LOAD_READ_FAILED;
    }
  }

  InterpreterOptions options;
  // Only 2 means inch; any other value means mm.
  options.units = s.units == 2 ? Units::Inch : Units::Mm;
  options.machineUnits = s.machineUnits == 2 ? Units::Inch : Units::Mm;
  options.relativeArcCentres = s.relativeArcCenters != 0;
  options.reverseZ = s.reverseZ != 0;
  // For inch, the feed is divided by 60, so a page feed of 120 becomes 2.0.
  options.defaultFeed = s.units == 2 ? s.feed / 60.0 : s.feed;
  options.defaultSpindleSpeed = s.speed;
  options.defaultTool = s.tool;
  options.toolDiameters = s.toolDiameters;
  options.defaultToolDiameter = s.defaultToolDiameter;
  options.limits = s.limits;
  if (observer) {
    options.cancel = observer->cancel;
    options.progress = observer->progress;
  }
  // The side files' messages name their file and line.
  auto logSide = [](const std::string &path, const Diagnostics &side) {
    const std::string name = std::filesystem::path(path).filename().string();
    for (const Diagnostic &d : side) {
      if (d.line > 0)
        LogMessage(LogLevelOf(d.severity), "NC parser: line %d of %s: %s\n", d.line, name.c_str(), d.text.c_str());
      else
        LogMessage(LogLevelOf(d.severity), "NC parser: %s\n", d.text.c_str());
    }
  };
  ToolTable tools;
  ParameterFile params;
  if (!s.toolTable.empty()) {
    Diagnostics side;
    // The table is used only if it was read; its messages are logged in either case.
    if (ReadToolTable(s.toolTable, &tools, &side)) options.toolTable = &tools;
    logSide(s.toolTable, side);
  }
  if (!s.parameterFile.empty()) {
    Diagnostics side;
    if (ReadParameterFile(s.parameterFile, &params, &side)) options.parameterFile = &params;
    logSide(s.parameterFile, side);
  }
  Interpret(*program, options);
  if (options.toolTable)
    for (const ToolTableEntry &e : tools.entries)
      if (e.diameter > 0)
        program->toolTableDiameters[e.number] = e.diameter * MmPer(options.machineUnits) / MmPer(options.units);
  // Cancellation is checked after the run, so a cancelled load reports NC_LOAD_CANCELLED even if
  // it produced moves.
  if (observer && observer->cancel && observer->cancel->load()) return NC_LOAD_CANCELLED;
  // A file that reads cleanly but makes no move is not treated as an NC program.
  if (program->moves.empty()) return NC_LOAD_NOT_NC;
  return NC_LOAD_OK;
}
