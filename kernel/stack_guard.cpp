#include "kernel/stack_guard.h"

#include <pthread.h>

StackGuard::StackGuard(size_t reserve) {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void *addr = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr && size > reserve)
    limit_ = static_cast<const char *>(addr) + reserve; // stacks grow downwards here
  pthread_attr_destroy(&attr);
}

bool StackGuard::Low() const {
  // The frame's own address: a local's may lie in a sanitizer's separate frame store
  // (AddressSanitizer's detection of use after return), far from the thread's stack.
  auto *frame = static_cast<const char *>(__builtin_frame_address(0));
  return limit_ && frame < limit_;
}
