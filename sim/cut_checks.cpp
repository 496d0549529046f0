#include "sim/cut_checks.h"

#include "kernel/cnum.h"
#include "kernel/log.h"
#include "nc/nc_load.h"

#include <algorithm>
#include <cmath>

namespace {

// The key of the line that made a move: its file and its line there (a subroutine body's
// line is one line, however often and from wherever it is called).
int64_t LineKey(const kerfo::NCProgram &program, const kerfo::Move &m) {
  const int32_t file =
      m.frame >= 0 && static_cast<size_t>(m.frame) < program.frames.size() ? program.frames[m.frame].file : 0;
  return static_cast<int64_t>(file) << 32 | static_cast<uint32_t>(m.line);
}

// Whether move n only rises (x and y within 1e-5 of its start, z higher): a rapid that
// leaves the stock upwards is no cutting rapid.
bool RisesOnly(const kerfo::NCProgram &program, size_t n) {
  const kerfo::Move &m = program.moves[n];
  const kerfo::Vec3 s = n > 0 ? program.moves[n - 1].end : program.start;
  return std::fabs(s.x - m.end.x) < 1e-5 && std::fabs(s.y - m.end.y) < 1e-5 && m.end.z > s.z;
}

std::string LineText(const kerfo::NCProgram &program, const kerfo::Move &m) {
  return std::string(program.main().line(program.mainLine(m)));
}

// Where the user changes what the checks do.
const char *const kPauseSetting = "State > Simulation Parameters, Pause on Error";
const char *const kUpdateSetting = "State > Simulation Parameters, Update Feedrates";
const char *const kLimitSetting = "State > Simulation Parameters, Max MRR";

} // namespace

std::string RateText(double rate) {
  if (!std::isfinite(rate)) return CFormat("%g", rate);
  if (std::fabs(rate) >= 1000) return CFormat("%.0f", rate);
  return CFormat("%.3g", rate);
}

double LoweredFeed(double maxRate, double effective, double rate) {
  double feed = maxRate * effective / rate;
  if (!(feed < effective)) feed = effective;
  feed = std::trunc(feed * 10) * 0.1;
  return std::min(std::max(feed, 0.1), effective);
}

void CutChecks::startRun() {
  rateLines_.clear();
  rapidLines_.clear();
  runRateMoves = runRapidMoves = 0;
  worstRate = 0;
  worstMove = 0;
  firstRapidMove = 0;
}

bool CutChecks::moveCut(const kerfo::NCProgram &program, const std::string &fileName, size_t n, double volume,
                        double minutes, const CutCheckSettings &s, std::vector<double> &effectiveFeeds) {
  if (n >= program.moves.size()) return false;
  const kerfo::Move &m = program.moves[n];
  const int line = program.mainLine(m) + 1;
  bool pause = false;
  if (m.kind == kerfo::MoveKind::Rapid) {
    if (!(volume > s.noiseVolume) || RisesOnly(program, n)) return false;
    if (runRapidMoves++ == 0) firstRapidMove = n;
    g0CutEvents.push_back({n, line});
    if (rapidLines_.insert(LineKey(program, m)).second)
      LogMessage(LOG_ERROR, "Cutting material in G0, \"%s\" %s, \"%s\"%s.\n", fileName.c_str(),
                 NCMoveLineName(program, m).c_str(), LineText(program, m).c_str(),
                 s.pauseOnError ? CFormat(" (paused: %s)", kPauseSetting).c_str() : "");
    return s.pauseOnError;
  }
  if (!m.cutting() || !(s.maxRate > 0) || !(minutes > 0) || !(volume > 0)) return false;
  const double rate = volume / minutes;
  if (!(rate > s.maxRate)) return false;
  ++runRateMoves;
  if (rate > worstRate) {
    worstRate = rate;
    worstMove = n;
  }
  double &effective = effectiveFeeds[n];
  // The rate was measured at the effective feed: scale that one, never raise it, and
  // never go below 0.1 (a feed truncated to 0 would stop the tool for good).
  if (s.updateFeeds) effective = LoweredFeed(s.maxRate, effective, rate);
  mrrEvents.push_back({n, line, rate, effective});
  if (rateLines_.insert(LineKey(program, m)).second) {
    LogMessage(
        LOG_ERROR, "Material removal rate too high (%s %s, limit %g) in \"%s\", %s, \"%s\"%s%s.\n",
        RateText(rate).c_str(), s.rateUnit, s.maxRate, fileName.c_str(), NCMoveLineName(program, m).c_str(),
        LineText(program, m).c_str(), s.pauseOnError ? CFormat(", paused (%s)", kPauseSetting).c_str() : "",
        s.updateFeeds ? CFormat(", updating feedrate to %g (%s)", effective, kUpdateSetting).c_str() : "");
    pause = s.pauseOnError;
  }
  return pause;
}

void CutChecks::endRun(const kerfo::NCProgram &program, const CutCheckSettings &s) {
  if (runRateMoves > 0 && worstMove < program.moves.size()) {
    const size_t lines = rateLines_.size();
    LogMessage(LOG_WARNING,
               "Material removal rate too high on %zu move%s%s, worst %s %s at %s, above the limit of %g %s "
               "(%s).\n",
               runRateMoves, runRateMoves == 1 ? "" : "s",
               lines > 1 ? CFormat(" of %zu lines", lines).c_str() : "", RateText(worstRate).c_str(),
               s.rateUnit, NCMoveLineName(program, program.moves[worstMove]).c_str(), s.maxRate, s.rateUnit,
               kLimitSetting);
  }
  if (runRapidMoves > 1 && firstRapidMove < program.moves.size())
    LogMessage(LOG_WARNING, "Rapid moves (G0) cut material on %zu moves of %zu line%s, the first at %s.\n",
               runRapidMoves, rapidLines_.size(), rapidLines_.size() == 1 ? "" : "s",
               NCMoveLineName(program, program.moves[firstRapidMove]).c_str());
}
