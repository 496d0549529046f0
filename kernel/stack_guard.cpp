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
  char probe;
  return limit_ && &probe < limit_;
}
