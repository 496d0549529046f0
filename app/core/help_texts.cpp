/*
 * Holds the short help texts of the controls in one constant table, sorted by integer id, and
 * looks them up by binary search. HelpText returns the text for one id, or nullptr when the table
 * has no entry for it. HelpTexts exposes the whole table for callers that walk every entry. The
 * table is constexpr with static storage, so the returned pointers and the span stay valid for the
 * whole run. Multi-line texts break their lines with '\n'.
 */
#include "app/core/help_texts.h"

#include <algorithm>

namespace {
// Sorted by id.
constexpr HelpTextEntry kHelpTexts[] = {
    // Main window tool bar.
    {7012, "Compare the machined stock with the final part:\ngouges in red, excess material in blue"},
    {7020, "Halfs forward animation speed\nDoubles backward animation speed"},
    {7021, "Backward animation"},
    {7022, "Backward single step animation"},
    {7023, "Stop the animation completely"},
    {7024, "Pause the animation"},
    {7025, "Forward single step animation"},
    {7026, "Forward animation"},
    {7027, "Doubles forward animation speed\nHalfs backward animation speed"},
    {7028, "Current tool animation location control"},
    {7029, "Presents NC file line number\nof currently executed G-code"},
    {7030, "Currently executed NC G-code line"},
    // NC-file load set-up dialog and simulation parameters dialog.
    {7032, "Check for arc centers relative to initial arc position (G91.1, LinuxCNC's default)\n"
           "Uncheck for absolute arc center positions (G90.1)\n"
           "Used when the program says neither and its arcs do not show which one fits"},
    {7033, "Check to reverse the Z direction so\npositive Z is down (away from machining tool)"},
    {7034, "The tool index to use in the simulation"},
    {7035, "Units to employ in the simulation:\nmilimeters or inches"},
    {7036, "Sets the maximal material removal rate (MRR) to allow,\nin volume per minute; 0: no limit"},
    {7037, "Allows the initialization of a general shaped stock over the stock bbox.\nOnly takes effect in "
           "simulation "
           "initialization"},
    {7038, "Sets the tool type:\nball end, flat end, etc."},
    {7039, "Sets the resolution of the Z buffer,\nin pixels, in the larger dimension"},
    {7040, "Check to activate the Z buffer NC simulation\nUncheck to disable the Z Buffer (to only animate "
           "the tool "
           "motion)"},
    {7041,
     "Check to pause the simulation when errors are detected in NC-codes\nUncheck to continue (warnings "
     "messages are logged either way)"},
    {7042,
     "Check to update feedrates when the material removal is too fast.\nIn order to save these changes you "
     "will have to save simulation into a new NC files."},
    {7043, "Press to reset feedrates to original input file values."},
    {7044, "Real time for simulation following the actual time\nFixed step for a fixed motion step in each "
           "iteration"},
    {7045,
     "Sets the tool step size/time step to take in cutting motion\nwhen a fixed/time step simulation is "
     "selected"},
    {7046, "Sets the default feed rate to move the tool in.\nOnly takes effect on NC file load"},
    {7047, "Sets the spindle speed of the tool.\nOnly takes effect on NC file load"},
    {7048,
     "Multiplicative factor to use in the simulation to speed\nup fast, G0, motions with respect to cutting "
     "motion"},
    {7049, "Geometry approximation (to polygons) tolerance"},
    {7050, "Sets the diameter of the tool to use"},
    {7051, "Sets the torus radius of a round torus/bull-nose tool"},
    {7052, "Sets the tools' color in idle time"},
    {7053, "Sets the tools' color in fast, G0, motion time"},
    {7054, "Sets the tools' color in cutting motion time"},
    {7055, "Sets the color of the stock"},
    {7056, "Sets the transparecy display level of\nthe stock, between zero and one"},
    {7057, "Sets the bounding box dimensions of the stock"},
    // Rendering parameters dialog.
    {7062, "Selects between orthographic projection\nand persective projection display"},
    {7063, "Selects between solid (shaded) display\nand wireframe based display"},
    {7064, "Controls the line width, in pixels,\nin which the drawings are using"},
    {7065,
     "How many simulation steps should be taken before the display is refreshed.\nUse to speed up the total "
     "simulation time"},
    {7066,
     "Controls the mouse senstivity control over the\nrotation, scale, and translation of the geometry"},
    {7067, "Controls the length of the drawn axes"},
    {7068, "Position the 1st light source\n(w = 0 for a light source at infinity)"},
    {7069, "Color of 1st light source"},
    {7070, "Position the 2nd light source\n(w = 0 for a light source at infinity)"},
    {7071, "Color of 2st light source"},
    {7072, "Sets the color of the background"},
    {7073, "Check to draw axes\nUnceck to hide the axes"},
    {7074, "Check to draw the tool\nUncheck to hide it"},
    {7075, "Check to draw the tool path\nUncheck to hide it"},
    {7076, "Check to draw the stock\nUncheck to hide it"},
    {7077, "Check to draw the final part\n(if available) Uncheck to hide it"},
    {7078, "Check to draw other geometry\n(if available) Uncheck to hide it"},
    {7079, "Multiplicative control factor over\nmouse sensitivity transformations"},
    // NC-file load set-up dialog: LinuxCNC machine files.
    {7080, "The LinuxCNC tool table (.tbl) the program runs with: its diameters serve cutter\n"
           "compensation (G41/G42), and a tool the simulation parameters do not define\n"
           "is simulated as a flat end mill of its diameter. Empty: the parameters' tools only"},
    {7081, "Choose the tool table file"},
    {7082, "Run the program without a tool table"},
    {7083, "The LinuxCNC parameter file (.var) the program runs with: work offsets\n"
           "(G54-G59.3), G28/G30 positions and numbered parameters.\n"
           "Empty: every offset and parameter starts at zero"},
    {7084, "Choose the parameter file"},
    {7085, "Run the program without a parameter file"},
    {7086, "Units of the tool table and the parameter file:\nthe machine's units, as its LinuxCNC "
           "configuration sets them"},
    {7090, "Sets the included angle of a V-bit's cone, in degrees\n(90 for a 90-degree engraver)"},
    {7091, "Sets the diameter of a V-bit's flat tip (0: pointed)"},
    // File > Export Stock dialog.
    {7092, "Binary STL is what CAD, CAM and slicer programs read best;\n"
           "ASCII STL holds the same triangles as text;\n"
           "the text data format is read back by File > Import other Geometry"},
    {7093, "Check to merge flat and evenly sloped regions into larger triangles\n"
           "(the file gets much smaller; steps and edges stay)\n"
           "Uncheck for two triangles per cell of the simulated stock"},
    {7094, "How far the decimated mesh may lie above or below the simulated stock,\n"
           "in the program's units (0.01 mm or 0.0005 in is finer than most machines)"},
    // Tool bar: State > Simulate to End.
    {7095, "Simulate to the end (Ctrl+E): cut the whole program at once\n"
           "and show the finished stock; Escape cancels"},
};
} // namespace

// lower_bound needs the table in ascending id order; an entry placed out of order can make lookups
// of it and of its neighbours fail. An id with no entry gives nullptr. For 7031, which falls in a
// gap, the search stops at 7032, the ids differ, and nullptr comes back. For 7100, which is above
// every id, the search ends at the end of the table.
const char *HelpText(int id) {
  // The comparator takes the element first and the key second, the order lower_bound passes them
  // in. It finds the first entry whose id is not less than the one asked for.
  auto it = std::lower_bound(std::begin(kHelpTexts), std::end(kHelpTexts), id,
                             [](const HelpTextEntry &e, int key) { return e.id < key; });
  // The end check must come first, because dereferencing the end iterator is undefined. If an id
  // appeared twice, its first entry would be returned.
  return it != std::end(kHelpTexts) && it->id == id ? it->text : nullptr;
}

// The span covers every entry, in id order, and points into the static table, so it never dangles.
std::span<const HelpTextEntry> HelpTexts() { return kHelpTexts; }
