// Tool profiles (sim/tool_profile.h): heights against the tools' geometry written out
// afresh, the exact minimum and slope ranges against dense sampling, the shape flags
// the sweep relies on, and bad numbers refused with a message.
#include "sim/tool_profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using kerfo::ProfilePoint;
using kerfo::ToolProfile;
using kerfo::ToolShape;
using Exact = ToolProfile::Exact;

// Checks kerfo::ToolProfile against heights written out directly for each tool, not taken from the
// profile itself. Shapes() pairs each built profile with its expected radius and such a height
// function, and Probes() picks the radii where the two are compared, including every piece
// boundary. Later tests compare minHeight and slopeRange with dense sampling, check the shape
// flags and exact kind from a table, and check that bad inputs give an invalid profile whose error
// holds a given fragment and whose queries return infinity. Each test builds its own profiles, so
// the tests share no state.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.14159265358979323846;
// A bulge is the tangent of a quarter of the arc's included angle, so a 90-degree arc gives
// tan(22.5°) ≈ 0.414; negative bulges bend the other way.
const double kQuarter = std::tan(kPi / 8); // bulge of a quarter circle

// One case: a profile, the radius it must report, and h(d), the expected height at distance d from
// the axis.
struct Shape {
  std::string name;
  ToolProfile profile;
  double radius;
  std::function<double(double)> h;
};

// Worked examples: bull-nose 6 r1 is flat out to d = 3 - 1 = 2, then follows a circle of radius 1
// centred at (2, 1). The 60-degree V-bit with tip 1 is flat to 0.5 and then rises √3 per unit. The
// concave corner is a circle of radius 2 centred at (3, 0). In the side-wall case the vertical
// wall at r = 3 does not change the height there, which stays 0.1 * 3 = 0.3.
std::vector<Shape> Shapes() {
  return {
      {"flat 6", ToolProfile::flat(6), 3, [](double) { return 0.0; }},
      {"ball 6", ToolProfile::ball(6), 3, [](double d) { return 3 - std::sqrt(9 - d * d); }},
      {"bull-nose 6 r1", ToolProfile::bullNose(6, 1), 3,
       [](double d) { return d <= 2 ? 0.0 : 1 - std::sqrt(1 - (d - 2) * (d - 2)); }},
      {"bull-nose 6 r0 (flat)", ToolProfile::bullNose(6, 0), 3, [](double) { return 0.0; }},
      {"bull-nose 6 r3 (ball)", ToolProfile::bullNose(6, 3), 3,
       [](double d) { return 3 - std::sqrt(9 - d * d); }},
      {"V-bit 6 90deg", ToolProfile::vBit(6, 90), 3, [](double d) { return d; }},
      {"V-bit 6 60deg tip 1", ToolProfile::vBit(6, 60, 1), 3,
       [](double d) { return d <= 0.5 ? 0.0 : (d - 0.5) * std::sqrt(3.0); }},
      {"V-bit 6 tip 6 (flat)", ToolProfile::vBit(6, 45, 6), 3, [](double) { return 0.0; }},
      {"general ball", ToolProfile::general({{0, 0, kQuarter}, {3, 3, 0}}), 3,
       [](double d) { return 3 - std::sqrt(9 - d * d); }},
      {"general bull-nose", ToolProfile::general({{0, 0, 0}, {2, 0, kQuarter}, {3, 1, 0}}), 3,
       [](double d) { return d <= 2 ? 0.0 : 1 - std::sqrt(1 - (d - 2) * (d - 2)); }},
      {"general concave corner", ToolProfile::general({{0, 0, 0}, {1, 0, -kQuarter}, {3, 2, 0}}), 3,
       [](double d) { return d <= 1 ? 0.0 : std::sqrt(4 - (3 - d) * (3 - d)); }},
      {"general hollow", ToolProfile::general({{0, 0.5, 0}, {1, 0, 0}, {3, 2, 0}}), 3,
       [](double d) { return d <= 1 ? 0.5 - 0.5 * d : d - 1; }},
      {"general step", ToolProfile::general({{0, 0, 0}, {1, 0, 0}, {1, 0.5, 0}, {3, 1.5, 0}}), 3,
       [](double d) { return d <= 1 ? 0.0 : 0.5 + 0.5 * (d - 1); }},
      {"general with a side wall", ToolProfile::general({{0, 0, 0}, {3, 0.3, 0}, {3, 20, 0}}), 3,
       [](double d) { return 0.1 * d; }},
  };
}

// Radii to probe: a dense set over [0, R] with the pieces' boundaries and their
// neighbours.
std::vector<double> Probes(const ToolProfile &p) {
  // The result holds 3001 evenly spaced radii plus six probes for each piece.
  std::vector<double> d;
  const double R = p.radius();
  // With integer i, R * i / 3000 at i = 3000 is exactly R, so the outer edge itself is probed.
  for (int i = 0; i <= 3000; ++i) d.push_back(R * i / 3000);
  for (const kerfo::ProfilePiece &piece : p.pieces())
    for (double b : {piece.r0, piece.r1})
      for (double e : {-1e-9, 0.0, 1e-9}) d.push_back(std::clamp(b + e, 0.0, R));
  return d;
}

TEST(ToolProfile, HeightsMatchTheToolsGeometry) {
  for (const Shape &s : Shapes()) {
    ASSERT_TRUE(s.profile.valid()) << s.name << ": " << s.profile.error();
    EXPECT_DOUBLE_EQ(s.profile.radius(), s.radius) << s.name;
    double worst = 0;
    // Keeps the worst absolute error over all probes, so one bad radius fails the shape.
    for (double d : Probes(s.profile)) worst = std::max(worst, std::fabs(s.profile.height(d) - s.h(d)));
    EXPECT_LT(worst, 1e-9) << s.name;
    // Just past the edge the height is infinity; the relative and absolute nudge give 3 + 4e-12
    // for radius 3.
    EXPECT_EQ(s.profile.height(s.radius * (1 + 1e-12) + 1e-12), kInf) << s.name;
    EXPECT_EQ(s.profile.height(1e300), kInf) << s.name;
    EXPECT_EQ(s.profile.height(std::numeric_limits<double>::quiet_NaN()), kInf) << s.name;
    // Height depends only on distance, so a negative d reads the same as its mirror.
    EXPECT_DOUBLE_EQ(s.profile.height(-0.7), s.profile.height(0.7)) << s.name;
  }
}

// A step's radius takes the lower height, so the tool cuts with its lower edge there.
TEST(ToolProfile, StepsTakeTheLowerHeight) {
  // At the step radius 1 the height is the lower value 0; just beyond it, it is already 0.5.
  const ToolProfile up = ToolProfile::general({{0, 0, 0}, {1, 0, 0}, {1, 0.5, 0}, {3, 1.5, 0}});
  EXPECT_EQ(up.height(1), 0);
  EXPECT_NEAR(up.height(1 + 1e-9), 0.5, 1e-8);
  // The notch drops to -0.2 at radius 1, between the 0.4 and 0.6 sides, so that single radius
  // holds the minimum.
  const ToolProfile notch =
      ToolProfile::general({{0, 0.4, 0}, {1, 0.4, 0}, {1, -0.2, 0}, {1, 0.6, 0}, {3, 1, 0}});
  ASSERT_TRUE(notch.valid()) << notch.error();
  EXPECT_DOUBLE_EQ(notch.height(1), -0.2);
  EXPECT_DOUBLE_EQ(notch.minHeight(0, 3), -0.2);
  EXPECT_FALSE(notch.nondecreasing());
  // The interval 0.5..1.5 spans the jump at radius 1, so its slope range is not continuous; the
  // two intervals below stay on one side of it.
  EXPECT_FALSE(notch.slopeRange(0.5, 1.5).continuous);
  EXPECT_TRUE(notch.slopeRange(0.2, 0.8).continuous);
  EXPECT_TRUE(notch.slopeRange(1.2, 2.8).continuous);
}

// minHeight is the exact minimum: never above a sample, and no lower than the samples
// allow between them; slopeRange holds every difference quotient of a continuous stretch.
TEST(ToolProfile, MinimumAndSlopesAgreeWithSampling) {
  for (const Shape &s : Shapes()) {
    const ToolProfile &p = s.profile;
    const double R = p.radius();
    // Every pair a < b of twelfths gives one interval, 78 in all per shape.
    for (int a = 0; a < 12; ++a)
      for (int b = a + 1; b <= 12; ++b) {
        // The small offsets shift ends off piece boundaries, e.g. R = 3, a = 1, b = 2 gives
        // 0.251..0.5014, and b = 12 is clamped to R.
        const double d0 = R * a / 12 + 1e-3 * a, d1 = std::min(R, R * b / 12 + 0.7e-3 * b);
        double sampled = kInf;
        const int n = 4000;
        for (int i = 0; i <= n; ++i) sampled = std::min(sampled, p.height(d0 + (d1 - d0) * i / n));
        const double exact = p.minHeight(d0, d1);
        EXPECT_LE(exact, sampled + 1e-12) << s.name << " on " << d0 << ".." << d1;
        // 4001 samples can miss a minimum that lies between them, so the exact value may sit up to
        // 2e-3 below them.
        EXPECT_GE(exact, sampled - 2e-3) << s.name << " on " << d0 << ".." << d1;
        // Swapped bounds must give the identical minimum.
        EXPECT_EQ(p.minHeight(d1, d0), exact) << s.name;
        const kerfo::SlopeRange sr = p.slopeRange(d0, d1);
        // Difference quotients across a jump are unbounded, so only continuous stretches are
        // checked.
        if (!sr.continuous) continue;
        for (int i = 0; i < 200; ++i) {
          // y is clamped to d1 so the last step never samples beyond the interval.
          const double x = d0 + (d1 - d0) * i / 200, y = std::min(d1, d0 + (d1 - d0) * (i + 1) / 200);
          const double q = (p.height(y) - p.height(x)) / (y - x);
          // The tolerance grows with the bound's size, for steep slopes such as √3 or a side wall.
          EXPECT_GE(q, sr.lo - 1e-6 * (1 + std::fabs(sr.lo))) << s.name << " at " << x;
          EXPECT_LE(q, sr.hi + 1e-6 * (1 + std::fabs(sr.hi))) << s.name << " at " << x;
        }
      }
    // An interval wholly beyond the radius touches no tool, so its minimum is infinity.
    EXPECT_EQ(p.minHeight(R + 0.1, R + 1), kInf) << s.name;
  }
}

TEST(ToolProfile, FlagsDescribeTheShape) {
  // Expected flags and exact kind for one profile.
  struct Row {
    std::string name;
    ToolProfile profile;
    bool nondecreasing, convex, axisCentred;
    Exact exact;
  };
  // Rising height is not enough for convex: "slopes falling" rises with slope 1, then 0.25. A
  // bull-nose with a corner of 0 or R must be recognised as an exact flat or ball.
  const std::vector<Row> rows = {
      {"flat", ToolProfile::flat(6), true, true, true, Exact::Flat},
      {"ball", ToolProfile::ball(6), true, true, true, Exact::Ball},
      {"bull-nose", ToolProfile::bullNose(6, 1), true, true, false, Exact::Other},
      {"bull-nose of corner 0", ToolProfile::bullNose(6, 0), true, true, true, Exact::Flat},
      {"bull-nose of corner R", ToolProfile::bullNose(6, 3), true, true, true, Exact::Ball},
      {"sharp V-bit", ToolProfile::vBit(6, 90), true, true, true, Exact::Cone},
      {"V-bit with a tip", ToolProfile::vBit(6, 60, 1), true, true, true, Exact::Cone},
      {"general quarter circle", ToolProfile::general({{0, 0, kQuarter}, {3, 3, 0}}), true, true, true,
       Exact::Ball},
      {"general concave", ToolProfile::general({{0, 0, 0}, {1, 0, -kQuarter}, {3, 2, 0}}), true, false, false,
       Exact::Other},
      {"general hollow", ToolProfile::general({{0, 0.5, 0}, {1, 0, 0}, {3, 2, 0}}), false, false, true,
       Exact::Other},
      {"general step", ToolProfile::general({{0, 0, 0}, {1, 0, 0}, {1, 0.5, 0}, {3, 1.5, 0}}), true, false,
       true, Exact::Other},
      {"general slopes falling", ToolProfile::general({{0, 0, 0}, {1, 1, 0}, {3, 1.5, 0}}), true, false, true,
       Exact::Other},
  };
  for (const Row &r : rows) {
    ASSERT_TRUE(r.profile.valid()) << r.name << ": " << r.profile.error();
    EXPECT_EQ(r.profile.nondecreasing(), r.nondecreasing) << r.name;
    EXPECT_EQ(r.profile.convex(), r.convex) << r.name;
    EXPECT_EQ(r.profile.axisCentredPieces(), r.axisCentred) << r.name;
    EXPECT_EQ(r.profile.exact(), r.exact) << r.name;
  }
  const ToolProfile v = ToolProfile::vBit(6, 60, 1);
  // A tip diameter of 1 gives a tip radius of 0.5.
  EXPECT_DOUBLE_EQ(v.tipRadius(), 0.5);
  // A 60-degree included angle has a 30-degree half-angle, so the rise per unit of radius is 1 /
  // tan 30° = √3.
  EXPECT_NEAR(v.coneSlope(), std::sqrt(3.0), 1e-12);
  // The flat part of bull-nose 6 r1 ends at 3 - 1 = 2.
  EXPECT_DOUBLE_EQ(ToolProfile::bullNose(6, 1).flatRadius(), 2);
  EXPECT_DOUBLE_EQ(ToolProfile::ball(6).flatRadius(), 0);
  EXPECT_DOUBLE_EQ(ToolProfile::ball(6).maxHeight(), 3);
}

// Each case checks the message and also that the invalid profile answers its queries safely.
TEST(ToolProfile, BadNumbersAreRefusedWithAMessage) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Bad {
    std::string name;
    ToolProfile profile;
    std::string message; // part of the error
  };
  // Messages quote the bad value where one exists, and number points and segments from 1.
  const std::vector<Bad> cases = {
      {"negative diameter", ToolProfile::flat(-6), "positive number, not -6"},
      {"zero diameter", ToolProfile::ball(0), "positive number, not 0"},
      {"NaN diameter", ToolProfile::bullNose(nan, 1), "positive number"},
      {"infinite diameter", ToolProfile::vBit(kInf, 90), "positive number"},
      {"negative corner", ToolProfile::bullNose(6, -1), "corner radius must be a number of 0 or more"},
      {"corner beyond the radius", ToolProfile::bullNose(6, 3.5),
       "corner radius 3.5 is larger than the tool's radius 3"},
      {"angle 0", ToolProfile::vBit(6, 0), "strictly between 0 and 180 degrees, not 0"},
      {"angle 180", ToolProfile::vBit(6, 180), "strictly between 0 and 180 degrees, not 180"},
      {"negative angle", ToolProfile::vBit(6, -30), "not -30"},
      {"NaN angle", ToolProfile::vBit(6, nan), "strictly between 0 and 180"},
      {"angle too small", ToolProfile::vBit(6, 1e-320), "too small"},
      {"negative tip", ToolProfile::vBit(6, 90, -1), "tip diameter must be a number of 0 or more"},
      {"tip beyond the diameter", ToolProfile::vBit(6, 90, 7),
       "tip diameter 7 is larger than the diameter 6"},
      {"one point", ToolProfile::general({{0, 0, 0}}), "at least two points"},
      {"no points", ToolProfile::general({}), "at least two points"},
      {"off the axis", ToolProfile::general({{0.5, 0, 0}, {3, 1, 0}}), "must lie on the axis"},
      {"never leaves the axis", ToolProfile::general({{0, 0, 0}, {0, 1, 0}}), "must reach beyond the axis"},
      {"turns back", ToolProfile::general({{0, 0, 0}, {2, 0, 0}, {1, 1, 0}}),
       "segment 2 turns back toward the axis"},
      {"negative radius", ToolProfile::general({{0, 0, 0}, {-1, 0, 0}}), "negative radius"},
      {"NaN height", ToolProfile::general({{0, 0, 0}, {1, nan, 0}}), "point 2 is not a finite number"},
      {"infinite bulge", ToolProfile::general({{0, 0, kInf}, {1, 1, 0}}), "point 1 is not a finite number"},
      {"arc of more than half a circle", ToolProfile::general({{0, 0, 2}, {3, 0, 0}}),
       "arc of segment 1 turns back"},
      // 150 degrees about (0, 1) from below its centre to above it, past its widest point.
      {"arc across its centre's height",
       ToolProfile::general({{0, 0, std::tan(150 * kPi / 720)}, {0.5, 1 + std::sqrt(0.75), 0}}),
       "arc of segment 1 turns back"},
      {"arc on a vertical chord", ToolProfile::general({{0, 0, 0}, {1, 0, 0.5}, {1, 1, 0}, {3, 1, 0}}),
       "segment 2 is an arc on a vertical chord"},
      {"default", ToolProfile(), "no tool"},
  };
  // An invalid profile reports radius 0 and infinite heights and minimums, so it never cuts
  // anything.
  for (const Bad &b : cases) {
    EXPECT_FALSE(b.profile.valid()) << b.name;
    EXPECT_NE(b.profile.error().find(b.message), std::string::npos) << b.name << ": " << b.profile.error();
    EXPECT_EQ(b.profile.radius(), 0) << b.name;
    EXPECT_EQ(b.profile.height(0), kInf) << b.name;
    EXPECT_EQ(b.profile.minHeight(0, 1), kInf) << b.name;
  }
}

// shape() returns the kind that was requested, even when the geometry is exactly a ball (bullNose
// 6, 3) and even when the diameter is invalid.
TEST(ToolProfile, ShapesAreKept) {
  EXPECT_EQ(ToolProfile::flat(6).shape(), ToolShape::Flat);
  EXPECT_EQ(ToolProfile::ball(6).shape(), ToolShape::Ball);
  EXPECT_EQ(ToolProfile::bullNose(6, 3).shape(), ToolShape::BullNose);
  EXPECT_EQ(ToolProfile::vBit(6, 90).shape(), ToolShape::VBit);
  EXPECT_EQ(ToolProfile::general({{0, 0, 0}, {1, 0, 0}}).shape(), ToolShape::General);
  EXPECT_EQ(ToolProfile::bullNose(-1, 3).shape(), ToolShape::BullNose);
}

} // namespace
