// Running NC programs from text in the NC tests.
#pragma once

#include "nc/interpreter.h"
#include "nc/program.h"

#include <string>

namespace kerfo_test {

// The program `text` run with `options` (its path: "test.ngc" in the working folder
// unless `path` is given).
inline kerfo::NCProgram RunProgram(const std::string &text, const kerfo::InterpreterOptions &options = {},
                                   const std::string &path = "test.ngc") {
  kerfo::NCProgram p;
  p.files.emplace_back(path, text);
  kerfo::Interpret(p, options);
  return p;
}

// Every diagnostic as "LINE: text" (line 0 for the file as a whole), one per line.
inline std::string DiagnosticsText(const kerfo::NCProgram &p) {
  std::string out;
  for (const kerfo::Diagnostic &d : p.diagnostics) out += std::to_string(d.line) + ": " + d.text + "\n";
  return out;
}

} // namespace kerfo_test
