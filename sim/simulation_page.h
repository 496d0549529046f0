// The simulation page without its widgets: one NC file with its program, its per-file
// settings and tools, the stock engine that holds and cuts its stock, the run states
// and the idle-time stepping that animates the tool and cuts the stock move by move,
// the checks that read what the engine reports (removal rate, rapid moves into the
// stock), the animation commands, jumping to a line, the status texts and the export of
// the machined stock. The GUI's page derives from SimulationPageCore and adds only the
// widgets (it overrides the hooks at the end of the class); kerfo-cli simulate drives
// the same page without a GUI.
//
// Units: lengths in the program's units (mm or inch), times in minutes (feeds are length
// per minute), removal rates in volume per minute. Everything runs on the calling (GUI)
// thread; the engine splits large cuts over its own threads inside a call. The one
// exception is a run to the end on a worker thread (sim/background_run.h): while
// `inBackground` is set the worker owns the page; the owning thread then only reads the
// grid and the changed tiles (changedTileRange), and the commands that would change the
// page (run states, stepping, going to a line or a slider position) do nothing.
//
// The cut does not depend on the step: each step cuts the exact envelope of the tool
// along the part of the path it travelled (sim/stock_engine.h), so time mode, fixed steps
// of any length, any playback speed and runToEnd() leave the same stock.
//
// Use:
//   SimulationPageCore page(path, startup);    // defaults, settings file, current tool
//   (the GUI shows its load dialog here; it may change settings.RelArcCenters, Units,
//    ReverseZDir, then calls page.buildToolGeometry(-1))
//   page.loadProgram(&hooks, &text);           // parse, tool path, stock box, step
//   page.setRunState(SIM_RUNNING);             // or the animation commands
//   while (page.stepOnce()) {}                 // the GUI: one stepOnce per idle event
//   page.runToEnd();                           // or the whole rest at once
#pragma once

#include "kernel/log.h"
#include "kernel/log.h"
#include "kernel/matrix.h"
#include "nc/cursor.h"
#include "nc/nc_load.h"
#include "nc/program.h"
#include "sim/cut_checks.h"
#include "sim/page_settings.h"
#include "sim/stock_compare.h"
#include "sim/stock_engine.h"
#include "sim/tool_record.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct GeomObject;

enum SimState { SIM_RUNNING = 1, SIM_STOPPED = 2, SIM_PAUSED = 3 };

// Facing filter of renderObject: which triangles by the z of their stored plane normal.
enum RenderFacing { FACING_UP = 1, FACING_DOWN = 2, FACING_ALL = 3 };

// An inclusive range of tiles; empty is x0 = y0 = 2147483647, x1 = y1 = -2147483647.
struct TileRange {
  int x0 = 2147483647, x1 = -2147483647, y0 = 2147483647, y1 = -2147483647;
  bool empty() const { return x0 > x1 || y0 > y1; }
};

// Dialog fields the step changes (refreshDialogField).
enum PageField {
  PAGE_FIELD_FEED_RATE,
  PAGE_FIELD_SPINDLE_SPEED,
  PAGE_FIELD_TOOL_INDEX,
  PAGE_FIELD_ALL, // every field (the stock box was corrected)
};

// The export formats of the machined stock.
enum HeightFieldFormat {
  HEIGHT_FIELD_TEXT = 0,      // the kernel's text data format (.otd)
  HEIGHT_FIELD_STL = 1,       // binary STL
  HEIGHT_FIELD_STL_ASCII = 2, // ASCII STL
};
// The format a file name asks for: the text data format when the name is longer than 4
// characters and ends in ".otd" in any letter case, else binary STL.
HeightFieldFormat HeightFieldFormatOfName(const std::string &path);

// How the machined stock is exported: always a closed solid (the top, four walls down
// to the box bottom and the bottom; every edge shared by two triangles, normals
// outward), exact (two triangles per grid square) or decimated within `tolerance`
// (model units, vertical distance at every node; sim/stock_mesh.h).
struct StockExportOptions {
  HeightFieldFormat format = HEIGHT_FIELD_STL;
  bool decimated = false;
  double tolerance = 0.01;
};

// Unit labels of the dialogs, the status line and the messages: lengths "MM" / "In", feeds
// "MM/Min" / "In/Mnt", removal rates "MM^3/Min" / "In^3/Mnt" (everything per minute,
// as G-code feeds are).
const char *LengthUnitLabel(int units);
const char *FeedUnitLabel(int units);
const char *RateUnitLabel(int units);

// The "%4d | %s" line the page shows for line `number` of the NC file.
std::string NCDisplayLine(int number, std::string_view text);

// The exact shape a tools-table entry cuts with (flat, ball, torus, V-bit; a general
// tool's from its "ToolBottom" triangles turned about the axis, as the spinning tool
// sweeps them). An invalid profile (with its reason) for an empty entry or bad sizes.
kerfo::ToolProfile ToolProfileOf(const ToolRecord &tool);

class SimulationPageCore {
public:
  // A page for the NC file at `path` with the defaults of `startup`; reads the file's
  // settings (when readFileSettings is set; a general stock shape is loaded with the
  // kernel's reader) and builds the current tool.
  explicit SimulationPageCore(const std::string &path, const PageStartup &startup = {},
                              bool readFileSettings = true);
  virtual ~SimulationPageCore();
  SimulationPageCore(const SimulationPageCore &) = delete;
  SimulationPageCore &operator=(const SimulationPageCore &) = delete;

  // ---- Data

  // The page's per-file settings: stock box (bboxMin, bboxMax), resolution, shape,
  // geomApprox, colours, tools table, ToolIdx, rates, options, mode and step (the
  // dialogs bind to these; see page_settings.h for each field).
  PageSettings settings;
  std::string fileName;                      // the NC file
  std::unique_ptr<kerfo::NCProgram> program; // null until loadProgram succeeds
  kerfo::Cursor cursor;                      // where the run is in the program's moves
  std::vector<double> effectiveFeeds;        // per move: the feed it runs at (the rate check lowers it)
  // The stock: its height field, the tools' shapes and the cut. No grid until a run
  // starts with the Z buffer on (resetStock).
  kerfo::StockEngine engine;
  CutChecks checks;              // removal-rate and rapid-move messages of the runs
  GeomObjectRef stockGeometry;   // the loaded general stock shape (shapeType 6)
  GeomObjectRef bboxFrame;       // wire frame of the stock box, for display
  TileRange changedTiles;        // tiles changed since the viewer last drew them (see
                                 // changedTileRange while a background run may go on)
  GeomObjectRef toolPathDisplay; // the tool-path List for the viewer
  GeomObjectRef partGeometry;    // the imported final part (a chain); null without one
  // The machined stock against partGeometry. Nothing of it runs while stepping; it
  // builds the part's surface at its first update and answers queries on demand.
  StockComparison comparison{engine, settings};
  SettingsReadInfo settingsInfo;   // what the settings file set
  bool stepFromSettings = false;   // the step came from the settings file (or the caller)
  SimState runState = SIM_STOPPED; // the page's run state
  long currentMove = -1;           // index of the move the tool is in; -1 none
  double speedFactor = 1.0;        // animation speed and direction
  double FeedRate = 1.0;           // feed of the current move (status line), per minute
  double SpindleSpeed = 5000.0;    // spindle speed of the current move, RPM
  double currentMRR = 0;           // removal rate in the current move so far, volume per minute
  double toolPosition[3] = {0, 0, 0};
  bool singleStep = false;        // pause when the tool enters the next move
  int numberOfLines = 1;          // lines of the NC text
  std::vector<size_t> lineStarts; // character position of the start of each line
  int currentLine = -1;           // line highlighted and shown, 1-based; -1 none (for a
                                  // subroutine body: the outermost calling line)
  double totalLength = -1.0;      // path length of the run (-1 before the first start)
  double lastStepResult = 0;      // distance travelled, -1 at the end, -2 at the start
  double elapsedTime = 0;         // simulated minutes travelled so far
  // The last run reached the program's end (until the next start, jump or load), with
  // the warnings and errors logged during it.
  bool finished = false;
  long runWarnings = 0, runErrors = 0;
  GeomMatrix viewMatrix; // the page's own view, kept for the viewer (identity)
  int frameSkip = 1;     // the main window is refreshed every frameSkip steps
  int frameSkipCountdown = 1;
  // A run to the end owns the page on a worker thread (set and cleared by BackgroundRun
  // on the owning thread, before the worker starts and after it was joined).
  std::atomic<bool> inBackground{false};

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

  // ---- Box and grid

  // True when the six box values are all 0 (no box yet).
  bool boxIsZero() const;
  // The grid size for the box and `resolution`: the longer side gets resolution nodes,
  // the other (int)(ratio x resolution + 0.5), at least 2 each. False when the box has
  // no extent along X or Y.
  bool computeGridSize(int *width, int *height) const;
  // A new box frame (false without a box).
  bool rebuildBBoxFrame();
  // A fresh stock in the engine (size, tiles, every tool's shape), shaped by
  // settings.shapeType; the changes are forgotten and the removal counts from here.
  // False, with a message and no grid, when the box has no extent along X or Y or the
  // grid would not fit in memory (error 70).
  bool resetStock();
  // Shapes the fresh grid by settings.shapeType (see page_stock.cpp for the questions).
  void initStockShape();
  // Draws the triangles of a Poly object (and of every Poly object in a List, or after
  // it in a chain when `chain` is set) into the grid under its depth test; `offset`
  // (may be null) is added to every vertex first; `facing` selects triangles by the z
  // of their stored plane normal (RenderFacing).
  void renderObject(const GeomObject *object, const double offset[3], int facing, bool chain = false);
  // reset: changedTiles := empty. Else widens changedTiles by the engine's changes since
  // the last call. Both under a lock, so that the viewer may reset the range on its thread
  // while a background run widens it between two cuts (only the thread that cuts may
  // call it with reset false).
  void mergeChangedTiles(bool reset);
  // changedTiles read under the same lock.
  TileRange changedTileRange() const;
  // The engine's drawTileStrips and drawTileWalls (the viewer's stock tiles).
  bool drawTileStrips(int tileX, int tileY, StripPairFn fn, void *user) const;
  bool drawTileWalls(int tileX, int tileY, StripPairFn fn, void *user) const;
  // The tile counts for a grid of this size (one tile without display lists).
  static void TileCounts(int width, int height, bool displayLists, int *columns, int *rows);

  // Sets the stock box from the moves of `program` (the box is derived only when it is
  // all zero; returns false otherwise or when the program cuts nothing): x, y and the
  // bottom from the box of the cutting moves that move, grown by 0.1 x its extent plus
  // the current tool's radius; the top at the highest end point of a feed or arc move,
  // so rapid moves at clearance height stay above the stock. Feed moves that do not move and
  // vertical plunges do not count for the top; when every cutting move ends below z 0
  // and the tool goes above it, the top is 0 (the work zero on the stock top). The box
  // is logged, and how its top was found ("Stock top Z0 MM: ...", naming the line).
  bool deriveStockBox(const kerfo::NCProgram &program);
  // The move the tool is in, or null.
  const kerfo::Move *currentMoveRecord() const;

  // ---- Tools

  // The entry of settings.ToolIdx, or null when the number lies outside 0..99.
  ToolRecord *currentTool();
  const ToolRecord *currentTool() const;
  ToolRecord *tool(int index); // null outside 0..99
  // Builds entry `index` (-1: the current tool): None releases the object; General
  // keeps its object (returns false: nothing built); ball, torus, flat and V-bit build
  // the "Tool" surface with its "ToolBottom" triangles for display. The engine's shape
  // of the tool follows. Sets the viewer's surface tolerance to geomApprox first
  // (SimDisplay). Returns false also when the build failed (logged; the entry then has
  // no object and cuts nothing) or the index is outside 0..99.
  bool buildToolGeometry(int index);
  // Gives a general tool's loaded objects to entry `index` (type General); they should
  // carry a "ToolBottom" Poly attribute of triangles in the tool's frame (tip at the
  // origin, axis +Z). False for an index outside 0..99.
  bool setGeneralTool(int index, GeomObjectRef objects);
  // Gives the engine every defined tool's shape and the default tool (the current
  // tool's, else the start-up default) for the tool numbers nobody defined.
  void updateEngineTools();
  // The start-up defaults nobody changed (the default tools, GeomApprox, the step) are
  // put into the page's units (FollowUnitsWithDefaults) and the tools changed rebuilt.
  // loadProgram does this first; a caller that changes settings.Units may call it at
  // once.
  void followUnits();
  // The diameter of the tool that cuts for tool numbers nobody defined when the current
  // tool is not defined either: 2.5 mm, in the page's units (0.1 in).
  double fallbackToolDiameter() const;

  // ---- Export

  // Writes the machined stock as a closed solid, exact (see StockExportOptions), in the
  // text data format or ASCII STL to `file`, without header or footer. Returns the
  // number of triangles, 0 without a grid. Numbers as "%f" writes them.
  long exportHeightField(FILE *file, HeightFieldFormat format) const;
  // Saves the machined stock to `path` (text data format with its object brackets,
  // binary or ASCII STL with their headers), through a temporary file that replaces the
  // target only when complete. Refused (message, false, nothing written) when the page
  // never simulated with the Z buffer on; a failure is reported and returns false.
  bool saveHeightField(const std::string &path, const StockExportOptions &options);
  bool saveHeightField(const std::string &path, HeightFieldFormat format) {
    StockExportOptions o;
    o.format = format;
    return saveHeightField(path, o);
  }
  bool saveHeightField(const std::string &path) {
    return saveHeightField(path, HeightFieldFormatOfName(path));
  }
  // Saves the height field as a NumPy .npy float32 array (rows along Y from ymin,
  // columns along X from xmin; node (i, j) at x = xmin + i (xmax - xmin) / (width - 1),
  // y likewise). Refused and reported as saveHeightField.
  bool saveHeights(const std::string &path);

  // The stock's volume above the box bottom as the grid holds it (volume units); 0
  // without a grid.
  double gridVolume() const { return engine.volume(); }
  // The volume removed since the stock was reset.
  double removedVolume() const { return engine.removedVolume(); }

  // ---- Running

  // Run (1), stop (2, after the question "Are you sure you want to stop the
  // animation?") or pause (3). Run from Stopped starts afresh: the traversal from the
  // start, the stock reset when the Z buffer is on.
  void setRunState(int state);
  // One idle step; true when another should follow at once (the page is running).
  bool stepOnce();
  // Runs from where the tool is to the end of the program at once, cutting every move
  // whole (a run is started first when the page is stopped): the same stock as stepping
  // there. `progress` (may be null) gets the fraction of the moves done every 1024 moves
  // and at least every 0.1 s (between two cuts, on the calling thread), and 1 at the end;
  // raising `cancel` stops the run where it is (paused). A pause on an error is not
  // taken (the checks still log). Returns false when no run could start.
  bool runToEnd(const std::function<void(double)> &progress = {}, const std::atomic<bool> *cancel = nullptr);
  // The start of runToEnd on its own: warns and returns false without a program; a
  // stopped page starts a run (the stock reset, "Starting Simulation to the end") and
  // false when it could not. A background run calls it on the owning thread, so that the
  // grid is made before the worker starts; runToEnd then goes on from here.
  bool prepareRunToEnd();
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
  // The page became the current one: forgets the current line and updates the status
  // (only the viewer's tolerance while a background run has the page).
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

  // Field 1 of the status bar: after loading, the program's machining time ("Ready:
  // ..."); during a run, the position; at the end, "Finished: ..." with the time, 100 %,
  // the removed volume and the run's warnings and errors. Empty when the last step
  // result is negative otherwise (the field keeps its text then). Field 2 always.
  std::string statusPositionText() const;
  // "Finished: 12.34 Mins (100%), 1234.5 MM^3 removed, 0 warnings, 2 errors".
  std::string finishedText() const;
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
  // The loaded program's machining time split into feed moves (with dwells) and rapid
  // moves at the page's rapid factor, in minutes (the cursor's times; 0 without one).
  void machiningTimes(double *feedMinutes, double *rapidMinutes) const;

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
  // Shaping corrected the stock box: the parameters dialog should show the new box.
  virtual void stockBoxCorrected() { refreshDialogField(PAGE_FIELD_ALL); }
  // An excessive rate or a cutting G0 with PauseOnError: the page pauses.
  virtual void pauseOnError();

private:
  // Logs the loaded program's machining time, its tool path's extents and the stock box.
  void logProgramSummary() const;
  // wholeMoves: a run that cuts every move whole (runToEnd), whatever the mode.
  bool startRun(bool wholeMoves = false);
  LogCounts runLogStart_; // the log's counts when the run started
  double stepTraversal(double amount, size_t *crossed);
  void enterMove(long index);
  // Cuts the path from cursor state `from` to `to` (forward or backward), move by move;
  // the checks run for each move finished going forward. True when a check asks to pause.
  bool cutBetween(const kerfo::CursorState &from, const kerfo::CursorState &to);
  // The checks of move n once it is cut whole (its volume in moveVolume_).
  bool finishMove(size_t n);
  void shapeStock(GeomObject *shape, int facing, DepthTest test);
  // The run ended: the checks' summaries and the removed volume are logged.
  void endRun();
  // Move m cuts with a tool nobody defined: said once per tool number and run.
  void warnUndefinedTool(const kerfo::Move &m);

  PageStartup startup_;          // the defaults the page was made with
  int defaultsUnits_ = UNITS_MM; // the units the untouched defaults are in now
  // The move being cut and the volume it removed so far (the rate check's measure).
  long volumeMove_ = -1;
  double moveVolume_ = 0;
  std::set<int> undefinedTools_;  // tool numbers said to be undefined this run
  mutable std::mutex tilesMutex_; // guards changedTiles in mergeChangedTiles and changedTileRange
};
