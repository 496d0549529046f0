#include "cli_run.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

using kerfo_test::CliResult;
using kerfo_test::CorpusFiles;
using kerfo_test::ReadFile;
using kerfo_test::RunCli;
using kerfo_test::TempDir;
using kerfo_test::WriteFile;

namespace {

// The number after "key": in a JSON text, or NaN when absent.
double JsonNumber(const std::string &json, const std::string &key) {
  size_t at = json.find("\"" + key + "\": ");
  if (at == std::string::npos) return std::nan("");
  return std::stod(json.substr(at + key.size() + 4));
}

const char *kPocket = "G21 G90\nT1 M6\nG0 X10 Y10 Z5\nG1 Z-2 F300\nG1 X30\nG1 Y20\nG1 X10\nG1 Y10\nG0 Z5\n"
                      "G0 X40 Y15\nG0 Z-1\nG0 X45\nG0 Z5\nM2\n";

TEST(CliSimulate, WritesEveryOutput) {
  TempDir dir;
  WriteFile(dir.file("p.nc"), kPocket);
  CliResult r = RunCli({"simulate",
                        dir.file("p.nc"),
                        "--res",
                        "501",
                        "--tool",
                        "flat,4",
                        "--stock",
                        "0,0,-10,50,30,0",
                        "--mode",
                        "step",
                        "--step",
                        "0.1",
                        "--max-mrr",
                        "20",
                        "--update-feeds",
                        "--stl",
                        dir.file("out.stl"),
                        "--otd",
                        dir.file("out.otd"),
                        "--nc",
                        dir.file("out.nc"),
                        "--report",
                        dir.file("r.json"),
                        "--png",
                        dir.file("top.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string json = ReadFile(dir.file("r.json"));
  for (const char *key : {"motions", "path_length", "simulated_time", "estimated_time", "removed_volume",
                          "grid", "mrr_events", "g0_cut_events", "wall_seconds"})
    EXPECT_NE(json.find(std::string("\"") + key + "\""), std::string::npos) << key << json;
  EXPECT_NE(json.find("\"grid\": {\"width\": 501, \"height\": 301}"), std::string::npos) << json;
  // A 4 mm slot 2 deep around the rectangle 10..30 x 10..20 (outer 24 x 14 with rounded
  // corners less the inner 16 x 6), a G0 plunge 1 deep and a 5 mm G0 slot 1 deep: 505.7,
  // and the cells along the cut's edges (0.1 mm) add a little.
  const double expected = 2 * (24 * 14 - 4 * 4 * (1 - M_PI / 4) - 16 * 6) + M_PI * 4 + 20;
  EXPECT_NEAR(JsonNumber(json, "removed_volume"), expected, 20) << json;
  // The G0 plunge into the stock (the G0 through it right after is reported for its rate
  // first, and the two messages share the motion they were last given for).
  EXPECT_NE(json.find("\"g0_cut_events\": [\n    {\"line\": 11, \"number\": 11}"), std::string::npos) << json;
  EXPECT_NE(json.find("\"mrr_events\": [\n    {\"line\": "), std::string::npos) << json;
  EXPECT_NE(r.err.find("Cutting material in G0, \""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(", updating feedrate.\n"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(dir.file("out.stl")).rfind("solid nczbuf\n  facet normal ", 0), 0u);
  EXPECT_EQ(ReadFile(dir.file("out.otd")).rfind("[OBJECT NCZBUF\n    [POLYGON 3\n", 0), 0u);
  std::string nc = ReadFile(dir.file("out.nc"));
  EXPECT_NE(nc.find("G1 X30 f"), std::string::npos) << nc; // a lowered feed
  EXPECT_EQ(ReadFile(dir.file("top.png")).substr(1, 3), "PNG");
}

TEST(CliSimulate, UsageAndInputErrors) {
  TempDir dir;
  WriteFile(dir.file("p.nc"), kPocket);
  struct Row {
    const char *name;
    std::vector<std::string> args;
    int status;
    const char *message;
  } rows[] = {
      {"no file", {"simulate"}, 2, "FILE.nc is needed"},
      {"bad tool", {"simulate", dir.file("p.nc"), "--tool", "drill,3"}, 2, "--tool takes"},
      {"bad stock", {"simulate", dir.file("p.nc"), "--stock", "0,0,0"}, 2, "--stock takes six numbers"},
      {"bad mode", {"simulate", dir.file("p.nc"), "--mode", "fast"}, 2, "--mode takes time or step"},
      {"missing value", {"simulate", dir.file("p.nc"), "--res"}, 2, "--res needs a value"},
      {"unknown option", {"simulate", dir.file("p.nc"), "--colour"}, 2, "unknown option --colour"},
      {"missing file", {"simulate", dir.file("none.nc")}, 1, "Failed to read file"},
      {"flat stock",
       {"simulate", dir.file("p.nc"), "--stock", "0,0,-1,0,10,0"},
       1,
       "has no extent along X or Y"},
      {"grid beyond memory", {"simulate", dir.file("p.nc"), "--res", "2000000000"}, 1, "NC Maximal Z buffer"},
      {"unwritable output",
       {"simulate", dir.file("p.nc"), "--stl", dir.file("no/dir/x.stl")},
       1,
       "Failed to write Z buffer file"},
  };
  for (const Row &row : rows) {
    CliResult r = RunCli(row.args);
    EXPECT_EQ(r.status, row.status) << row.name << r.err;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << row.name << r.err;
  }
}

TEST(CliSimulate, StockQuestionsTakeTheAnswerOption) {
  TempDir dir;
  WriteFile(dir.file("p.nc"), kPocket);
  // A plane above the stock's top: "yes" raises the top, "no" keeps the box.
  WriteFile(dir.file("p_kerfo.cfg"), "StockGeomInit\t\"1 0 0 1 -3\"\n");
  for (const char *answer : {"yes", "no"}) {
    CliResult r = RunCli({"simulate", dir.file("p.nc"), "--stock", "0,0,-10,50,30,0", "--res", "101",
                          "--answer", answer, "--report", dir.file("r.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string json = ReadFile(dir.file("r.json"));
    EXPECT_NE(json.find(std::string("\"max\": [50, 30, ") + (answer[0] == 'y' ? "3" : "0") + "]"),
              std::string::npos)
        << answer << json;
  }
}

// Every real program runs to the end: with the stock derived from its tool path, or,
// for programs without a cutting move (no stock can be derived), with a given stock.
TEST(CliSimulate, EveryCorpusFileRunsToTheEnd) {
  TempDir dir;
  int simulated = 0;
  for (const std::string &file : CorpusFiles()) {
    std::string name = std::filesystem::path(file).filename().string();
    std::vector<std::string> args = {"simulate", file, "--res", "200", "--report", dir.file("r.json")};
    CliResult r = RunCli(args, 120);
    ASSERT_FALSE(r.timedOut) << name;
    ASSERT_EQ(r.signal, 0) << name;
    if (r.status == 1 && r.err.find("has no cutting motion") != std::string::npos) {
      args.insert(args.end(), {"--stock", "-50,-50,-10,50,50,0"});
      r = RunCli(args, 120);
    }
    if (r.status == 1 && r.err.find("not a usable NC program") != std::string::npos) continue;
    if (r.status == 1 && r.err.find("Invalid file") != std::string::npos) continue;
    ASSERT_EQ(r.status, 0) << name << "\n" << r.err.substr(0, 2000);
    std::string json = ReadFile(dir.file("r.json"));
    EXPECT_GE(JsonNumber(json, "removed_volume"), 0) << name;
    EXPECT_GT(JsonNumber(json, "motions"), 0) << name;
    ++simulated;
  }
  EXPECT_GE(simulated, 35);
}

} // namespace
