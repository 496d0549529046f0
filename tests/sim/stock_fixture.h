// Stocks for the simulation tests.
#pragma once

#include "sim/kerfo_zbuffer.h"

#include <initializer_list>
#include <memory>

namespace kerfo_test {

// A stock over the box (xmin, ymin, zmin, xmax, ymax, zmax) with the given resolution
// and the default tools (not built); no grid until resetStock.
inline std::unique_ptr<KerfoZBufferClass> Stock(std::initializer_list<double> box, int resolution) {
  auto s = std::make_unique<KerfoZBufferClass>();
  auto it = box.begin();
  for (double &v : s->settings.bboxMin) v = *it++;
  for (double &v : s->settings.bboxMax) v = *it++;
  s->settings.resolution = resolution;
  s->rebuildBBoxFrame();
  return s;
}

} // namespace kerfo_test
