#include "nc/nc_load.h"
#include "test_util.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using kerfo_test::LogCapture;
using kerfo_test::TempDir;
using kerfo_test::WriteFile;

namespace {

using ProgramPtr = std::unique_ptr<NCProgram, void (*)(NCProgram *)>;

ProgramPtr NewProgram(const NCLoadSettings &s = {}) {
  return ProgramPtr(NCProgramNewForLoad(s), NCProgramFree);
}

struct Seen {
  std::vector<std::string> lines;
  std::vector<int> progress;
};

NCLoadHooks HooksFor(Seen *seen) {
  NCLoadHooks h;
  h.user = seen;
  h.line = [](int number, const char *text, void *user) {
    auto *s = static_cast<Seen *>(user);
    EXPECT_EQ(number, static_cast<int>(s->lines.size()) + 1);
    s->lines.push_back(text);
  };
  h.progress = [](int lines, void *user) { static_cast<Seen *>(user)->progress.push_back(lines); };
  return h;
}

TEST(NCLoad, EveryPhysicalLineIsOneMotionWhateverItsLength) {
  // Lines longer than the reader's block, lines that straddle blocks, and every kind of
  // line end; the last line has none.
  std::vector<std::string> lines;
  for (int n = 0; n < 40000; ++n)
    lines.push_back("G1 X" + std::to_string(n) + " Y" + std::to_string(n % 7) + " Z-1");
  lines[5] = "G0 Z5 (" + std::string(3 << 20, 'x') + ")";
  lines[6] = "G1 X1" + std::string(1 << 20, ' ') + "Y2";
  std::string file;
  for (size_t n = 0; n < lines.size(); ++n) {
    file += lines[n];
    if (n + 1 < lines.size()) file += (n % 3 == 0) ? "\n" : (n % 3 == 1) ? "\r\n" : "\r\r\n";
  }
  TempDir dir;
  WriteFile(dir.file("big.nc"), file);
  LogCapture log;
  auto prog = NewProgram();
  Seen seen;
  NCLoadHooks hooks = HooksFor(&seen);
  int read = 0;
  ASSERT_EQ(NCProgramReadFile(prog.get(), dir.file("big.nc").c_str(), &hooks, &read), NC_LOAD_OK);
  EXPECT_EQ(read, 40000);
  ASSERT_EQ(prog->count, 40000);
  for (size_t n = 0; n < lines.size(); ++n) {
    ASSERT_EQ(std::string(prog->motions[n]->text), lines[n]) << "line " << n + 1;
    ASSERT_EQ(prog->motions[n]->line, static_cast<int>(n) + 1);
  }
  EXPECT_EQ(prog->motions[6]->y, 2);
  EXPECT_EQ(seen.lines, lines);
  std::vector<int> every1000;
  for (int n = 1000; n <= 40000; n += 1000) every1000.push_back(n);
  EXPECT_EQ(seen.progress, every1000);
}

TEST(NCLoad, EmptyLinesAndAFinalLineFeed) {
  TempDir dir;
  WriteFile(dir.file("a.nc"), "G0 X0 Z1\n\nG1 X1\n");
  auto prog = NewProgram();
  LogCapture log;
  ASSERT_EQ(NCProgramReadFile(prog.get(), dir.file("a.nc").c_str()), NC_LOAD_OK);
  ASSERT_EQ(prog->count, 3);
  EXPECT_EQ(prog->motions[1]->noWords, 1);
}

TEST(NCLoad, RefusesWhatIsNotAnNCProgram) {
  TempDir dir;
  WriteFile(dir.file("empty.nc"), "");
  WriteFile(dir.file("comments.nc"), "(just a comment)\n%\n");
  WriteFile(dir.file("binary.nc"), std::string("G0 X1\nG1 X2\nG1 \0X3\nG1 X4\n", 24));
  struct Row {
    const char *name;
    std::string path;
    NCLoadStatus status;
    const char *message; // expected in the log, or null
  } rows[] = {
      {"missing", dir.file("missing.nc"), NC_LOAD_OPEN_FAILED, nullptr},
      {"directory", dir.path().string(), NC_LOAD_READ_FAILED, nullptr},
      {"empty", dir.file("empty.nc"), NC_LOAD_NOT_NC, nullptr},
      {"comments only", dir.file("comments.nc"), NC_LOAD_NOT_NC, nullptr},
      {"binary", dir.file("binary.nc"), NC_LOAD_BINARY,
       "Ovra PRSR Lib: Line 3: Binary information in text file\n"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    LogCapture log;
    auto prog = NewProgram();
    EXPECT_EQ(NCProgramReadFile(prog.get(), r.path.c_str()), r.status);
    if (r.message) {
      ASSERT_EQ(log.messages().size(), 1u);
      EXPECT_EQ(log.messages()[0].text, r.message);
      EXPECT_EQ(log.messages()[0].level, LOG_ERROR);
    } else {
      EXPECT_TRUE(log.messages().empty()) << log.all();
    }
  }
}

TEST(NCLoad, ReadsAStream) {
  std::string text = "G0 X0 Y0 Z1 F10 S10 T2\nG1 X5";
  FILE *in = fmemopen(text.data(), text.size(), "r");
  ASSERT_NE(in, nullptr);
  auto prog = NewProgram();
  EXPECT_EQ(NCProgramReadStream(prog.get(), in), NC_LOAD_OK);
  fclose(in);
  EXPECT_EQ(prog->count, 2);
  EXPECT_EQ(prog->motions[1]->tool, 2);
}

TEST(NCLoad, PageSettings) {
  NCLoadSettings s;
  s.units = 2;
  s.feed = 600;
  s.speed = 1200;
  s.tool = 3;
  s.relativeArcCenters = 1;
  s.reverseZ = 1;
  auto prog = NewProgram(s);
  EXPECT_EQ(prog->defaultFeed, 10); // an inch page divides the default feed by 60
  EXPECT_EQ(prog->lastMotion.spindleSpeed, -1200);
  EXPECT_EQ(prog->lastMotion.tool, -3);
  EXPECT_EQ(prog->relativeArcCenters, 1);
  EXPECT_EQ(prog->reverseZ, 1);
  LogCapture log;
  NCProgramAddLine(prog.get(), "G21 G0 X1 Z1", 1);
  EXPECT_EQ(log.count("NC parser: G21 in line 1:"), 1);
}

} // namespace
