// LinuxCNC tool tables (".tbl"): one tool per line, the words in any order,
//   T<number> P<pocket> [X.. Y.. Z.. A.. B.. C.. U.. V.. W..] [D<diameter>]
//   [I<front angle>] [J<back angle>] [Q<orientation>] [; comment]
// Letters in either case; numbers in the C locale whatever the user's locale. Lengths
// are in the machine's units (the caller converts them); angles in degrees.
#pragma once

#include "nc/diagnostics.h"

#include <string>
#include <string_view>
#include <vector>

namespace kerfo {

struct ToolTableEntry {
  int number = 0;        // T
  int pocket = 0;        // P
  double offset[9] = {}; // X Y Z A B C U V W (tool-length offsets)
  double diameter = 0;   // D
  double frontAngle = 0; // I
  double backAngle = 0;  // J
  int orientation = 0;   // Q
  std::string comment;   // after ';', trimmed
  int line = 0;          // 1-based line it was read from
};

struct ToolTable {
  std::vector<ToolTableEntry> entries; // in file order; tool numbers unique and > 0
  // The entry of tool `number`, or null.
  const ToolTableEntry *find(int number) const;
};

// Parses the text of a tool table (lines end at "\n"; a line of only blanks or only a
// comment is skipped). A line that cannot be read (an unknown word, a number that cannot
// be read) is left out with an error naming the line, as LinuxCNC skips it; so are, with
// a warning, the lines LinuxCNC reads but never uses (no T word, a tool number of 0 or
// less) and a tool number given again: the first line of a tool number is the one used,
// as in LinuxCNC. At most 1000 tools are kept (LinuxCNC's limit; further lines get an
// error). A line without P is kept with pocket 0 and a warning. Diagnostics are appended
// (file 0; the caller numbers its files); after 100 of them one last diagnostic counts
// the rest. `diagnostics` may be null. Never throws; any input gives a table.
ToolTable ParseToolTable(std::string_view text, Diagnostics *diagnostics);

// Reads a tool table file. False (with an error diagnostic at line 0 saying why: not
// found, no permission, a folder or not a regular file, larger than 256 MB, binary data
// (a NUL byte), a read error) when the file cannot be read as text; `table` is then
// empty. Otherwise ParseToolTable on its text.
bool ReadToolTable(const std::string &path, ToolTable *table, Diagnostics *diagnostics);

} // namespace kerfo
