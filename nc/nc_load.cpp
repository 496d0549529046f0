#include "nc/nc_load.h"

#include "kernel/errors.h"
#include "kernel/log.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>

void NCParserLogMessage(const char *text) { LogMessage(LOG_WARNING, "NC parser: %s\n", text); }

NCProgram *NCProgramNewForLoad(const NCLoadSettings &s) {
  double feed = s.units == 2 ? s.feed / 60.0 : s.feed;
  NCProgram *prog = NCProgramNew(s.tool, s.relativeArcCenters, s.reverseZ, NCParserLogMessage, feed, s.speed);
  NCProgramSetUnits(prog, s.units);
  return prog;
}

namespace {

// Feeds lines to the program and tells the hooks.
struct LineSink {
  NCProgram *prog;
  const NCLoadHooks *hooks;
  int lines = 0;

  bool add(const char *text, size_t length) {
    if (lines == INT_MAX) {
      errno = EOVERFLOW;
      return false;
    }
    ++lines;
    if (!NCProgramAddLineN(prog, text, length, lines)) {
      errno = ENOMEM;
      return false;
    }
    if (hooks) {
      if (hooks->line) hooks->line(lines, prog->motions[prog->count - 1]->text, hooks->user);
      if (hooks->progress && lines % 1000 == 0) hooks->progress(lines, hooks->user);
    }
    return true;
  }
};

NCLoadStatus ReadLines(FILE *in, LineSink &sink) {
  constexpr size_t kBlock = 1 << 20;
  std::unique_ptr<char[]> block(new (std::nothrow) char[kBlock]);
  if (!block) {
    errno = ENOMEM;
    return NC_LOAD_READ_FAILED;
  }
  std::string carry; // the start of a line that continues in the next block
  for (;;) {
    size_t n = fread(block.get(), 1, kBlock, in);
    if (n == 0) break;
    char *p = block.get(), *end = p + n;
    if (const char *nul = static_cast<const char *>(memchr(p, '\0', n))) {
      int line = sink.lines + 1;
      for (const char *q = p; (q = static_cast<const char *>(memchr(q, '\n', static_cast<size_t>(nul - q))));
           ++q)
        ++line;
      PrsrReportErrorAt(PRSR_ERR_BIN_IN_TEXT, line, nullptr);
      return NC_LOAD_BINARY;
    }
    while (p < end) {
      char *nl = static_cast<char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
      if (!nl) {
        carry.append(p, static_cast<size_t>(end - p));
        break;
      }
      bool ok;
      if (carry.empty()) {
        ok = sink.add(p, static_cast<size_t>(nl - p));
      } else {
        carry.append(p, static_cast<size_t>(nl - p));
        ok = sink.add(carry.data(), carry.size());
        carry.clear();
      }
      if (!ok) return NC_LOAD_READ_FAILED;
      p = nl + 1;
    }
  }
  if (ferror(in)) return NC_LOAD_READ_FAILED;
  if (!carry.empty() && !sink.add(carry.data(), carry.size())) return NC_LOAD_READ_FAILED;
  return NC_LOAD_OK;
}

} // namespace

NCLoadStatus NCProgramReadStream(NCProgram *prog, FILE *in, const NCLoadHooks *hooks, int *linesRead) {
  if (linesRead) *linesRead = 0;
  if (!prog || !in) {
    errno = EINVAL;
    return NC_LOAD_READ_FAILED;
  }
  LineSink sink{prog, hooks};
  NCLoadStatus status;
  try {
    status = ReadLines(in, sink);
  } catch (const std::bad_alloc &) { // a line longer than memory allows
    errno = ENOMEM;
    status = NC_LOAD_READ_FAILED;
  }
  if (linesRead) *linesRead = sink.lines;
  if (status != NC_LOAD_OK) return status;
  return NCProgramFinish(prog) ? NC_LOAD_OK : NC_LOAD_NOT_NC;
}

NCLoadStatus NCProgramReadFile(NCProgram *prog, const char *path, const NCLoadHooks *hooks, int *linesRead) {
  if (linesRead) *linesRead = 0;
  FILE *in = path ? fopen(path, "rb") : nullptr;
  if (!in) return NC_LOAD_OPEN_FAILED;
  NCLoadStatus status = NCProgramReadStream(prog, in, hooks, linesRead);
  int saved = errno;
  fclose(in);
  errno = saved;
  return status;
}
