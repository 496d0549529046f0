// Subroutine files: "o<name> call" of a subroutine the program does not define reads
// the file "<name>.ngc" in the program's folder, as LinuxCNC reads it from its
// subroutine path (internal to the NC code).
#pragma once

#include <string>

namespace kerfo {

// Reads the subroutine file for `name` (lower case, as the reader gives it) beside
// `programPath`: "<name>.ngc", or a file whose name differs from it only in letter case.
// False with `why` (not found, not readable, binary) when there is none to read.
bool ReadSubroutineFile(const std::string &programPath, const std::string &name, std::string *path,
                        std::string *text, std::string *why);

} // namespace kerfo
