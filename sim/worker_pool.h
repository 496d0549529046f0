// A small pool of threads for splitting one piece of work into independent tasks.
//
// The pool belongs to its caller (a page's stock engine, a benchmark); there is no
// process-wide pool. run() hands out the tasks 0..count-1 to the pool's threads and to
// the calling thread itself, and returns when every task has finished. Tasks must not
// touch the same data unless they synchronise themselves; the pool only guarantees that
// everything a task wrote is visible to the caller when run() returns.
//
// One run() at a time: a pool is driven from one thread (calls from several threads are
// serialised). Tasks must not throw and must not call run() on the same pool.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kerfo {

class WorkerPool {
public:
  // A pool that runs tasks on `threads` threads in all, the calling thread included
  // (so `threads` - 1 are started; values below 1 count as 1, above 64 as 64).
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool &) = delete;
  WorkerPool &operator=(const WorkerPool &) = delete;

  // Threads that run tasks, the caller included.
  int size() const { return static_cast<int>(workers_.size()) + 1; }

  // Runs task(i) for every i in [0, count) and waits for all of them. With count <= 1
  // or a pool of one thread the tasks run in order on the calling thread.
  void run(int count, const std::function<void(int)> &task);

private:
  void workerLoop();
  // Takes and runs tasks of the current batch until none is left.
  void drain();

  std::vector<std::thread> workers_;
  std::mutex runMutex_; // one run() at a time
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void(int)> *task_ = nullptr;
  int count_ = 0;
  int next_ = 0;     // the next task to hand out
  int finished_ = 0; // tasks finished in this batch
  uint64_t batch_ = 0;
  bool stopping_ = false;
};

} // namespace kerfo
