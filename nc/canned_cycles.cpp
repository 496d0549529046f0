#include "nc/canned_cycles.h"

namespace kerfo {

MotionStatus CannedCycles::run(const CycleBlock &block, MotionOut &out) {
  (void)out;
  return MotionStatus::error("Canned cycle G" + std::to_string(block.code10 / 10) + " is not followed yet");
}

void CannedCycles::endSeries() { inSeries_ = false; }

} // namespace kerfo
