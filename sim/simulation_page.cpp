#include "sim/simulation_page.h"

#include "kernel/cnum.h"
#include "kernel/data_file.h"
#include "kernel/log.h"
#include "nc/nc_toolpath.h"
#include "sim/sim_display.h"

#include <algorithm>
#include <cmath>

namespace {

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

} // namespace

const char *LengthUnitLabel(int units) { return units == UNITS_INCH ? "In" : "MM"; }
const char *FeedUnitLabel(int units) { return units == UNITS_INCH ? "In/Mnt" : "MM/Min"; }
const char *RateUnitLabel(int units) { return units == UNITS_INCH ? "In^3/Mnt" : "MM^3/Min"; }

std::string NCDisplayLine(int number, std::string_view text) {
  return CFormat("%4d | %.*s\n", number, static_cast<int>(text.size()), text.data());
}

SimulationPageCore::SimulationPageCore(const std::string &path, const PageStartup &startup,
                                       bool readFileSettings)
    : KerfoZBufferClass(startup) {
  fileName = path;
  MatIdentity(viewMatrix);
  buildToolGeometry(-1);
  // The file may change the current tool number or the tolerance.
  if (readFileSettings && readPageSettings()) buildToolGeometry(-1);
  FeedRate = settings.FeedRate;
  SpindleSpeed = settings.SpindleSpeed;
  rebuildBBoxFrame();
}

SimulationPageCore::~SimulationPageCore() = default;

bool SimulationPageCore::readPageSettings() {
  SettingsHooks hooks;
  hooks.toolChanged = [this](int index) {
    ToolRecord &t = settings.tools[index];
    t.toolObject.reset();
    t.stamp.clear();
    t.stampWidth = t.stampHeight = 0;
    t.image = ToolImage();
    t.stampBuilt = false;
    buildToolGeometry(index);
  };
  hooks.loadStockGeometry = [this](const std::string &file) {
    GeomObjectRef objects = AdoptGeomObject(ReadDataFile(file.c_str()));
    if (!objects) return false;
    stockGeometry = std::move(objects);
    return true;
  };
  bool read = readSettings(fileName, settings, hooks, &settingsInfo);
  if (read && settingsInfo.has("SimFixedStep")) stepFromSettings = true;
  return read;
}

bool SimulationPageCore::writePageSettings(std::string *error) {
  return writeSettings(fileName, settings, error);
}

bool SimulationPageCore::savePageSettings() {
  std::string error;
  if (writePageSettings(&error)) return true;
  LogMessage(LOG_ERROR, "Failed to write the settings file \"%s\": %s\n", SettingsFileName(fileName).c_str(),
             error.c_str());
  return false;
}

void SimulationPageCore::setPartGeometry(GeomObjectRef part) {
  partGeometry = std::move(part);
  comparison.forget();
}

bool SimulationPageCore::loadPartGeometry(const std::string &path) {
  GeomObjectRef part = AdoptGeomObject(ReadDataFile(path.c_str()));
  if (!part) {
    LogMessage(LOG_ERROR, "Failed to read geometry file \"%s\".\n", path.c_str());
    return false;
  }
  setPartGeometry(std::move(part));
  return true;
}

const StockComparison *SimulationPageCore::compareWithPart() {
  return comparison.update(partGeometry) ? &comparison : nullptr;
}

const StockComparison *SimulationPageCore::shownComparison() {
  return comparisonShown && settings.NCZBuffer ? compareWithPart() : nullptr;
}

std::string SimulationPageCore::statusDeviationText() {
  if (runState == SIM_STOPPED) return "";
  const StockComparison *cmp = shownComparison();
  if (!cmp) return "";
  return CompareCellText(cmp->at(toolPosition[0], toolPosition[1]), CompareRampOf(settings).tolerance);
}

NCLoadStatus SimulationPageCore::loadProgram(const NCLoadObserver *observer, std::string *displayText) {
  LogMessage(LOG_INFO, "NC parser: reading file \"%s\":\n", fileName.c_str());
  program.reset();
  ncProgram = nullptr;
  effectiveFeeds.clear();
  cursor = kerfo::Cursor();
  toolPathDisplay.reset();
  currentMove = -1;
  auto prog = std::make_unique<kerfo::NCProgram>();
  std::string why;
  NCLoadStatus status =
      NCLoadProgram(fileName, NCLoadSettingsOf(settings, fileName), prog.get(), observer, &why);
  if (status != NC_LOAD_OK) {
    if (status == NC_LOAD_NOT_NC) {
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
  ncProgram = program.get();
  // The tool table's tools stand in for the tools the user has not defined.
  for (ToolRecord &t : settings.tools)
    if (t.fromToolTable) t = ToolRecord{};
  for (const auto &[number, diameter] : program->toolTableDiameters) {
    ToolRecord *t = tool(number);
    if (!t || t->type != TOOL_NONE) continue;
    t->type = TOOL_FLAT_END;
    t->diameter = diameter;
    t->fromToolTable = true;
    buildToolGeometry(number);
  }
  effectiveFeeds.resize(program->moves.size());
  for (size_t i = 0; i < program->moves.size(); ++i) effectiveFeeds[i] = program->moves[i].feed;
  LogMessage(LOG_INFO, "NC parser: reading file \"%s\" complete.\n", fileName.c_str());
  toolPathDisplay = AdoptGeomObject(NCProgramToolPath(*program));
  if (boxIsZero()) deriveStockBox(*program);
  rebuildBBoxFrame();
  if (!stepFromSettings) {
    const ToolRecord *t = currentTool();
    const double quarter = (t && t->type != TOOL_NONE ? t->diameter : 2.5) * 0.25;
    settings.step = settings.SimMode == SIM_REAL_TIME ? defaultRealTimeStep() : quarter;
  }
  const kerfo::SourceFile &source = program->main();
  if (displayText) {
    displayText->clear();
    displayText->reserve(source.text().size() + 8 * static_cast<size_t>(source.lineCount()));
    for (int n = 0; n < source.lineCount(); ++n) *displayText += NCDisplayLine(n + 1, source.line(n));
    buildLineTable(*displayText);
  } else {
    numberOfLines = source.lineCount();
    lineStarts.clear();
  }
  cursor = kerfo::Cursor(program->start, program->moves, settings.ToolFastFactor, effectiveFeeds);
  totalLength = -1;
  lastStepResult = 0;
  return status;
}

double SimulationPageCore::defaultRealTimeStep() const {
  const ToolRecord *t = const_cast<SimulationPageCore *>(this)->currentTool();
  const double quarter = (t && t->type != TOOL_NONE && t->diameter > 0 ? t->diameter : 2.5) * 0.25;
  double fastest = 0;
  for (size_t n = 0; program && n < program->moves.size(); ++n) {
    const kerfo::Move &m = program->moves[n];
    double feed = n < effectiveFeeds.size() ? effectiveFeeds[n] : m.feed;
    if (m.cutting() && std::isfinite(feed)) fastest = std::max(fastest, feed);
  }
  return fastest > 0 ? quarter / fastest : quarter;
}

double SimulationPageCore::estimatedTime() const {
  if (!program) return 0;
  std::vector<double> asRead(program->moves.size());
  for (size_t n = 0; n < asRead.size(); ++n) asRead[n] = program->moves[n].feed;
  kerfo::Cursor whole(program->start, program->moves, settings.ToolFastFactor, asRead);
  return whole.totalTime();
}

// ---------------------------------------------------------------------------------
// Run states

void SimulationPageCore::setRunState(int state) {
  if (state == runState) return;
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
    if (!QuestionBox("Are you sure you want to stop the animation?", 0)) return;
    runState = SIM_STOPPED;
    updateStatus();
    return;
  case SIM_RUNNING:
    if (runState == SIM_PAUSED)
      runState = SIM_RUNNING;
    else
      startRun();
    return;
  default:
    return;
  }
}

bool SimulationPageCore::startRun() {
  finishDialogEdits();
  bool anyTool = std::any_of(settings.tools.begin(), settings.tools.end(),
                             [](const ToolRecord &t) { return t.type != TOOL_NONE; });
  if (!anyTool) {
    LogMessage(LOG_ERROR, "No tool was set - at least one tool must be set first.\n");
    return false;
  }
  const ToolRecord *t = currentTool();
  if (!t || t->type == TOOL_NONE)
    LogMessage(LOG_ERROR, "Current tool index %d is not defined.\n", settings.ToolIdx);
  const SimDisplayLink &display = SimDisplay();
  if (display.useDisplayLists && display.useDisplayLists()) invalidateTileLists();
  if (!(settings.ToolFastFactor > 0))
    LogMessage(LOG_WARNING, "Rapid move factor %g is not positive; rapid moves go at %g times their feed.\n",
               settings.ToolFastFactor, kerfo::kMinRapidFactor);
  cursor = kerfo::Cursor(program->start, program->moves, settings.ToolFastFactor, effectiveFeeds);
  totalLength = cursor.totalLength();
  lastStepResult = 0;
  elapsedTime = 0;
  currentMove = -1;
  stepWarned_ = false;
  if (settings.NCZBuffer && !resetStock()) return false;
  lastReportedMove = -1;
  currentLine = -1;
  LogMessage(LOG_INFO, "Starting Simulation in %s mode.\n",
             settings.SimMode == SIM_REAL_TIME ? "real time" : "fixed step");
  if (!settings.NCZBuffer) LogMessage(LOG_INFO, "NC Z buffer is off - only animating tool's motions.\n");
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
  if (settings.SimMode == SIM_REAL_TIME) {
    step = cursor.stepTime(amount);
  } else {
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
  if (cursor.size() > 0) enterMove(static_cast<long>(cursor.current()));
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
  if (std::fabs(feed) != FeedRate) {
    FeedRate = std::fabs(feed);
    refreshDialogField(PAGE_FIELD_FEED_RATE);
  }
  if (std::fabs(m.spindleSpeed) != SpindleSpeed) {
    SpindleSpeed = std::fabs(m.spindleSpeed);
    refreshDialogField(PAGE_FIELD_SPINDLE_SPEED);
  }
  if (m.tool != settings.ToolIdx) {
    settings.ToolIdx = m.tool;
    refreshDialogField(PAGE_FIELD_TOOL_INDEX);
    const ToolRecord *t = currentTool();
    if (!t || t->type == TOOL_NONE)
      LogMessage(LOG_ERROR, "Selected tool index %d is not defined.\n", m.tool);
    else
      buildToolGeometry(-1);
  }
  const int line = program->mainLine(m) + 1;
  if (line != currentLine) {
    highlightLine(currentLine, false);
    currentLine = line;
    highlightLine(currentLine, true);
  }
}

bool SimulationPageCore::stepOnce() {
  if (!program) return false;
  bool more = false;
  bool boundary = false;
  if (runState == SIM_RUNNING) {
    const bool realTime = settings.SimMode == SIM_REAL_TIME;
    if (!(settings.step > 0) || !std::isfinite(settings.step)) {
      const ToolRecord *t = currentTool();
      const double quarter = (t && t->type != TOOL_NONE && t->diameter > 0 ? t->diameter : 2.5) * 0.25;
      if (realTime) {
        settings.step = defaultRealTimeStep();
        LogMessage(LOG_ERROR,
                   "Simulation Step size was zero - adjusted to %g, the time in which the fastest "
                   "feed moves a quarter of the tool diameter.\n",
                   settings.step);
      } else {
        settings.step = quarter;
        LogMessage(LOG_ERROR, "Simulation Step size was zero - adjusted to 1/2 tool radius.\n");
      }
    }
    const double previous[3] = {toolPosition[0], toolPosition[1], toolPosition[2]};
    const kerfo::Move *before = currentMoveRecord();
    const bool previousCutting = before && before->cutting();
    const double previousTime = elapsedTime;
    size_t crossed = 0;
    lastStepResult = stepTraversal(speedFactor * settings.step, &crossed);
    boundary = singleStep && crossed > 0;
    cutStepTime = realTime ? speedFactor * settings.step : elapsedTime - previousTime;
    if (settings.NCZBuffer) {
      ToolRecord *t = currentTool();
      if (t && t->type != TOOL_NONE) {
        cutAt(*t, toolPosition);
        if (lastStepResult >= 0) warnStepLength(previous, previousCutting);
      }
    }
    if (lastStepResult >= 0) {
      updateStatus();
      if (--frameSkipCountdown <= 0) {
        frameSkipCountdown = std::max(frameSkip, 1);
        refreshMainWindow();
      }
      mergeChangedTiles(false);
      more = true;
    } else {
      mergeChangedTiles(false); // the last cut's tiles and its G0 check
      runState = SIM_STOPPED;
      updateStatus();
      runEnded();
      refreshMainWindow();
    }
  }
  if (boundary && runState == SIM_RUNNING) {
    runState = SIM_PAUSED;
    updateStatus();
  }
  return more && runState == SIM_RUNNING;
}

// Cuts are taken only at the step positions: steps longer than half the tool's
// diameter leave separate dents instead of a continuous cut.
void SimulationPageCore::warnStepLength(const double previous[3], bool previousCutting) {
  const ToolRecord *t = currentTool();
  const kerfo::Move *m = currentMoveRecord();
  if (stepWarned_ || !t || !m || !m->cutting() || !previousCutting) return;
  const double d = std::sqrt((toolPosition[0] - previous[0]) * (toolPosition[0] - previous[0]) +
                             (toolPosition[1] - previous[1]) * (toolPosition[1] - previous[1]) +
                             (toolPosition[2] - previous[2]) * (toolPosition[2] - previous[2]));
  if (!(d > t->diameter * 0.5)) return;
  stepWarned_ = true;
  const char *unit = LengthUnitLabel(settings.Units);
  LogMessage(
      LOG_WARNING,
      "Simulation steps move the tool %.3g %s, more than half the tool diameter (%g %s): the stock is cut "
      "only at the step positions and shows separate dents. Lower the simulation step "
      "(\"SimFixedStep\", now %g %s).\n",
      d, unit, t->diameter, unit, settings.step,
      settings.SimMode == SIM_REAL_TIME ? "minutes per step" : unit);
}

void SimulationPageCore::goToLine(int line) {
  if (!(totalLength > 0) || !program || cursor.size() == 0 || line == currentLine) return;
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
  if (!(totalLength > 0) || !program || cursor.size() == 0) return;
  cursor.seekTime(cursor.totalTime() * std::clamp(position, 0, 10000) / 10000.0);
  stepTraversal(0, nullptr);
  lastStepResult = cursor.travelledDistance();
  refreshMainWindow();
  updateStatus();
}

void SimulationPageCore::buildLineTable(const std::string &text) {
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
  lastReportedMove = -1;
  currentLine = -1;
  updateStatus();
}

void SimulationPageCore::updateStatus() { statusChanged(); }

void SimulationPageCore::showWarning(const char *text) { WarningBox(nullptr, text); }

// ---------------------------------------------------------------------------------
// Commands

void SimulationPageCore::halveSpeed() {
  singleStep = false;
  speedFactor = speedFactor > 0 ? speedFactor / 2 : speedFactor * 2;
  setRunState(SIM_RUNNING);
}

void SimulationPageCore::runBackward() {
  singleStep = false;
  speedFactor = -1;
  setRunState(SIM_RUNNING);
}

void SimulationPageCore::stepBackward() {
  speedFactor = -1;
  singleStep = true;
  setRunState(SIM_RUNNING);
}

void SimulationPageCore::stop() {
  singleStep = false;
  setRunState(SIM_STOPPED);
}

void SimulationPageCore::pause() {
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
  speedFactor = speedFactor >= 0 ? speedFactor * 2 : speedFactor / 2;
  setRunState(SIM_RUNNING);
}

// ---------------------------------------------------------------------------------
// Status

std::string SimulationPageCore::statusPositionText() const {
  if (!(lastStepResult >= 0)) return "";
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
  return m ? std::string(program->main().line(program->mainLine(*m))) : "";
}

int SimulationPageCore::sliderPosition() const {
  if (!program || currentMove < 0 || !(cursor.totalTime() > 0)) return 0;
  return static_cast<int>(cursor.elapsedTime() * 10000.0 / cursor.totalTime() + 0.5);
}
