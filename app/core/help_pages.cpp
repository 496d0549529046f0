/*
 * Builds the two Help pages as HTML strings, anew on every call. The static rows live in HelpRow
 * arrays, which Table turns into bordered two-column tables. The keys table is generated from
 * MainMenus and ExtraMenuKeys, so it follows the menus, and the file paragraph takes its extension
 * lists from GCodeExtensions and GeometryExtensions. Row inserts its arguments as they are. Menu
 * text therefore goes through Escape first, while the HelpRow texts and the page paragraphs are
 * already HTML and write '>' as &gt;.
 */
#include "app/core/help_pages.h"

#include "app/core/control_ids.h"
#include "app/core/file_filters.h"
#include "app/core/menus.h"

namespace {

// Text for HTML: &, < and > as entities.
std::string Escape(const std::string &text) {
  std::string out;
  // Works one character at a time, so the '&' of an entity it has just written is never escaped
  // again: "a<b&c" becomes "a&lt;b&amp;c". Quotes pass unchanged; its results only go into cell
  // contents, never into an attribute.
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

// "Alt-N" as the keyboard shows it: "Alt+N".
std::string KeyName(std::string key) {
  // Only hyphens change: "Ctrl-Shift-S" becomes "Ctrl+Shift+S".
  for (char &c : key)
    if (c == '-') c = '+';
  return key;
}

// A row of a table; the first column of a two-column table takes a quarter of its width.
std::string Row(const std::string &a, const std::string &b, const std::string &c = "") {
  // Only two-column rows set a width. Three-column rows of the keys table take their widths from
  // that table's header row.
  const char *width = c.empty() ? " width=\"26%\"" : "";
  // Both cells are top-aligned, so a short first column stays level with a long text beside it.
  std::string row = std::string("<tr><td valign=\"top\"") + width + "><b>" + a +
                    "</b></td><td valign=\"top\">" + b + "</td>";
  if (!c.empty()) row += "<td valign=\"top\">" + c + "</td>";
  return row + "</tr>\n";
}

// The opening tag shared by every table: full width, with no spacing between cells.
const char *const kTable = "<table border=\"1\" cellpadding=\"3\" cellspacing=\"0\" width=\"100%\">\n";

// A row of a two-column table: what (shown bold), and what it is or does (HTML).
struct HelpRow {
  // Both pointers refer to string literals in the constant arrays below, so a row never owns its
  // text.
  const char *what, *text;
};

// Taking the array by reference lets N, the row count, be deduced for each constant array; a plain
// pointer would lose it.
template <size_t N> std::string Table(const HelpRow (&rows)[N]) {
  std::string out = kTable;
  for (const HelpRow &row : rows) out += Row(row.what, row.text);
  return out + "</table>\n";
}

// Every menu command that has a key, in menu order, then the further keys.
std::string MenuKeysTable() {
  // Each call builds the table afresh from the menus, so the page lists the keys the menus hold at
  // that moment.
  std::string out = kTable;
  // Key and Command get fixed shares of the width, and the description takes the rest.
  out += "<tr><th align=\"left\" width=\"14%\">Key</th><th align=\"left\" width=\"34%\">Command</th>"
         "<th align=\"left\">What it does</th></tr>\n";
  // Menus and their items are walked in order, so the keys appear as the menus list them.
  for (const MenuText &menu : MainMenus()) {
    const std::string title = MenuLabelText(menu.title);
    for (const MenuItemText &item : menu.items) {
      // Items with a zero id get no row, and neither do items whose label yields no key.
      if (!item.id) continue;
      const std::string key = MenuLabelKey(item.label);
      if (key.empty()) continue;
      // Key, menu path ("Title > Label") and help each go through Escape, since menu text may hold
      // '&', '<' or '>'.
      out += Row(Escape(KeyName(key)), Escape(title + " > " + MenuLabelText(item.label)), Escape(item.help));
    }
  }
  // Each extra key is matched by id against every item of every menu. No match gives no row, and
  // an id found in two menus gives two rows. The row refers back to the main key of that item,
  // read from its label.
  for (const ExtraMenuKey &extra : ExtraMenuKeys())
    for (const MenuText &menu : MainMenus())
      for (const MenuItemText &item : menu.items)
        if (item.id == extra.id)
          out += Row(Escape(KeyName(extra.key)),
                     Escape(MenuLabelText(menu.title) + " > " + MenuLabelText(item.label)),
                     "The same as " + Escape(KeyName(MenuLabelKey(item.label))) + ".");
  return out + "</table>\n";
}

// Rows for the 3-D view. Like every HelpRow array here, its texts are HTML passed on unescaped,
// which is why '>' appears as &gt;.
const HelpRow kViewMouseAndKeys[] = {
    {"Mouse wheel", "Zoom in (wheel forward) or out (back) about the pointer: the point under the "
                    "pointer stays where it is."},
    {"Left drag", "Orbit: moving sideways turns the program about the machine's Z axis, which "
                  "stays upright; moving up or down tilts it."},
    {"Right drag, middle drag", "Pan: the program follows the pointer."},
    {"Ctrl + left drag", "Pan as well (for a touchpad without right or middle button)."},
    {"Shift + left click",
     "Pick: the log (the Info tab) shows the point of the tool path nearest to the pointer, "
     "\"Picked toolpath location X Y Z\"."},
    {"F or Home", "Fit the whole program into the view, keeping the direction you look from "
                  "(the same as View &gt; Autoscale, F8). Click on the view first so that it has "
                  "the keyboard."},
    {"+ and -", "Zoom in and out about the centre of the view (after a click on the view)."},
};
// Keys named in these texts (Ctrl+E, F9) are typed by hand, unlike the generated keys table, so
// they do not follow a change of the menus.
const HelpRow kToolBar[] = {
    {"Arrows", "From the left: half speed forward (double backward), run backward, one step "
               "backward, stop, pause, one step forward, run forward, double speed forward "
               "(half backward). A run cuts the stock from the start of the program; "
               "single steps stop at the start of the next move."},
    {"Simulate to End", "Cuts the whole program at once in the background (the same as State &gt; "
                        "Simulate to End, Ctrl+E): the view shows the stock as it is cut, the "
                        "status bar the progress, and at the end the finished stock with the tool "
                        "at the end of the program. Escape cancels: the run pauses where it got "
                        "to. Until it ends or is cancelled the other commands of that page wait."},
    {"Compare", "Colours the machined stock by its distance from the final part (File &gt; "
                "Import Final part Geometry first): gouges in red, material left in blue. The "
                "same as View &gt; Compare with Part, F9."},
    {"Slider", "Takes the tool to that point of the program's run time, without cutting."},
    {"Line number", "The program line the tool is at; type a number to take the tool to the "
                    "first move of that line."},
    {"Line text", "The text of that line."},
};
const HelpRow kStatusBar[] = {
    {"First field", "While the comparison with the part is shown: the deviation under the tool."},
    {"Second field", "How far the run is: the distance travelled (or the minutes of machining "
                     "time in real-time simulation), the percentage of the program, the speed "
                     "factor (X 1 is normal, negative runs backward), the tool tip's position "
                     "[X Y Z] and the state (Run, Pause or Stop)."},
    {"Third field", "The tool (T), the feed rate (FR) or the simulation step (Stp), the spindle "
                    "speed (SS) and the material removal rate (MRR). Also the help of the menu "
                    "item under the mouse."},
    {"Last field", "How fast the view draws: frames per second and polygons."},
};
// The dialog keys in the first column (Alt+P, Alt+R, ...) are typed here too and must be kept in
// step with the menus by hand.
const HelpRow kDialogs[] = {
    {"NC File load setup", "Shown for each program before it is read: whether arc centres (I J K) "
                           "are relative to the arc's start or absolute, the units (millimetres "
                           "or inches), whether positive Z points down, and the LinuxCNC tool "
                           "table (.tbl) and parameter file (.var) the program runs with, in the "
                           "machine's units."},
    {"Simulation Parameters (Alt+P)",
     "The tools (type, diameter, corner radius, colours), the stock box and its look, the "
     "resolution of the simulated stock, real-time or fixed-step simulation and its step, "
     "the fastest allowed material removal rate and whether feeds above it are lowered, and "
     "whether the simulation pauses at errors. Save keeps them in a settings file beside the "
     "program (its name with _kerfo.cfg), read again when the program is next loaded."},
    {"Rendering Parameters (Alt+R)",
     "Perspective or orthographic projection, solid or wireframe drawing, line width, how many "
     "simulation steps pass between two pictures, mouse sensitivity, the axes, the lights and "
     "colours, and which of tool, tool path, stock, part and other geometry are drawn."},
    {"Export Stock (Alt+Z)",
     "After a run: the machined stock as a closed solid (its top, four walls and the bottom) in "
     "binary STL (the default, for CAD, CAM and slicer programs), ASCII STL or the text data "
     "format; exact (two triangles per cell of the simulated stock) or decimated: flat regions "
     "merged into larger triangles that stay within a tolerance of the stock, in the program's "
     "units (0.01 mm or 0.0005 in at first). The file name is asked next."},
    {"Export Tool path (Alt+T)", "The tool path's lines in the text data format (.otd), which "
                                 "File &gt; Import other Geometry reads back."},
};
// The tables from here on are used only by GCodeSupportedPage, one table under each heading.
const HelpRow kMotion[] = {
    {"G0, G1", "Rapid and feed moves."},
    {"G2, G3", "Arcs and helices in the plane in force (G17 XY, G18 XZ, G19 YZ), centre by I J K "
               "or radius by R, P full turns. I J K are offsets from the arc's start (G91.1, "
               "LinuxCNC's default) or absolute (G90.1); when the program says neither and only "
               "absolute centres fit its arcs, they are read so. The load dialog sets the "
               "reading otherwise."},
    {"G4 P", "Dwell, P seconds."},
    {"G5, G5.1", "Cubic and quadratic splines in the XY plane."},
    {"G33, G33.1", "Spindle-synchronised moves (threading, rigid tapping in and out) at K per "
                   "turn times the spindle speed."},
    {"G38.2 - G38.5", "Probing moves, followed to the programmed point (where a probe that touches "
                      "nothing would stop)."},
    {"G73, G74, G76, G81 - G89", "Canned cycles as LinuxCNC runs them: G73 chip-break and G83 "
                                 "peck drilling (Q), G81 and G82 drilling (P dwell), G74 and "
                                 "G84 tapping, G85 - G89 boring, G76 threading; G98 (back to "
                                 "the start level) and G99 (back to R); L repeats in G91; R, Q, "
                                 "P and the depth carry over to the next cycle blocks. G80 ends "
                                 "the cycle."},
    {"@ and ^", "Polar coordinates (radius and angle) in the XY plane."},
};
const HelpRow kModes[] = {
    {"G20, G21", "Inches, millimetres. The moves are shown in the page's units."},
    {"G90, G91", "Absolute and incremental distances."},
    {"G93, G94, G95", "Inverse-time feed, units per minute, units per revolution (times the "
                      "spindle speed)."},
    {"F, S", "Feed rate and spindle speed. G96 (constant surface speed) is read as a constant "
             "spindle speed, G97 ends it."},
    {"G17 - G19", "Planes; G17.1 - G19.1 (UVW planes) are read as G17 - G19."},
    {"G61, G61.1, G64", "Path modes: read, no effect on the simulated path."},
};
const HelpRow kTools[] = {
    {"T, M6, M61 Q", "Tool selection and change. A T word before the first M6 of a program "
                     "selects the tool at once."},
    {"G43 H, G43.1, G43.2, G49", "Tool length offsets: they place the tool for moves in machine "
                                 "coordinates; the programmed points stay the tool tip."},
    {"G40, G41, G42, G41.1, G42.1 D", "Cutter radius compensation in the XY and XZ planes, with "
                                      "LinuxCNC's entry and exit moves, corner arcs and its "
                                      "refusals where the tool would gouge."},
    {"G10 L1, L10, L11 P R", "The radius R of tool P set by the program (for compensation)."},
    {"Tool table (.tbl)", "LinuxCNC's tool table, chosen in the load dialog: diameters (D) for "
                          "compensation and for tools the simulation parameters do not define "
                          "(simulated as flat end mills), length offsets."},
};
const HelpRow kCoordinateSystems[] = {
    {"G54 - G59.3", "Work offsets, set by G10 L2 and L20 (with R rotation about Z) or from "
                    "the parameter file."},
    {"G92, G92.1, G92.2, G92.3, G52", "Axis offsets."},
    {"G53", "A G0 or G1 move in machine coordinates."},
    {"G28, G30, G28.1, G30.1", "Moves to and storage of the home positions."},
    {"Parameter file (.var)", "LinuxCNC's parameter file, chosen in the load dialog: offsets, "
                              "home positions and numbered parameters at the start."},
};
const HelpRow kMCodes[] = {
    {"M2, M30", "End of the program."},
    {"M0, M1, M60", "Pauses of the machine: the simulation runs on."},
    {"M3, M4, M5, M19", "Spindle on (clockwise, counter-clockwise), off, oriented."},
    {"M6, M61", "Tool change."},
    {"M7, M8, M9, M48 - M53, M62 - M68, M70 - M73", "Coolant, overrides, outputs and modal "
                                                    "state: read, no effect on the path."},
    {"M100 - M199", "User codes: passed over with a warning."},
};

} // namespace

// Constant HTML with three generated parts: the keys table and the two extension lists. Only a
// change to the menus or to the extension arrays alters the page without an edit here.
std::string MouseAndKeysPage() {
  std::string page = "<html><body>\n<h2>Mouse and keys</h2>\n";

  page += "<h3>Looking around in the 3-D view</h3>\n";
  page += Table(kViewMouseAndKeys);
  // The function keys in this paragraph (F4 to F7) are plain text and do not follow the View menu
  // by themselves.
  page += "<p>The View menu looks from fixed directions: <b>Top</b> (F5) looks down on the X-Y plane, X to "
          "the right and Y up; <b>Front</b> (F6) looks from the operator's side (from -Y), X to the right "
          "and Z up; <b>Right</b> (F7) from +X, Y to the right and Z up; <b>Isometric</b> (F4) from the "
          "front right corner above, so that X, Y and Z show alike. Each of them also fits the program "
          "into the view. Every page keeps its own view. How fast the mouse turns, pans and zooms is the "
          "mouse sensitivity of State &gt; Rendering Parameters.</p>\n";

  // A key added to a menu item shows up in this table with no change to this file.
  page += "<h3>Keys of the menu commands</h3>\n" + MenuKeysTable();
  page += "<p>Alt with the underlined letter of a menu title (Alt+F, Alt+V, Alt+S, Alt+H) opens that "
          "menu; then the underlined letter of an item chooses it.</p>\n";

  page += "<h3>Tool bar</h3>\n";
  page += Table(kToolBar);

  page += "<h3>Status bar</h3>\n";
  page += Table(kStatusBar);
  page += "<p>The status bar always shows the page whose tab is chosen.</p>\n";

  page += "<h3>Dialogs</h3>\n";
  page += "<p>Every control of the dialogs explains itself in its tool tip: rest the mouse on it.</p>\n";
  page += Table(kDialogs);

  page += "<h3>Files</h3>\n";
  // The lists come from the same arrays FileKindOf checks, so the page names exactly the
  // extensions that are recognised.
  page += "<p>File &gt; Load NC File (Alt+N) opens G-code programs ending in " +
          ExtensionList(GCodeExtensions()) +
          "; choose \"All files\" for any other name. Such files also open when dropped on the window, "
          "from the recent files at the end of the File menu, and from the command line (kerfo "
          "--help tells its options; kerfo -g FILE loads a program of any name). Geometry files (" +
          ExtensionList(GeometryExtensions()) +
          ") dropped on the window or named on the command line are shown with the current program. A file "
          "that cannot be loaded is reported with the reason: not found, no permission, binary data, or "
          "no moves in it. The Info tab keeps every message.</p>\n";
  page += "<p>Close NC File (Alt+C) asks first only when feeds lowered by the simulation were not saved "
          "(Save NC File, Ctrl+S).</p>\n";
  return page + "</body></html>\n";
}

// Built only from constant text and the five tables, so every call returns the same page.
std::string GCodeSupportedPage() {
  std::string page = "<html><body>\n<h2>G-code supported</h2>\n";
  page += "<p>Kerfo reads NC programs as <b>LinuxCNC 2.9</b> does (its RS274/NGC dialect) and simulates the "
          "X, Y and Z axes of a 3-axis mill. Several G and M codes may share a line; they run in LinuxCNC's "
          "order. What the reader finds is listed in the Info tab as \"NC parser: line 12 (N120): ...\": "
          "messages (blue), warnings (olive; the program runs on) and errors (red; the program stops at that "
          "line, the moves before it are simulated).</p>\n";

  // The adjacent string literals are joined by the compiler, so each section is added with a
  // single +=.
  page += "<h3>Lines and words</h3>\n<ul>\n"
          "<li>Letters in either case, blanks anywhere outside comments; N line numbers; a \"/\" at "
          "the start of a line (block delete) is read and the line is run.</li>\n"
          "<li>Comments in ( ) and after ; . A comment <tt>(MSG, text)</tt> shows the text in the log; "
          "<tt>(DEBUG, ...)</tt> and <tt>(PRINT, ...)</tt> show it with the values of the parameters "
          "in it.</li>\n"
          "<li>A line holding only %: at the start of the file it opens the program, anywhere else it "
          "ends it.</li>\n</ul>\n";

  page += "<h3>Motion</h3>\n" + Table(kMotion);

  page += "<h3>Modes</h3>\n" + Table(kModes);

  page += "<h3>Tools</h3>\n" + Table(kTools);
  page += "<p>A tool defined nowhere gets the default diameter, with a warning.</p>\n";

  page += "<h3>Coordinate systems</h3>\n" + Table(kCoordinateSystems);

  // The '<' and '>' of parameter names are written as entities because this paragraph goes to the
  // view as raw HTML.
  page += "<h3>Parameters, expressions and subroutines</h3>\n<ul>\n"
          "<li>Numbered parameters #1 - #5601, named local #&lt;name&gt; and global #&lt;_name&gt; "
          "parameters, LinuxCNC's predefined ones (#5420 - #5428 the position, #&lt;_x&gt;, "
          "#&lt;_metric&gt;, ...). Settings on a line take effect after it.</li>\n"
          "<li>Expressions in [ ] with + - * / MOD ** AND OR XOR EQ NE GT GE LT LE and the functions "
          "ABS ACOS ASIN ATAN[y]/[x] COS EXP FIX FUP LN ROUND SIN SQRT TAN EXISTS.</li>\n"
          "<li>O-words: sub / endsub / call with up to 30 arguments / return, if / elseif / else / "
          "endif, while / endwhile, do / while, repeat / endrepeat, break, continue; numbered (o100) or "
          "named (o&lt;name&gt;). A subroutine the program does not define is read from "
          "&lt;name&gt;.ngc in the program's folder. Calls nest up to 10 deep.</li>\n</ul>\n";

  page += "<h3>M codes</h3>\n" + Table(kMCodes);

  page += "<h3>Warned about (the program runs on)</h3>\n<ul>\n"
          "<li>Axis words A, B, C, U, V, W: read, not simulated.</li>\n"
          "<li>G and M codes LinuxCNC does not know (for instance other controls' G68 or M98): passed "
          "over.</li>\n"
          "<li>Words no code of the line uses, a word given twice (the later value counts), a character "
          "that starts no word, an unclosed comment, an N word after the start of the line.</li>\n"
          "<li>No F word in the whole program: the default feed of the simulation parameters is used. "
          "(In a program with F words, moves before the first one run at its feed.)</li>\n"
          "<li>A zero feed or spindle speed (the default is used), a negative one (ignored).</li>\n"
          "<li>No motion code (G0 - G3) at all: the program moves at feed (G1) throughout; axis words "
          "before the first motion code: the tool goes there at rapid.</li>\n"
          "<li>G7, G8 (lathe diameter modes), G96, probing, a program that starts with % but has no "
          "closing %.</li>\n</ul>\n";

  page += "<h3>Refused (the program stops at that line)</h3>\n<ul>\n"
          "<li>What LinuxCNC refuses, in its words: an arc whose end does not lie on its circle, two "
          "codes of one modal group, a tool change or plane change with compensation on, a path that "
          "compensation cannot follow without gouging, G53 with incremental distances, missing words "
          "(P with G4, F in inverse time), a division by zero, an unknown parameter name, ...</li>\n"
          "<li>G5.2 and G5.3 NURBS blocks.</li>\n"
          "<li>An O-word whose number is computed, a subroutine that cannot be found, an unclosed "
          "loop or if.</li>\n"
          "<li>A program that runs more than 200 million lines (a loop that never ends) or makes more "
          "than 20 million moves: it is simulated up to there.</li>\n</ul>\n";

  page += "<h3>Files that are not loaded</h3>\n"
          "<p>A file with binary data in it (not text), and a file that makes no move at all, are not "
          "loaded; the message says so.</p>\n";
  return page + "</body></html>\n";
}
