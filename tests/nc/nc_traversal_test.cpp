#include "kernel/geom_object.h"
#include "nc/nc_toolpath.h"
#include "nc/nc_traversal.h"
#include "nc_test_util.h"
#include "test_util.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <new>
#include <string>
#include <vector>

using kerfo_test::LogCapture;
using kerfo_test::ReadProgram;
using kerfo_test::TestProgram;

// Counts the allocations through operator new of this test program, so that a test can
// show that a traversal step allocates nothing. Every form is replaced (array and
// nothrow too), so that whatever a delete gets came from the same malloc; a sanitizer
// that supplies the forms left alone would see its own memory given to free().
static std::atomic<long> g_allocations{0};
void *operator new(size_t size, const std::nothrow_t &) noexcept {
  ++g_allocations;
  return malloc(size ? size : 1);
}
void *operator new(size_t size) {
  if (void *p = operator new(size, std::nothrow)) return p;
  throw std::bad_alloc();
}
void *operator new[](size_t size) { return operator new(size); }
void *operator new[](size_t size, const std::nothrow_t &) noexcept {
  return operator new(size, std::nothrow);
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete" // the replaced operator new takes from malloc
void operator delete(void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { free(p); }
#pragma GCC diagnostic pop

namespace {

constexpr double kPi = 3.14159265358979323846;

// A program with its tool path built and its traversal started.
struct Walk {
  TestProgram program;
  GeomObject *path = nullptr;
  double total = 0;
  double position[3] = {0, 0, 0};
  double elapsed = 0;
  NCMotion *current = nullptr;

  explicit Walk(const std::string &text, double rapidFactor = 1.0) {
    program = ReadProgram(text);
    path = NCProgramToolPath(prog());
    total = NCTraversalInit(prog(), rapidFactor, 1.0);
  }
  ~Walk() { FreeObject(path); }
  Walk(const Walk &) = delete;
  Walk &operator=(const Walk &) = delete;

  NCProgram *prog() { return program.program.get(); }
  double time(double dt) { return NCTraversalStepTime(prog(), dt, position, &elapsed, &current); }
  double distance(double ds) { return NCTraversalStepDistance(prog(), ds, position, &elapsed, &current); }
  int line() const { return current ? current->line : 0; }
};

void ExpectAt(const double p[3], double x, double y, double z) {
  EXPECT_NEAR(p[0], x, 1e-9);
  EXPECT_NEAR(p[1], y, 1e-9);
  EXPECT_NEAR(p[2], z, 1e-9);
}

// Motion changes seen by the callback.
int g_changes = 0;
void CountChange() { ++g_changes; }

TEST(Traversal, InitSumsCuttingAndRapidLengths) {
  Walk w("(start)\nG0 X0 Y0 Z5 F10\nG1 Z0\nG1 X10\nG0 Z5\nG0 X0\nG2 X0 Y0 I5 J0\nM30", 10.0);
  // Cutting: 5 + 10 + 10 pi (the full circle about (5, 0)); rapid: 5 + 10.
  EXPECT_NEAR(w.total, 5 + 10 + 10 * kPi + 15, 1e-9);
  const double cumulative[] = {0, 0, 0, 5, 15, 15, 15, 15 + 10 * kPi};
  for (int n = 0; n < w.program.count(); ++n)
    EXPECT_NEAR(w.program[n].cumulativeLength, cumulative[n], 1e-9) << n;
  NCProgram *p = w.prog();
  EXPECT_EQ(p->currentIndex, 0);
  EXPECT_EQ(p->parameter, 0.0);
  EXPECT_EQ(p->elapsedTime, 0.0);
  EXPECT_EQ(p->travelledDistance, 0.0);
  EXPECT_EQ(p->rapidFactor, 10.0);
  EXPECT_EQ(p->motionChangeCallback, nullptr);
}

TEST(Traversal, TimeStepsCrossMotionsWithTheirLeftOverTime) {
  // Motion 2 takes 1 time unit (10 long at 10), motion 3 half a unit (10 at 20).
  Walk w("G0 X0 Y0 Z0 F10\nG1 X10\nG1 X20 F20");
  EXPECT_NEAR(w.time(0.75), 7.5, 1e-12);
  ExpectAt(w.position, 7.5, 0, 0);
  EXPECT_EQ(w.line(), 2);
  EXPECT_NEAR(w.elapsed, 0.75, 1e-12);
  // 0.25 finishes motion 2, the other 0.5 crosses all of motion 3.
  EXPECT_NEAR(w.time(0.75), 20, 1e-12);
  ExpectAt(w.position, 20, 0, 0);
  EXPECT_EQ(w.line(), 3);
  EXPECT_NEAR(w.elapsed, 1.5, 1e-12);
  // Backward across the boundary again.
  EXPECT_NEAR(w.time(-0.6), 9, 1e-12); // 0.5 back through motion 3, 0.1 into motion 2
  ExpectAt(w.position, 9, 0, 0);
  EXPECT_EQ(w.line(), 2);
  EXPECT_NEAR(w.elapsed, 0.9, 1e-12);
}

TEST(Traversal, TheEndsAreToldByMinusOneAndMinusTwo) {
  Walk w("G0 X0 Y0 Z0 F10\nG1 X10\nG1 X20");
  EXPECT_EQ(w.time(5), NC_TRAVERSAL_END);
  ExpectAt(w.position, 20, 0, 0);
  EXPECT_EQ(w.line(), 3);
  EXPECT_NEAR(w.elapsed, 2, 1e-12); // the whole program's time
  EXPECT_EQ(w.time(1), NC_TRAVERSAL_END);
  EXPECT_EQ(w.time(0), NC_TRAVERSAL_END);
  EXPECT_EQ(w.distance(1), NC_TRAVERSAL_END);
  ExpectAt(w.position, 20, 0, 0);
  // A negative step starts backward from the last motion's end.
  EXPECT_NEAR(w.time(-0.25), 17.5, 1e-12);
  ExpectAt(w.position, 17.5, 0, 0);
  EXPECT_EQ(w.line(), 3);
  EXPECT_EQ(w.time(-5), NC_TRAVERSAL_START);
  ExpectAt(w.position, 0, 0, 0);
  EXPECT_EQ(w.elapsed, 0.0);
  EXPECT_EQ(w.line(), 1);
  EXPECT_EQ(w.time(-1), NC_TRAVERSAL_START);
  EXPECT_EQ(w.time(0), NC_TRAVERSAL_START);
  // And forward again from the first motion.
  EXPECT_NEAR(w.time(0.25), 2.5, 1e-12);
  ExpectAt(w.position, 2.5, 0, 0);
  EXPECT_NEAR(w.elapsed, 0.25, 1e-12);
}

TEST(Traversal, DistanceStepsWithinAndAcrossMotions) {
  Walk w("G0 X0 Y0 Z0 F10\nG1 X10\nG1 X10 Y5 F5");
  EXPECT_NEAR(w.distance(4), 4, 1e-12);
  EXPECT_NEAR(w.elapsed, 0.4, 1e-12);
  EXPECT_NEAR(w.distance(8), 12, 1e-12); // 6 to finish motion 2, 2 into motion 3
  ExpectAt(w.position, 10, 2, 0);
  EXPECT_NEAR(w.elapsed, 1 + 2.0 / 5, 1e-12);
  EXPECT_NEAR(w.distance(-3), 9, 1e-12);
  ExpectAt(w.position, 9, 0, 0);
  EXPECT_NEAR(w.elapsed, 0.9, 1e-12);
}

TEST(Traversal, RapidMovesGoFasterByTheRapidFactor) {
  // The G0 and the G1 are both 10 long at feed 1000; the G0 goes 5 times as fast.
  Walk w("G0 X0 Y0 Z0 F1000\nG0 X10\nG1 X20", 5.0);
  EXPECT_NEAR(w.time(10.0 / 5000), 10, 1e-12);
  EXPECT_EQ(w.line(), 2);
  EXPECT_NEAR(w.time(10.0 / 1000), 20, 1e-12);
  EXPECT_EQ(w.line(), 3);

  // By distance, a step that starts in a G0 goes the rapid factor farther.
  Walk d("G0 X0 Y0 Z0 F1000\nG0 X10\nG1 X20", 5.0);
  EXPECT_NEAR(d.distance(1), 5, 1e-12);
  EXPECT_EQ(d.line(), 2);
  EXPECT_NEAR(d.distance(1), 10, 1e-12);
  EXPECT_NEAR(d.distance(1), 15, 1e-12); // it starts at the G0's end: still a G0 step
  EXPECT_EQ(d.line(), 3);
  EXPECT_NEAR(d.distance(1), 16, 1e-12); // in the G1: no factor
}

TEST(Traversal, MotionsWithoutWordsOrPathArePassedOverBothWays) {
  Walk w("G0 X0 Y0 Z0 F10\nG1 X10\n(comment)\nM5\nG1 X10\nG1 X20\n%");
  std::vector<int> forward, backward;
  while (w.distance(0.5) >= 0) forward.push_back(w.line());
  EXPECT_EQ(w.line(), 7);
  while (w.distance(-0.5) >= 0) backward.push_back(w.line());
  EXPECT_EQ(w.line(), 1);
  for (const std::vector<int> *lines : {&forward, &backward})
    for (int line : *lines) EXPECT_TRUE(line == 2 || line == 6) << line;
  EXPECT_NEAR(forward.size(), 40, 1);
  EXPECT_NEAR(backward.size(), 40, 1);
}

TEST(Traversal, MotionChangesAreCalledBack) {
  Walk w("G0 X0 Y0 Z0 F10\nG1 X10\n(comment)\nG1 X20");
  w.prog()->motionChangeCallback = CountChange;
  g_changes = 0;
  EXPECT_NEAR(w.distance(5), 5, 1e-12); // enters line 2
  EXPECT_EQ(g_changes, 1);
  EXPECT_NEAR(w.distance(10), 15, 1e-12); // enters line 4 (passing over line 3)
  EXPECT_EQ(g_changes, 2);
  EXPECT_EQ(w.distance(10), NC_TRAVERSAL_END);
  EXPECT_EQ(g_changes, 3);
  EXPECT_EQ(NCTraversalInit(w.prog(), 10, 1), 20.0);
  EXPECT_EQ(w.prog()->motionChangeCallback, nullptr);
}

TEST(Traversal, SetIndexPassesOverMotionsWithoutWords) {
  Walk w("G0 X0 Y0 Z0 F10\n(a)\n(b)\nG1 X10\n(c)");
  w.prog()->motionChangeCallback = CountChange;
  g_changes = 0;
  EXPECT_EQ(NCTraversalSetIndex(w.prog(), 1, 1), 3);
  EXPECT_EQ(w.prog()->parameter, 0.0);
  EXPECT_EQ(NCTraversalSetIndex(w.prog(), 2, 0), 0);
  EXPECT_EQ(w.prog()->parameter, 1.0);
  EXPECT_EQ(NCTraversalSetIndex(w.prog(), 4, 1), 4); // the last motion, even without words
  EXPECT_EQ(NCTraversalSetIndex(w.prog(), 9, 1), 5);
  EXPECT_EQ(NCTraversalSetIndex(w.prog(), -3, 0), -1);
  EXPECT_EQ(g_changes, 5);
}

TEST(Traversal, StepsFollowArcs) {
  Walk w("G0 X10 Y0 Z0 F10\nG3 X0 Y10 I0 J0");
  double quarter = 5 * kPi;
  EXPECT_NEAR(w.distance(quarter / 2), quarter / 2, 1e-12);
  ExpectAt(w.position, 10 * std::cos(kPi / 4), 10 * std::sin(kPi / 4), 0);
}

TEST(Traversal, SpeedsAtOrBelowZeroAreRaisedWithOneWarning) {
  Walk w("G0 X0 Y0 Z0 F10\nG1 X1\nG1 X2");
  w.prog()->motions[1]->effectiveFeed = 0;
  w.prog()->motions[2]->effectiveFeed = -5;
  LogCapture log;
  double last = 0;
  int steps = 0;
  for (double r; (r = w.time(100)) >= 0; ++steps) {
    EXPECT_GT(r, last); // every step makes progress
    last = r;
  }
  EXPECT_GT(steps, 0);
  EXPECT_EQ(log.count("is too small to move at"), 1) << log.all();

  log.clear();
  Walk rapid("G0 X0 Y0 Z0 F10\nG0 X1\nG1 X2", 0.0);
  EXPECT_EQ(log.count("Rapid move factor 0 is not positive"), 1) << log.all();
  EXPECT_EQ(rapid.prog()->rapidFactor, NC_MIN_RAPID_FACTOR);
  EXPECT_GT(rapid.distance(0.5), 0);
  EXPECT_EQ(rapid.line(), 2);
}

TEST(Traversal, AStepAllocatesNothing) {
  Walk w("G0 X10 Y0 Z0 F10\nG3 X0 Y10 I0 J0\nG1 X-5\nG2 X-10 Y10 Z-1 I-7.5 J10\n(end)");
  long before = g_allocations;
  int steps = 0;
  while (w.distance(0.01) >= 0) ++steps;
  while (w.time(-0.001) >= 0) ++steps;
  EXPECT_GT(steps, 1000);
  EXPECT_EQ(g_allocations - before, 0);
  auto *counted = new std::vector<int>(100); // the counter does count
  EXPECT_GT(g_allocations - before, 0);
  delete counted;
}

TEST(Traversal, CutBox) {
  struct Row {
    const char *name, *text;
    GeomBBox box;
    int relative;
  };
  const Row rows[] = {
      {"one G1 after a G0", "G0 X0 Y0 Z0\nG1 X10 F100", {{0, 0, 0}, {10, 0, 0}}, 0},
      {"rapid moves count only where they leave a cut",
       "G0 X-50 Y0 Z50\nG0 X0 Y0 Z5\nG1 Z-1 F100\nG1 X10\nG0 Z30\nG0 X100",
       {{0, 0, -1}, {10, 0, 5}},
       0},
      {"full circles through the origin",
       "G0 X0 Y0 Z0\nG2 X0 Y0 I5 J0 F100\nG3 X0 Y0 I0 J-3",
       {{-3, -6, 0}, {10, 5, 0}},
       1},
      {"a quarter arc takes in no more than its ends",
       "G0 X10 Y0 Z0\nG3 X0 Y10 I0 J0 F100",
       {{0, 0, 0}, {10, 10, 0}},
       0},
      {"a three-quarter clockwise arc",
       "G0 X10 Y0 Z0\nG2 X0 Y10 I0 J0 F100",
       {{-10, -10, 0}, {10, 10, 0}},
       0},
      {"a helix takes the height it has reached",
       "G0 X10 Y0 Z0\nG3 X10 Y0 Z-4 I0 J0 F100",
       {{-10, -10, -4}, {10, 10, 0}},
       0},
      {"an arc on its centre is no arc", "G0 X0 Y0 Z0\nG2 X5 Y0 I0 J0 F100", {{0, 0, 0}, {5, 0, 0}}, 0},
      {"no cutting move", "G0 X1 Y2 Z3\nG0 X4", {{0, 0, 0}, {0, 0, 0}}, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    kerfo_test::ProgramOptions o;
    o.relative = row.relative;
    TestProgram p = ReadProgram(row.text, o);
    ASSERT_TRUE(p.finished);
    GeomBBox box = NCProgramCutBox(p.program.get());
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(box.min[k], row.box.min[k], 1e-12) << "min " << k;
      EXPECT_NEAR(box.max[k], row.box.max[k], 1e-12) << "max " << k;
    }
  }
}

} // namespace
