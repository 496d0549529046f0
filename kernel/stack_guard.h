// Recursive readers and writers of nested data check how much of the thread's stack is
// left, so that deeply nested input is refused with a report instead of overflowing the
// stack, whatever the thread's stack size (the GUI thread, a worker, a sanitizer build).
#pragma once

#include <cstddef>

class StackGuard {
public:
  // Keeps `reserve` bytes of the calling thread's stack for the work done below the
  // deepest level (allocation, formatting, reporting).
  explicit StackGuard(size_t reserve = 512 * 1024);
  // True when the stack of the calling thread has come within the reserve of its end.
  bool Low() const;

private:
  const char *limit_ = nullptr; // null when the stack's extent is unknown
};
