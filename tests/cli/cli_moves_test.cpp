// kerfo-cli moves: its table, its usage and bad input; and the side files (tool table,
// parameter file, their units) and the arc-centre options that every command reading an
// NC program takes.
#include "cli_run.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

using kerfo_test::CliResult;
using kerfo_test::ReadFile;
using kerfo_test::RunCli;
using kerfo_test::TempDir;
using kerfo_test::WriteFile;

namespace {

const char kMovesHeader[] = "line\tkind\tx\ty\tz\tcx\tcy\tcz\tplane\tturns\tfeed\n";

TEST(CliMoves, PrintsOneRowPerMove) {
  TempDir dir;
  // A subroutine called twice: its rows carry the body's line; the dwell has no row; a
  // G91 move is a step from where the tool is.
  WriteFile(dir.file("p.nc"), "o100 sub\n  G1 X[#1] F200\no100 endsub\nG21 G90 G0 Z2\no100 call [4]\n"
                              "G4 P1\nG91 G2 X10 I5\no100 call [1]\nM2\n");
  CliResult r = RunCli({"moves", dir.file("p.nc")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            std::string(kMovesHeader) +
                "4\trapid\t0.000000\t0.000000\t2.000000\t0.000000\t0.000000\t0.000000\tXY\t0\t0.000000\n"
                "2\tfeed\t4.000000\t0.000000\t2.000000\t0.000000\t0.000000\t0.000000\tXY\t0\t200.000000\n"
                "7\tarc\t14.000000\t0.000000\t2.000000\t9.000000\t0.000000\t2.000000\tXY\t-1\t200.000000\n"
                "2\tfeed\t15.000000\t0.000000\t2.000000\t0.000000\t0.000000\t0.000000\tXY\t0\t200.000000\n");
}

TEST(CliMoves, AnErrorEndsTheRunWithStatus1) {
  TempDir dir;
  WriteFile(dir.file("p.nc"), "G21 G0 X1\nG1 X2 F100\nG2 X10 I1\nG0 X0\nM2\n");
  CliResult r = RunCli({"moves", dir.file("p.nc")});
  EXPECT_EQ(r.status, 1);
  // The moves before the error stand.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
  EXPECT_NE(r.err.find("kerfo-cli: error: line 3: "), std::string::npos) << r.err;
}

TEST(CliMoves, UsageAndBadInput) {
  TempDir dir;
  const std::string file = dir.file("p.nc");
  WriteFile(file, "G0 X1\nM2\n");
  WriteFile(dir.file("binary.nc"), std::string("G0 X1\n\0\1\2", 9));
  std::filesystem::create_directory(dir.file("folder.nc"));
  struct Row {
    const char *name;
    std::vector<std::string> args;
    int status;
    const char *message; // in the standard error stream
  } rows[] = {
      {"no file", {"moves"}, 2, "FILE missing"},
      {"two files", {"moves", file, file}, 2, "one FILE only"},
      {"unknown option", {"moves", file, "--bogus"}, 2, "unknown option --bogus"},
      {"units in cm", {"moves", file, "--units", "cm"}, 2, "--units takes mm or in"},
      {"machine units in cm", {"moves", file, "--machine-units=cm"}, 2, "--machine-units takes mm or in"},
      {"option without value", {"moves", file, "--tool-table"}, 2, "--tool-table needs a value"},
      {"missing file", {"moves", dir.file("none.nc")}, 1, "cannot open"},
      {"a folder", {"moves", dir.file("folder.nc")}, 1, "Is a directory"},
      {"binary data", {"moves", dir.file("binary.nc")}, 1, "binary data"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    CliResult r = RunCli(row.args);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    if (row.status == 2) {
      EXPECT_NE(r.err.find("usage: kerfo-cli moves FILE"), std::string::npos) << r.err;
    }
  }
}

// ---------------------------------------------------------------------------------
// Side files and arc centres, for every command that reads an NC program.

// Side files in mm or inches: G54's origin 1 from machine zero along X and G55's 2; tool
// 1 is 20 long. The program goes to G55's X0, takes tool 1's length with a move that
// names no Z (the tip moves by the length) and turns a full circle whose centre is 5
// ahead of the tool read as an offset (relative), 5 from G55's origin read as absolute:
// both readings fit, so only the option chooses.
struct SideFiles {
  TempDir dir;
  std::string nc = dir.file("p.nc"), tools = dir.file("tools.tbl"), params = dir.file("offsets.var");
  SideFiles() {
    WriteFile(nc, "G21 G90\nG54 G0 X0 Y0 Z0\nG55 G0 X0\nG43 H1 G0 X10\nG3 X10 Y0 I5 J0 F100\nM2\n");
    WriteFile(tools, "T1 P1 Z20 D6 ; a 6 mm end mill\nT2 P2 Z10 D4\n");
    WriteFile(params, "5221 1\n5222 0\n5223 0\n5241 2\n5242 0\n5243 0\n");
  }
  std::vector<std::string> sideOptions(const char *machineUnits, const char *arcs) const {
    return {"--tool-table", tools, "--params", params, "--machine-units", machineUnits, arcs};
  }
};

// Field `n` (from 0) of the row of `out` that starts with `first` and a tab.
std::string Field(const std::string &out, const std::string &first, int n) {
  size_t at = out.find("\n" + first + "\t");
  if (at == std::string::npos) return "";
  size_t start = at + 1;
  for (int k = 0; k < n; ++k) start = out.find('\t', start) + 1;
  return out.substr(start, out.find_first_of("\t\n", start) - start);
}

TEST(CliSideFiles, EveryNCCommandReadsThemAndTheArcOption) {
  SideFiles f;
  struct Row {
    const char *name;
    const char *machineUnits, *arcs;
    // The arc's end and centre x, its end z (the tool length in the program's units),
    // and the x of the circle's side opposite its start.
    const char *endX, *centreX, *endZ, *farX;
    double stockMaxX; // of the stock box derived from the moves: 2.25 beyond them
  } rows[] = {
      {"mm, relative", "mm", "--relative-arcs", "11", "16", "-20", "21", 23.25},
      {"mm, absolute", "mm", "--absolute-arcs", "11", "6", "-20", "1", 13.25},
      {"inches, absolute", "in", "--absolute-arcs", "35.4", "30.4", "-508", "25.4", 37.65},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<std::string> side = f.sideOptions(row.machineUnits, row.arcs);
    auto with = [&](std::vector<std::string> args) {
      args.insert(args.end(), side.begin(), side.end());
      return args;
    };
    CliResult moves = RunCli(with({"moves", f.nc}));
    ASSERT_EQ(moves.status, 0) << moves.err;
    EXPECT_EQ(std::stod(Field(moves.out, "5", 2)), std::stod(row.endX)) << moves.out;
    EXPECT_EQ(std::stod(Field(moves.out, "5", 4)), std::stod(row.endZ)) << moves.out;
    EXPECT_EQ(std::stod(Field(moves.out, "5", 5)), std::stod(row.centreX)) << moves.out;

    CliResult motions = RunCli(with({"motions", f.nc}));
    ASSERT_EQ(motions.status, 0) << motions.err;
    EXPECT_EQ(Field(motions.out, "5", 3), row.endX) << motions.out;
    EXPECT_EQ(Field(motions.out, "5", 5), row.endZ) << motions.out;
    EXPECT_EQ(Field(motions.out, "5", 6), row.centreX) << motions.out;

    CliResult simulate = RunCli(with({"simulate", f.nc, "--res", "50", "--report", f.dir.file("r.json")}));
    ASSERT_EQ(simulate.status, 0) << simulate.err;
    const std::string json = ReadFile(f.dir.file("r.json"));
    const size_t max = json.find("\"max\": [");
    ASSERT_NE(max, std::string::npos) << json;
    EXPECT_NEAR(std::stod(json.substr(max + 8)), row.stockMaxX, 1e-9) << json;

    // The circle's far side is a control point (of weight 1) of the arc's curve.
    CliResult toolpath = RunCli(with({"toolpath", f.nc, f.dir.file("p.otd")}));
    ASSERT_EQ(toolpath.status, 0) << toolpath.err;
    const std::string farSide = std::string("[1 ") + row.farX + " 0 " + row.endZ + "]";
    EXPECT_NE(ReadFile(f.dir.file("p.otd")).find(farSide), std::string::npos) << farSide;
  }
}

TEST(CliSideFiles, TheUsageLinesNameThem) {
  CliResult r = RunCli({"--help"});
  ASSERT_EQ(r.status, 0);
  for (const char *command : {"motions", "moves", "simulate", "toolpath"}) {
    const size_t at = r.out.find(std::string("kerfo-cli ") + command + " ");
    ASSERT_NE(at, std::string::npos) << command << r.out;
    const std::string usage = r.out.substr(at, r.out.find('\n', at) - at);
    for (const char *option : {"[--relative-arcs|--absolute-arcs]", "[--tool-table FILE.tbl]",
                               "[--params FILE.var]", "[--machine-units mm|in]"})
      EXPECT_NE(usage.find(option), std::string::npos) << option << " in " << usage;
  }
}

TEST(CliSideFiles, AFileThatCannotBeReadEndsTheCommand) {
  SideFiles f;
  WriteFile(f.dir.file("binary.tbl"), std::string("T1 P1 D3\n\0", 10));
  std::filesystem::create_directory(f.dir.file("folder.var"));
  struct Row {
    const char *name;
    std::vector<std::string> options;
    const char *message;
  } rows[] = {
      {"missing tool table", {"--tool-table", f.dir.file("none.tbl")}, "does not exist"},
      {"binary tool table", {"--tool-table", f.dir.file("binary.tbl")}, "binary data"},
      {"missing parameter file", {"--params", f.dir.file("none.var")}, "does not exist"},
      {"parameter file that is a folder", {"--params", f.dir.file("folder.var")}, "is a folder"},
  };
  const std::vector<std::vector<std::string>> commands = {{"moves", f.nc},
                                                          {"motions", f.nc},
                                                          {"simulate", f.nc, "--res", "50"},
                                                          {"toolpath", f.nc, f.dir.file("p.otd")}};
  for (const Row &row : rows) {
    for (std::vector<std::string> args : commands) {
      SCOPED_TRACE(std::string(row.name) + ", " + args[0]);
      args.insert(args.end(), row.options.begin(), row.options.end());
      CliResult r = RunCli(args);
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_TRUE(r.out.empty()) << r.out;
      EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
      EXPECT_FALSE(std::filesystem::exists(f.dir.file("p.otd")));
    }
  }
}

// A tool table named in the settings file beside the program is read from the program's
// folder; one named on the command line from the working folder (here the test's).
TEST(CliSideFiles, SettingsFileNamesThemBesideTheProgram) {
  SideFiles f;
  WriteFile(f.dir.file("p_kerfo.cfg"), "ToolTable\t\"tools.tbl\"\nParamFile\t\"offsets.var\"\n");
  CliResult r = RunCli({"motions", f.nc});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Field(r.out, "5", 3), "11") << r.out;
  EXPECT_EQ(Field(r.out, "5", 5), "-20") << r.out;
  WriteFile(f.dir.file("p_kerfo.cfg"), "ToolTable\t\"none.tbl\"\n");
  r = RunCli({"motions", f.nc});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("none.tbl\" does not exist"), std::string::npos) << r.err;
  // The command line's file (relative to the working folder) wins.
  const std::string relative = std::filesystem::relative(f.tools, std::filesystem::current_path()).string();
  r = RunCli({"motions", f.nc, "--tool-table", relative});
  EXPECT_EQ(r.status, 0) << r.err;
}

} // namespace
