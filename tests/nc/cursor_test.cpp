/*
 * Exercises Cursor, which walks a program of Moves from a start point and reports where along it
 * the tool is. Each test builds moves with the helpers below and constructs a Cursor from a start
 * position, the moves, a rapid factor and sometimes a list of effective feeds. It then drives the
 * cursor with signed stepTime or stepDistance calls (negative goes back) or with seekTime,
 * seekDistance or seekMove. After each call it reads the position, the current move index, the
 * elapsed time, the travelled distance and the returned CursorStep's crossed count and end flag. A
 * move's time is its length over its feed, and dwell seconds count as sixtieths of that unit.
 */
#include "nc/cursor.h"
#include "test_util.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

using namespace kerfo;
using kerfo_test::LogCapture;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Sets only kind, end, feed and line, so every other Move field keeps its default; plane, centre
// and turns matter only for moves built by ArcTo.
Move Go(MoveKind kind, Vec3 end, double feed, int line = 0) {
  Move m;
  m.kind = kind;
  m.end = end;
  m.feed = feed;
  m.line = line;
  return m;
}
Move Feed(Vec3 end, double feed, int line = 0) { return Go(MoveKind::Feed, end, feed, line); }
Move Rapid(Vec3 end, double feed, int line = 0) { return Go(MoveKind::Rapid, end, feed, line); }
// The given point is also the dwell's end, so the dwell adds no length
// (DwellsTakeTimeAndNoDistance checks that totalLength ignores it); feed is 0 because only
// dwellSeconds gives it time.
Move Dwell(Vec3 at, double seconds, int line = 0) {
  Move m = Go(MoveKind::Dwell, at, 0, line);
  m.dwellSeconds = seconds;
  return m;
}
// The sign of turns gives the direction and its size how often the arc goes round; an end on the
// start point in the arc's plane, as in TotalsOfCuttingAndRapidMoves, makes a full circle of
// length 2πr.
Move ArcTo(Plane plane, Vec3 end, Vec3 centre, int turns, double feed, int line = 0) {
  Move m = Go(MoveKind::Arc, end, feed, line);
  m.plane = plane;
  m.centre = centre;
  m.turns = turns;
  return m;
}

// The tolerance is absolute on each axis; the default suits coordinates of about 10, and callers
// far from the origin pass their own.
void ExpectAt(Vec3 p, double x, double y, double z, double tol = 1e-12) {
  EXPECT_NEAR(p.x, x, tol);
  EXPECT_NEAR(p.y, y, tol);
  EXPECT_NEAR(p.z, z, tol);
}

// A program of every kind of move: rapids, feeds, arcs in the three planes, a helix of
// two turns, a spiral, dwells, a zero-length move, feeds of different speeds.
std::vector<Move> MixedProgram() {
  return {
      Rapid({0, 0, 5}, 100, 1),
      Rapid({10, 0, 5}, 100, 2),
      Feed({10, 0, 0}, 50, 3),
      ArcTo(Plane::XY, {0, 10, 0}, {0, 0, 0}, 1, 200, 4),
      Dwell({0, 10, 0}, 3, 5),
      ArcTo(Plane::XY, {0, 10, -2}, {0, 0, 0}, -2, 150, 6),
      Feed({0, 10, -2}, 150, 7), // no length
      ArcTo(Plane::XZ, {4, 10, 2}, {0, 10, 2}, 1, 120, 8),
      ArcTo(Plane::YZ, {4, 12, 0}, {4, 10, 0}, 3, 90, 9),
      ArcTo(Plane::XY, {4, 15.05, 0}, {4, 10, 0}, 1, 300, 10), // spiral out
      Feed({20, 20, 1}, 400, 11),
      Dwell({20, 20, 1}, 1.5, 12),
      Rapid({20, 20, 10}, 100, 13),
  };
}

// Times here are length over feed: 0.75 of move 0 is 7.5 along, and the later 0.6 back splits into
// the 0.5 that move 1 lasts plus 0.1 of move 0, which is 1 back from x=10.
TEST(Cursor, TimeStepsCrossMovesWithTheirLeftOverTime) {
  // Move 0 takes 1 minute (10 long at 10), move 1 half a minute (10 at 20).
  std::vector<Move> moves = {Feed({10, 0, 0}, 10), Feed({20, 0, 0}, 20)};
  Cursor c({0, 0, 0}, moves, 1.0);
  CursorStep s = c.stepTime(0.75);
  ExpectAt(c.position(), 7.5, 0, 0);
  EXPECT_EQ(c.current(), 0u);
  EXPECT_EQ(s.crossed, 0u);
  EXPECT_EQ(s.end, CursorEnd::None);
  EXPECT_NEAR(c.elapsedTime(), 0.75, 1e-15);
  EXPECT_NEAR(c.travelledDistance(), 7.5, 1e-15);
  // 0.25 finishes move 0, the other 0.5 crosses all of move 1: the end.
  s = c.stepTime(0.75);
  // The cursor lands exactly on the last end; unused step time is not carried past the program's
  // end.
  EXPECT_EQ(c.position(), moves[1].end);
  EXPECT_EQ(c.current(), 1u);
  EXPECT_EQ(s.crossed, 1u);
  EXPECT_EQ(s.end, CursorEnd::End);
  EXPECT_EQ(c.elapsedTime(), 1.5);
  // Backward across the boundary: 0.5 back through move 1, 0.1 into move 0.
  s = c.stepTime(-0.6);
  ExpectAt(c.position(), 9, 0, 0);
  EXPECT_EQ(c.current(), 0u);
  EXPECT_EQ(s.crossed, 1u);
  EXPECT_NEAR(c.elapsedTime(), 0.9, 1e-15);
  EXPECT_NEAR(c.travelledDistance(), 9, 1e-14);
}

// The program lasts 2, so stepTime(5) is clamped to the end rather than run on past it.
TEST(Cursor, TheEndsAreReported) {
  std::vector<Move> moves = {Feed({10, 0, 0}, 10), Feed({20, 0, 0}, 10)};
  Cursor c({0, 0, 0}, moves, 1.0);
  EXPECT_TRUE(c.atStart());
  EXPECT_EQ(c.stepTime(5).end, CursorEnd::End);
  EXPECT_TRUE(c.atEnd());
  ExpectAt(c.position(), 20, 0, 0);
  EXPECT_EQ(c.elapsedTime(), 2.0); // the whole program's time
  // Once at the end, every further forward or zero step keeps reporting End and leaves the
  // position alone.
  EXPECT_EQ(c.stepTime(1).end, CursorEnd::End);
  EXPECT_EQ(c.stepTime(0).end, CursorEnd::End);
  EXPECT_EQ(c.stepDistance(1).end, CursorEnd::End);
  ExpectAt(c.position(), 20, 0, 0);
  // Backward from the end.
  EXPECT_EQ(c.stepTime(-0.25).end, CursorEnd::None);
  ExpectAt(c.position(), 17.5, 0, 0);
  // 0.25 back is only 1.75 from the start, so the rest of the 5 is dropped and the cursor clamps
  // at the start.
  EXPECT_EQ(c.stepTime(-5).end, CursorEnd::Start);
  EXPECT_TRUE(c.atStart());
  EXPECT_EQ(c.position(), (Vec3{0, 0, 0}));
  EXPECT_EQ(c.elapsedTime(), 0.0);
  EXPECT_EQ(c.stepTime(-1).end, CursorEnd::Start);
  EXPECT_EQ(c.stepTime(0).end, CursorEnd::Start);
  // Landing exactly on the end is the end too.
  EXPECT_EQ(c.stepDistance(20).end, CursorEnd::End);
  EXPECT_EQ(c.stepDistance(-20).end, CursorEnd::Start);
  // And forward again; a step that is not a number stands still.
  EXPECT_EQ(c.stepTime(0.25).end, CursorEnd::None);
  ExpectAt(c.position(), 2.5, 0, 0);
  // A NaN step leaves the position unchanged, as the next line checks.
  c.stepTime(std::numeric_limits<double>::quiet_NaN());
  ExpectAt(c.position(), 2.5, 0, 0);
}

// Distance steps convert to time through each move's speed: 4 along move 0 at feed 10 takes 0.4.
TEST(Cursor, DistanceStepsWithinAndAcrossMoves) {
  std::vector<Move> moves = {Feed({10, 0, 0}, 10), Feed({10, 5, 0}, 5)};
  Cursor c({0, 0, 0}, moves, 1.0);
  c.stepDistance(4);
  EXPECT_NEAR(c.travelledDistance(), 4, 1e-15);
  EXPECT_NEAR(c.elapsedTime(), 0.4, 1e-15);
  // The 2 into move 1 at feed 5 take 0.4, so elapsed time is 1 + 0.4.
  CursorStep s = c.stepDistance(8); // 6 to finish move 0, 2 into move 1
  EXPECT_EQ(s.crossed, 1u);
  ExpectAt(c.position(), 10, 2, 0);
  EXPECT_NEAR(c.elapsedTime(), 1 + 2.0 / 5, 1e-15);
  // Back 3 is 2 back through move 1 to (10,0,0) and 1 into move 0, so elapsed time falls to 0.9.
  c.stepDistance(-3);
  ExpectAt(c.position(), 9, 0, 0);
  EXPECT_NEAR(c.elapsedTime(), 0.9, 1e-15);
}

// A step that ends on a boundary leaves current() on the move it was travelling through: 10
// forward stays in move 0, 0.5 back stays in move 1, and crossed counts only boundaries passed
// over.
TEST(Cursor, AStepEndingOnABoundaryStaysInItsMove) {
  // Single stepping pauses once a step has crossed a boundary.
  std::vector<Move> moves = {Feed({10, 0, 0}, 10), Feed({20, 0, 0}, 10)};
  Cursor c({0, 0, 0}, moves, 1.0);
  CursorStep s = c.stepDistance(10);
  EXPECT_EQ(s.crossed, 0u);
  EXPECT_EQ(c.current(), 0u);
  ExpectAt(c.position(), 10, 0, 0);
  s = c.stepDistance(0.5);
  EXPECT_EQ(s.crossed, 1u);
  EXPECT_EQ(c.current(), 1u);
  s = c.stepDistance(-0.5); // back onto the boundary: at the start of move 1
  EXPECT_EQ(s.crossed, 0u);
  EXPECT_EQ(c.current(), 1u);
  s = c.stepDistance(-0.5);
  EXPECT_EQ(s.crossed, 1u);
  EXPECT_EQ(c.current(), 0u);
}

// A rapid's speed is its feed times the rapid factor, 1000 × 5 = 5000, so its 10 take 0.002 and
// the feed's 10 take 0.01, 0.012 in all.
TEST(Cursor, RapidsGoFasterByTheRapidFactor) {
  // The rapid and the feed are both 10 long at feed 1000; the rapid goes 5 times as fast.
  std::vector<Move> moves = {Rapid({10, 0, 0}, 1000), Feed({20, 0, 0}, 1000)};
  Cursor c({0, 0, 0}, moves, 5.0);
  c.stepTime(10.0 / 5000);
  ExpectAt(c.position(), 10, 0, 0);
  EXPECT_EQ(c.current(), 0u);
  c.stepTime(10.0 / 1000);
  ExpectAt(c.position(), 20, 0, 0);
  EXPECT_NEAR(c.totalTime(), 0.012, 1e-15);
  EXPECT_NEAR(c.moveSpeed(0), 5000, 1e-9);
  EXPECT_NEAR(c.moveSpeed(1), 1000, 1e-9);
  // Distance steps go along the path whatever the speed.
  c.seekMove(0);
  c.stepDistance(4);
  ExpectAt(c.position(), 4, 0, 0);
  EXPECT_NEAR(c.elapsedTime(), 4.0 / 5000, 1e-15);
}

// The 30 second dwell adds 0.5 to the two minutes of feed, 2.5 in all, and nothing to the length.
TEST(Cursor, DwellsTakeTimeAndNoDistance) {
  // 1 minute of feed, a 30 second dwell, 1 minute of feed.
  std::vector<Move> moves = {Feed({10, 0, 0}, 10), Dwell({10, 0, 0}, 30), Feed({20, 0, 0}, 10)};
  Cursor c({0, 0, 0}, moves, 1.0);
  EXPECT_NEAR(c.totalTime(), 2.5, 1e-15);
  EXPECT_EQ(c.totalLength(), 20.0);
  // 1.2 is 1 to finish move 0 plus 0.2 into the dwell, which lasts until 1.5.
  CursorStep s = c.stepTime(1.2); // stands in the dwell
  EXPECT_EQ(c.current(), 1u);
  EXPECT_EQ(s.crossed, 1u);
  ExpectAt(c.position(), 10, 0, 0);
  EXPECT_NEAR(c.elapsedTime(), 1.2, 1e-15);
  EXPECT_EQ(c.travelledDistance(), 10.0);
  c.stepTime(0.2);
  EXPECT_EQ(c.current(), 1u);
  ExpectAt(c.position(), 10, 0, 0);
  // Only 0.1 of the dwell is left, so the other 0.1 moves 1 along move 2 at feed 10.
  s = c.stepTime(0.2);
  EXPECT_EQ(c.current(), 2u);
  ExpectAt(c.position(), 11, 0, 0);
  EXPECT_NEAR(c.elapsedTime(), 1.6, 1e-14);
  // Backward in time into the dwell, and through it.
  c.stepTime(-0.3);
  EXPECT_EQ(c.current(), 1u);
  EXPECT_NEAR(c.elapsedTime(), 1.3, 1e-14);
  // 0.2 backs out of the dwell to time 1.0 and 0.1 goes into move 0, ending at x=9.
  c.stepTime(-0.4);
  EXPECT_EQ(c.current(), 0u);
  ExpectAt(c.position(), 9, 0, 0);
  // Distance steps pass over the dwell, its time counted.
  c.seekMove(0);
  c.stepDistance(10);
  EXPECT_EQ(c.current(), 0u);
  EXPECT_NEAR(c.elapsedTime(), 1, 1e-15);
  // One unit of distance passes over the whole dwell, crossing two boundaries, and counts its 0.5:
  // 1 + 0.5 + 0.1 = 1.6.
  s = c.stepDistance(1);
  EXPECT_EQ(s.crossed, 2u);
  ExpectAt(c.position(), 11, 0, 0);
  EXPECT_NEAR(c.elapsedTime(), 1.6, 1e-14);
  c.stepDistance(-1.5);
  ExpectAt(c.position(), 9.5, 0, 0);
  EXPECT_NEAR(c.elapsedTime(), 0.95, 1e-14);

  // A dwell at the end: a distance step to the end counts its time.
  std::vector<Move> last = {Feed({10, 0, 0}, 10), Dwell({10, 0, 0}, 60)};
  // The 60 second dwell lasts 1, so reaching the last point by distance still charges its time: 1
  // + 1 = 2.
  Cursor d({0, 0, 0}, last, 1.0);
  EXPECT_EQ(d.stepDistance(10).end, CursorEnd::End);
  EXPECT_EQ(d.elapsedTime(), 2.0);
  EXPECT_EQ(d.current(), 1u);
  EXPECT_EQ(d.stepDistance(-10).end, CursorEnd::Start);
  // By time it stands in the dwell until the dwell is over.
  EXPECT_EQ(d.stepTime(1).end, CursorEnd::None);
  EXPECT_EQ(d.stepTime(0.5).end, CursorEnd::None);
  EXPECT_EQ(d.current(), 1u);
  EXPECT_EQ(d.stepTime(0.5).end, CursorEnd::End);
}

// Moves 1, 2 and 4 end where the move before them ends, so they have no length. Steps of 0.5 over
// the 20 units take 40 calls; the 40th returns End and is not recorded, so 39 are.
TEST(Cursor, MovesWithoutLengthArePassedOverBothWays) {
  std::vector<Move> moves = {Feed({10, 0, 0}, 10), Feed({10, 0, 0}, 10), Rapid({10, 0, 0}, 10),
                             Feed({20, 0, 0}, 10), Feed({20, 0, 0}, 10)};
  Cursor c({0, 0, 0}, moves, 1.0);
  std::vector<size_t> forward, backward;
  size_t crossed = 0;
  // crossed is added in the increment, which is skipped when the condition fails, so the final
  // step into move 4 is not counted; that leaves 3.
  for (CursorStep s; (s = c.stepDistance(0.5)).end != CursorEnd::End; crossed += s.crossed)
    forward.push_back(c.current());
  EXPECT_EQ(c.current(), 4u);
  for (CursorStep s; (s = c.stepDistance(-0.5)).end != CursorEnd::Start;) backward.push_back(c.current());
  EXPECT_EQ(c.current(), 0u);
  for (const std::vector<size_t> *list : {&forward, &backward})
    for (size_t n : *list) EXPECT_TRUE(n == 0 || n == 3) << n;
  EXPECT_EQ(forward.size(), 39u);
  EXPECT_EQ(backward.size(), 39u);
  EXPECT_EQ(crossed, 3u); // from move 0 over 1 and 2 into 3
}

TEST(Cursor, SpeedsAtOrBelowZeroAreRaisedWithOneWarning) {
  std::vector<Move> moves = {Feed({1, 0, 0}, 0), Feed({2, 0, 0}, -5), Feed({3, 0, 0}, std::nan(""))};
  LogCapture log;
  Cursor c({0, 0, 0}, moves, 1.0);
  EXPECT_EQ(log.count("Feed rate 0 in line 1 is too small to move at"), 1) << log.all();
  EXPECT_EQ(log.count("too small to move at"), 1) << log.all();
  EXPECT_NEAR(c.moveSpeed(1), kMinSpeed, 1e-18);
  double last = 0;
  int steps = 0;
  // The steps are large because kMinSpeed makes the moves slow; the check is only that each one
  // advances.
  while (c.stepTime(100).end != CursorEnd::End) {
    EXPECT_GT(c.travelledDistance(), last); // every step makes progress
    last = c.travelledDistance();
    ++steps;
  }
  EXPECT_GT(steps, 0);

  log.clear();
  std::vector<Move> rapid = {Rapid({1, 0, 0}, 10), Feed({2, 0, 0}, 10)};
  // A rapid factor of 0 is replaced by kMinRapidFactor, so the rapid's speed is its feed times
  // that factor.
  Cursor r({0, 0, 0}, rapid, 0.0);
  EXPECT_EQ(log.count("Rapid move factor 0 is not positive"), 1) << log.all();
  EXPECT_NEAR(r.moveSpeed(0), 10 * kMinRapidFactor, 1e-15);
}

TEST(Cursor, EffectiveFeedsReplaceTheProgrammedOnes) {
  std::vector<Move> moves = {Rapid({10, 0, 0}, 100), Feed({20, 0, 0}, 100)};
  const double feeds[] = {50, 25};
  // Effective feeds replace the programmed feeds one for one, and the rapid factor still applies:
  // 10 at 50 × 2 is 0.1, and 10 at 25 is 0.4.
  Cursor c({0, 0, 0}, moves, 2.0, feeds);
  EXPECT_NEAR(c.moveDuration(0), 0.1, 1e-15); // 10 at 50 x 2
  EXPECT_NEAR(c.moveDuration(1), 0.4, 1e-15);
  LogCapture log;
  const double tooFew[] = {50};
  // With fewer feeds than moves a warning is logged, and move 1 keeps its programmed 100, so 10 at
  // 100 takes 0.1.
  Cursor d({0, 0, 0}, moves, 2.0, tooFew);
  EXPECT_EQ(log.count("1 feed rates for 2 moves"), 1) << log.all();
  EXPECT_NEAR(d.moveDuration(1), 0.1, 1e-15);
}

// Cutting is the feeds of 5 and 10 plus a full circle of radius 5 (10π); rapids are 5 up, 5 up and
// 10 across. The rapid time is 20 / (10 × 10) and the 6 s dwell adds 0.1.
TEST(Cursor, TotalsOfCuttingAndRapidMoves) {
  std::vector<Move> moves = {Rapid({0, 0, 5}, 10), Feed({0, 0, 0}, 10),
                             Feed({10, 0, 0}, 10), Rapid({10, 0, 5}, 10),
                             Rapid({0, 0, 5}, 10), ArcTo(Plane::XY, {0, 0, 5}, {5, 0, 5}, -1, 10),
                             Dwell({0, 0, 5}, 6)};
  Cursor c({0, 0, 0}, moves, 10.0);
  EXPECT_NEAR(c.cuttingLength(), 5 + 10 + 10 * kPi, 1e-12);
  EXPECT_NEAR(c.rapidLength(), 5 + 5 + 10, 1e-12);
  EXPECT_NEAR(c.totalLength(), c.cuttingLength() + c.rapidLength(), 1e-12);
  EXPECT_NEAR(c.totalTime(), (15 + 10 * kPi) / 10 + 20.0 / 100 + 0.1, 1e-12);
  const double before[] = {0, 5, 10, 20, 25, 35, 35 + 10 * kPi, 35 + 10 * kPi};
  // lengthBefore accepts n equal to the move count and gives the total; the dwell at index 6 adds
  // no length, so the last two entries are equal.
  for (size_t n = 0; n <= moves.size(); ++n) EXPECT_NEAR(c.lengthBefore(n), before[n], 1e-12) << n;
}

// The arc has radius 8, sweeps 150° and rises 3 along the third axis at constant speed, so equal
// time steps must give equal chords in each plane.
TEST(Cursor, EqualTimeStepsAlongAnArcAreEqualChords) {
  for (Plane plane : {Plane::XY, Plane::XZ, Plane::YZ}) {
    SCOPED_TRACE(PlaneName(plane));
    Vec3 start{0, 0, 0}, end{0, 0, 0}, centre{0, 0, 0};
    const PlaneAxes ax = AxesOf(plane);
    start[ax.u] = 8;
    end[ax.u] = 8 * std::cos(150 * kPi / 180);
    end[ax.v] = 8 * std::sin(150 * kPi / 180);
    end[ax.w] = 3;
    std::vector<Move> moves = {ArcTo(plane, end, centre, 1, 37)};
    Cursor c(start, moves, 1.0);
    const double dt = c.totalTime() / 25;
    Vec3 p = c.position();
    double first = 0;
    for (int i = 1; i <= 25; ++i) {
      c.stepTime(dt);
      double chord = Length(c.position() - p);
      if (i == 1) first = chord;
      EXPECT_NEAR(chord, first, 1e-9 * first) << "step " << i;
      p = c.position();
    }
    // A 26th step reaches the end and clamps to the exact end point.
    EXPECT_EQ(c.stepTime(dt).end, CursorEnd::End);
    EXPECT_EQ(c.position(), end);
  }
}

// The walker steps 1/997 of the total forward to the end and back to the start; after each step
// the seeker jumps to the same time or distance, and both must agree on position and totals.
TEST(Cursor, SeeksAgreeWithStepping) {
  std::vector<Move> moves = MixedProgram();
  const Vec3 start{0, 0, 10};
  for (bool byTime : {true, false}) {
    SCOPED_TRACE(byTime ? "by time" : "by distance");
    Cursor walker(start, moves, 10.0), seeker(start, moves, 10.0);
    const double step = byTime ? walker.totalTime() / 997 : walker.totalLength() / 997;
    int steps = 0;
    for (int direction : {1, -1}) {
      for (;;) {
        CursorStep s = byTime ? walker.stepTime(direction * step) : walker.stepDistance(direction * step);
        if (byTime)
          seeker.seekTime(walker.elapsedTime());
        else
          seeker.seekDistance(walker.travelledDistance());
        ++steps;
        double scale = 1e-9 * walker.totalLength();
        ASSERT_NEAR(Length(seeker.position() - walker.position()), 0, scale) << "step " << steps;
        ASSERT_NEAR(seeker.travelledDistance(), walker.travelledDistance(), scale) << "step " << steps;
        ASSERT_NEAR(seeker.elapsedTime(), walker.elapsedTime(), 1e-9 * walker.totalTime())
            << "step " << steps;
        if (s.end != CursorEnd::None) break;
      }
    }
    EXPECT_GT(steps, 1990);
  }
  // A time inside a dwell stops in the dwell; a distance where a dwell follows, before it.
  Cursor c(start, moves, 10.0);
  // timeBefore(4) is the start of the dwell at index 4, so 0.01 later lands inside it, and
  // state().time is the time into the current move.
  c.seekTime(c.timeBefore(4) + 0.01);
  EXPECT_EQ(c.current(), 4u);
  EXPECT_NEAR(c.state().time, 0.01, 1e-12);
  // By distance the dwell is never entered: a distance on a boundary stops at the end of the move
  // before it.
  c.seekDistance(c.lengthBefore(4));
  EXPECT_EQ(c.current(), 3u);
  EXPECT_EQ(c.position(), moves[3].end);
  // Seeks beyond either end clamp, just as steps do.
  c.seekTime(1e9);
  EXPECT_TRUE(c.atEnd());
  c.seekDistance(-1);
  EXPECT_TRUE(c.atStart());
}

// seekMove(n) puts the cursor at the start of move n, with elapsed time and distance equal to the
// totals of the moves before it.
TEST(Cursor, SeekMoveAndRestore) {
  std::vector<Move> moves = MixedProgram();
  Cursor c({0, 0, 10}, moves, 10.0);
  for (size_t n : {size_t{0}, size_t{3}, size_t{6}, size_t{9}}) {
    c.seekMove(n);
    EXPECT_EQ(c.current(), n);
    EXPECT_EQ(c.position(), c.moveStart(n));
    EXPECT_EQ(c.elapsedTime(), c.timeBefore(n));
    EXPECT_EQ(c.travelledDistance(), c.lengthBefore(n));
  }
  // An index past the end clamps to the last move.
  c.seekMove(1000);
  EXPECT_EQ(c.current(), moves.size() - 1);
  c.seekMove(3);
  c.stepTime(0.01);
  // state() captures the cursor so that restore() can undo the stepTime(1) that follows.
  CursorState saved = c.state();
  Vec3 at = c.position();
  c.stepTime(1);
  c.restore(saved);
  EXPECT_EQ(c.position(), at);
  EXPECT_EQ(c.current(), 3u);
}

// The arc is a quarter circle of radius 10, so its length is 5π. Move 1 ends at a NaN, and move 2
// starts from it. Moves 3 and 4 are each 1e308 long, but the 2e308 of move 4 overflows a double.
TEST(Cursor, FollowsArcsAndMovesThatCannotBeFollowed) {
  // Line numbers in moves count from 0, in messages from 1.
  std::vector<Move> moves = {ArcTo(Plane::XY, {0, 10, 0}, {0, 0, 0}, 1, 10, 0),
                             Feed({std::nan(""), 0, 0}, 10, 1), Feed({1, 0, 0}, 10, 2),
                             Feed({1, 1e308, 0}, 10, 3), Feed({1, -1e308, 0}, 10, 4)};
  LogCapture log;
  Cursor c({10, 0, 0}, moves, 1.0);
  EXPECT_EQ(log.count("The move of line 2 cannot be followed"), 1) << log.all();
  EXPECT_EQ(log.count("cannot be followed"), 1) << log.all();
  // The moves from and to nowhere and the one too long for a double are jumps.
  EXPECT_NEAR(c.totalLength(), 5 * kPi + 1e308, 1e-12 * 1e308);
  EXPECT_EQ(c.moveLength(1), 0.0);
  EXPECT_EQ(c.moveLength(2), 0.0);
  EXPECT_EQ(c.moveLength(4), 0.0);
  c.stepDistance(5 * kPi / 2);
  ExpectAt(c.position(), 10 * std::cos(kPi / 4), 10 * std::sin(kPi / 4), 0);
  // The rest of the arc plus half of move 3; the zero-length moves 1 and 2 are passed over, and at
  // 1e308 the tolerance is 1e293.
  c.stepDistance(5 * kPi / 2 + 0.5e308);
  EXPECT_EQ(c.current(), 3u);
  ExpectAt(c.position(), 1, 0.5e308, 0, 1e293);
  // Move 4 has no length, so reaching the end puts the cursor on its end at once.
  EXPECT_EQ(c.stepDistance(1e308).end, CursorEnd::End);
  EXPECT_EQ(c.current(), 4u);
  EXPECT_EQ(c.position(), moves[4].end);
}

// With no moves the position stays at the start; forward steps report End, backward ones report
// Start, and seeks do nothing.
TEST(Cursor, AnEmptyProgram) {
  Cursor c({1, 2, 3}, {}, 1.0);
  EXPECT_EQ(c.size(), 0u);
  EXPECT_EQ(c.position(), (Vec3{1, 2, 3}));
  EXPECT_EQ(c.stepTime(1).end, CursorEnd::End);
  EXPECT_EQ(c.stepDistance(-1).end, CursorEnd::Start);
  c.seekTime(5);
  c.seekMove(2);
  EXPECT_EQ(c.position(), (Vec3{1, 2, 3}));
  EXPECT_EQ(c.totalTime(), 0.0);
  EXPECT_EQ(c.elapsedTime(), 0.0);
  // A default-constructed Cursor behaves as an empty program.
  Cursor none;
  EXPECT_EQ(none.stepTime(1).end, CursorEnd::End);
}

} // namespace
