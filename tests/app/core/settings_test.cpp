/*
 * Tests the program's settings: the config table's key order and types, the built-in values and
 * those SetStartupValues puts over them, and reading a config file found beside the executable.
 * They also cover parsing the command line into ProgramSettings and ProgramCommandLine, turning
 * colour and light strings into numbers with DeriveDisplaySettings, and the GUI settings file's
 * round trip. The tests construct ProgramSettings, apply start-up values, read a file or command
 * line, then derive. A value out of range is logged and leaves its setting as it was.
 */
#include "app/core/command_line.h"
#include "app/core/gui_settings.h"
#include "app/core/program_settings.h"
#include "test_util.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

using kerfo_test::LogCapture;
using kerfo_test::ReadFile;
using kerfo_test::TempDir;
using kerfo_test::WriteFile;

// The table must yield the keys in exactly this order, with these types.
TEST(ProgramSettings, TableHasTheKeysInFileOrder) {
  ProgramSettings s;
  std::vector<ConfigEntry> table = ProgramSettingsTable(s);
  const char *const names[] = {
      "BackGround",    "LightSrcPos",     "LightSrcPos2",    "ToolGeometry",    "StockGeometry",
      "PartGeometry",  "NCFileName",      "KerfoGuiCfg",     "DrawVNormal",     "DrawPNormal",
      "MoreVerbose",   "DrawStyle",       "BFaceCull",       "DoubleBuffer",    "DepthCue",
      "FourPerFlat",   "AntiAlias",       "DrawSurfaceMesh", "DrawSurfacePoly", "DrawSurfaceWire",
      "ContMotion",    "NrmlOrientation", "OGLDispLists",    "FullRcntFName",   "RichText",
      "NumOfIsolines", "LineWidth",       "PolygonOpti",     "PolylineOpti",    "ShadingModel",
      "TransMode",     "ViewMode",        "ZBufSize",        "ToolType",        "Units",
      "ZClipMin",      "ZClipMax",        "PlgnFineNess",    "PllnFineNess",    "PointSize",
      "RelLowRes",     "NormalSize",      "ToolDiameter",    "StockMinX",       "StockMinY",
      "StockMinZ",     "StockMaxX",       "StockMaxY",       "StockMaxZ"};
  // kProgramSettingsKeys, the table and the names array must all agree in size, so a new key needs
  // all three changed.
  ASSERT_EQ(table.size(), static_cast<size_t>(kProgramSettingsKeys));
  ASSERT_EQ(std::size(names), table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_STREQ(table[i].name, names[i]);
    // Strings first, then Booleans, Integers and Reals, as in the file.
    int expected = i < 8 ? CONFIG_STRING : i < 25 ? CONFIG_BOOLEAN : i < 35 ? CONFIG_INTEGER : CONFIG_REAL;
    EXPECT_EQ(table[i].type, expected) << names[i];
  }
}

TEST(ProgramSettings, BuiltInAndStartUpValues) {
  ProgramSettings s;
  // d is a reference, so the same name shows the values after SetStartupValues below.
  const DisplaySettings &d = s.display;
  // Built-in values of the ten settings that differ at start-up.
  EXPECT_TRUE(d.DrawStyle);
  EXPECT_TRUE(d.DepthCue);
  EXPECT_TRUE(d.FourPerFlat);
  EXPECT_FALSE(d.DrawSurfacePoly);
  EXPECT_TRUE(d.DrawSurfaceWire);
  EXPECT_EQ(d.ViewMode, 1);
  EXPECT_EQ(d.ZClipMin, -2);
  EXPECT_EQ(d.ZClipMax, 2);
  EXPECT_EQ(d.PlgnFineNess, 20);
  EXPECT_EQ(d.NormalSize, 0.2);

  // SetStartupValues changes the values checked above: ZClipMin goes from -2 to -100, PlgnFineNess
  // from 20 to 0.005 and ViewMode from 1 to 2, while DrawStyle is true both before and after.
  SetStartupValues(s.display);
  EXPECT_TRUE(d.DrawStyle);
  EXPECT_FALSE(d.DepthCue);
  EXPECT_FALSE(d.FourPerFlat);
  EXPECT_TRUE(d.DrawSurfacePoly);
  EXPECT_FALSE(d.DrawSurfaceWire);
  EXPECT_EQ(d.ViewMode, 2);
  EXPECT_EQ(d.ZClipMin, -100);
  EXPECT_EQ(d.ZClipMax, 100);
  EXPECT_EQ(d.PlgnFineNess, 0.005);
  EXPECT_EQ(d.NormalSize, 0.1);
  // mouseSensitivity is set here but is not one of the file's table keys.
  EXPECT_EQ(d.mouseSensitivity, 1.0);

  // The rest as the table lists them.
  EXPECT_EQ(d.BackGround, "0, 0, 0");
  EXPECT_EQ(d.LightSrcPos, "1.0,  2.0,  5.0, 0.0");
  EXPECT_EQ(d.LightSrcPos2, "1.0, -1.0, -3.0, 0.0");
  EXPECT_TRUE(d.DoubleBuffer);
  EXPECT_FALSE(d.OGLDispLists);
  EXPECT_EQ(d.NumOfIsolines, 10);
  EXPECT_EQ(d.ShadingModel, 4);
  EXPECT_EQ(d.TransMode, 1);
  EXPECT_EQ(d.PllnFineNess, 0.005);
  EXPECT_EQ(d.PointSize, 0.02);
  EXPECT_EQ(d.RelLowRes, 0.3);
  EXPECT_EQ(s.KerfoGuiCfg, "KerfoGui.cfg");
  EXPECT_TRUE(s.FullRcntFName);
  EXPECT_FALSE(s.RichText);
  EXPECT_EQ(s.ZBufSize, 1000);
  EXPECT_EQ(s.ToolType, 1);
  EXPECT_EQ(s.Units, 1);
  EXPECT_EQ(s.ToolDiameter, 2.5);
  EXPECT_EQ(s.StockMaxZ, 0);
}

// The config file is found by adding ".cfg" to the executable's path ("kerfo" gives "kerfo.cfg"),
// and the returned optional holds the path read. Each line is a key and a value. A ';' line is a
// comment, quoted strings may hold spaces, and a later line for a key overrides an earlier one
// unless its value is rejected.
TEST(ProgramSettings, ConfigFileBesideTheExecutable) {
  TempDir dir;
  WriteFile(dir.file("kerfo.cfg"), "; my set-up\n"
                                   "BackGround \"30 30 60\"\n"
                                   "NCFileName \"/jobs/part one.nc\"\n"
                                   "DrawStyle FALSE\n"
                                   "ToolType 3\n"
                                   "ToolDiameter 6\n"
                                   "StockMaxZ 20.5\n"
                                   "ToolType 7\n"       // out of range: stays 3
                                   "ZBufSize 50\n"      // below 100: stays 1000
                                   "ViewMode 3\n"       // stays 2
                                   "PlgnFineNess 0\n"); // a tolerance must be above zero
  ProgramSettings s;
  // Start-up values are applied first, so the rejected ViewMode and PlgnFineNess can be seen to
  // keep 2 and 0.005 rather than their built-in values.
  SetStartupValues(s.display);
  LogCapture log;
  std::optional<std::string> read = ReadProgramConfig(dir.file("kerfo"), s);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, dir.file("kerfo.cfg"));
  EXPECT_EQ(s.display.BackGround, "30 30 60");
  EXPECT_EQ(s.NCFileName, "/jobs/part one.nc");
  EXPECT_FALSE(s.display.DrawStyle);
  EXPECT_EQ(s.ToolType, 3);
  EXPECT_EQ(s.ToolDiameter, 6);
  EXPECT_EQ(s.StockMaxZ, 20.5);
  EXPECT_EQ(s.ZBufSize, 1000);
  EXPECT_EQ(s.display.ViewMode, 2);
  EXPECT_EQ(s.display.PlgnFineNess, 0.005);
  // Four lines are rejected — ToolType 7, ZBufSize 50, ViewMode 3 and PlgnFineNess 0 — and each
  // logs one message with this prefix.
  EXPECT_EQ(log.count("Config file error: "), 4) << log.all();
  EXPECT_EQ(log.count("Value 7 out of range (1 to 3) for ToolType."), 1);

  // The page built from these settings takes its tool from ToolType 3 and ToolDiameter 6, which
  // puts a TOOL_FLAT_END of diameter 6 in tools[1]. It takes its resolution from ZBufSize and the
  // top of its stock box from StockMaxZ.
  PageSettings page = DefaultPageSettings(PageStartupOf(s));
  EXPECT_EQ(page.tools[1].type, TOOL_FLAT_END);
  EXPECT_EQ(page.tools[1].diameter, 6);
  EXPECT_EQ(page.resolution, 1000);
  EXPECT_EQ(page.bboxMax[2], 20.5);
  EXPECT_EQ(page.step, 1.5);
}

// ---------------------------------------------------------------------------------------

namespace {
// Puts the program name before the arguments, as argv has it, so the rows list only options and
// files. When bad is given, it receives the argument at fault.
int Parse(std::vector<const char *> args, ProgramSettings &s, ProgramCommandLine &cl,
          std::string *bad = nullptr) {
  args.insert(args.begin(), "kerfo");
  return ParseProgramCommandLine(static_cast<int>(args.size()), args.data(), s, cl, bad);
}
} // namespace

// In "stock box short of values", -S needs six numbers and "x.nc" stands in the sixth place, so it
// is the argument reported. A file name before an option is refused with the file name reported,
// and an option given twice counts as undefined.
TEST(ProgramCommandLine, EdgeCases) {
  struct Row {
    const char *name;
    std::vector<const char *> args;
    int error;
    const char *offending;
  } rows[] = {
      {"-m twice", {"-m", "-m"}, CMD_LINE_UNDEFINED, "-m"},
      {"-T 3 at the end", {"-T", "3"}, CMD_LINE_NUMBER, "-T"},
      {"-T 3 -m", {"-T", "3", "-m"}, CMD_LINE_OK, ""},
      {"file name before an option", {"file.nc", "-m"}, CMD_LINE_NOT_OPTION, "file.nc"},
      {"unknown option", {"-q"}, CMD_LINE_UNDEFINED, "-q"},
      {"stock box short of values", {"-S", "0", "0", "0", "10", "10", "x.nc"}, CMD_LINE_NUMBER, "x.nc"},
      {"nothing", {}, CMD_LINE_OK, ""},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    ProgramSettings s;
    ProgramCommandLine cl;
    std::string bad;
    EXPECT_EQ(Parse(r.args, s, cl, &bad), r.error);
    // The offending argument is checked only for failing rows.
    if (r.error != CMD_LINE_OK) {
      EXPECT_EQ(bad, r.offending);
    }
  }
}

// Each option sets its own field, and a trailing '-' turns a switch off: "-2-" clears DoubleBuffer
// and "-P-" clears DrawSurfacePoly. The arguments after the last option are collected in cl.files.
TEST(ProgramCommandLine, OptionsSetTheirSettings) {
  ProgramSettings s;
  SetStartupValues(s.display);
  // DoubleBuffer is set true first so that "-2-" can be seen to clear it.
  s.display.DoubleBuffer = true;
  ProgramCommandLine cl;
  ASSERT_EQ(
      Parse({"-n",     "-N",   "-i",       "-c", "-m",        "-a",       "-I",       "4",
             "-F",     "0",    "0.5",      "-f", "1",         "0.01",     "-E",       "0.5",
             "-w",     "0.1",  "-l",       "3",  "-r",        "-A",       "2",        "-B",
             "-2-",    "-R",   "0.3",      "-4", "-b",        "10,20,30", "-L",       "1 2 3 0 0.2 0.8 1",
             "-Z",     "-5",   "5",        "-M", "-W",        "6",        "-P-",      "-o",
             "-C",     "-t",   "tool.otd", "-s", "stock.stl", "-p",       "part.otd", "-g",
             "job.nc", "-z",   "500",      "-S", "0",         "0",        "-20",      "100",
             "80",     "0",    "-T",       "2",  "6.35",      "-u",       "2",        "-D",
             "a.nc",   "b.otd"},
            s, cl),
      CMD_LINE_OK);
  const DisplaySettings &d = s.display;
  EXPECT_TRUE(d.DrawVNormal);
  EXPECT_TRUE(d.DrawPNormal);
  EXPECT_TRUE(cl.internalEdges);
  EXPECT_TRUE(d.DepthCue);
  EXPECT_TRUE(s.MoreVerbose);
  EXPECT_TRUE(d.AntiAlias);
  EXPECT_EQ(d.NumOfIsolines, 4);
  EXPECT_EQ(d.PolygonOpti, 0);
  EXPECT_EQ(d.PlgnFineNess, 0.5);
  EXPECT_EQ(d.PolylineOpti, 1);
  EXPECT_EQ(d.PllnFineNess, 0.01);
  EXPECT_EQ(d.RelLowRes, 0.5);
  EXPECT_EQ(d.PointSize, 0.1);
  EXPECT_EQ(d.LineWidth, 3);
  EXPECT_TRUE(cl.forceSolid);
  EXPECT_TRUE(cl.shaderGiven);
  EXPECT_EQ(d.ShadingModel, 2);
  EXPECT_TRUE(d.BFaceCull);
  EXPECT_FALSE(d.DoubleBuffer); // "-2-"
  EXPECT_EQ(d.NormalSize, 0.3);
  EXPECT_TRUE(d.FourPerFlat);
  EXPECT_EQ(d.BackGround, "10,20,30");
  EXPECT_EQ(d.LightSrcPos, "1 2 3 0 0.2 0.8 1");
  EXPECT_EQ(d.ZClipMin, -5);
  EXPECT_EQ(d.ZClipMax, 5);
  EXPECT_TRUE(d.DrawSurfaceMesh);
  EXPECT_TRUE(cl.wireSetupGiven);
  EXPECT_EQ(cl.wireSetup, 6);
  EXPECT_FALSE(d.DrawSurfacePoly); // "-P-"
  EXPECT_TRUE(d.NrmlOrientation);
  EXPECT_TRUE(d.ContMotion);
  EXPECT_EQ(s.ToolGeometry, "tool.otd");
  EXPECT_EQ(s.StockGeometry, "stock.stl");
  EXPECT_EQ(s.PartGeometry, "part.otd");
  EXPECT_EQ(s.NCFileName, "job.nc");
  EXPECT_EQ(s.ZBufSize, 500);
  EXPECT_EQ(s.StockMinZ, -20);
  EXPECT_EQ(s.StockMaxX, 100);
  EXPECT_EQ(s.StockMaxY, 80);
  EXPECT_EQ(s.ToolType, 2);
  EXPECT_EQ(s.ToolDiameter, 6.35);
  EXPECT_EQ(s.Units, 2);
  EXPECT_TRUE(d.OGLDispLists);
  EXPECT_EQ(cl.files, (std::vector<std::string>{"a.nc", "b.otd"}));

  LogCapture log;
  // DeriveDisplaySettings turns the strings into numbers: "10,20,30" fills backgroundColor, and
  // -L's seven values give a light position plus levels, setting levelsGiven. It logs nothing for
  // these valid values.
  DeriveDisplaySettings(s, cl);
  EXPECT_TRUE(log.messages().empty()) << log.all();
  EXPECT_EQ(d.backgroundColor[0], 10);
  EXPECT_EQ(d.backgroundColor[2], 30);
  EXPECT_TRUE(d.lights[0].levelsGiven);
  EXPECT_EQ(d.lights[0].position[2], 3);
  EXPECT_EQ(d.lights[0].diffuse, 0.8);
  EXPECT_EQ(d.lights[1].position[2], -3);
  EXPECT_FALSE(d.DrawSurfaceWire); // -W 6: bit 1 clear
  EXPECT_TRUE(d.drawBoundary);
  EXPECT_TRUE(d.drawSilhouettes);
  EXPECT_FALSE(d.drawSketches);
  EXPECT_TRUE(d.internalEdges);
}

// -T takes two numbers, here 7 and 0. The type is out of range, so neither value is applied and
// ToolType stays 1 and ToolDiameter 2.5. Each of the four rejected values logs one message that
// names the value, option, range, setting and the value kept.
TEST(ProgramCommandLine, OutOfRangeValuesKeepTheirSetting) {
  ProgramSettings s;
  ProgramCommandLine cl;
  LogCapture log;
  EXPECT_EQ(Parse({"-T", "7", "0", "-z", "50", "-u", "3", "-l", "2"}, s, cl), CMD_LINE_OK);
  EXPECT_EQ(s.ToolType, 1);
  EXPECT_EQ(s.ToolDiameter, 2.5);
  EXPECT_EQ(s.ZBufSize, 1000);
  EXPECT_EQ(s.Units, 1);
  EXPECT_EQ(s.display.LineWidth, 2);
  EXPECT_EQ(log.count("out of range"), 4) << log.all();
  EXPECT_EQ(log.count("Value 7 of option -T out of range (1 to 3) for ToolType; it stays 1.\n"), 1)
      << log.all();
}

// Parsing accepts the shading model 7, and only DeriveDisplaySettings checks its range. It keeps
// the value, but logs a message followed by the usage text.
TEST(ProgramCommandLine, ShadingModelOutOfRangeIsReportedAndKept) {
  ProgramSettings s;
  ProgramCommandLine cl;
  ASSERT_EQ(Parse({"-A", "7"}, s, cl), CMD_LINE_OK);
  LogCapture log;
  DeriveDisplaySettings(s, cl);
  EXPECT_EQ(s.display.ShadingModel, 7);
  ASSERT_EQ(log.messages().size(), 2u);
  EXPECT_EQ(log.messages()[0].text, "Shading Model between 0 (None) and 3 (Phong) only.\n");
  EXPECT_EQ(log.messages()[1].text, ProgramUsageText());
}

// Each row derives the defaults, then changes the two strings and derives again. Spaces or commas
// may separate values. A light needs at least four numbers ("1 2 3" is refused), and three more
// set its levels. A rejected colour or light leaves the numbers from the first derivation, and
// those rows log two messages.
TEST(ProgramCommandLine, DerivedColoursAndLights) {
  struct Row {
    const char *name;
    const char *background, *light;
    int rgb[3];
    bool levels;
    double pos[4];
    int messages;
  } rows[] = {
      {"defaults", "0, 0, 0", "1.0,  2.0,  5.0, 0.0", {0, 0, 0}, false, {1, 2, 5, 0}, 0},
      {"blanks", "10 20 30", "1 2 3 1", {10, 20, 30}, false, {1, 2, 3, 1}, 0},
      {"commas with levels", "255,0,7", "1,2,3,0,0.1,0.5,0.9", {255, 0, 7}, true, {1, 2, 3, 0}, 0},
      {"colour out of range", "300 0 0", "1 2 3", {0, 0, 0}, false, {1, 2, 5, 0}, 2},
      {"not numbers", "black", "far away", {0, 0, 0}, false, {1, 2, 5, 0}, 2},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    ProgramSettings s;
    ProgramCommandLine cl;
    // This first call fills the numbers from the default strings; they are what a rejected string
    // leaves in place.
    DeriveDisplaySettings(s, cl); // the defaults first
    s.display.BackGround = r.background;
    s.display.LightSrcPos = r.light;
    LogCapture log;
    DeriveDisplaySettings(s, cl);
    EXPECT_EQ(static_cast<int>(log.messages().size()), r.messages) << log.all();
    for (int k = 0; k < 3; ++k) EXPECT_EQ(s.display.backgroundColor[k], r.rgb[k]);
    EXPECT_EQ(s.display.lights[0].levelsGiven, r.levels);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(s.display.lights[0].position[k], r.pos[k]);
  }
}

// The usage text's wording is pinned character for character.
TEST(ProgramCommandLine, UsageText) {
  EXPECT_EQ(
      ProgramUsageText(),
      "Usage:  [-n] [-N] [-i] [-c] [-m] [-a] [-I #IsoLines] [-F PlgnOpti PlgnFineNess] [-f PllnOpti "
      "PllnFineNess]"
      " [-E RelLowRes] [-w Point Size] [-l Line Width] [-r] [-A Shader] [-B] [-2] [-R Normal Size] [-4]"
      " [-b \"R,B,G (background)\"] [-L \"x,y,z,w{,a,d,s}\"] [-Z ZClipMin ZClipMax] [-M] [-W WireSetup] [-P]"
      " [-o] [-C] [-t ToolGeometry] [-s StockGeometry] [-p PartGeometry] [-g GCodeFile] [-z NCZBufSize]"
      " [-S StockMinX Y Z MaxX Y Z] [-T ToolType ToolDiam] [-u Units] [-D] DFiles\n");
}

// Parse returns the error code and the offending argument. LogCommandLineError turns them into an
// error-level message, then logs the usage text.
TEST(ProgramCommandLine, ErrorIsLoggedWithTheUsage) {
  ProgramSettings s;
  ProgramCommandLine cl;
  std::string bad;
  int err = Parse({"-m", "-m"}, s, cl, &bad);
  // The capture starts after parsing, so only LogCommandLineError's two messages are counted.
  LogCapture log;
  LogCommandLineError(err, bad);
  ASSERT_EQ(log.messages().size(), 2u);
  EXPECT_EQ(log.messages()[0].text, "Error in command line parsing - Undefined option found - '-m'.\n");
  EXPECT_EQ(log.messages()[0].level, LOG_ERROR);
  EXPECT_EQ(log.messages()[1].text.rfind("Usage:  [-n]", 0), 0u);
}

// ---------------------------------------------------------------------------------------

TEST(GuiSettings, WriteThenReadGivesTheSameValues) {
  TempDir dir;
  GuiSettings g;
  // FormatIntPair writes two numbers in the form ParseIntPair reads back, negative values
  // included.
  g.MainWinPos = FormatIntPair(-8, 40);
  g.MainWinSize = FormatIntPair(1280, 960);
  // WinState holds '|', ';' and '=' and one recent name holds a space, so the round trip shows the
  // file keeps them unchanged.
  g.WinState = "layout2|name=Display;caption=Display;state=768;dir=5|name=Text;caption=CNC code;dir=1|";
  g.RcntFileNames = {"/jobs/b.nc", "/jobs/a b.nc"};
  std::string error;
  ASSERT_TRUE(WriteGuiSettings(dir.file("KerfoGui.cfg"), g, &error)) << error;
  GuiSettings back;
  LogCapture log;
  ASSERT_TRUE(ReadGuiSettings(dir.file("KerfoGui.cfg"), back));
  EXPECT_TRUE(log.messages().empty()) << log.all();
  EXPECT_EQ(back.MainWinPos, g.MainWinPos);
  EXPECT_EQ(back.MainWinSize, g.MainWinSize);
  EXPECT_EQ(back.WinState, g.WinState);
  EXPECT_EQ(back.RcntFileNames, g.RcntFileNames);
  int x = 0, y = 0;
  ASSERT_TRUE(ParseIntPair(back.MainWinPos, &x, &y));
  EXPECT_EQ(x, -8);
  EXPECT_EQ(y, 40);
}

// Six names in the braces are read as the first five only.
TEST(GuiSettings, AtMostFiveRecentFiles) {
  TempDir dir;
  WriteFile(dir.file("g.cfg"), "RcntFileNames {\n\"1\"\n\"2\"\n\"3\"\n\"4\"\n\"5\"\n\"6\"\n}\n");
  GuiSettings g;
  ASSERT_TRUE(ReadGuiSettings(dir.file("g.cfg"), g));
  EXPECT_EQ(g.RcntFileNames, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
}

// Writing into a folder that does not exist fails and fills in the error text.
TEST(GuiSettings, WriteFailureIsReported) {
  TempDir dir;
  std::string error;
  EXPECT_FALSE(WriteGuiSettings(dir.file("missing/KerfoGui.cfg"), GuiSettings{}, &error));
  EXPECT_FALSE(error.empty());
}

// A pair is two integers separated by whitespace; leading blanks and a tab are accepted. One
// number, words, a comma separator or an empty string all fail.
TEST(GuiSettings, IntPairs) {
  struct Row {
    const char *text;
    bool ok;
    int a, b;
  } rows[] = {{"10 20", true, 10, 20}, {"  -5\t7", true, -5, 7}, {"10", false, 0, 0},
              {"a b", false, 0, 0},    {"10,20", false, 0, 0},   {"", false, 0, 0}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.text);
    int a = 0, b = 0;
    EXPECT_EQ(ParseIntPair(r.text, &a, &b), r.ok);
    if (r.ok) {
      EXPECT_EQ(a, r.a);
      EXPECT_EQ(b, r.b);
    }
  }
}

// SubstituteUserName replaces "USERNAME" in a name with the environment variable's value. It
// leaves the name unchanged when the variable is unset or the word is absent. The test changes the
// process environment, so it saves the old value first.
TEST(GuiSettings, UserNameInTheFileName) {
  const char *old = getenv("USERNAME");
  std::string saved = old ? old : "";
  setenv("USERNAME", "ann", 1);
  EXPECT_EQ(SubstituteUserName("USERNAME_gui.cfg"), "ann_gui.cfg");
  EXPECT_EQ(SubstituteUserName("KerfoGui.cfg"), "KerfoGui.cfg");
  unsetenv("USERNAME");
  EXPECT_EQ(SubstituteUserName("USERNAME_gui.cfg"), "USERNAME_gui.cfg");
  // The old value is put back only when one existed; otherwise the variable stays unset.
  if (old) setenv("USERNAME", saved.c_str(), 1);
}
