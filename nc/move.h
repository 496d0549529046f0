// Moves: what running an NC program produces, one record per executed motion, in
// execution order.
//
// A move goes from the end of the move before it (the program's start position for the
// first) to its own end point. Every coordinate is the tool tip's (cutter compensation
// applied, no tool-length offset), in the frame of the work coordinate system that was
// active when the program started, in the program's output units (Program::units).
// Rapids and feeds are straight; an arc (or helix) turns about an axis through `centre`
// parallel to its plane's normal: the start and the end lie at their own angles about
// that axis, the coordinate along the normal changes linearly with the angle swept.
//
// Moves are values: the interpreter makes them, everything after it reads them.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

namespace kerfo {

struct Vec3 {
  double x = 0, y = 0, z = 0;
  double &operator[](int k) { return k == 0 ? x : k == 1 ? y : z; }
  double operator[](int k) const { return k == 0 ? x : k == 1 ? y : z; }
  friend Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
  friend Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
  friend Vec3 operator*(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
  friend bool operator==(Vec3 a, Vec3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
};
inline double Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline double Length(Vec3 a) { return std::sqrt(Dot(a, a)); }

enum class MoveKind : uint8_t {
  Rapid, // G0 (and the rapid parts of cycles, G28/G30, G53 G0)
  Feed,  // G1 and every straight move at feed (cycles, probing, tapping, splines)
  Arc,   // G2/G3 (and the corner arcs of cutter compensation)
  Dwell, // G4 and cycle dwells: no motion, `dwellSeconds` of time at the start point
};

// The plane of an arc. Its axes (u, v) and normal w, as LinuxCNC's ARC_FEED takes them:
// XY: u = x, v = y, w = z;  XZ: u = z, v = x, w = y;  YZ: u = y, v = z, w = x.
enum class Plane : uint8_t { XY, XZ, YZ };

// The indices (into x, y, z) of a plane's u, v and w axes.
struct PlaneAxes {
  int u, v, w;
};
constexpr PlaneAxes AxesOf(Plane p) {
  return p == Plane::XY ? PlaneAxes{0, 1, 2} : p == Plane::XZ ? PlaneAxes{2, 0, 1} : PlaneAxes{1, 2, 0};
}
constexpr const char *PlaneName(Plane p) { return p == Plane::XY ? "XY" : p == Plane::XZ ? "XZ" : "YZ"; }

// What else is true of a move (bits of Move::flags).
enum MoveFlag : uint8_t {
  MOVE_PROBE = 1,                // G38.x: a feed to the programmed point (where the probe would stop)
  MOVE_SYNCHED = 2,              // spindle-synchronised (G33, G33.1, G76): feed = pitch x speed
  MOVE_CYCLE = 4,                // made by a canned cycle
  MOVE_COMP_ARC = 8,             // a corner arc that cutter compensation inserted
  MOVE_NO_Z_YET = 16,            // made before the program gave any Z position (the tool is at the start's z)
  MOVE_MACHINE = 32,             // G53, G28 or G30: programmed in machine coordinates
  MOVE_FEED_NOT_PER_MINUTE = 64, // made in G93 (inverse time) or G95 (per revolution): the
                                 // block's F word is not the move's feed
};

struct Move {
  Vec3 end;                // end point (see above)
  Vec3 centre;             // arcs: the centre, its w coordinate the start's; else 0
  double feed = 0;         // output units per minute. Feeds and arcs: the programmed feed (G93,
                           // G95 and spindle-synchronised moves: the equivalent feed); rapids and
                           // dwells: the feed in force, which the simulation scales by its rapid
                           // factor (LinuxCNC's listing gives rapids no feed)
  double dwellSeconds = 0; // dwells only
  float spindleSpeed = 0;  // revolutions per minute (0: off or never given)
  int32_t line = 0;        // source line (0-based) in the file of `frame`
  int32_t frame = 0;       // call frame (Program::frames); 0: the main program
  int32_t tool = 0;        // tool number in the spindle
  int32_t turns = 0;       // arcs: as ARC_FEED's rotation: > 0 counter-clockwise about +w,
                           // < 0 clockwise; |turns| - 1 full turns beyond the first
  MoveKind kind = MoveKind::Rapid;
  Plane plane = Plane::XY; // arcs
  uint8_t flags = 0;       // MoveFlag bits

  bool cutting() const { return kind == MoveKind::Feed || kind == MoveKind::Arc; }
};

// How a message names the line that made a move, as the editor numbers it with its N
// word ("line 12 (N120)", NCMoveLineName); empty: "line N" from Move::line alone.
using MoveLineNamer = std::function<std::string(const Move &)>;
inline std::string NameMoveLine(const MoveLineNamer &namer, const Move &m) {
  return namer ? namer(m) : "line " + std::to_string(m.line + 1);
}

// Where a move was made: the source file and the calling line of a subroutine body.
struct CallFrame {
  int32_t parent = -1;   // the frame that called (-1 for the main program's frame 0)
  int32_t file = 0;      // Program::files index of the body's lines
  int32_t callLine = -1; // the calling line (0-based, in the parent frame's file)
};

} // namespace kerfo
