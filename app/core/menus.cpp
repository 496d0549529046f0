/*
 * Holds the main window's menus as static tables and hands them out as spans. Each item carries an
 * id, a label in accelerator syntax and a status-bar help string. MainMenus gives the four menus
 * in menu-bar order, and ExtraMenuKeys gives further keys for some commands. MenuLabelText and
 * MenuLabelKey split a label into its readable text and its key, so a help page can list the same
 * keys the menus carry.
 */
#include "app/core/menus.h"

#include "app/core/control_ids.h"

#include <string>

namespace {

const MenuItemText kFile[] = {
    {KERFO_ID_LOAD_NC, "&Load NC File\tAlt-N", "Load NC file to simulate"},
    {KERFO_ID_SAVE_NC, "&Save NC File\tCtrl-S", "Save NC file from simulation"},
    {KERFO_ID_CLOSE_NC, "&Close NC File\tAlt-C", "Close the current NC file's page"},
    {KERFO_ID_EXPORT_TOOL_PATH, "Export &Tool path...\tAlt-T",
     "Save the current program's tool path as lines in the text data format (.otd)"},
    {KERFO_ID_SAVE_ZBUFFER, "Export Stock (&Z buffer)...\tAlt-Z",
     "Save the machined stock as a closed solid: binary or ASCII STL, or text data"},
    {KERFO_ID_IMPORT_PART, "Import &Final part Geometry\tAlt-G",
     "Import and display the geometry of the final part (optional)"},
    {KERFO_ID_IMPORT_OTHER, "&Import other Geometry\tAlt-I",
     "Import other, general, geometry, for display only (optional)"},
    {KERFO_ID_EXIT, "E&xit\tAlt-X", "Quit this program"},
};
// The all-zero row is a separator, and Compare with Part sets the check field, so it becomes a
// check item.
const MenuItemText kView[] = {
    {KERFO_ID_TOP_VIEW, "&Top View\tF5", "Look down on the program: X to the right, Y up"},
    {KERFO_ID_FRONT_VIEW, "&Front View\tF6", "Look at the program from the front: X to the right, Z up"},
    {KERFO_ID_RIGHT_VIEW, "&Right View\tF7", "Look at the program from the right: Y to the right, Z up"},
    {KERFO_ID_ISOMETRIC_VIEW, "&Isometric View\tF4",
     "Look at the program from the front right, above: X, Y and Z alike"},
    {KERFO_ID_AUTOSCALE, "&Autoscale\tF8", "Autoscale to refit geometry in screen"},
    {0, nullptr, nullptr},
    {KERFO_ID_COMPARE_PART, "Compare with &Part\tF9",
     "Colour the machined stock by its deviation from the final part", true},
};
const MenuItemText kState[] = {
    {KERFO_ID_SIMULATE_TO_END, "Simulate to &End\tCtrl-E",
     "Cut the whole program at once in the background, then show the finished stock"},
    {KERFO_ID_CANCEL_SIMULATION, "&Cancel Simulate to End\tEsc",
     "Stop Simulate to End where it is: the run pauses there with the stock cut so far"},
    {0, nullptr, nullptr},
    {KERFO_ID_SIMULATION_PARAMS, "Simulation &Parameters\tAlt-P", "Set all simulation parameters"},
    {KERFO_ID_RENDERING_PARAMS, "&Rendering Parameters\tAlt-R", "Set all rendering parameters"},
};
const MenuItemText kHelp[] = {
    {KERFO_ID_HELP_MOUSE_KEYS, "&Mouse and keys",
     "How to look around with the mouse, the keys of the commands, the tool bar and the dialogs"},
    {KERFO_ID_HELP_GCODE, "&G-code supported",
     "What the reader of NC programs understands, what it warns about and what it refuses"},
    {0, nullptr, nullptr},
    {KERFO_ID_ABOUT, "&About...\tF1", "Show about dialog"},
};
// Each span takes its length from its array, so adding a row to a table extends that menu with no
// count to update.
const MenuText kMenus[] = {{"&File", kFile}, {"&View", kView}, {"&State", kState}, {"&Help", kHelp}};

// These keys come in addition to the key after a label's tab: Load NC answers to both Alt-N and
// Ctrl+O.
const ExtraMenuKey kExtraKeys[] = {
    {KERFO_ID_LOAD_NC, "Ctrl+O"},
    {KERFO_ID_CLOSE_NC, "Ctrl+W"},
    {KERFO_ID_EXIT, "Ctrl+Q"},
};

} // namespace

std::span<const MenuText> MainMenus() { return kMenus; }
std::span<const ExtraMenuKey> ExtraMenuKeys() { return kExtraKeys; }

// Copies characters up to the first tab and drops each single '&'. "E&xit\tAlt-X" gives "Exit".
std::string MenuLabelText(const char *label) {
  std::string text;
  for (const char *p = label; *p && *p != '\t'; ++p) {
    // "&&" stands for a literal ampersand, so one '&' is kept and the second is skipped, and it is
    // not read as a mark.
    if (*p == '&' && p[1] == '&') {
      text += '&';
      ++p;
    } else if (*p != '&') {
      text += *p;
    }
  }
  // The trailing "..." is cut only after the mark and key are gone, so "&About...\tF1" becomes
  // "About".
  if (text.size() >= 3 && text.compare(text.size() - 3, 3, "...") == 0) text.resize(text.size() - 3);
  return text;
}

// With no tab, the pointer stops at the terminator and the result is empty: "&Mouse and keys"
// gives "".
std::string MenuLabelKey(const char *label) {
  const char *tab = label;
  while (*tab && *tab != '\t') ++tab;
  return *tab ? std::string(tab + 1) : std::string();
}
