// ConfigRead on an arbitrary file with the program's, the GUI's and the per-file
// settings tables. Each table's values are then written and read back: the same
// values, and the written file reads without a complaint.
#include "app/core/command_line.h"
#include "app/core/gui_settings.h"
#include "app/core/program_settings.h"
#include "fuzz/fuzz_settings.h"
#include "kernel/config.h"

namespace {

using kerfo_fuzz::Logged;
using kerfo_fuzz::ScratchPath;

// Writes `table` to `path` and reads it into `fresh`: the same text comes out again.
void RoundTrip(std::span<const ConfigEntry> table, std::span<const ConfigEntry> fresh,
               const std::string &path) {
  std::string error;
  FUZZ_CHECK(ConfigWrite(path, table, &error), "not written: %s", error.c_str());
  // Logged().error counts the errors logged so far; it is taken after the write, so the check
  // below sees only errors from reading the written file back.
  size_t errors = Logged().error;
  std::vector<int> lines;
  FUZZ_CHECK(ConfigRead(path, fresh, &lines), "written file not found");
  FUZZ_CHECK(Logged().error == errors, "the written file has errors:\n%s", ConfigFormat(table).c_str());
  // A line of 0 means no line of the written file set that row, so every row of `fresh` must have
  // been found again.
  for (size_t r = 0; r < lines.size(); ++r) FUZZ_CHECK(lines[r] > 0, "row %s not read back", fresh[r].name);
  // Comparing the formatted text of both tables covers every row type in one comparison.
  std::string a = ConfigFormat(table), b = ConfigFormat(fresh);
  FUZZ_CHECK(a == b, "values read back differ:\n%s\n%s", a.c_str(), b.c_str());
}

// A row's line, as ConfigRead reports it, is a line of the file that begins with its key.
void CheckRowLines(const std::vector<std::string> &fileLines, std::span<const ConfigEntry> table,
                   const std::vector<int> &lines) {
  FUZZ_CHECK(lines.size() == table.size(), "%zu row lines for %zu rows", lines.size(), table.size());
  for (size_t r = 0; r < lines.size(); ++r) {
    // A zero line means no line of the file set this row, so there is no line to look at.
    if (lines[r] == 0) continue;
    FUZZ_CHECK(lines[r] > 0 && static_cast<size_t>(lines[r]) <= fileLines.size(), "%s: line %d",
               table[r].name, lines[r]);
    const std::string &l = fileLines[lines[r] - 1];
    size_t i = 0;
    while (i < l.size() && (static_cast<unsigned char>(l[i]) <= ' ' || l[i] == 127)) ++i;
    size_t n = strlen(table[r].name);
    // The key must end the line or be followed by one of those blank bytes, so a key that is only
    // the start of a longer word on the line does not count.
    FUZZ_CHECK(l.compare(i, n, table[r].name) == 0 &&
                   (i + n == l.size() || static_cast<unsigned char>(l[i + n]) <= ' ' || l[i + n] == 127),
               "%s: line %d does not set it", table[r].name, lines[r]);
  }
}

void ProgramTable(const std::string &file, const std::vector<std::string> &fileLines) {
  ProgramSettings s;
  SetStartupValues(s.display);
  std::vector<ConfigEntry> table = ProgramSettingsTable(s);
  FUZZ_CHECK(table.size() == kProgramSettingsKeys, "%zu rows", table.size());
  std::vector<int> lines;
  FUZZ_CHECK(ConfigRead(file, table, &lines), "file not found");
  CheckRowLines(fileLines, table, lines);
  // Whatever the input held, each value read must now lie within its row's range.
  kerfo_fuzz::CheckInRange(table);
  ProgramSettings fresh;
  // The read-back table points at separate variables, so RoundTrip compares what was written with
  // what was read rather than a table with itself.
  std::vector<ConfigEntry> freshTable = ProgramSettingsTable(fresh);
  RoundTrip(table, freshTable, ScratchPath("program_back.cfg"));

  ProgramCommandLine cl;
  // With an empty command line the derived display settings depend only on the file's values, and
  // each background component must still be within 0 to 255.
  DeriveDisplaySettings(s, cl);
  for (int c : s.display.backgroundColor) FUZZ_CHECK(c >= 0 && c <= 255, "background %d", c);
  // The page settings built from these startup values get the same checks as any other page
  // settings.
  PageStartup startup = PageStartupOf(s);
  PageSettings page = DefaultPageSettings(startup);
  kerfo_fuzz::CheckPageSettings(page);
}

void GuiTable(const std::string &file) {
  GuiSettings g;
  FUZZ_CHECK(ReadGuiSettings(file, g), "file not found");
  // However many recent files the input names, no more than kMaxRecentFiles are kept.
  FUZZ_CHECK(g.RcntFileNames.size() <= kMaxRecentFiles, "%zu recent files", g.RcntFileNames.size());
  int a = 0, b = 0;
  // Each position or size text that parses as a pair of integers must format and parse back to the
  // same two numbers; texts that do not parse are skipped.
  for (const std::string *pair : {&g.MainWinPos, &g.MainWinSize})
    if (ParseIntPair(*pair, &a, &b)) {
      int a2 = 0, b2 = 0;
      FUZZ_CHECK(ParseIntPair(FormatIntPair(a, b), &a2, &b2) && a2 == a && b2 == b, "pair %d %d", a, b);
    }
  std::string path = ScratchPath("gui_back.cfg"), error;
  FUZZ_CHECK(WriteGuiSettings(path, g, &error), "not written: %s", error.c_str());
  GuiSettings back;
  size_t errors = Logged().error;
  FUZZ_CHECK(ReadGuiSettings(path, back), "written file not found");
  FUZZ_CHECK(Logged().error == errors, "the written GUI file has errors");
  // These four fields are compared one by one, since the GUI settings are not checked through a
  // ConfigFormat table.
  FUZZ_CHECK(back.MainWinPos == g.MainWinPos && back.MainWinSize == g.MainWinSize &&
                 back.WinState == g.WinState && back.RcntFileNames == g.RcntFileNames,
             "GUI settings read back differ");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = (kerfo_fuzz::QuietLog(), true);
  (void)once;
  // The per-file settings of "<scratch>/page.nc" live in "<scratch>/page_kerfo.cfg".
  const std::string file = ScratchPath("page_kerfo.cfg");
  // The one file written here is read in turn as program, GUI and per-file page settings.
  kerfo_fuzz::WriteBytes(file, data, size);
  // The input is cut at newlines so that CheckRowLines can look up a reported line by its number,
  // counting from 1.
  ProgramTable(file, kerfo_fuzz::Split(data, size, '\n'));
  GuiTable(file);
  kerfo_fuzz::PageSettingsRoundTrip(ScratchPath("page.nc"), ScratchPath("copy.nc"));
  return 0;
}
