// A run to the end of a simulation page on a worker thread: the page's runToEnd, every
// move cut whole with the exact engine (the same stock as kerfo-cli simulate), while the
// owning thread (the GUI's) stays free to paint what is cut so far and to cancel.
//
// Threads: start, cancel, finish and the destructor belong to the owning thread;
// progress, done and cancelled may be read from any thread. Between start and finish the
// page is the worker's (SimulationPageCore::inBackground is set): the owning thread may
// read the grid (a cell being cut may be read half-written, which only shows in a
// picture) and the changed tiles (changedTileRange, resetting them with
// mergeChangedTiles(true)); everything else waits for finish. The page's hooks and log
// messages raised by the run come from the worker: a GUI must hand them to its own
// thread (kernel/log.h's sink may be called from any thread).
//
// Use:
//   kerfo::BackgroundRun run;
//   run.start(page);                 // false: no program, or the run could not start
//   while (!run.done()) { paint; if (escape) run.cancel(); }
//   run.finish();                    // joins; the page is the owner's again
#pragma once

#include <atomic>
#include <thread>

class SimulationPageCore;

namespace kerfo {

class BackgroundRun {
public:
  BackgroundRun() = default;
  // Cancels and joins a run still going.
  ~BackgroundRun();
  BackgroundRun(const BackgroundRun &) = delete;
  BackgroundRun &operator=(const BackgroundRun &) = delete;

  // Starts `page` running to its end on a worker. The start of the run (the stock made
  // afresh when the page is stopped) happens here, on the owning thread. False, with
  // nothing started, while another run is active, or when the page has no program or no
  // run could start (the page said why).
  bool start(SimulationPageCore &page);
  // A run was started and not yet finished.
  bool active() const { return page_ != nullptr; }
  // The worker has returned (finish will not wait).
  bool done() const { return done_.load(std::memory_order_acquire); }
  // The fraction of the moves cut, 0..1 (1 once the end is reached).
  double progress() const { return progress_.load(std::memory_order_relaxed); }
  // Asks the worker to stop where it is: the page pauses at the move reached with the
  // stock cut so far.
  void cancel() { cancel_.store(true, std::memory_order_relaxed); }
  bool cancelled() const { return cancel_.load(std::memory_order_relaxed); }
  // Waits for the worker, gives the page back to the owning thread and returns what
  // runToEnd returned (false when nothing was active). The page is then stopped at the
  // end of the program, or paused where a cancel stopped it.
  bool finish();
  // The page of the active run, or null.
  SimulationPageCore *page() const { return page_; }

private:
  SimulationPageCore *page_ = nullptr;
  std::thread worker_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> done_{false};
  std::atomic<double> progress_{0.0};
  bool result_ = false; // written by the worker before done_
};

} // namespace kerfo
