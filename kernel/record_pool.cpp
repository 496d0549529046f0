/*
 * Hands out fixed-size records carved from malloc'd blocks and keeps released records on a
 * growable pointer stack; block memory is never freed. Take pops that stack, calling Grow first
 * when it is empty, and zeroes the record, while Give pushes a record back and enlarges the stack
 * when it is full. Under AddressSanitizer a record is poisoned while it sits on the stack and
 * unpoisoned when taken. Four pools, one per record type, are built on first use and never
 * destroyed, and KernelPoolStats reads their counters.
 */
#include "kernel/record_pool.h"

#include "kernel/errors.h"
#include "kernel/geom_object.h"

#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KERFO_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KERFO_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define KERFO_POISON(p, n) ((void)(p), (void)(n))
#define KERFO_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {
constexpr long kBlockRecords = 1000;
}

// Rounds the record size up to a multiple of 16, so every record's offset within a block is a
// multiple of 16: 40 bytes gives (55 / 16) * 16 = 48.
RecordPoolBase::RecordPoolBase(size_t record_size) : size_((record_size + 15) / 16 * 16) {}

void RecordPoolBase::Grow() {
  long count = getenv("OVRA_MALLOC") ? 1 : kBlockRecords;
  char *block = static_cast<char *>(malloc(size_ * count));
  // The stack must hold every free record plus the new block's; capacity starts at 2000 and
  // doubles until it fits, so needing 5000 with capacity 2000 yields 8000.
  if (free_count_ + count > free_capacity_) {
    long cap = free_capacity_ ? free_capacity_ * 2 : 2 * kBlockRecords;
    while (cap < free_count_ + count) cap *= 2;
    void **grown = static_cast<void **>(realloc(free_, sizeof(void *) * cap));
    if (!grown) {
      free(block);
      block = nullptr;
    } else {
      free_ = grown;
      free_capacity_ = cap;
    }
  }
  // Reached when malloc failed or the stack could not be enlarged; in the second case the block
  // was already freed above.
  if (!block) KernelFatalError("Not enough memory for kernel records.");
  ++blocks_;
  records_ += count;
  // Pushed in reverse so that records are handed out in address order.
  for (long i = count - 1; i >= 0; --i) {
    char *r = block + i * size_;
    KERFO_POISON(r, size_);
    free_[free_count_++] = r;
  }
}

void *RecordPoolBase::Take() {
  if (free_count_ == 0) Grow();
  void *r = free_[--free_count_];
  free_[free_count_] = nullptr; // a record in use is referenced by its owner only (leak checkers)
  KERFO_UNPOISON(r, size_);
  // Zeroing comes after unpoisoning, since writing a poisoned record would be reported by the
  // sanitizer.
  memset(r, 0, size_);
  return r;
}

void RecordPoolBase::Give(void *record) {
  if (!record) return;
  if (free_count_ == free_capacity_) {
    long cap = free_capacity_ ? free_capacity_ * 2 : 2 * kBlockRecords;
    void **grown = static_cast<void **>(realloc(free_, sizeof(void *) * cap));
    if (!grown) return; // the record is lost, never reused: safe
    free_ = grown;
    free_capacity_ = cap;
  }
  KERFO_POISON(record, size_);
  free_[free_count_++] = record;
}

RecordPoolStats RecordPoolBase::Stats() const { return {blocks_, records_, free_count_}; }

RecordPool<GeomObject> &ObjectPool() {
  // Allocated with new and never deleted, so the pool remains usable during static destruction.
  static RecordPool<GeomObject> *pool = new RecordPool<GeomObject>;
  return *pool;
}
RecordPool<GeomPolygon> &PolygonPool() {
  static RecordPool<GeomPolygon> *pool = new RecordPool<GeomPolygon>;
  return *pool;
}
RecordPool<GeomVertex> &VertexPool() {
  static RecordPool<GeomVertex> *pool = new RecordPool<GeomVertex>;
  return *pool;
}
RecordPool<Attribute> &AttrPool() {
  static RecordPool<Attribute> *pool = new RecordPool<Attribute>;
  return *pool;
}

RecordPoolStats KernelPoolStats(int which) {
  switch (which) {
  case POOL_OBJECTS:
    return ObjectPool().Stats();
  case POOL_POLYGONS:
    return PolygonPool().Stats();
  case POOL_VERTICES:
    return VertexPool().Stats();
  case POOL_ATTRIBUTES:
    return AttrPool().Stats();
  default:
    return {0, 0, 0};
  }
}
