// The menus of the main window as texts: each item's id, label (the mnemonic marked
// with '&', the key after a tab, in the toolkit's accelerator syntax) and the help string
// the status bar shows. The main frame builds its menus from these tables and the Help
// page "Mouse and keys" lists their keys, so the two never differ.
//
// Keys: no Alt+letter key is the mnemonic of a menu title (Alt+F, Alt+V, Alt+S, Alt+H
// open the menus), and within a menu no two items share a mnemonic.
#pragma once

#include <span>
#include <string>

struct MenuItemText {
  int id; // app/core/control_ids.h; 0: a separator
  const char *label;
  const char *help;
  bool check = false; // a check item
};

struct MenuText {
  const char *title; // "&File"
  std::span<const MenuItemText> items;
};

// File, View, State and Help, in the menu bar's order (the File menu's recent files
// follow its items).
std::span<const MenuText> MainMenus();

// A further key of a command besides the one its label shows (the common Ctrl+O, Ctrl+W
// and Ctrl+Q), in the accelerator syntax ("Ctrl+O").
struct ExtraMenuKey {
  int id;
  const char *key;
};
std::span<const ExtraMenuKey> ExtraMenuKeys();

// The label without its mnemonic mark, its key and a trailing "...": "Load NC File".
std::string MenuLabelText(const char *label);
// The key after the tab of a label ("Alt-N", "F5"), or "".
std::string MenuLabelKey(const char *label);
