// A plain simulation page for drawing tests and benchmarks: geometry chains set by the
// test, a tool, and a stock height field (a TriangleZBuffer) that can be cut with a
// flat end mill. Tiles are handed to the viewer with their first and last columns and
// rows on the tile's world edges.
#pragma once

#include "sim/triangle_zbuffer.h"
#include "view/scene_page.h"

#include <memory>
#include <vector>

class TestScenePage : public ScenePage {
public:
  TestScenePage();
  ~TestScenePage() override;

  // Owned chains (released with the page); set freely between frames.
  GeomObject *other = nullptr, *toolPath = nullptr, *frame = nullptr, *part = nullptr, *tool = nullptr;
  double tip[3] = {0, 0, 0};
  int state = 2;      // SimState
  int motionCode = 0; // MotionCode of the current motion
  int idle[3] = {0, 0, 128}, fast[3] = {20, 200, 20}, cut[3] = {200, 20, 20};
  int stockRgb[3] = {200, 175, 120};
  double transparency = 0;
  double boxMin[3] = {0, 0, 0}, boxMax[3] = {0, 0, 0};
  bool zbuffer = false;
  std::unique_ptr<TriangleZBuffer> grid;
  SceneTileRange changed;
  GeomMatrix view;
  mutable long stripCalls = 0; // drawTileStrips calls

  // A stock box with a frame and a grid of `resolution` cells along its longer side,
  // 10 tiles along the longer side when `tiled`, else one tile; the height field on.
  void makeStock(const double min[3], const double max[3], int resolution, bool tiled);
  // Cuts with a flat end mill of `diameter` whose tip is at (x, y, z); records the
  // changed tiles. Returns the removed volume (cells x depth).
  double cutAt(double x, double y, double z, double diameter);
  // A straight cut from a to b, stamped every half cell.
  void cutLine(const double a[3], const double b[3], double diameter);
  // A roughing-like program cut into the stock: zig-zag passes over the rectangle
  // [x0, x1] x [y0, y1] at each depth of `depths`, `stepover` apart, a rapid between
  // levels. Returns its tool path (a List of red cutting and green rapid polylines, as
  // a program's tool path is drawn); the tool ends at the last point (`tip`).
  GeomObject *cutZigZag(double x0, double y0, double x1, double y1, const std::vector<double> &depths,
                        double stepover, double diameter);
  // A flat end mill of radius r and height h standing on the origin, as a surface object.
  static GeomObject *MakeTool(double radius, double height);

  GeomObject *otherGeometry() override { return other; }
  GeomObject *toolPathDisplay() override { return toolPath; }
  GeomObject *bboxFrame() override { return frame; }
  GeomObject *partGeometry() override { return part; }
  GeomObject *toolObject() override { return tool; }
  void toolPosition(double p[3]) const override;
  int runState() const override { return state; }
  int currentMotionCode() const override { return motionCode; }
  void toolColors(int i[3], int f[3], int c[3]) const override;
  void stockColor(int rgb[3]) const override;
  double stockTransparency() const override { return transparency; }
  void stockBox(double min[3], double max[3]) const override;
  bool stockSimulated() const override { return zbuffer && grid; }
  bool stockTiles(int *columns, int *rows) const override;
  bool drawTileStrips(int tileX, int tileY, SceneStripFn fn, void *user) const override;
  SceneTileRange changedTiles() const override { return changed; }
  void resetChangedTiles() override { changed = SceneTileRange{}; }
  void storedView(GeomMatrix m) const override { MatCopy(view, m); }
  void setStoredView(const GeomMatrix m) override { MatCopy(m, view); }
};

// A wire frame of the box's twelve edges (a Polyline object).
GeomObject *BoxFrameObject(const double min[3], const double max[3]);
// A Polygon object with one square [x0, x1] x [y0, y1] at height z, its plane set; the
// vertices run counter-clockwise seen from +z (facing up), or the other way round.
GeomObject *SquareObject(double x0, double y0, double x1, double y1, double z, bool facingUp = true);
// A polyline object through the points (model units).
GeomObject *PolylineObject(const double (*points)[3], int count);
