// The NC loader over a memory stream holding the input as a file: binary input is
// refused before any line is used; a text reads exactly as its lines added one by one
// (terminators "\n" and "\r\n", a last line without one).
#include "fuzz/fuzz_util.h"
#include "nc/nc_load.h"

#include <cmath>

namespace {

struct Seen {
  std::vector<std::string> texts;
  int progress = 0;
};

void OnLine(int lineNumber, const char *text, void *user) {
  auto *seen = static_cast<Seen *>(user);
  FUZZ_CHECK(lineNumber == static_cast<int>(seen->texts.size()) + 1, "line %d out of order", lineNumber);
  seen->texts.emplace_back(text);
}
void OnProgress(int linesRead, void *user) {
  FUZZ_CHECK(linesRead % 1000 == 0, "progress at %d", linesRead);
  static_cast<Seen *>(user)->progress = linesRead;
}

bool SameMotion(const NCMotion &a, const NCMotion &b) {
  return a.line == b.line && a.number == b.number && strcmp(a.text, b.text) == 0 && a.code == b.code &&
         a.x == b.x && a.y == b.y && a.z == b.z && a.i == b.i && a.j == b.j && a.k == b.k &&
         a.feed == b.feed && a.spindleSpeed == b.spindleSpeed && a.tool == b.tool && a.upMove == b.upMove &&
         a.noWords == b.noWords && a.hasCoords == b.hasCoords;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = (kerfo_fuzz::QuietLog(), true);
  (void)once;
  NCLoadSettings settings;
  settings.units = 1 + static_cast<int>(size % 2);
  settings.relativeArcCenters = (size / 2) % 2;
  settings.reverseZ = (size / 4) % 2;

  FILE *in = size ? fmemopen(const_cast<uint8_t *>(data), size, "rb") : fopen("/dev/null", "rb");
  FUZZ_CHECK(in, "no stream");
  NCProgram *prog = NCProgramNewForLoad(settings);
  Seen seen;
  NCLoadHooks hooks;
  hooks.line = OnLine;
  hooks.progress = OnProgress;
  hooks.user = &seen;
  int linesRead = -1;
  NCLoadStatus status = NCProgramReadStream(prog, in, &hooks, &linesRead);
  fclose(in);
  FUZZ_CHECK(linesRead == static_cast<int>(seen.texts.size()), "%d lines read, %zu seen", linesRead,
             seen.texts.size());
  FUZZ_CHECK(linesRead == prog->count, "%d lines read, %d motions", linesRead, prog->count);

  if (memchr(data, '\0', size)) {
    // Inputs here are far below the reader's block: nothing of a binary file is used.
    FUZZ_CHECK(status == NC_LOAD_BINARY && linesRead == 0, "binary input read (status %d, %d lines)", status,
               linesRead);
    NCProgramFree(prog);
    return 0;
  }
  FUZZ_CHECK(status == NC_LOAD_OK || status == NC_LOAD_NOT_NC, "status %d", status);

  std::vector<std::string> lines = kerfo_fuzz::Split(data, size, '\n');
  if (lines.back().empty()) lines.pop_back(); // the file ended with its last line's terminator
  FUZZ_CHECK(lines.size() == seen.texts.size(), "%zu lines, %zu read", lines.size(), seen.texts.size());
  NCProgram *direct = NCProgramNewForLoad(settings);
  for (size_t n = 0; n < lines.size(); ++n)
    NCProgramAddLine(direct, lines[n].c_str(), static_cast<int>(n + 1));
  bool finished = NCProgramFinish(direct) == 1;
  FUZZ_CHECK(finished == (status == NC_LOAD_OK), "loader and direct reading disagree on finishing");
  for (int n = 0; n < prog->count; ++n) {
    FUZZ_CHECK(seen.texts[n] == prog->motions[n]->text, "hook text of line %d differs", n + 1);
    FUZZ_CHECK(SameMotion(*prog->motions[n], *direct->motions[n]), "line %d reads differently", n + 1);
  }
  NCProgramFree(direct);
  NCProgramFree(prog);
  return 0;
}
