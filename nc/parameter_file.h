// LinuxCNC parameter files (".var"): one numbered parameter per line,
//   <number> <value> [anything after]
// numbers 1 .. 5601 (LinuxCNC's range); lines that start with anything but a number are
// comments. The values that are lengths (offsets, stored positions) are in the machine's
// units: the interpreter converts them.
#pragma once

#include "nc/diagnostics.h"

#include <map>
#include <string>
#include <string_view>

namespace kerfo {

constexpr int kParameterCount = 5602; // parameters #1 .. #5601 (#0 is always 0), as in LinuxCNC

struct ParameterFile {
  std::map<int, double> values; // parameter number -> value, as read
};

// Parses the text of a parameter file. A line that starts with a number but cannot be
// read (a number that is not a whole word of digits, no value, a value that is not a
// finite number) is left out with a warning naming the line; one that names a parameter
// outside 1 .. 5601 with an error (LinuxCNC refuses such a file). A number given twice
// keeps the later line (with a warning); numbers out of increasing order are read (one
// warning: LinuxCNC refuses such a file). Diagnostics are appended (file 0); after 100
// of them one last diagnostic counts the rest. `diagnostics` may be null. Never throws.
ParameterFile ParseParameterFile(std::string_view text, Diagnostics *diagnostics);

// Reads a parameter file. False (with an error diagnostic at line 0 saying why, as
// ReadToolTable) when the file cannot be read as text; `file` is then empty. LinuxCNC
// itself starts with no parameters when its file does not exist: the caller decides
// whether a missing file matters.
bool ReadParameterFile(const std::string &path, ParameterFile *file, Diagnostics *diagnostics);

} // namespace kerfo
