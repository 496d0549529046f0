// The GUI configuration file (by default "KerfoGui.cfg" in the current folder): the
// main window's placement, the arrangement of its panes and the recent NC files. Read
// once at start-up, written when the main window closes. The window code turns these
// plain values into frame positions and layouts.
#pragma once

#include "kernel/config.h"

#include <optional>
#include <string>
#include <vector>

// Most recent NC files kept.
constexpr int kMaxRecentFiles = 5;

struct GuiSettings {
  std::string MainWinPos;                 // frame position, two integers "x y" (pixels)
  std::string MainWinSize;                // frame size, two integers "width height" (pixels)
  std::string WinState;                   // the pane manager's perspective text; empty: default layout
  std::vector<std::string> RcntFileNames; // recent NC files, most recent first, at most five
};

// The table of the GUI configuration file over `g` (4 rows, in file order).
std::vector<ConfigEntry> GuiSettingsTable(GuiSettings &g);

// Reads the file into `g` (recent files beyond five are dropped). Returns the path
// read, or nothing when the file was not found (the reader has logged it).
std::optional<std::string> ReadGuiSettings(const std::string &fileName, GuiSettings &g);

// Writes `g` to `fileName` (replaced only when completely written). False with
// `error` set when it could not be written.
bool WriteGuiSettings(const std::string &fileName, const GuiSettings &g, std::string *error = nullptr);

// "x y" texts of positions and sizes: two integers separated by white space.
bool ParseIntPair(const std::string &text, int *first, int *second);
std::string FormatIntPair(int first, int second);

// The GUI configuration file's name: the first "USERNAME" in `name` replaced by the
// value of the environment variable USERNAME when that is set.
std::string SubstituteUserName(const std::string &name);
