/*
 * Binds the fields of a GuiSettings to named rows of the configuration file and reads or writes
 * them through the kernel's config functions. It also holds the helpers for the "x y" texts and
 * the user name kept in that file. GuiSettingsTable stores pointers into the struct it is given,
 * so a table must not outlive that struct.
 */
#include "app/core/gui_settings.h"

#include "kernel/cnum.h"

#include <cstdlib>

std::vector<ConfigEntry> GuiSettingsTable(GuiSettings &g) {
  return {
      ConfigString("MainWinPos", "", &g.MainWinPos),
      ConfigString("MainWinSize", "", &g.MainWinSize),
      ConfigString("WinState", "", &g.WinState),
      ConfigMultiString("RcntFileNames", "", &g.RcntFileNames),
  };
}

std::optional<std::string> ReadGuiSettings(const std::string &fileName, GuiSettings &g) {
  std::vector<ConfigEntry> table = GuiSettingsTable(g);
  std::optional<std::string> path = ConfigRead(fileName, table);
  // The file may list more names than are kept: seven names are cut to the first five.
  if (g.RcntFileNames.size() > static_cast<size_t>(kMaxRecentFiles)) g.RcntFileNames.resize(kMaxRecentFiles);
  return path;
}

bool WriteGuiSettings(const std::string &fileName, const GuiSettings &g, std::string *error) {
  // The table needs pointers it may write through, so a copy stands in for the const argument.
  GuiSettings copy = g;
  std::vector<ConfigEntry> table = GuiSettingsTable(copy);
  return ConfigWrite(fileName, table, error);
}

bool ParseIntPair(const std::string &text, int *first, int *second) {
  const char *p = text.c_str();
  int a = 0, b = 0;
  // The count that ParsePlainInt returns is used as the number of characters taken; 0 means no
  // number.
  size_t n = ParsePlainInt(p, &a);
  if (n == 0) return false;
  p += n;
  size_t m = ParsePlainInt(p, &b);
  // The two numbers are separated by white space.
  if (m == 0 || (p[0] != ' ' && p[0] != '\t')) return false;
  *first = a;
  *second = b;
  return true;
}

std::string FormatIntPair(int first, int second) {
  return std::to_string(first) + " " + std::to_string(second);
}

std::string SubstituteUserName(const std::string &name) {
  const char *user = getenv("USERNAME");
  size_t at = name.find("USERNAME");
  if (!user || at == std::string::npos) return name;
  // 8 is the length of "USERNAME". With USERNAME set to op, "USERNAME.cfg" becomes "op.cfg". When
  // the variable is unset or the word is absent, the name comes back unchanged.
  return name.substr(0, at) + user + name.substr(at + 8);
}
