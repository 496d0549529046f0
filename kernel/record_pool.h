// Pools of the kernel's small records (objects, polygons, vertices, attribute nodes).
//
// A pool hands out zeroed records and takes them back onto its free list; pool memory
// is never returned to the heap. When the free list is empty a block of 1000 records
// is allocated, or a block of one record when the environment variable OVRA_MALLOC is
// set (looked at whenever a block is needed), so that a memory checker sees every
// record as its own allocation. Under AddressSanitizer a record on the free list is
// poisoned, so a use after release is caught in both modes.
#pragma once

#include <cstddef>

// Counters of one pool, for tests and diagnostics.
struct RecordPoolStats {
  long blocks;  // blocks allocated so far
  long records; // records in all blocks
  long free;    // records on the free list
};

class RecordPoolBase {
public:
  explicit RecordPoolBase(size_t record_size);
  RecordPoolBase(const RecordPoolBase &) = delete;
  RecordPoolBase &operator=(const RecordPoolBase &) = delete;
  // A zeroed record of record_size bytes.
  void *Take();
  // Returns a record taken from this pool; null is ignored.
  void Give(void *record);
  RecordPoolStats Stats() const;

private:
  void Grow();
  size_t size_;
  void **free_ = nullptr; // stack of free records
  long free_count_ = 0;
  long free_capacity_ = 0;
  long blocks_ = 0;
  long records_ = 0;
};

template <class T> class RecordPool : public RecordPoolBase {
public:
  RecordPool() : RecordPoolBase(sizeof(T)) {}
  T *New() { return static_cast<T *>(Take()); }
  void Release(T *record) { Give(record); }
};

struct GeomObject;
struct GeomPolygon;
struct GeomVertex;
struct Attribute;

// The four process-wide pools.
RecordPool<GeomObject> &ObjectPool();
RecordPool<GeomPolygon> &PolygonPool();
RecordPool<GeomVertex> &VertexPool();
RecordPool<Attribute> &AttrPool();

// Which pool KernelPoolStats describes.
enum KernelPoolKind { POOL_OBJECTS, POOL_POLYGONS, POOL_VERTICES, POOL_ATTRIBUTES };
RecordPoolStats KernelPoolStats(int which);
