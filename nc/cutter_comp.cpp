#include "nc/cutter_comp.h"

namespace kerfo {

MotionStatus CutterCompensation::turnOn(CompSide side, double radius, Plane plane) {
  (void)side;
  (void)radius;
  (void)plane;
  return MotionStatus::error("Cutter radius compensation is not followed yet");
}

MotionStatus CutterCompensation::turnOff() {
  side_ = CompSide::Off;
  return {};
}

MotionStatus CutterCompensation::straight(bool rapid, Vec3 end, MotionOut &out) {
  programmed_ = end;
  return (rapid ? out.rapid(end) : out.feed(end)) ? MotionStatus{} : MotionStatus::error("stopped");
}

MotionStatus CutterCompensation::arc(const ArcWords &arc, Vec3 end, MotionOut &out) {
  (void)arc;
  (void)end;
  (void)out;
  return MotionStatus::error("Cutter radius compensation is not followed yet");
}

MotionStatus CutterCompensation::flush(MotionOut &out) {
  (void)out;
  return {};
}

} // namespace kerfo
