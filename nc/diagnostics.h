// What reading or running an NC program (or one of its side files) found worth telling
// the user: one record per message, with the line it is about.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kerfo {

enum class Severity : uint8_t { Info, Warning, Error };

struct Diagnostic {
  Severity severity = Severity::Warning;
  int32_t line = 0; // 1-based line of the file it is about; 0: the file as a whole
  int32_t file = 0; // which file (the reader's own numbering; 0: the main one)
  std::string text; // one sentence, no prefix and no line feed
};

using Diagnostics = std::vector<Diagnostic>;

inline bool HasErrors(const Diagnostics &d) {
  for (const Diagnostic &x : d)
    if (x.severity == Severity::Error) return true;
  return false;
}

} // namespace kerfo
