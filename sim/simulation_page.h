// The simulation page without its widgets: one NC file with its program, tools, stock
// and per-file settings, its run states and the idle-time stepping that animates the
// tool and cuts the stock, the animation commands, jumping to a line and the status
// texts. The GUI's page derives from SimulationPageCore and adds only the widgets (it
// overrides the hooks at the end of the class); kerfo-cli simulate drives the same
// stepping without a GUI.
//
// Units: lengths in the program's units, times in minutes (feeds per minute), rates in
// volume per minute. Everything runs on the calling (GUI) thread.
//
// Use:
//   SimulationPageCore page(path, startup);    // defaults, settings file, current tool
//   (the GUI shows its load dialog here; it may change settings.RelArcCenters, Units,
//    ReverseZDir, then calls page.buildToolGeometry(-1))
//   page.loadProgram(&hooks, &text);           // parse, tool path, stock box, step
//   page.setRunState(SIM_RUNNING);             // or the animation commands
//   while (page.stepOnce()) {}                 // the GUI: one stepOnce per idle event
#pragma once

#include "kernel/matrix.h"
#include "nc/cursor.h"
#include "nc/nc_load.h"
#include "nc/program.h"
#include "sim/kerfo_zbuffer.h"
#include "sim/stock_compare.h"

#include <string>
#include <vector>

// Dialog fields the step changes (refreshDialogField).
enum PageField {
  PAGE_FIELD_FEED_RATE,
  PAGE_FIELD_SPINDLE_SPEED,
  PAGE_FIELD_TOOL_INDEX,
  PAGE_FIELD_ALL, // every field (the stock box was corrected)
};

// Unit labels of the dialogs and the status line: lengths "MM" / "In", feeds
// "MM/Min" / "In/Mnt", removal rates "MM^3/Min" / "In^3/Mnt" (everything per minute,
// as G-code feeds are).
const char *LengthUnitLabel(int units);
const char *FeedUnitLabel(int units);
const char *RateUnitLabel(int units);

// The "%4d | %s" line the page shows for line `number` of the NC file.
std::string NCDisplayLine(int number, std::string_view text);

class SimulationPageCore : public KerfoZBufferClass {
public:
  // A page for the NC file at `path` with the defaults of `startup`; reads the file's
  // settings (when readFileSettings is set; a general stock shape is loaded with the
  // kernel's reader) and builds the current tool.
  explicit SimulationPageCore(const std::string &path, const PageStartup &startup = {},
                              bool readFileSettings = true);
  ~SimulationPageCore() override;

  // ---- Data (see the field comments; `settings` and the stock are in the base)
  std::unique_ptr<kerfo::NCProgram> program; // null until loadProgram succeeds
  kerfo::Cursor cursor;                     // where the run is in the program's moves
  GeomObjectRef toolPathDisplay; // the tool-path List for the viewer
  GeomObjectRef partGeometry;    // the imported final part (a chain); null without one
  // The machined stock against partGeometry. Nothing of it runs while stepping; it
  // builds the part's surface at its first update and answers queries on demand.
  StockComparison comparison{*this};
  SettingsReadInfo settingsInfo; // what the settings file set
  bool stepFromSettings = false; // the step came from the settings file (or the caller)
  double FeedRate = 1.0;         // feed of the current move (status line), per minute
  double SpindleSpeed = 5000.0;  // spindle speed of the current move, RPM
  double toolPosition[3] = {0, 0, 0};
  bool singleStep = false;        // pause when the tool enters the next move
  int numberOfLines = 1;          // lines of the NC text
  std::vector<size_t> lineStarts; // character position of the start of each line
  int currentLine = -1;           // line highlighted and shown, 1-based; -1 none (for a
                                  // subroutine body: the outermost calling line)
  double totalLength = -1.0;      // path length of the run (-1 before the first start)
  double lastStepResult = 0;      // distance travelled, -1 at the end, -2 at the start
  double elapsedTime = 0;         // simulated minutes travelled so far
  GeomMatrix viewMatrix;          // the page's own view, kept for the viewer (identity)
  int frameSkip = 1;              // the main window is refreshed every frameSkip steps
  int frameSkipCountdown = 1;

  // ---- Loading and settings

  // Reads and runs the NC file into a new program (the settings' tool, arc-centre mode,
  // Z direction, units, default feed and spindle speed, tool table and parameter file),
  // builds the tool path, derives the stock box when it is all zero and, when no step
  // came from the settings, sets the default step (real time: the time in which the
  // fastest cutting feed moves a quarter of the tool diameter). Logs the interpreter's
  // messages. `observer` sees the progress (and may cancel); `displayText` (may be null)
  // receives the numbered text and the line table is built from it. Returns the loader's
  // status (the program is null unless NC_LOAD_OK).
  NCLoadStatus loadProgram(const NCLoadObserver *observer = nullptr, std::string *displayText = nullptr);
  // The per-file settings file of this page: read (over the current values) and write
  // (only when settings.settingsChanged is set).
  bool readPageSettings();
  bool writePageSettings(std::string *error = nullptr);
  // writePageSettings with a failure reported ("Failed to write the settings file ...").
  bool savePageSettings();
  // Replaces the final part (null: none); the comparison forgets the old part's surface.
  void setPartGeometry(GeomObjectRef part);
  // Loads the final part from a geometry file (any file the kernel reads, STL
  // included) and makes it the page's part. False, with the message "Failed to read
  // geometry file \"%s\".\n" and the old part kept, when nothing could be read.
  bool loadPartGeometry(const std::string &path);
  // The comparison brought up to date with the part and the stock (see
  // StockComparison::update); null when there is nothing to compare.
  const StockComparison *compareWithPart();
  // The user shows the comparison on this page (the desktop program's View > Compare
  // with Part; not saved). The stepping never reads it.
  bool comparisonShown = false;
  // compareWithPart() while the comparison is shown and the stock is simulated (the
  // Z buffer on); null otherwise.
  const StockComparison *shownComparison();
  // The deviation at the tool tip while a run is under way (running or paused), as
  // CompareCellText gives it; "" when stopped or when no comparison is shown.
  std::string statusDeviationText();

  // ---- Running

  // Run (1), stop (2, after the question "Are you sure you want to stop the
  // animation?") or pause (3). Run from Stopped starts afresh: the traversal from the
  // start, the stock reset when the Z buffer is on.
  void setRunState(int state);
  // One idle step; true when another should follow at once (the page is running).
  bool stepOnce();
  // Moves the tool without cutting to the start of the first move that line `line`
  // (1-based) makes after the current position, or the first one in the program. A line
  // that makes no move stands for the next line that makes one; past the last of them the
  // tool goes to the end of the program.
  void goToLine(int line);
  // Moves the tool without cutting to `position` (0..10000) of the run's time.
  void goToSlider(int position);
  // Recomputes the status and tells the GUI (statusChanged).
  void updateStatus();
  // The line table of the page's text: line 1 starts at 0, every line feed at k starts
  // a line at k + 1; the number of lines is the number of line feeds.
  void buildLineTable(const std::string &text);
  // The page became the current one: forgets the last reported motion and the current
  // line and updates the status.
  void activatePage();

  // The eight animation commands of the main window (each clears single stepping).
  void halveSpeed();   // forward: half the speed; backward: double it; run
  void runBackward();  // speed -1; run
  void stepBackward(); // speed -1, single step; run
  void stop();         // stop (asks)
  void pause();        // pause
  void stepForward();  // speed 1, single step; run
  void runForward();   // speed 1; run
  void doubleSpeed();  // forward: double the speed; backward: half it; run

  // ---- Status texts

  // Field 1 of the status bar; empty when the last step result is negative (the field
  // keeps its text then). Field 2 always.
  std::string statusPositionText() const;
  std::string statusToolText() const;
  // The current move's line's text ("" without one) and the slider position 0..10000
  // (the run's elapsed time).
  std::string currentMotionText() const;
  int sliderPosition() const;

  // The real-time step in which the program's fastest cutting feed moves a quarter of
  // the current tool's diameter (the diameter x 0.25 without a cutting feed).
  double defaultRealTimeStep() const;
  // The whole program's machining time at its feeds as read, rapid moves at feed x
  // ToolFastFactor (minutes; needs the tool path).
  double estimatedTime() const;

protected:
  // ---- What the GUI's page does (all empty here)
  virtual void highlightLine(int line, bool on) {}
  virtual void refreshMainWindow() {}
  // The status changed: the GUI writes statusPositionText (when not empty),
  // statusToolText, the line widget (currentLine, 0 without a motion), the line text
  // and the slider.
  virtual void statusChanged() {}
  virtual void refreshDialogField(PageField field) {}
  // A run is about to use the settings: an edit still open in the parameters dialog
  // is finished first (a half-edited stock box is put in order).
  virtual void finishDialogEdits() {}
  // A fresh start with display lists: the viewer's tile lists are invalid.
  virtual void invalidateTileLists() {}
  // The path ended: the GUI colours the text dark blue.
  virtual void runEnded() {}
  // "No NC file to execute simulation for": a message box in the GUI.
  virtual void showWarning(const char *text);

  void stockBoxCorrected() override { refreshDialogField(PAGE_FIELD_ALL); }
  void pauseOnError() override;

private:
  bool startRun();
  double stepTraversal(double amount, size_t *crossed);
  void enterMove(long index);
  void warnStepLength(const double previous[3], bool previousCutting);
  bool stepWarned_ = false;
};
