// Building NC programs from text in the NC tests.
#pragma once

#include "nc/nc_load.h"
#include "nc/nc_program.h"

#include <memory>
#include <string>

namespace kerfo_test {

struct ProgramOptions {
  int tool = 1;
  int relative = 0;
  int reverseZ = 0;
  double feed = 1.0;
  double speed = 5000.0;
  int units = 0; // 0: no units check
};

// A program read from `text` (lines separated by "\n", numbered from 1) and finished,
// with the application's message callback ("NC parser: %s\n" through LogMessage).
struct TestProgram {
  std::unique_ptr<NCProgram, void (*)(NCProgram *)> program{nullptr, NCProgramFree};
  int finished = 0;

  const NCMotion &operator[](int n) const { return *program->motions[n]; }
  int count() const { return program->count; }
};

inline TestProgram ReadProgram(const std::string &text, const ProgramOptions &o = {}) {
  TestProgram t;
  t.program.reset(NCProgramNew(o.tool, o.relative, o.reverseZ, NCParserLogMessage, o.feed, o.speed));
  NCProgramSetUnits(t.program.get(), o.units);
  size_t start = 0;
  int line = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (start == text.size() && end == start) break; // no line after a final "\n"
    NCProgramAddLine(t.program.get(), text.substr(start, end - start).c_str(), ++line);
    start = end + 1;
  }
  t.finished = NCProgramFinish(t.program.get());
  return t;
}

} // namespace kerfo_test
