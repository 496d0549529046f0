#include "kernel/stack_guard.h"

#include <gtest/gtest.h>
#include <pthread.h>

namespace {

// Recurses with a sizeable frame until the guard says the stack runs low; returns the depth.
int DepthUntilLow(const StackGuard &guard, int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (guard.Low() || depth > 100000) return depth;
  int d = DepthUntilLow(guard, depth + 1);
  return d + (frame[0] & 0); // keeps the frame live across the call
}

void *InSmallThread(void *result) {
  StackGuard guard(128 * 1024);
  *static_cast<int *>(result) = DepthUntilLow(guard, 0);
  return nullptr;
}

} // namespace

// A guard checks the thread's real stack: not low near the top, low before the end, also
// where a sanitizer keeps locals in frames of its own.
TEST(StackGuard, LowOnlyNearTheEndOfTheThreadsStack) {
  EXPECT_FALSE(StackGuard().Low());

  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // Smaller than the stacks other tests ask for: a thread may be given a cached larger
  // stack of an earlier thread, never a smaller one.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 512 * 1024), 0);
  pthread_t thread;
  int depth = -1;
  ASSERT_EQ(pthread_create(&thread, &attr, InSmallThread, &depth), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  // 512 KiB less the 128 KiB reserve holds under a hundred 4 KiB frames; the guard stops
  // the recursion within the stack.
  EXPECT_GT(depth, 20);
  EXPECT_LT(depth, 512 / 4);
}
