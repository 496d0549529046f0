// Control-point types of curves, surfaces and control-point objects.
//
// En is a Euclidean point with n coordinates, Pn a rational point with a weight and n
// coordinates that are stored already multiplied by the weight. The code of En is
// 1100 + 2 (n - 1) and that of Pn one more, so bit 0 is the rational flag. A point in
// homogeneous layout is an array whose slot 0 holds the weight (unused, conventionally
// 1, for En) and slots 1..n the coordinates.
#pragma once

namespace PointType {
enum : int {
  E1 = 1100,
  P1,
  E2,
  P2,
  E3,
  P3,
  E4,
  P4,
  E5,
  P5,
  E6,
  P6,
  E7,
  P7,
  E8,
  P8,
  E9,
  P9,
};
} // namespace PointType

// Largest coordinate count a point can hold; slot 0 is the weight.
constexpr int MAX_PT_COORD = 18;
constexpr int MAX_PT_SIZE = MAX_PT_COORD + 1;

constexpr bool PointTypeIsRational(int pt) { return (pt & 1) != 0; }
// Number of coordinates (n of En / Pn).
constexpr int PointTypeCoords(int pt) { return (pt - 1100) / 2 + 1; }
constexpr int MakePointType(int coords, bool rational) {
  return 1100 + 2 * (coords - 1) + (rational ? 1 : 0);
}
// True for E1..E18 and P1..P18.
constexpr bool PointTypeIsValid(int pt) { return pt >= 1100 && pt < 1100 + 2 * MAX_PT_COORD; }
