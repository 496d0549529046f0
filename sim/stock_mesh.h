// The machined stock as a triangle mesh: a closed solid (the top surface of the height
// field, four walls down to the bottom, the bottom), exact or decimated within a
// vertical tolerance, for the whole field or for a rectangular tile of it.
//
// Units: x, y, z in model units (the program's mm or inch); grid positions in nodes.
// Node (c, r) lies at x = originX + c x stepX, y = originY + r x stepY (rows along y);
// the field holds its top z. The solid is the set of points between the bottom plane
// and the top: a node below the bottom (or not a number) counts at the bottom, one
// above ZBUFFER_HEIGHT_LIMIT at that limit. The bottom is held as a float (every z of
// the mesh is a float, as an STL file stores it).
//
// What the mesh guarantees (tests/sim/stock_mesh_test.cpp checks each):
// - Closed (StockMeshSkin::Solid): every edge is used by exactly two triangles, once in
//   each direction; no T-junction; triangles run counter-clockwise seen from outside,
//   so the signed volume is the solid's volume; no triangle without area (none either
//   after rounding to floats, unless heights reach 1e6 and more). Where the top lies on
//   the bottom plane (the stock cut through) the two touch; in a range one or two grid
//   squares across whose top lies on the bottom plane from side to side, the top's
//   triangles on the bottom plane are left out, the bottom mirrors the rest of the top,
//   and an edge along which the top touches the bottom is used by the four triangles
//   meeting there (as in any STL file of such a stock).
// - Exact: the top is two triangles per grid square with the diagonal from (c, r) to
//   (c + 1, r + 1), the surface of the page's ASCII STL export
//   (KerfoZBufferClass::exportHeightField). Its volume is, with h' the height above the
//   bottom at a node (0 at or below it) and dx, dy the steps:
//     V = dx dy / 6 x sum over grid squares (2 h'(c, r) + 2 h'(c+1, r+1) + h'(c+1, r) + h'(c, r+1)).
// - Decimated within t: every vertex is a node at its own height; the top is within t
//   of the field (vertically) at every node of the range, and within t of the exact top
//   at every point (so its volume is within t x the area of the exact one), except in a
//   tile one grid square across between two seams (see tiles), where the bound holds at
//   the nodes. A step higher than t therefore stays a step, wherever it lies.
//
// Decimation, an error-bounded quadtree with conforming leaves:
// - The range is split in halves along x and y until a quad's nodes all lie within t/2
//   of one plane (tried: the horizontal plane through the middle of their heights, and
//   the plane that fits the four corners best, moved to the middle of the residues) or
//   it is one grid square. Each quad reads its nodes once and stops at the first row
//   that rules both planes out: O(nodes x levels) at worst.
// - A leaf is triangulated with its corners and every other leaf's corner on its sides,
//   without new vertices (a zipper between the two halves of its border, from one
//   corner to the opposite one), so leaves of different sizes meet without T-junctions.
//   Every vertex of a leaf is a node of the leaf within t/2 of its plane, so its whole
//   surface is within t of every node there, and of the exact top. Grid squares keep the
//   exact diagonal.
// - Along each side, the grid squares are a band: the side's vertices are the halving
//   points of its line, split until each piece's strip (the side's line and the line
//   inside; for a seam also the line outside) is within t/2 of a plane, and the quadtree
//   covers the range less the bands, with its border node under each side vertex made a
//   vertex too; each band piece is then one planar strip (or one exact grid square), so
//   the bounds hold there too. The page grid's ring of nodes at the bottom thus costs a
//   few long triangles, not two per border square. A side on the field's border gets no
//   band when the quadtree's region would be less than one grid square across.
// - Walls follow the top's border vertices down to the bottom: each wall is a polygon
//   between the border polyline and the bottom line, cut where the border lies on the
//   bottom, triangulated as a polygon monotone along the side (a vertex that turns by
//   less than about 1e-6 stays, so no sliver is cut from a straight border). The bottom
//   is one rectangle through the walls' corners and the border's vertices on the
//   bottom plane, zipped so that it never takes an edge of the top as a diagonal.
// Memory grows with the output (vertices, triangles, a node-to-vertex table of the
// vertices, the leaves), never per node of the field.
//
// Tiles: a range whose side lies inside the field (not on its border) has a seam there.
// A seam's vertices depend on the three node lines around it only, so the tiles on both
// sides put exactly the same vertices (and edges) on it, at the same tolerance: the
// tops of a partition into tiles join without cracks or T-junctions. A tile's mesh
// changes with its own nodes and the node line just outside each seam. Exact tiles need
// no seams. A Solid tile is the closed solid over its own range (walls on every side).
//
// Call order: fill a HeightFieldView (or HeightFieldViewOf a grid), BuildStockMesh,
// then read the mesh or SaveStockMeshStl it. Nothing is shared between calls: builds
// may run on several threads over the same (unchanging) field.
#pragma once

#include "kernel/stl_writer.h"
#include "sim/triangle_zbuffer.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kerfo {

// A read-only view of a height field of width x height nodes.
struct HeightFieldView {
  int width = 0, height = 0;       // nodes along x (columns) and along y (rows)
  double originX = 0, originY = 0; // model position of node (0, 0)
  double stepX = 1, stepY = 1;     // model distance between neighbouring columns, rows (> 0)
  double bottomZ = 0;              // the stock's bottom (model z)
  // The `width` heights of row r (0 <= r < height), model z; read while a build runs.
  std::function<const float *(int r)> row;
};

// The view of a page's grid: node (c, r) at boxMin + (c, r) x (boxMax - boxMin) /
// (size - 1) (KerfoZBufferClass::cellX, cellY), the bottom at boxMin[2]. The grid must
// outlive the view.
HeightFieldView HeightFieldViewOf(const TriangleZBuffer &grid, const double boxMin[3],
                                  const double boxMax[3]);

enum class StockMeshDetail : uint8_t {
  Exact,     // two triangles per grid square
  Decimated, // within `tolerance` (see above)
};

enum class StockMeshSkin : uint8_t {
  Solid, // top, four walls on the range's sides, bottom: a closed solid
  Top,   // the top surface only (a tile of the viewer)
};

struct StockMeshOptions {
  StockMeshDetail detail = StockMeshDetail::Exact;
  double tolerance = 0; // Decimated: the largest vertical distance at a node, model units (>= 0)
  StockMeshSkin skin = StockMeshSkin::Solid;
  // The nodes to mesh: columns c0..c1, rows r0..r1 (c0 < c1, r0 < r1, inside the field);
  // c1 < 0 means the whole field.
  CellRect range = {0, 0, -1, -1};
};

// A vertex: a node's grid position and the mesh's z there (model units).
struct StockVertex {
  int32_t column, row;
  float z;
};
struct StockTriangle {
  uint32_t v[3]; // vertex indices, counter-clockwise seen from outside
};

struct StockMesh {
  std::vector<StockVertex> vertices;
  std::vector<StockTriangle> triangles; // the top's first, then the walls', then the bottom's
  size_t topTriangles = 0, wallTriangles = 0, bottomTriangles = 0;
  double originX = 0, originY = 0, stepX = 1, stepY = 1; // the view's placement
  double bottomZ = 0;                                    // the bottom as the mesh holds it (a float)
  StockMeshDetail detail = StockMeshDetail::Exact;       // how it was built
  double tolerance = 0;                                  // Decimated: the tolerance it was built with
  StockMeshSkin skin = StockMeshSkin::Solid;
  // The volume between the top and the bottom plane over the range (for a Solid, the
  // volume it encloses), model units cubed, summed over the top's triangles in double
  // precision.
  double volume = 0;

  // The model position of vertex v.
  void position(uint32_t v, double p[3]) const {
    const StockVertex &s = vertices[v];
    p[0] = originX + s.column * stepX;
    p[1] = originY + s.row * stepY;
    p[2] = s.z;
  }
};

struct StockMeshResult {
  bool ok = false;
  std::string error; // why nothing was built ("the range ... lies outside the field", ...)
  StockMesh mesh;    // empty unless ok
};

// Builds the mesh. Refused (ok false, the reason in `error`, an empty mesh) for a field
// smaller than 2 x 2 nodes or without rows, steps that are not positive and finite, a
// placement or bottom that is not finite, a range outside the field or without area, a
// tolerance that is negative or not finite, more than 2^32 - 1 vertices, or too little
// memory. Logs nothing.
StockMeshResult BuildStockMesh(const HeightFieldView &field, const StockMeshOptions &options = {});

// The mesh's triangles for the STL writers (kernel/stl_writer.h), in model units.
class StockMeshTriangles final : public StlTriangles {
public:
  explicit StockMeshTriangles(const StockMesh &mesh) : mesh_(mesh) {}
  uint64_t count() const override { return mesh_.triangles.size(); }
  void corners(uint64_t i, double out[3][3]) const override {
    for (int k = 0; k < 3; ++k) mesh_.position(mesh_.triangles[i].v[k], out[k]);
  }

private:
  const StockMesh &mesh_;
};

// Saves the mesh as an STL file through a temporary file that replaces `path` only
// when complete; the header (binary) or solid name (ASCII) says what it holds. A
// failure is logged ("Failed to write stock mesh file ...: reason") and returns false
// with the reason in `error` (when given); the old file, if any, is kept.
bool SaveStockMeshStl(const std::string &path, const StockMesh &mesh, StlFormat format,
                      std::string *error = nullptr);

} // namespace kerfo
