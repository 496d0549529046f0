// The NC loader (NCLoadProgram) on the input as a file, with load settings chosen by the
// input's size: binary input is refused before anything runs; a text is kept as read
// (its lines as the line table cuts them) and runs as the interpreter runs it; loading
// the same file twice gives the same program (nothing is left over from one load to the
// next); a raised cancel flag ends the load as cancelled.
#include "fuzz/fuzz_util.h"
#include "nc/interpreter.h"
#include "nc/nc_load.h"

#include <atomic>

namespace {

bool SameMove(const kerfo::Move &a, const kerfo::Move &b) {
  // Bitwise, so that NaN compares equal to itself.
  return memcmp(&a.end, &b.end, sizeof a.end) == 0 && memcmp(&a.centre, &b.centre, sizeof a.centre) == 0 &&
         memcmp(&a.feed, &b.feed, sizeof a.feed) == 0 &&
         memcmp(&a.dwellSeconds, &b.dwellSeconds, sizeof a.dwellSeconds) == 0 &&
         memcmp(&a.spindleSpeed, &b.spindleSpeed, sizeof a.spindleSpeed) == 0 && a.line == b.line &&
         a.frame == b.frame && a.tool == b.tool && a.turns == b.turns && a.kind == b.kind &&
         a.plane == b.plane && a.flags == b.flags;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = (kerfo_fuzz::QuietLog(), kerfo_fuzz::WriteNCSubroutineFiles(), true);
  (void)once;
  const std::string path = kerfo_fuzz::ScratchPath("load.nc");
  kerfo_fuzz::WriteBytes(path, data, size);
  NCLoadSettings settings;
  settings.units = 1 + static_cast<int>(size % 2);
  settings.relativeArcCenters = (size / 2) % 2;
  settings.reverseZ = (size / 4) % 2;
  settings.machineUnits = 1 + static_cast<int>((size / 8) % 2);
  settings.tool = static_cast<int>(size % 7);
  // Small limits, so that a loop without end stops in milliseconds.
  settings.limits.maxBlocks = 20'000;
  settings.limits.maxMoves = 20'000;

  const std::string_view input(reinterpret_cast<const char *>(data), size);
  const bool binary = input.find('\0') != std::string_view::npos;
  kerfo::NCProgram program;
  std::string why;
  const NCLoadStatus status = NCLoadProgram(path, settings, &program, nullptr, &why);
  if (binary) {
    FUZZ_CHECK(status == NC_LOAD_BINARY, "binary input loaded with status %d", status);
    FUZZ_CHECK(!why.empty(), "binary input refused without saying why");
    FUZZ_CHECK(program.moves.empty(), "binary input made %zu moves", program.moves.size());
    return 0;
  }
  FUZZ_CHECK(status == NC_LOAD_OK || status == NC_LOAD_NOT_NC, "status %d: %s", status, why.c_str());
  FUZZ_CHECK((status == NC_LOAD_NOT_NC) == program.moves.empty(), "status %d with %zu moves", status,
             program.moves.size());

  // The text as read, cut into lines at "\n" (a "\r" before it is not part of the line).
  FUZZ_CHECK(!program.files.empty() && program.main().text() == input, "the text differs from the file");
  const kerfo::SourceFile &main = program.main();
  std::vector<std::string> lines = kerfo_fuzz::Split(data, size, '\n');
  if (lines.back().empty()) lines.pop_back(); // the file ended with its last line's terminator
  FUZZ_CHECK(static_cast<int>(lines.size()) == main.lineCount(), "%zu lines, %d in the table", lines.size(),
             main.lineCount());
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string_view expect = lines[n];
    while (!expect.empty() && expect.back() == '\r') expect.remove_suffix(1);
    FUZZ_CHECK(main.line(static_cast<int>(n)) == expect, "line %zu differs", n + 1);
  }
  FUZZ_CHECK(main.line(-1).empty() && main.line(main.lineCount()).empty(), "a line outside the file");

  // The same file again: the same program.
  kerfo::NCProgram again;
  FUZZ_CHECK(NCLoadProgram(path, settings, &again, nullptr, nullptr) == status, "a second load differs");
  FUZZ_CHECK(again.moves.size() == program.moves.size() && again.complete == program.complete &&
                 again.diagnostics.size() == program.diagnostics.size() &&
                 again.files.size() == program.files.size(),
             "a second load gives another program");
  for (size_t i = 0; i < program.moves.size(); ++i)
    FUZZ_CHECK(SameMove(program.moves[i], again.moves[i]), "move %zu differs in a second load", i);
  for (size_t i = 0; i < program.diagnostics.size(); ++i)
    FUZZ_CHECK(program.diagnostics[i].text == again.diagnostics[i].text &&
                   program.diagnostics[i].line == again.diagnostics[i].line,
               "diagnostic %zu differs in a second load", i);
  for (const kerfo::Diagnostic &d : program.diagnostics) {
    const std::string text = NCDiagnosticText(program, d);
    FUZZ_CHECK(!text.empty() && text.find('\n') == std::string::npos, "diagnostic text '%s'", text.c_str());
  }
  for (size_t i = 0; i < program.moves.size() && i < 256; ++i) {
    const std::string name = NCMoveLineName(program, program.moves[i]);
    FUZZ_CHECK(name.rfind("line ", 0) == 0, "move %zu named '%s'", i, name.c_str());
  }

  // A cancel flag raised before the load.
  std::atomic<bool> cancel{true};
  NCLoadObserver observer;
  observer.cancel = &cancel;
  kerfo::NCProgram cancelled;
  FUZZ_CHECK(NCLoadProgram(path, settings, &cancelled, &observer, nullptr) == NC_LOAD_CANCELLED,
             "a cancelled load was not cancelled");
  return 0;
}
