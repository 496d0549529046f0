// The stock engine: the stock's height field, the tools' exact shapes and the cut.
//
// A page holds one engine (two pages, or two threads, never share one): it owns the
// grid, the tool profiles by tool number, the worker threads that split large cuts into
// bands of rows, and whatever the cuts cache. cut() lowers the grid under one move (or a
// part of it) to the exact envelope of the tool's lower surface along the move
// (sim/sweep.h), whatever the step the caller takes: cutting a move in one piece or in
// any number of consecutive pieces gives the same grid (within float rounding). What the
// engine reports (removed volume, changed nodes) is all the checks (removal rate, rapid
// moves into the stock), the viewer's tiles and the comparison with the part read; none
// of them lives here.
//
// Grid and placement: width x height nodes over the stock box; node (c, r) lies at
// x = boxMin.x + c (boxMax.x - boxMin.x) / (width - 1), y likewise with rows along y, so
// the first and last nodes lie on the box's sides. A node holds the stock's top z there.
// The box bottom is where the stock ends: a tool that goes deeper lowers nodes below it
// (a hole through the stock), and volumes count such a node at the bottom.
//
// Volumes: volume() is the volume between the bottom and the surface of two triangles per
// grid square (the exported one; a node below the bottom counts at the bottom), so it
// covers exactly the box's area; removedVolume() is the volume at markInitial() less the volume now. A
// cut's removedVolume is the sum of its nodes' lowering x the cell area (a node on a side
// counting whole), which is what the removal-rate check divides by time.
//
// Units: lengths in the program's units (the moves', the box's); volumes in those cubed.
// Threads: the engine is driven from one thread; its own workers run inside cut().
#pragma once

#include "nc/move.h"
#include "sim/stock_mesh.h"
#include "sim/sweep.h"
#include "sim/tool_profile.h"
#include "sim/triangle_zbuffer.h"

#include <map>
#include <memory>
#include <span>
#include <string>

// Receives one column of a tile row: the point of the upper row (r + 1) first, then the
// point of the lower row (r); `last` on the tile's last column.
using StripPairFn = void (*)(const double upper[3], const double lower[3], bool last, void *user);

namespace kerfo {

class WorkerPool;

struct CutResult {
  double removedVolume = 0; // see "Volumes" above
  // Nodes lowered by the cut; empty (c0 = r0 = 2147483647, c1 = r1 = -2147483647) when none.
  CellRect changed{2147483647, 2147483647, -2147483647, -2147483647};
  bool defaultTool = false; // the move's tool is not defined: the default tool cut
  bool anyChanged() const { return changed.c0 <= changed.c1; }
};

enum class StockResetStatus : uint8_t {
  Ok,
  NoExtent,    // the box has no extent along x or y (or is not finite), or a size below 2
  OutOfMemory, // the grid would not fit in memory
};

class StockEngine {
public:
  // `threads`: the threads large cuts are split over, the calling one included; 0 takes
  // every core the machine has.
  explicit StockEngine(int threads = 0);
  ~StockEngine();
  StockEngine(const StockEngine &) = delete;
  StockEngine &operator=(const StockEngine &) = delete;

  // ---- The grid

  // A fresh stock over the box: width x height nodes (both >= 2) all at the box top,
  // cut into tileColumns x tileRows tiles for the viewer (TriangleZBuffer::create). The
  // initial volume is the box's; the old grid is released first.
  StockResetStatus reset(const double boxMin[3], const double boxMax[3], int width, int height,
                         int tileColumns = 1, int tileRows = 1);
  void release();
  bool ready() const { return grid_ != nullptr; }
  // The grid, for shaping the fresh stock and for reading; null before reset().
  TriangleZBuffer *grid() { return grid_.get(); }
  const TriangleZBuffer *grid() const { return grid_.get(); }
  int width() const { return grid_ ? grid_->width() : 0; }
  int height() const { return grid_ ? grid_->height() : 0; }
  const GridPlacement &placement() const { return placement_; }
  double nodeX(int column) const { return boxMin_[0] + column / placement_.scaleX; }
  double nodeY(int row) const { return boxMin_[1] + row / placement_.scaleY; }
  double cellArea() const { return 1 / (placement_.scaleX * placement_.scaleY); }
  const double *boxMin() const { return boxMin_; }
  const double *boxMax() const { return boxMax_; }
  // The box's bottom and top changed (shaping grew the box): the volume counts from the
  // new bottom.
  void setZRange(double bottom, double top);
  // The shaped stock is what removal is measured from: takes the volume now as the
  // initial one and forgets the grid's changes.
  void markInitial();
  double volume() const;
  double initialVolume() const { return initialVolume_; }
  double removedVolume() const { return initialVolume_ - volume(); }
  // The changes since the last call (TriangleZBuffer::takeChanges); nothing without a grid.
  ZBufferChanges takeChanges();
  // The height field for meshing (sim/stock_mesh.h); valid while the grid lives.
  HeightFieldView view() const;
  // Hands tile (tileX, tileY) to the viewer as strips of row pairs (see StripPairFn).
  // False when there is no grid or no such tile.
  bool drawTileStrips(int tileX, int tileY, StripPairFn fn, void *user) const;
  // The stock's sides within tile (tileX, tileY) as strips of (top, bottom) pairs: for a
  // tile on the grid's border, each side of the box it touches, from the nodes' heights
  // down to the box bottom, ordered so that the strip faces outward. False when the tile
  // touches no side (or there is no grid).
  bool drawTileWalls(int tileX, int tileY, StripPairFn fn, void *user) const;

  // ---- Tools

  // The shape tool `number` cuts with; an invalid profile removes the tool.
  void setTool(int number, const ToolProfile &profile);
  void clearTools();
  // What a tool that is not defined cuts with (nothing until set).
  void setDefaultTool(const ToolProfile &profile) { defaultTool_ = profile; }
  // Tool `number`'s profile, null when it is not defined.
  const ToolProfile *tool(int number) const;
  // The profile a move with tool `number` cuts with: its own, else the default.
  const ToolProfile &profileFor(int number, bool *isDefault = nullptr) const;

  // ---- Cutting

  // Cuts the part s0..s1 (path lengths from the move's start, clamped to the move) of
  // `move`, which starts at `start`, with the profile of the move's tool. Nothing without
  // a grid or with an invalid profile.
  CutResult cut(const Move &move, Vec3 start, double s0, double s1);
  // Cuts the whole of `moves` (each from the end of the one before, the first from
  // `start`), all made with the same tool, from `from` along the first to `to` along the
  // last: the same grid as cut() on each, faster on chains of short moves (the joints
  // are cut once). The result's volume is the chain's.
  CutResult cutChain(std::span<const Move> moves, Vec3 start, double from, double to);

private:
  std::unique_ptr<TriangleZBuffer> grid_;
  GridPlacement placement_;
  double boxMin_[3] = {0, 0, 0}, boxMax_[3] = {0, 0, 0};
  double initialVolume_ = 0;
  std::map<int, ToolProfile> tools_;
  ToolProfile defaultTool_;
  std::unique_ptr<WorkerPool> pool_;
};

} // namespace kerfo
