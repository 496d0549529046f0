/*
 * Drives one simulation page: it reads an NC program into a kerfo program and cursor, advances the
 * cursor by time or by distance, and cuts the stock engine between cursor states. Loading clears
 * the previous program, cursor, effective feeds and tool-table tools, then builds a new cursor.
 * startRun builds the cursor again, resets the stock and the engine's tools, and sets the run
 * state that stepOnce and runToEnd advance. stepTraversal moves the cursor and calls enterMove,
 * which keeps feed, speed, tool index and the highlighted line in step with the current move,
 * while cutBetween and finishMove pass removed volume to the cut checks. Commands set speedFactor
 * and singleStep and go through setRunState, and the status texts read the position, step result
 * and totals these methods leave behind.
 */
#include "sim/simulation_page.h"

#include "kernel/cnum.h"
#include "kernel/data_file.h"
#include "kernel/log.h"
#include "nc/move_geometry.h"
#include "nc/nc_toolpath.h"
#include "sim/sim_display.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace {

// Any state other than running or paused reads as "Stop" at the end of the status line.
const char *StateWord(int state) {
  switch (state) {
  case SIM_RUNNING:
    return "Run";
  case SIM_PAUSED:
    return "Pause";
  default:
    return "Stop";
  }
}

// What a tool shape is called in messages.
const char *ToolShapeName(const kerfo::ToolProfile &profile) {
  // Shapes not listed here, the general tool among them, are all called "general tool".
  switch (profile.shape()) {
  case kerfo::ToolShape::Flat:
    return "flat end mill";
  case kerfo::ToolShape::Ball:
    return "ball end mill";
  case kerfo::ToolShape::BullNose:
    return "bull-nose end mill";
  case kerfo::ToolShape::VBit:
    return "V-bit";
  default:
    return "general tool";
  }
}

} // namespace

// Any units value other than UNITS_INCH is labelled as millimetres.
const char *LengthUnitLabel(int units) { return units == UNITS_INCH ? "In" : "MM"; }
const char *FeedUnitLabel(int units) { return units == UNITS_INCH ? "In/Mnt" : "MM/Min"; }
const char *RateUnitLabel(int units) { return units == UNITS_INCH ? "In^3/Mnt" : "MM^3/Min"; }

std::string NCDisplayLine(int number, std::string_view text) {
  return CFormat("%4d | %.*s\n", number, static_cast<int>(text.size()), text.data());
}

SimulationPageCore::SimulationPageCore(const std::string &path, const PageStartup &startup,
                                       bool readFileSettings)
    : settings(DefaultPageSettings(startup)), fileName(path), startup_(startup),
      defaultsUnits_(startup.units) {
  MatIdentity(viewMatrix);
  // An index of -1 selects the current tool index from the default settings, so the page has a
  // built tool even when no settings file is read.
  buildToolGeometry(-1);
  // The file may change the current tool number or the tolerance.
  if (readFileSettings && readPageSettings()) buildToolGeometry(-1);
  // The status feed and speed start from the settings; after that enterMove changes them whenever
  // a move has different values.
  FeedRate = settings.FeedRate;
  SpindleSpeed = settings.SpindleSpeed;
  rebuildBBoxFrame();
}

SimulationPageCore::~SimulationPageCore() = default;

bool SimulationPageCore::readPageSettings() {
  SettingsHooks hooks;
  // The old geometry is dropped before the rebuild, so a tool type that buildToolGeometry does not
  // build, such as a general tool, is left with no geometry rather than stale geometry.
  hooks.toolChanged = [this](int index) {
    settings.tools[index].toolObject.reset();
    buildToolGeometry(index);
  };
  // The stock is replaced only when the file can be read; on a failed read the current stock stays
  // and the hook reports false.
  hooks.loadStockGeometry = [this](const std::string &file) {
    GeomObjectRef objects = AdoptGeomObject(ReadDataFile(file.c_str()));
    if (!objects) return false;
    stockGeometry = std::move(objects);
    return true;
  };
  bool read = readSettings(fileName, settings, hooks, &settingsInfo);
  // A fixed step given in the file counts as user-set, so loadProgram stops overwriting
  // settings.step with a derived default. Nothing here sets the flag back to false.
  if (read && settingsInfo.has("SimFixedStep")) stepFromSettings = true;
  return read;
}

bool SimulationPageCore::writePageSettings(std::string *error) {
  return writeSettings(fileName, settings, error);
}

bool SimulationPageCore::savePageSettings() {
  std::string error;
  // On failure, the error is logged with the settings file's name instead of the page's file name.
  if (writePageSettings(&error)) return true;
  LogMessage(LOG_ERROR, "Failed to write the settings file \"%s\": %s\n", SettingsFileName(fileName).c_str(),
             error.c_str());
  return false;
}

void SimulationPageCore::setPartGeometry(GeomObjectRef part) {
  // Forgetting the comparison makes the next compareWithPart work it out again against the new
  // part.
  partGeometry = std::move(part);
  comparison.forget();
}

bool SimulationPageCore::loadPartGeometry(const std::string &path) {
  GeomObjectRef part = AdoptGeomObject(ReadDataFile(path.c_str()));
  // A file that cannot be read leaves the current part and its comparison as they are.
  if (!part) {
    LogMessage(LOG_ERROR, "Failed to read geometry file \"%s\".\n", path.c_str());
    return false;
  }
  setPartGeometry(std::move(part));
  return true;
}

const StockComparison *SimulationPageCore::compareWithPart() {
  // Returns null when the comparison cannot be brought up to date with the part geometry.
  return comparison.update(partGeometry) ? &comparison : nullptr;
}

const StockComparison *SimulationPageCore::shownComparison() {
  // Only shown while the comparison is switched on and the NC Z buffer is in use.
  return comparisonShown && settings.NCZBuffer ? compareWithPart() : nullptr;
}

std::string SimulationPageCore::statusDeviationText() {
  // Empty while stopped or when no comparison is shown; otherwise it describes the cell under the
  // tool's X and Y.
  if (runState == SIM_STOPPED) return "";
  const StockComparison *cmp = shownComparison();
  if (!cmp) return "";
  return CompareCellText(cmp->at(toolPosition[0], toolPosition[1]), CompareRampOf(settings).tolerance);
}

NCLoadStatus SimulationPageCore::loadProgram(const NCLoadObserver *observer, std::string *displayText) {
  // Rebuilds the tools that FollowUnitsWithDefaults returns before any tool diameter is read
  // below.
  followUnits();
  LogMessage(LOG_INFO, "NC parser: reading file \"%s\":\n", fileName.c_str());
  // All state of the previous program is cleared before the read, so a failed read leaves the page
  // with no program rather than a stale one.
  program.reset();
  effectiveFeeds.clear();
  cursor = kerfo::Cursor();
  toolPathDisplay.reset();
  currentMove = -1;
  // The program is read into a fresh object and moved into place only when the read succeeds.
  auto prog = std::make_unique<kerfo::NCProgram>();
  std::string why;
  NCLoadStatus status =
      NCLoadProgram(fileName, NCLoadSettingsOf(settings, fileName), prog.get(), observer, &why);
  if (status != NC_LOAD_OK) {
    if (status == NC_LOAD_NOT_NC) {
      // The parser's diagnostics are logged even when the file is not NC, since they show why no
      // move came out of it.
      NCLogDiagnostics(*prog);
      LogMessage(LOG_ERROR, "\"%s\" makes no move: it is not a usable NC program.\n", fileName.c_str());
    } else if (status == NC_LOAD_CANCELLED) {
      LogMessage(LOG_WARNING, "Reading \"%s\" was cancelled.\n", fileName.c_str());
    } else {
      LogMessage(LOG_ERROR, "Failed to read file \"%s\": %s\n", fileName.c_str(), why.c_str());
    }
    return status;
  }
  NCLogDiagnostics(*prog);
  program = std::move(prog);
  // The tool table's tools stand in for the tools the user has not defined.
  for (ToolRecord &t : settings.tools)
    if (t.fromToolTable) t = ToolRecord{};
  // Only empty slots take a table tool, as a flat end mill of the table's diameter. Numbers
  // outside the tool table are skipped because tool() returns null. The fromToolTable flag lets
  // the next load clear these tools first.
  for (const auto &[number, diameter] : program->toolTableDiameters) {
    ToolRecord *t = tool(number);
    if (!t || t->type != TOOL_NONE) continue;
    t->type = TOOL_FLAT_END;
    t->diameter = diameter;
    t->fromToolTable = true;
    buildToolGeometry(number);
  }
  // A separate copy of each move's feed is kept for the cursor, stepping and cut checks; the
  // program keeps its feeds as read, and estimatedTime uses those.
  effectiveFeeds.resize(program->moves.size());
  for (size_t i = 0; i < program->moves.size(); ++i) effectiveFeeds[i] = program->moves[i].feed;
  LogMessage(LOG_INFO, "NC parser: reading file \"%s\" complete.\n", fileName.c_str());
  toolPathDisplay = AdoptGeomObject(NCProgramToolPath(*program));
  // The stock box comes from the program only while the box is still all zero, so a box from the
  // settings stays.
  if (boxIsZero()) deriveStockBox(*program);
  rebuildBBoxFrame();
  // Unless the file gave a step: in real time the default time step; in fixed step a quarter of
  // the current tool's diameter, so a 10 mm tool gives 2.5 mm, or a quarter of the fallback
  // diameter when no tool is set.
  if (!stepFromSettings) {
    const ToolRecord *t = currentTool();
    const double quarter = (t && t->type != TOOL_NONE ? t->diameter : fallbackToolDiameter()) * 0.25;
    settings.step = settings.SimMode == SIM_REAL_TIME ? defaultRealTimeStep() : quarter;
  }
  const kerfo::SourceFile &source = program->main();
  // With display text, the numbered listing and its line-start table are built; without it, only
  // the line count is kept and the table is emptied.
  if (displayText) {
    displayText->clear();
    // Each line gains 8 characters, the four-column number, the bar and the newline, which holds
    // for lines up to 9999.
    displayText->reserve(source.text().size() + 8 * static_cast<size_t>(source.lineCount()));
    for (int n = 0; n < source.lineCount(); ++n) *displayText += NCDisplayLine(n + 1, source.line(n));
    buildLineTable(*displayText);
  } else {
    numberOfLines = source.lineCount();
    lineStarts.clear();
  }
  // The cursor names moves through a reference to this program, held in the lambda.
  const kerfo::NCProgram &named = *program;
  cursor = kerfo::Cursor(program->start, program->moves, settings.ToolFastFactor, effectiveFeeds,
                         [&named](const kerfo::Move &m) { return NCMoveLineName(named, m); });
  // totalLength of -1 and a step result of 0 while stopped are what make statusPositionText show
  // the "Ready" line.
  totalLength = -1;
  lastStepResult = 0;
  finished = false;
  logProgramSummary();
  return status;
}

void SimulationPageCore::machiningTimes(double *feedMinutes, double *rapidMinutes) const {
  *feedMinutes = *rapidMinutes = 0;
  if (!program) return;
  // Stops at the shorter of the program and the cursor, adding each move's cursor duration to the
  // rapid or the feed total.
  for (size_t n = 0; n < program->moves.size() && n < cursor.size(); ++n)
    (program->moves[n].kind == kerfo::MoveKind::Rapid ? *rapidMinutes : *feedMinutes) +=
        cursor.moveDuration(n);
}

void SimulationPageCore::logProgramSummary() const {
  if (!program) return;
  double feed, rapid;
  machiningTimes(&feed, &rapid);
  const double inf = std::numeric_limits<double>::infinity();
  // The box starts inverted at infinity, so it stays inverted when no move widens it, and the
  // extents line at the end is skipped in that case.
  kerfo::Vec3 lo{inf, inf, inf}, hi{-inf, -inf, -inf};
  kerfo::Vec3 at = program->start;
  for (const kerfo::Move &m : program->moves) {
    // Each move extends the box from the previous move's end, starting at the program's start
    // point.
    kerfo::ExtendBox(at, m, &lo, &hi);
    at = m.end;
  }
  const char *unit = LengthUnitLabel(settings.Units);
  LogMessage(LOG_INFO,
             "\"%s\": %zu moves, machining time %.2f Mins (feed moves %.2f, rapid moves %.2f at %g x their "
             "feed: State > Simulation Parameters, Fast Factor).\n",
             fileName.c_str(), program->moves.size(), feed + rapid, feed, rapid, settings.ToolFastFactor);
  if (lo.x <= hi.x)
    LogMessage(LOG_INFO,
               "Tool path extents: X%g to %g, Y%g to %g, Z%g to %g %s; stock box X%g to %g, Y%g to %g, "
               "Z%g to %g %s.\n",
               lo.x, hi.x, lo.y, hi.y, lo.z, hi.z, unit, settings.bboxMin[0], settings.bboxMax[0],
               settings.bboxMin[1], settings.bboxMax[1], settings.bboxMin[2], settings.bboxMax[2], unit);
}

double SimulationPageCore::defaultRealTimeStep() const {
  // Time in which the fastest finite cutting feed covers a quarter of the tool diameter: an 8 mm
  // tool at 1000 per minute gives 2 / 1000 = 0.002 min. With no positive cutting feed the quarter
  // length itself is returned.
  const ToolRecord *t = const_cast<SimulationPageCore *>(this)->currentTool();
  const double quarter =
      (t && t->type != TOOL_NONE && t->diameter > 0 ? t->diameter : fallbackToolDiameter()) * 0.25;
  double fastest = 0;
  for (size_t n = 0; program && n < program->moves.size(); ++n) {
    const kerfo::Move &m = program->moves[n];
    // Effective feeds are used where there is one per move, otherwise the feed as read.
    double feed = n < effectiveFeeds.size() ? effectiveFeeds[n] : m.feed;
    if (m.cutting() && std::isfinite(feed)) fastest = std::max(fastest, feed);
  }
  return fastest > 0 ? quarter / fastest : quarter;
}

double SimulationPageCore::estimatedTime() const {
  if (!program) return 0;
  // A fresh cursor over the feeds as read, so neither the running cursor nor changed effective
  // feeds affect the estimate.
  std::vector<double> asRead(program->moves.size());
  for (size_t n = 0; n < asRead.size(); ++n) asRead[n] = program->moves[n].feed;
  kerfo::Cursor whole(program->start, program->moves, settings.ToolFastFactor, asRead, {}, true);
  return whole.totalTime();
}

// ---------------------------------------------------------------------------------
// Run states

void SimulationPageCore::setRunState(int state) {
  // Ignored while a background run owns the page or when the state would not change.
  if (inBackground || state == runState) return;
  if (!program) {
    showWarning("No NC file to execute simulation for");
    return;
  }
  switch (state) {
  case SIM_PAUSED:
    runState = SIM_PAUSED;
    updateStatus();
    return;
  case SIM_STOPPED:
    // Stopping needs the user's confirmation; declining keeps the current state.
    if (!QuestionBox("Are you sure you want to stop the animation?", 0)) return;
    runState = SIM_STOPPED;
    updateStatus();
    return;
  case SIM_RUNNING:
    // From pause the run resumes where it is; from stop, startRun begins a fresh run, resetting
    // the stock.
    if (runState == SIM_PAUSED)
      runState = SIM_RUNNING;
    else
      startRun();
    return;
  default:
    return;
  }
}

bool SimulationPageCore::startRun(bool wholeMoves) {
  finishDialogEdits();
  // A run needs at least one defined tool; an undefined current tool below is only logged and does
  // not stop the run.
  bool anyTool = std::any_of(settings.tools.begin(), settings.tools.end(),
                             [](const ToolRecord &t) { return t.type != TOOL_NONE; });
  if (!anyTool) {
    LogMessage(LOG_ERROR, "No tool was set - at least one tool must be set first (State > Simulation "
                          "Parameters, Tool).\n");
    return false;
  }
  const ToolRecord *t = currentTool();
  if (!t || t->type == TOOL_NONE)
    LogMessage(LOG_ERROR, "Current tool index %d is not defined (State > Simulation Parameters, Tool Idx).\n",
               settings.ToolIdx);
  const SimDisplayLink &display = SimDisplay();
  // The tile display lists are invalidated only when the viewer keeps them.
  if (display.useDisplayLists && display.useDisplayLists()) invalidateTileLists();
  // A rapid factor that is not positive is only warned about; the message gives kMinRapidFactor,
  // the floor stepTraversal also applies.
  if (!(settings.ToolFastFactor > 0))
    LogMessage(LOG_WARNING,
               "Rapid move factor %g is not positive; rapid moves go at %g times their feed (State > "
               "Simulation Parameters, Fast Speed X Factor).\n",
               settings.ToolFastFactor, kerfo::kMinRapidFactor);
  // The moves' own warnings were given when the program was loaded.
  cursor = kerfo::Cursor(program->start, program->moves, settings.ToolFastFactor, effectiveFeeds, {}, true);
  // A positive total length is what allows goToLine and goToSlider to move the cursor.
  totalLength = cursor.totalLength();
  lastStepResult = 0;
  elapsedTime = 0;
  currentMove = -1;
  currentMRR = 0;
  volumeMove_ = -1;
  moveVolume_ = 0;
  undefinedTools_.clear();
  finished = false;
  // Log counts are taken here so that endRun reports only this run's warnings and errors.
  runLogStart_ = LogCountsSoFar();
  // A stock reset that fails ends the start with the run state unchanged.
  if (settings.NCZBuffer && !resetStock()) return false;
  // The engine's tools are rebuilt for each run, so tools changed since loading are used.
  updateEngineTools();
  checks.startRun();
  currentLine = -1;
  if (wholeMoves)
    LogMessage(LOG_INFO, "Starting Simulation to the end: every move cut whole.\n");
  else
    LogMessage(LOG_INFO, "Starting Simulation in %s mode.\n",
               settings.SimMode == SIM_REAL_TIME ? "real time" : "fixed step");
  if (!settings.NCZBuffer)
    LogMessage(LOG_INFO, "NC Z buffer is off - only animating tool's motions (State > Simulation Parameters, "
                         "NC Z-Buffer).\n");
  runState = SIM_RUNNING;
  return true;
}

void SimulationPageCore::pauseOnError() {
  if (runState == SIM_PAUSED) return;
  runState = SIM_PAUSED;
  updateStatus();
}

// One step of the cursor; the travelled distance, or -1 at the end, -2 at the start.
// Fixed steps over a rapid go the rapid factor farther.
double SimulationPageCore::stepTraversal(double amount, size_t *crossed) {
  kerfo::CursorStep step;
  // Real-time mode steps by time; fixed-step mode steps by distance, and over a rapid the distance
  // is multiplied, so a step of 0.5 with a factor of 4 covers 2 units.
  if (settings.SimMode == SIM_REAL_TIME) {
    step = cursor.stepTime(amount);
  } else {
    // The current move is read only when the cursor has moves.
    const bool rapidNow =
        cursor.size() > 0 && program->moves[cursor.current()].kind == kerfo::MoveKind::Rapid;
    step = cursor.stepDistance(rapidNow ? amount * std::max(settings.ToolFastFactor, kerfo::kMinRapidFactor)
                                        : amount);
  }
  if (crossed) *crossed = step.crossed;
  const kerfo::Vec3 p = cursor.position();
  toolPosition[0] = p.x;
  toolPosition[1] = p.y;
  toolPosition[2] = p.z;
  elapsedTime = cursor.elapsedTime();
  // enterMove keeps the status, the tool and the highlighted line on the move the cursor is in.
  if (cursor.size() > 0) enterMove(static_cast<long>(cursor.current()));
  // The end code needs a forward or zero step and the start code a backward or zero step, so a
  // step leaving an end is reported as a distance.
  if (step.end == kerfo::CursorEnd::End && amount >= 0) return -1;
  if (step.end == kerfo::CursorEnd::Start && amount <= 0) return -2;
  return cursor.travelledDistance();
}

// The tool is in move `index`: the status's feed, speed and tool follow it, and its line
// is highlighted.
void SimulationPageCore::enterMove(long index) {
  currentMove = index;
  const kerfo::Move &m = program->moves[static_cast<size_t>(index)];
  const double feed = static_cast<size_t>(index) < effectiveFeeds.size()
                          ? effectiveFeeds[static_cast<size_t>(index)]
                          : m.feed;
  // Fields are refreshed only when a value changes, so most steps leave the dialog alone; feed and
  // speed are shown without their sign.
  if (std::fabs(feed) != FeedRate) {
    FeedRate = std::fabs(feed);
    refreshDialogField(PAGE_FIELD_FEED_RATE);
  }
  if (std::fabs(m.spindleSpeed) != SpindleSpeed) {
    SpindleSpeed = std::fabs(m.spindleSpeed);
    refreshDialogField(PAGE_FIELD_SPINDLE_SPEED);
  }
  // On a tool change a defined tool gets its geometry rebuilt; an undefined one is warned about
  // instead.
  if (m.tool != settings.ToolIdx) {
    settings.ToolIdx = m.tool;
    refreshDialogField(PAGE_FIELD_TOOL_INDEX);
    const ToolRecord *t = currentTool();
    if (t && t->type != TOOL_NONE)
      buildToolGeometry(-1);
    else
      warnUndefinedTool(m);
  }
  // The old line loses its highlight before the new one gets it; currentLine -1 stands for no
  // line.
  const int line = program->mainLine(m) + 1;
  if (line != currentLine) {
    highlightLine(currentLine, false);
    currentLine = line;
    highlightLine(currentLine, true);
  }
}

void SimulationPageCore::warnUndefinedTool(const kerfo::Move &m) {
  // The set's insert reports false for a tool already warned about, so each undefined tool warns
  // once per run; startRun clears the set.
  if (!undefinedTools_.insert(m.tool).second) return;
  const char *unit = LengthUnitLabel(settings.Units);
  // The message gives the shape the engine uses for that tool number, with its radius doubled into
  // a diameter.
  const kerfo::ToolProfile &shape = engine.profileFor(m.tool);
  LogMessage(LOG_WARNING,
             "Tool %d, first used at %s, is not defined (State > Simulation Parameters, Tools; or a tool "
             "table): it cuts as the default tool, a %s of diameter %g %s.\n",
             m.tool, NCMoveLineName(*program, m).c_str(), ToolShapeName(shape), 2 * shape.radius(), unit);
}

bool SimulationPageCore::finishMove(size_t n) {
  // Returns true when the cut checks ask for a pause.
  if (!program || n >= program->moves.size()) return false;
  CutCheckSettings cs;
  cs.maxRate = settings.MaxRemoveRate;
  cs.updateFeeds = settings.UpdateFeedRate;
  cs.pauseOnError = settings.PauseOnError;
  cs.rateUnit = RateUnitLabel(settings.Units);
  // One node lowered by a millionth of a length unit.
  cs.noiseVolume = engine.ready() ? 1e-6 * engine.cellArea() : 0;
  // The accumulated volume counts only if cutBetween gathered it for this same move; the
  // accumulator is then cleared so it is never counted twice.
  const double volume = static_cast<long>(n) == volumeMove_ ? moveVolume_ : 0;
  volumeMove_ = -1;
  moveVolume_ = 0;
  return checks.moveCut(*program, fileName, n, volume, cursor.moveDuration(n), cs, effectiveFeeds);
}

bool SimulationPageCore::cutBetween(const kerfo::CursorState &from, const kerfo::CursorState &to) {
  if (!program || !engine.ready()) return false;
  const std::vector<kerfo::Move> &moves = program->moves;
  if (moves.empty()) return false;
  // Works out the direction from the two states, so the loop below always runs from the earlier
  // state to the later one.
  const bool forward = to.move > from.move || (to.move == from.move && to.distance >= from.distance);
  const kerfo::CursorState &a = forward ? from : to, &b = forward ? to : from;
  bool pause = false;
  // Each move in the range is cut over its part: from move 3 at 2.0 to move 5 at 1.0, move 3 is
  // cut from 2.0 to its end, move 4 whole and move 5 from 0 to 1.0.
  for (size_t n = a.move; n <= b.move && n < moves.size(); ++n) {
    const double s0 = n == a.move ? a.distance : 0;
    const double s1 = n == b.move ? b.distance : cursor.moveLength(n);
    const kerfo::Move &m = moves[n];
    const kerfo::CutResult r = engine.cut(m, cursor.moveStart(n), s0, s1);
    if (r.defaultTool) warnUndefinedTool(m);
    // Stepping backward still cuts, but gathers no volume and runs no check.
    if (!forward) continue;
    // Accumulation starts again when the step enters a different move.
    if (volumeMove_ != static_cast<long>(n)) {
      volumeMove_ = static_cast<long>(n);
      moveVolume_ = 0;
    }
    moveVolume_ += r.removedVolume;
    // A move is done when the step left it (or ends at its end, the program's last).
    const bool done = n < b.move || (n + 1 == moves.size() && s1 >= cursor.moveLength(n));
    if (done) {
      // finishMove is called first, so every finished move is checked even after an earlier move
      // has asked for a pause.
      pause = finishMove(n) || pause;
    } else {
      // The rate of the move the step stops in: its volume so far divided by the time the target
      // state has spent in it.
      const double minutes = n == to.move ? to.time : 0;
      currentMRR = minutes > 0 ? moveVolume_ / minutes : 0;
    }
  }
  return pause;
}

bool SimulationPageCore::stepOnce() {
  // Returns whether the caller should schedule another step.
  if (!program || inBackground) return false;
  bool more = false;
  bool boundary = false;
  if (runState == SIM_RUNNING) {
    const bool realTime = settings.SimMode == SIM_REAL_TIME;
    // A step that is zero, negative, NaN or infinite is replaced by the mode's default before
    // stepping.
    if (!(settings.step > 0) || !std::isfinite(settings.step)) {
      const ToolRecord *t = currentTool();
      const double quarter =
          (t && t->type != TOOL_NONE && t->diameter > 0 ? t->diameter : fallbackToolDiameter()) * 0.25;
      if (realTime) {
        settings.step = defaultRealTimeStep();
        LogMessage(
            LOG_ERROR,
            "Simulation Step size was zero - adjusted to %g min, the time in which the fastest "
            "feed moves a quarter of the tool diameter (State > Simulation Parameters, Simulation Time "
            "Step).\n",
            settings.step);
      } else {
        settings.step = quarter;
        LogMessage(LOG_ERROR,
                   "Simulation Step size was zero - adjusted to 1/2 tool radius, %g %s (State > Simulation "
                   "Parameters, Simulation Fixed Step).\n",
                   settings.step, LengthUnitLabel(settings.Units));
      }
    }
    // The state before the step bounds the stretch that cutBetween cuts.
    const kerfo::CursorState before = cursor.state();
    size_t crossed = 0;
    // speedFactor scales the step, and a negative factor runs backward.
    lastStepResult = stepTraversal(speedFactor * settings.step, &crossed);
    // In single-step mode the run pauses once a move boundary has been crossed.
    boundary = singleStep && crossed > 0;
    bool pauseNow = false;
    if (settings.NCZBuffer) pauseNow = cutBetween(before, cursor.state());
    if (lastStepResult >= 0) {
      updateStatus();
      // The main window is redrawn every max(frameSkip, 1) steps; status and tiles are updated on
      // every step.
      if (--frameSkipCountdown <= 0) {
        frameSkipCountdown = std::max(frameSkip, 1);
        refreshMainWindow();
      }
      mergeChangedTiles(false);
      more = true;
    } else {
      // Reaching either end of the program, going forward or backward, ends the run.
      mergeChangedTiles(false);
      endRun();
      updateStatus();
      runEnded();
      refreshMainWindow();
    }
    // The error pause comes after the step, so the position where the error happened is the one
    // shown.
    if (pauseNow && runState == SIM_RUNNING) pauseOnError();
  }
  if (boundary && runState == SIM_RUNNING) {
    runState = SIM_PAUSED;
    updateStatus();
  }
  return more && runState == SIM_RUNNING;
}

void SimulationPageCore::endRun() {
  // The state is set to stopped even when there is no program.
  runState = SIM_STOPPED;
  if (!program) return;
  CutCheckSettings cs;
  cs.maxRate = settings.MaxRemoveRate;
  cs.rateUnit = RateUnitLabel(settings.Units);
  checks.endRun(*program, cs);
  if (settings.NCZBuffer && engine.ready())
    LogMessage(LOG_INFO, "Simulation of \"%s\" complete: %.6g %s^3 removed, %.6g %s^3 of stock left.\n",
               fileName.c_str(), engine.removedVolume(), LengthUnitLabel(settings.Units), engine.volume(),
               LengthUnitLabel(settings.Units));
  const LogCounts now = LogCountsSoFar();
  // Counts are differences from the snapshot startRun took.
  runWarnings = now.warnings - runLogStart_.warnings;
  runErrors = now.errors - runLogStart_.errors;
  finished = true;
  LogMessage(LOG_INFO, "%s\n", finishedText().c_str());
}

std::string SimulationPageCore::finishedText() const {
  std::string text = CFormat("Finished: %.2f Mins (100%%)", cursor.totalTime());
  if (settings.NCZBuffer && engine.ready())
    text += CFormat(", %.6g %s^3 removed", engine.removedVolume(), LengthUnitLabel(settings.Units));
  text += CFormat(", %ld warning%s, %ld error%s", runWarnings, runWarnings == 1 ? "" : "s", runErrors,
                  runErrors == 1 ? "" : "s");
  return text;
}

bool SimulationPageCore::runToEnd(const std::function<void(double)> &progress,
                                  const std::atomic<bool> *cancel) {
  // Returns false only when there is no program or a new run cannot start.
  if (!prepareRunToEnd()) return false;
  runState = SIM_RUNNING;
  const std::vector<kerfo::Move> &moves = program->moves;
  const size_t count = moves.size();
  if (count == 0) {
    endRun();
    return true;
  }
  // Without the Z buffer or a ready engine nothing is cut; the moves are still walked for tool
  // changes.
  const bool cut = settings.NCZBuffer && engine.ready();
  // Each move whole, from where the tool is. Runs of feed moves of one tool are cut as
  // chains when no move needs its own volume (no rate limit).
  kerfo::CursorState here = cursor.state();
  const bool perMove = settings.MaxRemoveRate > 0;
  size_t n = here.move;
  // A move already partly done is finished from the current point first. The last move is not
  // passed to finishMove here, because cutBetween already finishes it when it reaches the
  // program's end.
  if (cut && (here.distance > 0 || here.time > 0)) {
    const kerfo::CursorState end{n, cursor.moveLength(n), cursor.moveDuration(n)};
    cutBetween(here, end);
    if (n + 1 < count) finishMove(n);
    ++n;
  }
  // Progress every 1024 moves, and at least every 0.1 s while moves are done (a few long
  // cuts on a fine grid): a background run's viewer repaints at these points.
  size_t lastReport = n;
  auto lastReportTime = std::chrono::steady_clock::now();
  while (n < count) {
    if (cancel && cancel->load(std::memory_order_relaxed)) {
      // On cancel the cursor is put at the start of the next uncut move and the run pauses; true
      // is still returned.
      cursor.seekMove(n);
      stepTraversal(0, nullptr);
      runState = SIM_PAUSED;
      mergeChangedTiles(false);
      updateStatus();
      return true;
    }
    const kerfo::Move &m = moves[n];
    size_t last = n + 1;
    if (cut && !perMove && m.kind != kerfo::MoveKind::Rapid) {
      // Chains hold at most 4096 consecutive non-rapid moves of one tool.
      while (last < count && last - n < 4096 && moves[last].kind != kerfo::MoveKind::Rapid &&
             moves[last].tool == m.tool)
        ++last;
    }
    if (cut) {
      if (last - n > 1) {
        // Cutting from 0 to infinity takes every move of the chain whole.
        const kerfo::CutResult r =
            engine.cutChain(std::span<const kerfo::Move>(moves).subspan(n, last - n), cursor.moveStart(n), 0,
                            std::numeric_limits<double>::infinity());
        if (r.defaultTool) warnUndefinedTool(m);
        // Without a rate limit only rapids are checked, and chains hold none.
      } else {
        const kerfo::CursorState a{n, 0, 0}, b{n, cursor.moveLength(n), cursor.moveDuration(n)};
        // The volume accumulator starts empty for this move.
        volumeMove_ = -1;
        cutBetween(a, b);
        // As above, the last move is checked inside cutBetween rather than here.
        if (n + 1 < count) finishMove(n);
      }
    }
    // Move last - 1 has m's tool, since a chain never spans two tools.
    if (m.tool != settings.ToolIdx) enterMove(static_cast<long>(last - 1));
    n = last;
    if (progress && n != lastReport) {
      const auto now = std::chrono::steady_clock::now();
      if (n - lastReport >= 1024 || now - lastReportTime >= std::chrono::milliseconds(100)) {
        lastReport = n;
        lastReportTime = now;
        // With 2048 of 8192 moves done, the progress reported is 0.25.
        progress(static_cast<double>(n) / count);
      }
    }
  }
  // The cursor goes to the end so position and status show it; the step result is then forced to
  // -1 to mark the end.
  cursor.seekTime(cursor.totalTime());
  lastStepResult = stepTraversal(0, nullptr);
  lastStepResult = -1;
  mergeChangedTiles(false);
  endRun();
  updateStatus();
  runEnded();
  refreshMainWindow();
  if (progress) progress(1.0);
  return true;
}

bool SimulationPageCore::prepareRunToEnd() {
  if (!program) {
    showWarning("No NC file to execute simulation for");
    return false;
  }
  // A stopped page starts a whole-move run; a running or paused one continues from its cursor.
  return runState != SIM_STOPPED || startRun(true);
}

void SimulationPageCore::goToLine(int line) {
  if (inBackground) return;
  // Nothing happens before a run has a length, or when the line is already current.
  if (!(totalLength > 0) || !program || cursor.size() == 0 || line == currentLine) return;
  finished = false;
  // A line that makes no move (a comment, a modal setting, a line past the last move)
  // stands for the next line that makes one; past the last such line, the end.
  const size_t count = program->moves.size();
  int target = -1;
  for (const kerfo::Move &m : program->moves) {
    const int moveLine = program->mainLine(m) + 1;
    if (moveLine >= line && (target < 0 || moveLine < target)) target = moveLine;
    if (target == line) break;
  }
  if (target < 0) {
    cursor.seekTime(cursor.totalTime());
  } else {
    // The first move the line makes after the current one, else its first in the program.
    const size_t from = cursor.current();
    size_t found = count;
    // The search starts at the move after the current one and wraps around, so the current move is
    // tried last.
    for (size_t k = 1; k <= count && found == count; ++k) {
      const size_t n = (from + k) % count;
      if (program->mainLine(program->moves[n]) + 1 == target) found = n;
    }
    cursor.seekMove(found);
  }
  stepTraversal(0, nullptr);
  lastStepResult = cursor.travelledDistance();
  refreshMainWindow();
  updateStatus();
}

void SimulationPageCore::goToSlider(int position) {
  if (inBackground) return;
  if (!(totalLength > 0) || !program || cursor.size() == 0) return;
  finished = false;
  // Position 0 to 10000 is a fraction of the total time: 2500 seeks a quarter of it; values
  // outside that range are clamped.
  cursor.seekTime(cursor.totalTime() * std::clamp(position, 0, 10000) / 10000.0);
  stepTraversal(0, nullptr);
  lastStepResult = cursor.travelledDistance();
  refreshMainWindow();
  updateStatus();
}

void SimulationPageCore::buildLineTable(const std::string &text) {
  // lineStarts holds each line's offset plus the offset after the final newline: "a\nb\n" gives
  // {0, 2, 4} and two lines.
  lineStarts.assign(1, 0);
  int feeds = 0;
  for (size_t k = 0; k < text.size(); ++k)
    if (text[k] == '\n') {
      lineStarts.push_back(k + 1);
      ++feeds;
    }
  numberOfLines = feeds;
}

void SimulationPageCore::activatePage() {
  // The viewer's surface tolerance is one for every page: the current page's applies.
  const SimDisplayLink &display = SimDisplay();
  // Done before the background check, so the tolerance switches to this page even while its worker
  // runs.
  if (display.setPolygonTolerance && !(display.uniformTessellation && display.uniformTessellation()))
    display.setPolygonTolerance(settings.geomApprox);
  if (inBackground) return; // the worker's; the status follows when it is over
  currentLine = -1;
  updateStatus();
}

void SimulationPageCore::updateStatus() { statusChanged(); }

void SimulationPageCore::showWarning(const char *text) { WarningBox(nullptr, text); }

// ---------------------------------------------------------------------------------
// Commands

void SimulationPageCore::halveSpeed() {
  singleStep = false;
  // A positive factor is halved, 1 becoming 0.5; a negative one is doubled, -1 becoming -2.
  speedFactor = speedFactor > 0 ? speedFactor / 2 : speedFactor * 2;
  setRunState(SIM_RUNNING);
}

void SimulationPageCore::runBackward() {
  singleStep = false;
  // Full speed backward, leaving single-step mode.
  speedFactor = -1;
  setRunState(SIM_RUNNING);
}

void SimulationPageCore::stepBackward() {
  // One move boundary backward: stepOnce pauses once a boundary is crossed.
  speedFactor = -1;
  singleStep = true;
  setRunState(SIM_RUNNING);
}

void SimulationPageCore::stop() {
  singleStep = false;
  // Goes through setRunState, which asks for confirmation.
  setRunState(SIM_STOPPED);
}

void SimulationPageCore::pause() {
  if (inBackground) return;
  // Single-step mode is cleared even when the page is already paused.
  singleStep = false;
  if (runState == SIM_PAUSED) return;
  if (!program) {
    showWarning("No NC file to execute simulation for");
    return;
  }
  runState = SIM_PAUSED;
  updateStatus();
}

void SimulationPageCore::stepForward() {
  speedFactor = 1;
  singleStep = true;
  setRunState(SIM_RUNNING);
}

void SimulationPageCore::runForward() {
  singleStep = false;
  speedFactor = 1;
  setRunState(SIM_RUNNING);
}

void SimulationPageCore::doubleSpeed() {
  singleStep = false;
  // A positive or zero factor is doubled, 0.5 becoming 1; a negative one is halved, -2 becoming
  // -1.
  speedFactor = speedFactor >= 0 ? speedFactor * 2 : speedFactor / 2;
  setRunState(SIM_RUNNING);
}

// ---------------------------------------------------------------------------------
// Status

std::string SimulationPageCore::statusPositionText() const {
  if (finished && runState == SIM_STOPPED) return finishedText() + " (Stop)";
  // "Ready" shows only after a load and before a run, since startRun sets totalLength to the
  // cursor's length.
  if (program && runState == SIM_STOPPED && totalLength < 0 && lastStepResult == 0) {
    double feed, rapid;
    machiningTimes(&feed, &rapid);
    return CFormat("Ready: %.2f Mins to machine (feed moves %.2f, rapid moves %.2f) (Stop)", feed + rapid,
                   feed, rapid);
  }
  // At either end the step result is negative and nothing is shown.
  if (!(lastStepResult >= 0)) return "";
  // Distance travelled as a share of the total: 25 of 200 shows 12.50%.
  const double percent = totalLength > 0 ? lastStepResult * 100 / totalLength : 0.0;
  if (settings.SimMode == SIM_REAL_TIME)
    return CFormat("%.2f Mins (%.2f%%) X %.3g [%8.5f %8.5f %8.5f] (%s)", elapsedTime, percent, speedFactor,
                   toolPosition[0], toolPosition[1], toolPosition[2], StateWord(runState));
  return CFormat("%.2f %s (%.2f%%) X %.3g [%8.5f %8.5f %8.5f] (%s)", lastStepResult,
                 LengthUnitLabel(settings.Units), percent, speedFactor, toolPosition[0], toolPosition[1],
                 toolPosition[2], StateWord(runState));
}

std::string SimulationPageCore::statusToolText() const {
  if (settings.SimMode == SIM_REAL_TIME)
    return CFormat("T%d, FR = %g %s, SS = %g RPM, MRR = %.3g %s", settings.ToolIdx, FeedRate,
                   FeedUnitLabel(settings.Units), SpindleSpeed, currentMRR, RateUnitLabel(settings.Units));
  return CFormat("T%d, Stp = %g %s, SS = %g RPM, MRR = %.3g %s", settings.ToolIdx, settings.step,
                 LengthUnitLabel(settings.Units), SpindleSpeed, currentMRR, RateUnitLabel(settings.Units));
}

std::string SimulationPageCore::currentMotionText() const {
  const kerfo::Move *m = currentMoveRecord();
  // Empty when there is no current move; otherwise the move's main source line.
  return m ? std::string(program->main().line(program->mainLine(*m))) : "";
}

int SimulationPageCore::sliderPosition() const {
  if (!program || currentMove < 0 || !(cursor.totalTime() > 0)) return 0;
  // Rounded to the nearest step: 1.5 of 6 minutes gives 2500.
  return static_cast<int>(cursor.elapsedTime() * 10000.0 / cursor.totalTime() + 0.5);
}
