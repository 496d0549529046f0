#include "sim/simulation_page.h"

#include "kernel/cnum.h"
#include "kernel/data_file.h"
#include "kernel/log.h"
#include "nc/nc_program.h"
#include "nc/nc_toolpath.h"
#include "nc/nc_traversal.h"
#include "sim/sim_display.h"

#include <algorithm>
#include <cmath>

namespace {

// Raised by the traversal when the tool enters another motion while single stepping.
bool g_motionBoundary = false;
void MotionBoundary() { g_motionBoundary = true; }

double UnitsFactor(int units) { return units == UNITS_INCH ? 0.03937007874015748 : 1.0; }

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

bool Cutting(int code) { return code == MOTION_G1 || code == MOTION_G2 || code == MOTION_G3; }

} // namespace

const char *LengthUnitLabel(int units) { return units == UNITS_INCH ? "In" : "MM"; }
const char *FeedUnitLabel(int units) { return units == UNITS_INCH ? "In/Mnt" : "MM/Min"; }
const char *RateUnitLabel(int units) { return units == UNITS_INCH ? "In^3/Mnt" : "MM^3/Min"; }

std::string NCDisplayLine(int number, const char *text) { return CFormat("%4d | %s\n", number, text); }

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

SimulationPageCore::~SimulationPageCore() { NCProgramFree(program); }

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

NCLoadStatus SimulationPageCore::loadProgram(const NCLoadHooks *hooks, std::string *displayText) {
  LogMessage(LOG_INFO, "NC parser: reading file \"%s\":\n", fileName.c_str());
  NCProgramFree(program);
  program = nullptr;
  toolPathDisplay.reset();
  currentMotion = nullptr;
  NCProgram *prog = NCProgramNewForLoad(NCLoadSettingsOf(settings));
  if (!prog) {
    LogMessage(LOG_ERROR, "Failed to read file \"%s\"\n", fileName.c_str());
    return NC_LOAD_READ_FAILED;
  }
  struct Observer {
    const NCLoadHooks *user;
    std::string *text;
  } observer{hooks, displayText};
  NCLoadHooks mine;
  mine.user = &observer;
  mine.line = [](int number, const char *text, void *u) {
    auto *o = static_cast<Observer *>(u);
    if (o->text) *o->text += NCDisplayLine(number, text);
    if (o->user && o->user->line) o->user->line(number, text, o->user->user);
  };
  mine.progress = [](int lines, void *u) {
    auto *o = static_cast<Observer *>(u);
    if (o->user && o->user->progress) o->user->progress(lines, o->user->user);
  };
  if (displayText) displayText->clear();
  int lines = 0;
  NCLoadStatus status = NCProgramReadFile(prog, fileName.c_str(), &mine, &lines);
  if (status != NC_LOAD_OK) {
    if (status == NC_LOAD_OPEN_FAILED)
      LogMessage(LOG_ERROR, "Failed to read file \"%s\"\n", fileName.c_str());
    else
      LogMessage(LOG_ERROR, "Invalid file - premature termination of file \"%s\" during reading!?\n",
                 fileName.c_str());
    NCProgramFree(prog);
    return status;
  }
  program = prog;
  LogMessage(LOG_INFO, "NC parser: reading file \"%s\" complete.\n", fileName.c_str());
  toolPathDisplay = AdoptGeomObject(NCProgramToolPath(program));
  if (boxIsZero()) deriveStockBox(program);
  rebuildBBoxFrame();
  if (!stepFromSettings) {
    const ToolRecord *t = currentTool();
    const double quarter = (t && t->type != TOOL_NONE ? t->diameter : 2.5) * 0.25;
    settings.step = settings.SimMode == SIM_REAL_TIME ? defaultRealTimeStep() : quarter;
  }
  if (displayText) {
    buildLineTable(*displayText);
  } else {
    numberOfLines = lines;
    lineStarts.clear();
  }
  totalLength = -1;
  lastStepResult = 0;
  return status;
}

double SimulationPageCore::defaultRealTimeStep() const {
  const ToolRecord *t = const_cast<SimulationPageCore *>(this)->currentTool();
  const double quarter = (t && t->type != TOOL_NONE && t->diameter > 0 ? t->diameter : 2.5) * 0.25;
  double fastest = 0;
  for (int n = 0; program && n < program->count; ++n) {
    const NCMotion *m = program->motions[n];
    if (!m->noWords && Cutting(m->code) && std::isfinite(m->effectiveFeed))
      fastest = std::max(fastest, m->effectiveFeed);
  }
  return fastest > 0 ? quarter / fastest : quarter;
}

double SimulationPageCore::estimatedTime() const {
  double minutes = 0;
  for (int n = 0; program && n < program->count; ++n) {
    const NCMotion *m = program->motions[n];
    if (m->noWords || !m->pathCurve || !(m->length > 0)) continue;
    double speed = m->feed * (m->code == MOTION_G0 ? settings.ToolFastFactor : 1.0);
    minutes += m->length / std::max(speed, NC_MIN_SPEED);
  }
  return minutes;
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
  totalLength = NCTraversalInit(program, settings.ToolFastFactor, UnitsFactor(settings.Units));
  lastStepResult = 0;
  elapsedTime = 0;
  currentMotion = nullptr;
  stepWarned_ = false;
  if (settings.NCZBuffer && !resetStock()) return false;
  lastReportedMotion = -1;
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

double SimulationPageCore::stepTraversal(double amount) {
  return settings.SimMode == SIM_REAL_TIME
             ? NCTraversalStepTime(program, amount, toolPosition, &elapsedTime, &currentMotion)
             : NCTraversalStepDistance(program, amount, toolPosition, &elapsedTime, &currentMotion);
}

bool SimulationPageCore::stepOnce() {
  if (!program) return false;
  g_motionBoundary = false;
  program->motionChangeCallback = singleStep ? MotionBoundary : nullptr;
  bool more = false;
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
    const int previousCode = currentMotion ? currentMotion->code : MOTION_NONE;
    const double previousTime = elapsedTime;
    lastStepResult = stepTraversal(speedFactor * settings.step);
    cutStepTime = realTime ? speedFactor * settings.step : elapsedTime - previousTime;
    if (NCMotion *m = currentMotion) {
      if (std::fabs(m->effectiveFeed) != FeedRate) {
        FeedRate = std::fabs(m->effectiveFeed);
        refreshDialogField(PAGE_FIELD_FEED_RATE);
      }
      if (std::fabs(m->spindleSpeed) != SpindleSpeed) {
        SpindleSpeed = std::fabs(m->spindleSpeed);
        refreshDialogField(PAGE_FIELD_SPINDLE_SPEED);
      }
      if (m->tool != settings.ToolIdx) {
        settings.ToolIdx = m->tool;
        refreshDialogField(PAGE_FIELD_TOOL_INDEX);
        const ToolRecord *t = currentTool();
        if (!t || t->type == TOOL_NONE)
          LogMessage(LOG_ERROR, "Selected tool index %d is not defined.\n", m->tool);
        else
          buildToolGeometry(-1);
      }
      if (m->line != currentLine) {
        highlightLine(currentLine, false);
        currentLine = m->line;
        highlightLine(currentLine, true);
      }
    }
    if (settings.NCZBuffer) {
      ToolRecord *t = currentTool();
      if (t && t->type != TOOL_NONE) {
        cutAt(*t, toolPosition);
        if (lastStepResult >= 0) warnStepLength(previous, previousCode);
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
  if (g_motionBoundary) {
    g_motionBoundary = false;
    runState = SIM_PAUSED;
    updateStatus();
  }
  return more && runState == SIM_RUNNING;
}

// Cuts are taken only at the step positions: steps longer than half the tool's
// diameter leave separate dents instead of a continuous cut.
void SimulationPageCore::warnStepLength(const double previous[3], int previousCode) {
  const ToolRecord *t = currentTool();
  if (stepWarned_ || !t || !currentMotion || !Cutting(currentMotion->code) || !Cutting(previousCode)) return;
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
  if (!(totalLength > 0) || !program || line == currentLine) return;
  program->motionChangeCallback = nullptr;
  const bool forward = line > currentLine;
  const ToolRecord *t = currentTool();
  const double diameter = t && t->type != TOOL_NONE && t->diameter > 0 ? t->diameter : 2.5;
  const double step = (forward ? 1.0 : -1.0) * (settings.SimMode == SIM_REAL_TIME ? 0.01 : diameter / 100);
  long long distance = std::llabs(static_cast<long long>(line) - currentLine);
  do {
    lastStepResult = stepTraversal(step);
    if (currentMotion && currentMotion->line != currentLine) currentLine = currentMotion->line;
    if (currentLine == line) break;
    long long now = std::llabs(static_cast<long long>(currentLine) - line);
    if (now > distance) break;
    distance = now;
  } while (lastStepResult >= 0);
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
  lastReportedMotion = -1;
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
  return currentMotion && currentMotion->text ? currentMotion->text : "";
}

int SimulationPageCore::sliderPosition() const {
  if (!currentMotion || numberOfLines <= 0) return 0;
  return static_cast<int>(currentLine * 10000.0 / numberOfLines + 0.5);
}

int SimulationPageCore::lineOfSlider(int position) const {
  return static_cast<int>(numberOfLines * (position / 10000.0) + 0.5);
}
