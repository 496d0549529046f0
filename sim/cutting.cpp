// The cut at one tool position and the removal-rate check.
#include "kernel/log.h"
#include "nc/nc_load.h"
#include "nc/program.h"
#include "sim/kerfo_zbuffer.h"

#include <algorithm>
#include <cmath>

namespace {

// The cell nearest to a cell coordinate, kept far inside the int range (a tool far
// outside the stock simply misses the grid).
int NearestCell(double u) {
  if (!(u > -1e9)) return -1000000000;
  if (!(u < 1e9)) return 1000000000;
  return static_cast<int>(std::floor(u + 0.5));
}

} // namespace

double LoweredFeed(double maxRate, double effective, double rate) {
  double feed = maxRate * effective / rate;
  if (!(feed < effective)) feed = effective;
  feed = std::trunc(feed * 10) * 0.1;
  return std::min(std::max(feed, 0.1), effective);
}

bool KerfoZBufferClass::cutAt(ToolRecord &t, const double position[3]) {
  if (!grid) return false;
  if (t.stampBuilt) {
    if (t.image.empty()) return true;
    const int column = NearestCell((position[0] + offsetX) * scaleX);
    const int row = NearestCell((position[1] + offsetY) * scaleY);
    const double removed = grid->putToolImage(t.image, column, row, position[2]);
    if (removed > 0) updateRemovalRate(removed);
    return true;
  }
  GeomObjectRef bottom;
  if (t.type == TOOL_NONE || !usableBottom(t, &bottom)) return false;
  renderObject(bottom.get(), position, FACING_ALL);
  return true;
}

// Blocks of five material-removing cuts give one rate: removed volume over the
// simulated time of those steps (minutes, so the rate is volume per minute in both
// modes). A rate above MaxRemoveRate is reported once per motion and, when asked,
// lowers the motion's effective feed so that the rate comes down to the maximum.
void KerfoZBufferClass::updateRemovalRate(double removed) {
  timeSum += cutStepTime;
  removedSum += removed;
  if (++cutCount < 5) return;
  currentMRR = removedSum / (scaleY * scaleX * timeSum);
  const kerfo::Move *m = currentMoveRecord();
  if (settings.MaxRemoveRate < currentMRR && m) {
    const size_t n = static_cast<size_t>(currentMove);
    const bool report = currentMove != lastReportedMove;
    double &effective = effectiveFeeds[n];
    if (report) {
      int line = ncProgram->mainLine(*m);
      LogMessage(LOG_ERROR, "Material removal rate too high (%.3g) in \"%s\", %s, \"%s\"%s%s.\n", currentMRR,
                 fileName.c_str(), NCMoveLineName(*ncProgram, *m).c_str(),
                 std::string(ncProgram->main().line(line)).c_str(), settings.PauseOnError ? ", paused" : "",
                 settings.UpdateFeedRate ? ", updating feedrate" : "");
      lastReportedMove = currentMove;
    }
    if (settings.UpdateFeedRate) {
      // The rate was measured at the effective feed: scale that one, never raise it,
      // and never go below 0.1 (a feed truncated to 0 would stop the tool for good).
      effective = LoweredFeed(settings.MaxRemoveRate, effective, currentMRR);
    }
    if (report) {
      mrrEvents.push_back({n, ncProgram->mainLine(*m) + 1, currentMRR, effective});
    } else if (!mrrEvents.empty() && mrrEvents.back().move == n) {
      mrrEvents.back().effectiveFeed = effective;
    }
    if (settings.PauseOnError) pauseOnError();
  }
  cutCount = 0;
  removedSum = timeSum = 0;
}
