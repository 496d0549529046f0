#include "sim/background_run.h"

#include "sim/simulation_page.h"

namespace kerfo {

BackgroundRun::~BackgroundRun() {
  if (!active()) return;
  cancel();
  finish();
}

bool BackgroundRun::start(SimulationPageCore &page) {
  if (active()) return false;
  if (!page.prepareRunToEnd()) return false;
  cancel_.store(false, std::memory_order_relaxed);
  done_.store(false, std::memory_order_relaxed);
  progress_.store(0.0, std::memory_order_relaxed);
  result_ = false;
  page_ = &page;
  page.inBackground = true;
  worker_ = std::thread([this, &page] {
    // Between two cuts the engine is idle: its changes go to the page's tile range,
    // which the owning thread reads and resets under the page's lock.
    const bool ok = page.runToEnd(
        [this, &page](double fraction) {
          page.mergeChangedTiles(false);
          progress_.store(fraction, std::memory_order_relaxed);
        },
        &cancel_);
    result_ = ok;
    done_.store(true, std::memory_order_release);
  });
  return true;
}

bool BackgroundRun::finish() {
  if (!active()) return false;
  worker_.join();
  page_->inBackground = false;
  page_ = nullptr;
  return result_;
}

} // namespace kerfo
