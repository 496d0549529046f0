// The pages of the Help menu, as the HTML a simple HTML view shows (headings,
// paragraphs, lists, tables; no scripts, no style sheets, no pictures).
//
// "Mouse and keys": looking around in the 3-D view, the keys of every menu command (taken
// from the menus themselves, app/core/menus.h), the tool bar, the status bar, the dialogs
// and the files the program opens. "G-code supported": the dialect the NC reader follows
// (LinuxCNC's RS274/NGC), what it warns about and what it refuses.
#pragma once

#include <string>

std::string MouseAndKeysPage();
std::string GCodeSupportedPage();
