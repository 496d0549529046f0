// kerfo-cli given bad input: each case ends promptly with a clear message and a
// failing status, never a crash, a hang or a success.
#include "cli_run.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace kerfo_test;

// Each row runs kerfo-cli as its own process and must not time out, must not be killed by a
// signal, must exit with the row's status and must write the row's message to standard error.
// Status 2 marks option values refused as usage errors; status 1 marks inputs that parse but fail
// during the run or while being read.
TEST(CliBadInput, EveryCaseFailsWithAMessage) {
  TempDir dir;
  const std::string nc = dir.file("p.nc");
  WriteFile(nc, "G21 G90\nG0 X0 Y0 Z5\nG1 Z-1 F300\nG1 X10\nG1 Y10\nG0 Z5\nM2\n");
  // The tiny.nc row passes no --step yet expects the same refusal as an explicit 1e-300, so the
  // step of 1e-200 set in this settings file must reach the run.
  WriteFile(dir.file("tiny_kerfo.cfg"), "SimMode\t\"SimStep\"\nSimFixedStep\t1e-200\n");
  std::filesystem::copy_file(nc, dir.file("tiny.nc"));
  // The explicit length of 9 keeps the three bytes after the newline, the NUL among them, which a
  // plain C string would cut off.
  WriteFile(dir.file("binary.nc"), std::string("G0 X1\n\0\1\2", 9));
  // Folders with .nc and .otd names pass any check made on the extension alone, so they must fail
  // only when read, with the system's "Is a directory" text.
  std::filesystem::create_directory(dir.file("folder.nc"));
  std::filesystem::create_directory(dir.file("folder.otd"));
  struct Row {
    const char *name;
    std::vector<std::string> args;
    int status;
    const char *message; // in the standard error stream
  } rows[] = {
      {"a step that would never end",
       {"simulate", nc, "--mode", "step", "--step", "1e-300"},
       1,
       "give a larger --step"},
      {"a tool too small to cut", {"simulate", nc, "--tool", "flat,1e-300"}, 2, "--tool takes"},
      {"a tool so small that the default step never ends",
       {"simulate", nc, "--tool", "flat,1e-8", "--mode", "step"},
       1,
       "give a larger --step"},
      {"a settings file with a step that would never end",
       {"simulate", dir.file("tiny.nc"), "--mode", "step"},
       1,
       "give a larger --step"},
      {"a resolution beyond any int", {"simulate", nc, "--res", "99999999999999999999"}, 2, "--res takes"},
      {"a resolution beyond memory", {"simulate", nc, "--res", "100000"}, 1, "does not fit in memory"},
      {"a stock box with NaN", {"simulate", nc, "--stock", "nan,0,0,1,1,1"}, 2, "--stock takes six numbers"},
      {"an infinite tool", {"simulate", nc, "--tool", "flat,1e400"}, 2, "--tool takes"},
      {"an option without value", {"simulate", nc, "--res"}, 2, "--res needs a value"},
      {"binary data as NC program", {"motions", dir.file("binary.nc")}, 1, "binary data, not an NC program"},
      {"a folder as NC program", {"motions", dir.file("folder.nc")}, 1, "Is a directory"},
      {"a folder as geometry", {"info", dir.file("folder.otd")}, 1, "Is a directory"},
      {"an empty file name", {"info", ""}, 1, "nothing could be read"},
  };
  for (const Row &r : rows) {
    // The rows share one test, so the trace tags every failure in this pass with the row's name.
    SCOPED_TRACE(r.name);
    CliResult res = RunCli(r.args, 60);
    EXPECT_FALSE(res.timedOut);
    EXPECT_EQ(res.signal, 0);
    EXPECT_EQ(res.status, r.status) << res.err;
    // The message is looked for as a substring, so a row needs only a stable fragment of the line.
    EXPECT_NE(res.err.find(r.message), std::string::npos) << res.err;
  }
}
