// The exact shape of a vertical (3-axis) tool's lower surface: its profile h(d), the
// height of the lower surface above the tool's tip at the distance d from its axis.
//
// A profile is a chain of pieces from the axis out, each a straight segment or a circular
// arc in the (d, h) half-plane, ending at the tool's radius R; h is infinite beyond R (the
// tool does not reach there). The standard tools are the chains they are made of:
//   flat end mill     one segment (0, 0)-(R, 0);
//   ball end mill     a quarter circle (0, 0)-(R, R) about (0, R);
//   bull-nose / torus (0, 0)-(R - c, 0), then a quarter circle to (R, c) about (R - c, c);
//   V-bit / cone      (0, 0)-(t, 0) for a tip of radius t, then the cone to R with the
//                     height rising by cot(angle / 2) per unit of radius;
// and a general profile is any such chain a user or a kernel curve gives (see
// ProfilePoint). A vertical segment is a step of the profile: at its radius the lower
// surface is the lower of the two heights (h is lower semicontinuous), so a tool with a
// step cuts with its lower edge there.
//
// Units: lengths in the program's units (the profile does not care which); angles of
// ToolProfile::vBit in degrees. Bad numbers never crash: the factories return a profile
// that is not valid(), with a message saying what is wrong, and an invalid profile has
// radius 0 and cuts nothing. Profiles are immutable values, safe to share between
// threads.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kerfo {

enum class ToolShape : uint8_t { Flat, Ball, BullNose, VBit, General };

// One point of a general profile, from the axis out. `bulge` shapes the segment from this
// point to the next (ignored on the last point): 0 a straight segment, else a circular arc
// with bulge = tan(included angle / 4) (the CAD polyline convention), > 0 when the arc
// bows below its chord (convex, as a ball's), < 0 above it (concave, as a corner-rounding
// cutter's). An arc must be a function of the radius (it may not turn back toward the
// axis), so its included angle is at most 180 degrees and it stays on one side of its
// centre's height.
struct ProfilePoint {
  double radius = 0; // distance from the axis (>= 0, never decreasing along the chain)
  double height = 0; // height above the tip
  double bulge = 0;
};

// One smooth piece of a profile over radii [r0, r1] (r0 < r1): a segment, or an arc of the
// circle about (centreRadius, centreHeight) of radius `arcRadius`, its lower half
// (h = centreHeight - sqrt(arcRadius^2 - (d - centreRadius)^2)) or its upper half.
struct ProfilePiece {
  double r0 = 0, r1 = 0; // radius range
  double h0 = 0, h1 = 0; // heights at r0 and r1 (the piece's own, before steps are taken in)
  bool arc = false;
  bool lowerArc = true;                                     // arcs: the lower half of the circle (convex)
  double centreRadius = 0, centreHeight = 0, arcRadius = 0; // arcs
  double slope = 0;                                         // segments: dh/dd

  double height(double d) const;     // d inside [r0, r1]
  double derivative(double d) const; // dh/dd inside [r0, r1]; +-infinity at a vertical tangent
};

// The range of the slope dh/dd over an interval of radii (see ToolProfile::slopeRange).
struct SlopeRange {
  double lo = 0, hi = 0;  // may be -+infinity next to a vertical tangent
  bool continuous = true; // false: h has a step inside the interval (the slopes do not bound it)
};

class ToolProfile {
public:
  // An invalid profile (radius 0, cuts nothing).
  ToolProfile() = default;

  static ToolProfile flat(double diameter);
  static ToolProfile ball(double diameter);
  // A corner radius of 0 gives a flat end mill's profile, one equal to the radius a ball's
  // (the shape stays BullNose).
  static ToolProfile bullNose(double diameter, double cornerRadius);
  // includedAngle in degrees, strictly between 0 and 180; tipDiameter 0 for a sharp tip,
  // at most the diameter (equal: a flat end mill's profile).
  static ToolProfile vBit(double diameter, double includedAngle, double tipDiameter = 0);
  // The chain of `points` from the axis out: the first at radius 0, radii never
  // decreasing, the last (the tool's radius) beyond 0; heights finite.
  static ToolProfile general(const std::vector<ProfilePoint> &points);

  bool valid() const { return valid_; }
  // Why the profile is not valid ("" when it is): one sentence naming the bad value.
  const std::string &error() const { return error_; }
  ToolShape shape() const { return shape_; }
  double radius() const { return radius_; }

  // h(d) for d >= 0 (|d| otherwise): +infinity beyond the radius (and for NaN or an
  // invalid profile). At a step, the lower height.
  double height(double d) const;
  // The exact minimum of h over [d0, d1] clipped to [0, radius] (+infinity when that is
  // empty).
  double minHeight(double d0, double d1) const;
  // The slopes h' over [d0, d1] clipped to [0, radius]: the hull of every piece's slope
  // there (a kink contributes both sides); `continuous` is false when a step lies
  // inside (then the slopes say nothing about the differences of h).
  SlopeRange slopeRange(double d0, double d1) const;
  // The highest point of the profile (the top of its lower surface).
  double maxHeight() const { return maxHeight_; }

  // Structure the sweep uses to pick its method.
  const std::vector<ProfilePiece> &pieces() const { return pieces_; }
  // Heights at the piece boundaries: breakHeight(i) at pieces()[i].r0 (i = pieces().size():
  // at the radius), the lowest height the profile has at that radius.
  double breakHeight(size_t i) const { return breaks_[i]; }
  // h never decreases outward.
  bool nondecreasing() const { return nondecreasing_; }
  // h is continuous, convex and never decreases (flat, ball, bull-nose, V-bit and any
  // general profile of that kind): then along a straight move the cut at a point is a
  // convex function of the position.
  bool convex() const { return convex_; }
  // Every piece is a segment or an arc centred on the axis (flat, ball, V-bit): the
  // stationary points along a circle have closed forms.
  bool axisCentredPieces() const { return axisCentred_; }
  // The standard shape the profile is exactly, whatever factory made it (a bull-nose of
  // corner 0 is Flat; a general chain that is one quarter circle from the tip is Ball).
  enum class Exact : uint8_t { Flat, Ball, Cone, Other };
  Exact exact() const { return exact_; }
  // Cone: the radius of the flat tip and the rise per unit of radius beyond it.
  double tipRadius() const { return tipRadius_; }
  double coneSlope() const { return coneSlope_; }
  // The largest radius up to which h stays at its value at the axis (flat part).
  double flatRadius() const { return flatRadius_; }

private:
  static ToolProfile invalid(ToolShape shape, std::string message);
  static ToolProfile fromPoints(ToolShape shape, const std::vector<ProfilePoint> &points);
  void finish();
  size_t pieceAt(double d) const; // the piece whose [r0, r1] holds d (d inside [0, R])

  bool valid_ = false;
  std::string error_ = "no tool";
  ToolShape shape_ = ToolShape::Flat;
  double radius_ = 0;
  double maxHeight_ = 0;
  std::vector<ProfilePiece> pieces_;
  std::vector<double> breaks_;
  bool nondecreasing_ = false, convex_ = false, axisCentred_ = false;
  Exact exact_ = Exact::Other;
  double tipRadius_ = 0, coneSlope_ = 0, flatRadius_ = 0;
};

} // namespace kerfo
