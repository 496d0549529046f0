#include "cli_run.h"
#include "test_util.h"

#include <gtest/gtest.h>

#ifdef KERFO_HAVE_PNG
#include <png.h>
#endif

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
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
  for (const char *key : {"moves", "lines", "path_length", "simulated_time", "estimated_time",
                          "removed_volume", "grid", "mrr_events", "g0_cut_events", "wall_seconds"})
    EXPECT_NE(json.find(std::string("\"") + key + "\""), std::string::npos) << key << json;
  EXPECT_NE(
      json.find("\"grid\": {\"width\": 501, \"height\": 301, \"nodes\": \"node (i, j) at x = xmin + i * "
                "(xmax - xmin) / (width - 1)"),
      std::string::npos)
      << json;
  // A 4 mm slot 2 deep around the rectangle 10..30 x 10..20 (outer 24 x 14 with rounded
  // corners less the inner 16 x 6), a G0 plunge 1 deep and a 5 mm G0 slot 1 deep: 505.7,
  // and the cells along the cut's edges (0.1 mm) add a little.
  const double expected = 2 * (24 * 14 - 4 * 4 * (1 - M_PI / 4) - 16 * 6) + M_PI * 4 + 20;
  EXPECT_NEAR(JsonNumber(json, "removed_volume"), expected, 20) << json;
  EXPECT_NE(json.find("\"moves\": 11,\n  \"lines\": 14,"), std::string::npos) << json;
  // The G0 plunge into the stock (line 11, the program's ninth move).
  EXPECT_NE(json.find("\"g0_cut_events\": [\n    {\"line\": 11, \"move\": 8}"), std::string::npos) << json;
  EXPECT_NE(json.find("\"mrr_events\": [\n    {\"line\": "), std::string::npos) << json;
  EXPECT_NE(r.err.find("Cutting material in G0, \""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(", updating feedrate to "), std::string::npos) << r.err;
  // A binary STL: the header, then as many triangles as it says.
  const std::string stl = ReadFile(dir.file("out.stl"));
  ASSERT_GT(stl.size(), 84u);
  EXPECT_EQ(stl.rfind("Kerfo machined stock", 0), 0u);
  uint32_t triangles = 0;
  memcpy(&triangles, stl.data() + 80, 4);
  EXPECT_EQ(stl.size(), 84u + 50u * triangles);
  EXPECT_EQ(ReadFile(dir.file("out.otd")).rfind("[OBJECT NCZBUF\n    [POLYGON 3\n", 0), 0u);
  std::string nc = ReadFile(dir.file("out.nc"));
  EXPECT_NE(nc.find("G1 X30 f"), std::string::npos) << nc; // a lowered feed
  EXPECT_EQ(ReadFile(dir.file("top.png")).substr(1, 3), "PNG");
}

TEST(CliSimulate, OneToolForEveryNumberHeightsAndSolids) {
  // T0 and T7, which nobody defined, cut with the --tool V-bit (90 degrees, pointed):
  // grooves 1 deep of cross-section 1 x 1, 20 + 10 long, with the cones of the plunge
  // and the corner.
  TempDir dir;
  WriteFile(dir.file("v.nc"), "G0 X10 Y10.05 Z5\nT0 M6\nG1 Z-1 F300\nG1 X30\nT7 M6\nG1 Y20.05\nG0 Z5\nM2\n");
  CliResult r = RunCli({"simulate", dir.file("v.nc"), "--tool", "vbit,6,90", "--stock", "0,0,-5,40,30,0",
                        "--res", "401", "--report", dir.file("r.json"), "--heights", dir.file("h.npy"),
                        "--stl", dir.file("text.stl"), "--stl-ascii"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Tool 0, first used at line 3, is not defined"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("a V-bit of diameter 6 MM"), std::string::npos) << r.err;
  const std::string json = ReadFile(dir.file("r.json"));
  EXPECT_NEAR(JsonNumber(json, "removed_volume"), 30 + 2 * M_PI / 3 * 0.5, 0.6) << json;
  EXPECT_NE(json.find("\"mode\": \"whole\""), std::string::npos) << json;
  EXPECT_NE(r.err.find("Starting Simulation to the end: every move cut whole."), std::string::npos) << r.err;
  // The heights: a float32 array of 301 rows of 401 columns; the groove's bottom at
  // (20, 10.05) is the node at row 100 (y = 10), column 200, half a cell off: z -0.95.
  const std::string npy = ReadFile(dir.file("h.npy"));
  ASSERT_GT(npy.size(), 128u);
  EXPECT_NE(npy.find("'descr': '<f4', 'fortran_order': False, 'shape': (301, 401)"), std::string::npos);
  const size_t data = npy.size() - 4u * 301 * 401;
  EXPECT_EQ(data % 64, 0u);
  float z;
  memcpy(&z, npy.data() + data + 4 * (100 * 401 + 200), 4);
  EXPECT_NEAR(z, -0.95, 1e-5);
  EXPECT_EQ(ReadFile(dir.file("text.stl")).rfind("solid nczbuf\n  facet normal ", 0), 0u);

  // A decimated solid is much smaller than the exact one.
  r = RunCli({"simulate", dir.file("v.nc"), "--tool", "vbit,6,90", "--stock", "0,0,-5,40,30,0", "--res",
              "401", "--stl", dir.file("exact.stl")});
  ASSERT_EQ(r.status, 0) << r.err;
  r = RunCli({"simulate", dir.file("v.nc"), "--tool", "vbit,6,90", "--stock", "0,0,-5,40,30,0", "--res",
              "401", "--stl", dir.file("small.stl"), "--stl-tolerance", "0.01"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_LT(ReadFile(dir.file("small.stl")).size() * 10, ReadFile(dir.file("exact.stl")).size());
}

TEST(CliSimulate, UsageAndInputErrors) {
  TempDir dir;
  WriteFile(dir.file("p.nc"), kPocket);
  WriteFile(dir.file("lines.otd"), "[OBJECT LINES\n  [POLYLINE 2\n    [0 0 0]\n    [1 1 0]\n  ]\n]\n");
  WriteFile(dir.file("misread.otd"),
            "[OBJECT P\n  [POLYGON 3\n    [0 0 0]\n    [9 0 x]\n    [0 9 0]\n  ]\n]\n");
  struct Row {
    const char *name;
    std::vector<std::string> args;
    int status;
    const char *message;
  } rows[] = {
      {"no file", {"simulate"}, 2, "FILE.nc is needed"},
      {"bad tool", {"simulate", dir.file("p.nc"), "--tool", "drill,3"}, 2, "--tool takes"},
      {"V-bit without angle", {"simulate", dir.file("p.nc"), "--tool", "vbit,6"}, 2, "--tool vbit takes"},
      {"V-bit of 180 degrees",
       {"simulate", dir.file("p.nc"), "--tool", "vbit,6,180"},
       2,
       "--tool vbit takes"},
      {"V-bit tip wider than it",
       {"simulate", dir.file("p.nc"), "--tool", "vbit,6,90,7"},
       2,
       "--tool vbit takes"},
      {"a torus corner beyond the radius",
       {"simulate", dir.file("p.nc"), "--tool", "torus,6,4"},
       2,
       "--tool takes"},
      {"negative rate limit", {"simulate", dir.file("p.nc"), "--max-mrr", "-1"}, 2, "--max-mrr takes"},
      {"STL options without STL",
       {"simulate", dir.file("p.nc"), "--stl-tolerance", "0.1"},
       2,
       "--stl-ascii and --stl-tolerance shape the STL file"},
      {"a negative STL tolerance",
       {"simulate", dir.file("p.nc"), "--stl", dir.file("x.stl"), "--stl-tolerance", "-1"},
       2,
       "--stl-tolerance takes"},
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
      {"gouge check without a part",
       {"simulate", dir.file("p.nc"), "--fail-on-gouge"},
       2,
       "give --part FILE"},
      {"bad tolerance", {"simulate", dir.file("p.nc"), "--part", "x.stl", "--tol", "0"}, 2, "--tol takes"},
      {"missing part",
       {"simulate", dir.file("p.nc"), "--part", dir.file("none.stl")},
       1,
       "Failed to read geometry file"},
      {"part of lines only",
       {"simulate", dir.file("p.nc"), "--part", dir.file("lines.otd")},
       1,
       "The final part holds no surface or polygon"},
      {"part read with errors",
       {"simulate", dir.file("p.nc"), "--part", dir.file("misread.otd")},
       1,
       "the part was read with errors (above); it is not compared"},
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

// A 6 mm flat end mill cuts a channel 2 deep and 12 wide across the whole stock (four
// passes 2 mm apart, starting and ending outside it), so its walls are straight.
const char *kChannel = "G21 G90\nG0 X-5 Y12 Z5\nG1 Z-2 F300\nG1 X55\nG1 Y14\nG1 X-5\nG1 Y16\nG1 X55\nG1 Y18\n"
                       "G1 X-5\nG0 Z5\nM2\n";

// An ASCII STL of the channel's part with its floor at `floor`: the top at 0 beside
// the channel 9 < y < 21, the walls and the floor, reaching 1 beyond the 50 x 30 stock.
std::string ChannelStl(double floor) {
  const double x0 = -1, x1 = 51;
  std::string out = "solid part\n";
  auto quad = [&](std::initializer_list<std::array<double, 3>> corners) {
    const std::array<double, 3> *p = corners.begin();
    static const int kHalves[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (const int *t : kHalves) {
      out += " facet normal 0 0 0\n  outer loop\n";
      for (int k = 0; k < 3; ++k)
        out += "   vertex " + std::to_string(p[t[k]][0]) + " " + std::to_string(p[t[k]][1]) + " " +
               std::to_string(p[t[k]][2]) + "\n";
      out += "  endloop\n endfacet\n";
    }
  };
  quad({{x0, -1, 0}, {x1, -1, 0}, {x1, 9, 0}, {x0, 9, 0}});
  quad({{x0, 21, 0}, {x1, 21, 0}, {x1, 31, 0}, {x0, 31, 0}});
  quad({{x0, 9, 0}, {x1, 9, 0}, {x1, 9, floor}, {x0, 9, floor}});
  quad({{x0, 21, floor}, {x1, 21, floor}, {x1, 21, 0}, {x0, 21, 0}});
  quad({{x0, 9, floor}, {x1, 9, floor}, {x1, 21, floor}, {x0, 21, floor}});
  return out + "endsolid part\n";
}

// A folder with the channel's program and two parts: deep.stl 0.5 deeper than it is
// cut, shallow.stl 0.5 shallower.
struct ChannelFiles {
  TempDir dir;
  ChannelFiles() {
    WriteFile(dir.file("c.nc"), kChannel);
    WriteFile(dir.file("deep.stl"), ChannelStl(-2.5));
    WriteFile(dir.file("shallow.stl"), ChannelStl(-1.5));
  }
};

std::vector<std::string> ChannelArgs(const TempDir &dir, const std::string &part) {
  return {"simulate",        dir.file("c.nc"),  "--res", "501",    "--tool", "flat,6", "--stock",
          "0,0,-10,50,30,0", "--mode",          "step",  "--step", "0.1",    "--part", dir.file(part),
          "--report",        dir.file("r.json")};
}

TEST(CliSimulate, ComparisonWithThePart) {
  ChannelFiles files;
  const TempDir &dir = files.dir;
  struct Row {
    const char *name;
    std::string part;
    std::vector<std::string> extra;
    int status;
    double gougeCells; // -1: some
    double maxGouge, excessCells, maxExcess;
    const char *line; // of the summary on standard error
  } rows[] = {
      {"deeper part", "deep.stl", {}, 0, 0, 0, -1, 0.5, "no gouge; excess "},
      {"deeper part, gouges fail", "deep.stl", {"--fail-on-gouge"}, 0, 0, 0, -1, 0.5, "no gouge"},
      {"shallower part", "shallow.stl", {}, 0, -1, 0.5, 0, 0, "gouge cells, deepest 0.5 MM at (0.1, 9)"},
      {"shallower part, gouges fail", "shallow.stl", {"--fail-on-gouge"}, 3, -1, 0.5, 0, 0, "; no excess;"},
      {"gouges within a coarse tolerance",
       "shallow.stl",
       {"--fail-on-gouge", "--tol", "0.6"},
       0,
       0,
       0.5,
       0,
       0,
       "(tolerance 0.6 MM): no gouge"},
  };
  for (const Row &row : rows) {
    std::vector<std::string> args = ChannelArgs(dir, row.part);
    args.insert(args.end(), row.extra.begin(), row.extra.end());
    CliResult r = RunCli(args);
    ASSERT_EQ(r.status, row.status) << row.name << r.err;
    EXPECT_NE(r.err.find(row.line), std::string::npos) << row.name << r.err;
    const std::string json = ReadFile(dir.file("r.json"));
    ASSERT_NE(json.find("\"comparison\": {\n    \"part\": \""), std::string::npos) << json;
    if (row.gougeCells < 0)
      // The floor between the walls: 12 mm of 0.1 mm cells (and the walls' rows) along
      // 49.8 mm of inner cells.
      EXPECT_NEAR(JsonNumber(json, "gouge_cells"), 121 * 499, 3 * 499) << row.name << json;
    else
      EXPECT_EQ(JsonNumber(json, "gouge_cells"), row.gougeCells) << row.name << json;
    EXPECT_NEAR(JsonNumber(json, "max_gouge"), row.maxGouge, 1e-6) << row.name << json;
    if (row.excessCells < 0)
      // 0.5 over the floor; the floor's cells next to a wall see the wall's top within
      // their one-cell allowance and count as met.
      EXPECT_NEAR(JsonNumber(json, "excess_volume"), 0.5 * 11.7 * 49.9, 0.5 * 0.3 * 49.9) << row.name << json;
    else
      EXPECT_EQ(JsonNumber(json, "excess_cells"), row.excessCells) << row.name << json;
    EXPECT_NEAR(JsonNumber(json, "max_excess"), row.maxExcess, 1e-6) << row.name << json;
    EXPECT_EQ(JsonNumber(json, "part_missing_cells"), 0) << row.name;
    EXPECT_NE(json.find("\"part_beyond_box\": true"), std::string::npos) << row.name;
  }
}

#ifdef KERFO_HAVE_PNG
// The picture's pixels, RGB, row 0 at the top.
std::vector<unsigned char> ReadPng(const std::string &path, int *width, int *height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  return rgb;
}

TEST(CliSimulate, PictureIsColouredByDeviation) {
  ChannelFiles files;
  const TempDir &dir = files.dir;
  struct Row {
    const char *name;
    std::vector<std::string> args;
    bool red, blue; // over the channel
  } rows[] = {
      {"shallower part", ChannelArgs(dir, "shallow.stl"), true, false},
      {"deeper part", ChannelArgs(dir, "deep.stl"), false, true},
      {"no part",
       {"simulate", dir.file("c.nc"), "--res", "501", "--tool", "flat,6", "--stock", "0,0,-10,50,30,0"},
       false,
       false},
  };
  for (Row &row : rows) {
    row.args.insert(row.args.end(), {"--png", dir.file("top.png")});
    CliResult r = RunCli(row.args);
    ASSERT_EQ(r.status, 0) << row.name << r.err;
    int w = 0, h = 0;
    std::vector<unsigned char> rgb = ReadPng(dir.file("top.png"), &w, &h);
    ASSERT_FALSE(rgb.empty()) << row.name;
    // One pixel per cell, and a legend on the right with a part.
    const bool part = row.red || row.blue;
    EXPECT_EQ(w > 501, part) << row.name << " " << w;
    EXPECT_EQ(h, 301) << row.name;
    auto pixel = [&](double x, double y) {
      const unsigned char *p =
          &rgb[(static_cast<size_t>(300 - std::lround(y * 10)) * w + std::lround(x * 10)) * 3];
      return std::array<int, 3>{p[0], p[1], p[2]};
    };
    const std::array<int, 3> floor = pixel(25, 15), top = pixel(25, 25);
    EXPECT_EQ(floor[0] > 2 * floor[1] && floor[0] > 2 * floor[2], row.red) << row.name;
    EXPECT_EQ(floor[2] > floor[0] + 50, row.blue) << row.name;
    if (part) {
      // The top, where the stock meets the part, keeps the stock's colour (lit from
      // above: 200 175 120 shaded no darker than 0.65).
      EXPECT_GE(top[0], 130) << row.name;
      EXPECT_LE(top[0], 200) << row.name;
      EXPECT_NEAR(top[1] / static_cast<double>(top[0]), 175.0 / 200, 0.02) << row.name;
      EXPECT_NEAR(top[2] / static_cast<double>(top[0]), 120.0 / 200, 0.02) << row.name;
    }
  }
}
#endif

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
    EXPECT_GT(JsonNumber(json, "moves"), 0) << name;
    EXPECT_GT(JsonNumber(json, "lines"), 0) << name;
    ++simulated;
  }
  EXPECT_GE(simulated, 35);
}

} // namespace
