// The real G-code corpus through the interpreter, the tool path, the cursor and the
// writer: every file loads, every move is walked both ways, and the file is written back
// line for line.
#include "kernel/geom_object.h"
#include "nc/cursor.h"
#include "nc/nc_load.h"
#include "nc/nc_toolpath.h"
#include "nc/nc_writer.h"
#include "test_util.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using kerfo_test::ReadFile;
using kerfo_test::TempDir;

namespace {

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

// Steps until the cursor reports an end; every move is entered on the way.
void Walk(kerfo::Cursor &cursor, double step, std::vector<char> *entered) {
  const int limit = 10000000;
  double last = cursor.travelledDistance();
  for (int steps = 0; steps < limit; ++steps) {
    kerfo::CursorStep s = cursor.stepDistance(step);
    (*entered)[cursor.current()] = 1;
    const kerfo::Vec3 p = cursor.position();
    ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    ASSERT_TRUE(step > 0 ? cursor.travelledDistance() >= last : cursor.travelledDistance() <= last);
    last = cursor.travelledDistance();
    if (s.end != kerfo::CursorEnd::None) return;
  }
  ADD_FAILURE() << "no end after " << limit << " steps";
}

TEST(CorpusPath, EveryFileRunsWalksBothWaysAndWritesBack) {
  int usable = 0;
  for (const std::string &file : kerfo_test::CorpusFiles()) {
    SCOPED_TRACE(file);
    kerfo::NCProgram p;
    kerfo_test::LogCapture log;
    if (NCLoadProgram(file, {}, &p) != NC_LOAD_OK) continue;
    ++usable;

    GeomObject *path = NCProgramToolPath(p);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->kind, ObjKind::List);
    FreeObject(path);

    kerfo::Cursor cursor(p.start, p.moves, 10.0);
    const double total = cursor.totalLength();
    ASSERT_TRUE(std::isfinite(total));
    if (total > 0) {
      const double step = total / 20000;
      for (double direction : {1.0, -1.0}) {
        std::vector<char> entered(p.moves.size(), 0);
        Walk(cursor, direction * step, &entered);
        int missed = 0;
        for (size_t n = 0; n < p.moves.size(); ++n)
          if (cursor.moveLength(n) > step && !entered[n] && ++missed == 1)
            ADD_FAILURE() << "move " << n << " (line " << p.moves[n].line + 1 << ") was not visited going "
                          << (direction > 0 ? "forward" : "backward");
        EXPECT_EQ(missed, 0);
      }
    }

    // Written back with every cutting move at half its feed: the same lines, some with
    // a feed word put in or changed, never one more.
    std::vector<double> feeds(p.moves.size());
    for (size_t n = 0; n < feeds.size(); ++n) feeds[n] = p.moves[n].feed / (p.moves[n].cutting() ? 2 : 1);
    TempDir dir;
    std::string out = dir.file("written.nc");
    ASSERT_EQ(NCProgramWrite(out.c_str(), p, {}), 1);
    EXPECT_TRUE(Lines(ReadFile(out)) == Lines(ReadFile(file)));
    ASSERT_EQ(NCProgramWrite(out.c_str(), p, feeds), 1);
    EXPECT_EQ(Lines(ReadFile(out)).size(), Lines(ReadFile(file)).size());
  }
  EXPECT_EQ(usable, static_cast<int>(kerfo_test::CorpusFiles().size()));
}

} // namespace
