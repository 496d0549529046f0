/*
 * Runs one batch of indexed tasks at a time on the calling thread plus the started workers: run
 * publishes the task under mutex_ and bumps batch_, then every thread takes indices in drain, and
 * the thread that finishes the last task wakes run.
 */
#include "sim/worker_pool.h"

#include <algorithm>

namespace kerfo {

WorkerPool::WorkerPool(int threads) {
  const int n = std::clamp(threads, 1, 64);
  // The calling thread is the nth one.
  workers_.reserve(n - 1);
  for (int i = 1; i < n; ++i) workers_.emplace_back([this] { workerLoop(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread &t : workers_) t.join();
}

void WorkerPool::drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (task_ && next_ < count_) {
    const int i = next_++;
    const std::function<void(int)> *task = task_;
    // Unlocked while the task runs, so other threads can take the next indices meanwhile.
    lock.unlock();
    (*task)(i);
    lock.lock();
    if (++finished_ == count_) done_.notify_all();
  }
}

void WorkerPool::workerLoop() {
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || (batch_ != seen && task_ && next_ < count_); });
      if (stopping_) return;
      seen = batch_;
    }
    drain();
  }
}

void WorkerPool::run(int count, const std::function<void(int)> &task) {
  if (count <= 0) return;
  if (count == 1 || workers_.empty()) {
    for (int i = 0; i < count; ++i) task(i);
    return;
  }
  std::lock_guard<std::mutex> serial(runMutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task_ = &task;
    count_ = count;
    next_ = 0;
    finished_ = 0;
    ++batch_;
  }
  wake_.notify_all();
  drain();
  std::unique_lock<std::mutex> lock(mutex_);
  // Waits for tasks that workers still run after the caller's drain has found none left.
  done_.wait(lock, [&] { return finished_ == count_; });
  task_ = nullptr;
}

} // namespace kerfo
