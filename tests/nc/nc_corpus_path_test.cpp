// The real G-code corpus through the tool path, the traversal and the writer.
#include "kernel/geom_object.h"
#include "nc/nc_load.h"
#include "nc/nc_toolpath.h"
#include "nc/nc_traversal.h"
#include "nc/nc_writer.h"
#include "test_util.h"

#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using kerfo_test::ReadFile;
using kerfo_test::TempDir;

namespace {

// The motions the traversal entered, recorded by its motion-change callback.
NCProgram *g_walked = nullptr;
std::vector<char> g_entered;
void Entered() {
  int n = g_walked->currentIndex;
  if (n >= 0 && n < g_walked->count) g_entered[n] = 1;
}

// The file's lines with their line ends ("\n", "\r\n", trailing "\r"s) taken off.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    size_t cut = end;
    while (cut > start && text[cut - 1] == '\r') --cut;
    lines.push_back(text.substr(start, cut - start));
    start = end + 1;
  }
  return lines;
}

// Steps until the traversal reports an end; checks progress and positions on the way.
double WalkToAnEnd(NCProgram *prog, double step, int *steps) {
  double position[3], elapsed = 0, last = step > 0 ? -1 : 1e300, r;
  NCMotion *current = nullptr;
  const int limit = 10000000;
  for (*steps = 0; *steps < limit; ++*steps) {
    r = NCTraversalStepDistance(prog, step, position, &elapsed, &current);
    if (r < 0) return r;
    EXPECT_TRUE(std::isfinite(position[0]) && std::isfinite(position[1]) && std::isfinite(position[2]));
    EXPECT_TRUE(step > 0 ? r >= last : r <= last) << "step " << *steps;
    last = r;
  }
  ADD_FAILURE() << "no end after " << limit << " steps";
  return 0;
}

TEST(CorpusPath, EveryFileBuildsWalksBothWaysAndWritesBack) {
  int usable = 0;
  for (const std::string &file : kerfo_test::CorpusFiles()) {
    SCOPED_TRACE(file);
    std::unique_ptr<NCProgram, void (*)(NCProgram *)> prog(NCProgramNew(1, 0, 0, nullptr, 1.0, 5000.0),
                                                           NCProgramFree);
    if (NCProgramReadFile(prog.get(), file.c_str()) != NC_LOAD_OK) continue;
    ++usable;

    GeomObject *path = NCProgramToolPath(prog.get());
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->kind, ObjKind::List);
    FreeObject(path);

    double total = NCTraversalInit(prog.get(), 10.0, 1.0);
    ASSERT_TRUE(std::isfinite(total));
    if (total > 0) {
      double step = total / 20000;
      for (double direction : {1.0, -1.0}) {
        g_walked = prog.get();
        g_entered.assign(static_cast<size_t>(prog->count), 0);
        prog->motionChangeCallback = Entered;
        int steps = 0;
        double end = WalkToAnEnd(prog.get(), direction * step, &steps);
        EXPECT_EQ(end, direction > 0 ? NC_TRAVERSAL_END : NC_TRAVERSAL_START);
        int missed = 0;
        for (int n = 0; n < prog->count; ++n)
          if (prog->motions[n]->pathCurve && !g_entered[n] && ++missed == 1)
            ADD_FAILURE() << "line " << prog->motions[n]->line << " was not visited going "
                          << (direction > 0 ? "forward" : "backward");
        EXPECT_EQ(missed, 0);
        EXPECT_LE(steps, 2 * 20000 + 10); // the rapid factor only shortens the walk
      }
      prog->motionChangeCallback = nullptr;
    }

    TempDir dir;
    std::string out = dir.file("written.nc");
    ASSERT_EQ(NCProgramWrite(out.c_str(), prog.get()), 1);
    EXPECT_TRUE(Lines(ReadFile(out)) == Lines(ReadFile(file)));
  }
  EXPECT_GT(usable, 30);
}

} // namespace
