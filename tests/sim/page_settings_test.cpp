/*
 * Exercises the page settings file from name to contents: SettingsFileName and
 * LegacySettingsFileName derive its path from an NC program path, DefaultPageSettings supplies the
 * starting values, readSettings parses each key into a PageSettings and logs rejected values, and
 * FormatSettings and writeSettings produce and store the text. Most tests write settings text
 * beside a temporary NC path, read it into fresh defaults, then check single fields or the
 * captured log messages. ExpectSameSettings lets the round-trip tests compare every stored page
 * value at once. Later tests cover the older file name, locale-independent numbers, settings for
 * an NC file without a page, side-file paths kept relative to the NC folder, and the units offered
 * for a program.
 */
#include "sim/page_settings.h"
#include "test_util.h"

#include <clocale>
#include <filesystem>
#include <gtest/gtest.h>

using kerfo_test::LogCapture;
using kerfo_test::ReadFile;
using kerfo_test::TempDir;
using kerfo_test::WriteFile;

namespace {

// Every value a page keeps in its settings file.
void ExpectSameSettings(const PageSettings &a, const PageSettings &b) {
  // Compares field by field rather than with one operator, so a failing round trip names the exact
  // key that did not survive.
  EXPECT_EQ(a.RelArcCenters, b.RelArcCenters);
  EXPECT_EQ(a.ReverseZDir, b.ReverseZDir);
  EXPECT_EQ(a.NCZBuffer, b.NCZBuffer);
  EXPECT_EQ(a.PauseOnError, b.PauseOnError);
  EXPECT_EQ(a.UpdateFeedRate, b.UpdateFeedRate);
  EXPECT_EQ(a.ToolIdx, b.ToolIdx);
  EXPECT_EQ(a.resolution, b.resolution);
  EXPECT_EQ(a.ToolFastFactor, b.ToolFastFactor);
  EXPECT_EQ(a.MaxRemoveRate, b.MaxRemoveRate);
  EXPECT_EQ(a.geomApprox, b.geomApprox);
  EXPECT_EQ(a.FeedRate, b.FeedRate);
  EXPECT_EQ(a.SpindleSpeed, b.SpindleSpeed);
  EXPECT_EQ(a.step, b.step);
  EXPECT_EQ(a.stockTransparency, b.stockTransparency);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(a.toolIdleColor[k], b.toolIdleColor[k]);
    EXPECT_EQ(a.toolFastColor[k], b.toolFastColor[k]);
    EXPECT_EQ(a.toolCutColor[k], b.toolCutColor[k]);
    EXPECT_EQ(a.stockColor[k], b.stockColor[k]);
    EXPECT_EQ(a.bboxMin[k], b.bboxMin[k]);
    EXPECT_EQ(a.bboxMax[k], b.bboxMax[k]);
  }
  EXPECT_EQ(a.shapeType, b.shapeType);
  // Only the parameters the current shape uses are compared, since StockShapeParamCount bounds the
  // loop; slots past that count are not checked.
  for (int k = 0; k < StockShapeParamCount(a.shapeType); ++k) EXPECT_EQ(a.shapeParams[k], b.shapeParams[k]);
  EXPECT_EQ(a.shapeFile, b.shapeFile);
  EXPECT_EQ(a.SimMode, b.SimMode);
  EXPECT_EQ(a.Units, b.Units);
  EXPECT_EQ(a.CompareTol, b.CompareTol);
  EXPECT_EQ(a.toolTableFile, b.toolTableFile);
  EXPECT_EQ(a.parameterFile, b.parameterFile);
  EXPECT_EQ(a.MachineUnits, b.MachineUnits);
  for (int i = 0; i < kToolTableSize; ++i) {
    SCOPED_TRACE("tool " + std::to_string(i));
    EXPECT_EQ(a.tools[i].type, b.tools[i].type);
    // An entry of type TOOL_NONE is compared by type alone; only diameter and torusRadius are
    // checked, so the V-bit's tipDiameter and angle are not part of this comparison.
    if (a.tools[i].type != TOOL_NONE) {
      EXPECT_EQ(a.tools[i].diameter, b.tools[i].diameter);
      EXPECT_EQ(a.tools[i].torusRadius, b.tools[i].torusRadius);
    }
  }
}

// Writes a settings file beside `nc` holding `body`.
void WriteSettingsText(const std::string &nc, const std::string &body) {
  // Using SettingsFileName puts the text exactly where readSettings looks first, so these tests
  // never fall back to the legacy name.
  WriteFile(SettingsFileName(nc), body);
}

} // namespace

// The new name drops only an extension of the last path component and keeps a name that starts
// with a dot ("/jobs/.hidden" gives "/jobs/.hidden_kerfo.cfg"). The legacy name cuts at the last
// dot anywhere in the path, folders included: "a.b/c" gives "a_kerfo.cfg" and "/home/u/.cnc/partA"
// gives "/home/u/_kerfo.cfg".
TEST(PageSettings, FileNames) {
  struct Row {
    const char *nc, *name, *legacy;
  } rows[] = {
      {"C:/jobs/part.nc", "C:/jobs/part_kerfo.cfg", "C:/jobs/part_kerfo.cfg"},
      {"a.b/c", "a.b/c_kerfo.cfg", "a_kerfo.cfg"},
      {"/home/u/.cnc/partA", "/home/u/.cnc/partA_kerfo.cfg", "/home/u/_kerfo.cfg"},
      {"/jobs/part.tar.nc", "/jobs/part.tar_kerfo.cfg", "/jobs/part.tar_kerfo.cfg"},
      {"/jobs/.hidden", "/jobs/.hidden_kerfo.cfg", "/jobs/_kerfo.cfg"},
      {"part", "part_kerfo.cfg", "part_kerfo.cfg"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.nc);
    EXPECT_EQ(SettingsFileName(r.nc), r.name);
    EXPECT_EQ(LegacySettingsFileName(r.nc), r.legacy);
  }
}

TEST(PageSettings, Defaults) {
  PageSettings s = DefaultPageSettings();
  // Arc centres relative to the arc's start, as LinuxCNC starts (G91.1).
  EXPECT_TRUE(s.RelArcCenters);
  // Cutting is on: a first run shows the machined stock.
  EXPECT_TRUE(s.NCZBuffer);
  EXPECT_FALSE(s.ReverseZDir || s.PauseOnError || s.UpdateFeedRate);
  EXPECT_EQ(s.ToolIdx, 1);
  EXPECT_EQ(s.resolution, 1000);
  EXPECT_EQ(s.ToolFastFactor, 10.0);
  EXPECT_EQ(s.MaxRemoveRate, 0.0) << "no limit";
  EXPECT_EQ(s.geomApprox, 0.25);
  EXPECT_EQ(s.FeedRate, 1.0);
  EXPECT_EQ(s.SpindleSpeed, 5000.0);
  EXPECT_EQ(s.step, 0.625);
  EXPECT_EQ(s.stockTransparency, 0.0);
  EXPECT_EQ(s.toolIdleColor[2], 128);
  EXPECT_EQ(s.toolFastColor[1], 200);
  EXPECT_EQ(s.toolCutColor[0], 200);
  EXPECT_EQ(s.stockColor[1], 175);
  EXPECT_EQ(s.shapeType, STOCK_NONE);
  EXPECT_EQ(s.SimMode, SIM_REAL_TIME);
  EXPECT_EQ(s.Units, UNITS_MM);
  EXPECT_EQ(s.CompareTol, 0.01);
  EXPECT_EQ(s.toolTableFile, "");
  EXPECT_EQ(s.parameterFile, "");
  EXPECT_EQ(s.MachineUnits, UNITS_MM);
  // Fresh defaults are unchanged, so writeSettings on them writes nothing until something sets the
  // flag.
  EXPECT_FALSE(s.settingsChanged);
  for (int i = 0; i < kToolTableSize; ++i) {
    if (i < 2) {
      EXPECT_EQ(s.tools[i].type, TOOL_BALL_END);
      EXPECT_EQ(s.tools[i].diameter, 2.5);
      EXPECT_EQ(s.tools[i].torusRadius, 0.625);
    } else {
      EXPECT_EQ(s.tools[i].type, TOOL_NONE) << i;
    }
  }

  // Values derived from the start-up tool diameter follow the same ratios as the defaults: with
  // 2.5, torusRadius and step are 0.625 (a quarter) and geomApprox 0.25 (a tenth); with 6 they
  // become 1.5, 1.5 and 0.6.
  PageStartup start;
  start.toolType = TOOL_FLAT_END;
  start.toolDiameter = 6;
  start.resolution = 400;
  start.units = UNITS_INCH;
  start.stockMax[2] = 10;
  PageSettings t = DefaultPageSettings(start);
  EXPECT_EQ(t.tools[1].type, TOOL_FLAT_END);
  EXPECT_EQ(t.tools[0].torusRadius, 1.5);
  EXPECT_EQ(t.geomApprox, 0.6);
  EXPECT_EQ(t.step, 1.5);
  EXPECT_EQ(t.resolution, 400);
  EXPECT_EQ(t.Units, UNITS_INCH);
  EXPECT_EQ(t.bboxMax[2], 10);
}

// Out-of-range type or shape numbers give an empty label rather than failing.
TEST(PageSettings, Labels) {
  EXPECT_STREQ(ToolTypeLabel(TOOL_TORUS_END), "Torus-end");
  EXPECT_STREQ(ToolTypeLabel(7), "");
  EXPECT_STREQ(StockShapeLabel(STOCK_CYLINDER_CAVITY), "Cylin. Cavity");
  EXPECT_STREQ(StockShapeLabel(-1), "");
  // Case is ignored and trailing characters after a recognised word are accepted ("TORUSX"), but
  // "Bal" is not recognised and "General" yields TOOL_NONE, so a general tool cannot come from a
  // word.
  EXPECT_EQ(ToolTypeFromWord("ball-end"), TOOL_BALL_END);
  EXPECT_EQ(ToolTypeFromWord("TORUSX"), TOOL_TORUS_END);
  EXPECT_EQ(ToolTypeFromWord("flat"), TOOL_FLAT_END);
  EXPECT_EQ(ToolTypeFromWord("Bal"), TOOL_NONE);
  EXPECT_EQ(ToolTypeFromWord("General"), TOOL_NONE);
}

// With no file under either name, readSettings returns false, leaves the caller's values (the
// FeedRate of 3) untouched and logs nothing.
TEST(PageSettings, MissingFileChangesNothing) {
  TempDir dir;
  PageSettings s = DefaultPageSettings();
  s.FeedRate = 3;
  LogCapture log;
  EXPECT_FALSE(readSettings(dir.file("part.nc"), s));
  EXPECT_EQ(s.FeedRate, 3);
  EXPECT_TRUE(log.messages().empty());
}

// One key's text, what it gives, and the message it costs.
TEST(PageSettings, StringKeys) {
  // Each row writes one line, reads it into fresh defaults, runs its check and then demands
  // exactly one LOG_ERROR containing the message, or no message at all. A rejected value leaves
  // the default in place: "10 20" keeps toolCutColor[0] at 200.
  struct Row {
    const char *name;
    const char *line;
    std::function<void(const PageSettings &)> check;
    const char *message; // substring of the one message expected, or null
  } rows[] = {
      {"colour", "StockColor \"10 20 30\"", [](auto &s) { EXPECT_EQ(s.stockColor[2], 30); }, nullptr},
      {"colour short", "ToolCutColor \"10 20\"", [](auto &s) { EXPECT_EQ(s.toolCutColor[0], 200); },
       "ToolCutColor: three integers 0 to 255 expected."},
      {"colour out of range", "ToolIdleColor \"0 0 300\"",
       [](auto &s) { EXPECT_EQ(s.toolIdleColor[2], 128); }, "colour values must lie between 0 and 255"},
      {"stock corner", "StockMin \"-1.5 2 -30\"", [](auto &s) { EXPECT_EQ(s.bboxMin[2], -30); }, nullptr},
      {"stock corner short", "StockMax \"1 2\"", [](auto &s) { EXPECT_EQ(s.bboxMax[0], 0); },
       "StockMax: three reals x y z expected."},
      {"units inches", "Units \"inches\"", [](auto &s) { EXPECT_EQ(s.Units, UNITS_INCH); }, nullptr},
      {"units mm", "Units \"mm\"", [](auto &s) { EXPECT_EQ(s.Units, UNITS_MM); }, nullptr},
      {"units unknown", "Units \"feet\"", [](auto &s) { EXPECT_EQ(s.Units, UNITS_MM); },
       "Units: MM or In expected."},
      {"machine units inches", "MachineUnits \"In\"", [](auto &s) { EXPECT_EQ(s.MachineUnits, UNITS_INCH); },
       nullptr},
      {"machine units unknown", "MachineUnits \"cm\"", [](auto &s) { EXPECT_EQ(s.MachineUnits, UNITS_MM); },
       "MachineUnits: MM or In expected."},
      {"tool table with a blank", "ToolTable \"my tools.tbl\"",
       [](auto &s) { EXPECT_EQ(s.toolTableFile, "my tools.tbl"); }, nullptr},
      {"parameter file", "ParamFile \"/cnc/linuxcnc.var\"",
       [](auto &s) { EXPECT_EQ(s.parameterFile, "/cnc/linuxcnc.var"); }, nullptr},
      {"sim mode simstep", "SimMode \"simstep\"", [](auto &s) { EXPECT_EQ(s.SimMode, SIM_FIXED_STEP); },
       nullptr},
      {"sim mode unknown", "SimMode \"fast\"", [](auto &s) { EXPECT_EQ(s.SimMode, SIM_REAL_TIME); },
       "SimMode: SimTime or SimStep expected."},
      {"sphere with three parameters", "StockGeomInit \"2 0 0 -10\"",
       [](auto &s) { EXPECT_EQ(s.shapeType, STOCK_NONE); }, "Sphere Cap needs 4 parameters"},
      {"sphere cap", "StockGeomInit \"2 0 0 -10 5\"",
       [](auto &s) {
         // The first number of StockGeomInit selects the shape and the rest fill shapeParams from
         // index 0, so "2 0 0 -10 5" stores -10 at index 2 and 5 at index 3.
         EXPECT_EQ(s.shapeType, STOCK_SPHERE_CAP);
         EXPECT_EQ(s.shapeParams[2], -10);
         EXPECT_EQ(s.shapeParams[3], 5);
       },
       nullptr},
      {"plane", "StockGeomInit \"1 0 0 1 -5\"", [](auto &s) { EXPECT_EQ(s.shapeType, STOCK_PLANE); },
       nullptr},
      {"cylinder cavity", "StockGeomInit \"5 0 0 5 100 0 5 3\"",
       [](auto &s) {
         // Shape 5 takes seven parameters: "5 0 0 5 100 0 5 3" fills indices 0 to 6, the last
         // being 3.
         EXPECT_EQ(s.shapeType, STOCK_CYLINDER_CAVITY);
         EXPECT_EQ(s.shapeParams[6], 3);
       },
       nullptr},
      {"cylinder short", "StockGeomInit \"4 0 0 5 100 0 5\"",
       [](auto &s) { EXPECT_EQ(s.shapeType, STOCK_NONE); }, "Cylin. Cap needs 7 parameters"},
      {"two-digit shape number", "StockGeomInit \"12 0 0 -10 5\"",
       [](auto &s) { EXPECT_EQ(s.shapeType, STOCK_NONE); }, "shape 12 unknown"},
      {"shape none", "StockGeomInit \"0\"", [](auto &s) { EXPECT_EQ(s.shapeType, STOCK_NONE); }, nullptr},
      {"shape not a number", "StockGeomInit \"sphere\"", [](auto &s) { EXPECT_EQ(s.shapeType, STOCK_NONE); },
       "a shape number 0 to 6 expected"},
      {"general shape without file", "StockGeomInit \"6\"",
       [](auto &s) { EXPECT_EQ(s.shapeType, STOCK_NONE); }, "a geometry file name expected"},
      {"general shape is never standard input", "StockGeomInit \"6 -\"",
       [](auto &s) { EXPECT_EQ(s.shapeType, STOCK_NONE); }, "Failed to read stock geometry file \"-\".\n"},
      {"general shape kept unloaded without a loader", "StockGeomInit \"6 /stock/a b.otd\"",
       [](auto &s) {
         // Without a loadStockGeometry hook the general shape and its path are kept as written,
         // blanks included, and no file is opened.
         EXPECT_EQ(s.shapeType, STOCK_GENERAL);
         EXPECT_EQ(s.shapeFile, "/stock/a b.otd");
       },
       nullptr},
  };
  TempDir dir;
  const std::string nc = dir.file("job.nc");
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    WriteSettingsText(nc, std::string(r.line) + "\n");
    PageSettings s = DefaultPageSettings();
    LogCapture log;
    // A rejected value is logged but does not fail the read: readSettings still returns true.
    ASSERT_TRUE(readSettings(nc, s));
    r.check(s);
    if (r.message) {
      ASSERT_EQ(log.messages().size(), 1u) << log.all();
      EXPECT_NE(log.all().find(r.message), std::string::npos) << log.all();
      EXPECT_EQ(log.messages()[0].level, LOG_ERROR);
    } else {
      EXPECT_TRUE(log.messages().empty()) << log.all();
    }
  }
}

TEST(PageSettings, StringKeyErrorsNameFileAndLine) {
  TempDir dir;
  const std::string nc = dir.file("job.nc");
  WriteSettingsText(nc, ";\nStockColor \"1 2\"\n");
  PageSettings s = DefaultPageSettings();
  LogCapture log;
  readSettings(nc, s);
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0].text, "Ovra MISC Lib: Config file error: , [" + SettingsFileName(nc) +
                                        ", ln 2]: StockColor: three integers 0 to 255 expected.\n");
}

// The loader hook receives the path exactly as written in the file.
TEST(PageSettings, GeneralStockThroughTheLoader) {
  TempDir dir;
  const std::string nc = dir.file("job.nc");
  WriteSettingsText(nc, "StockGeomInit \"6 /stock/block.otd\"\n");
  std::vector<std::string> asked;
  SettingsHooks hooks;
  hooks.loadStockGeometry = [&](const std::string &path) {
    asked.push_back(path);
    return true;
  };
  PageSettings s = DefaultPageSettings();
  ASSERT_TRUE(readSettings(nc, s, hooks));
  EXPECT_EQ(asked, std::vector<std::string>{"/stock/block.otd"});
  EXPECT_EQ(s.shapeType, STOCK_GENERAL);
  EXPECT_EQ(s.shapeFile, "/stock/block.otd");

  // A loader that fails leaves no half-set stock: the shape falls back to STOCK_NONE, the file
  // name is cleared, and only the failure message is logged.
  hooks.loadStockGeometry = [](const std::string &) { return false; };
  PageSettings t = DefaultPageSettings();
  LogCapture log;
  ASSERT_TRUE(readSettings(nc, t, hooks));
  EXPECT_EQ(t.shapeType, STOCK_NONE);
  EXPECT_EQ(t.shapeFile, "");
  EXPECT_EQ(log.all(), "Failed to read stock geometry file \"/stock/block.otd\".\n");

  // "-" never reaches the loader.
  WriteSettingsText(nc, "StockGeomInit \"6 -\"\n");
  asked.clear();
  hooks.loadStockGeometry = [&](const std::string &path) {
    asked.push_back(path);
    return true;
  };
  PageSettings u = DefaultPageSettings();
  readSettings(nc, u, hooks);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(u.shapeType, STOCK_NONE);
}

// Each quoted entry holds index, type word, diameter and torus radius; a V-bit adds an angle, and
// its fourth field becomes tipDiameter. Entries that are rejected, such as 100, -1, "Drill", a
// zero diameter, missing numbers, an angle of 180 or a V-bit without an angle, leave that slot at
// TOOL_NONE.
TEST(PageSettings, Tools) {
  TempDir dir;
  const std::string nc = dir.file("job.nc");
  WriteSettingsText(nc, "Tools {\n"
                        "\t\"5 ball-end 6 0\"\n"
                        "\t\"3 Torus-end 10.000000 2.000000\"\n"
                        "\t\"7 FLAT 4 0\"\n"
                        "\t\"0 None 0 0\"\n"
                        "\t\"9 General 3 0\"\n"    // not read back
                        "\t\"100 Ball-end 1 0\"\n" // no such entry
                        "\t\"-1 Ball-end 1 0\"\n"
                        "\t\"8 Drill 1 0\"\n"
                        "\t\"4 Ball-end 0 0\"\n" // no diameter
                        "\t\"6 Ball-end\"\n"
                        "\t\"10 V-bit 6 0.2 60\"\n"
                        "\t\"11 v 6 0 180\"\n"   // no cone
                        "\t\"12 V-bit 6 0.5\"\n" // no angle
                        "}\n");
  // toolChanged fires once per accepted entry, in file order, including the "None" entry 0.
  std::vector<int> changed;
  SettingsHooks hooks;
  hooks.toolChanged = [&](int index) { changed.push_back(index); };
  PageSettings s = DefaultPageSettings();
  LogCapture log;
  ASSERT_TRUE(readSettings(nc, s, hooks));
  EXPECT_EQ(s.tools[5].type, TOOL_BALL_END);
  EXPECT_EQ(s.tools[5].diameter, 6);
  EXPECT_EQ(s.tools[5].torusRadius, 0);
  EXPECT_EQ(s.tools[3].type, TOOL_TORUS_END);
  EXPECT_EQ(s.tools[3].torusRadius, 2);
  EXPECT_EQ(s.tools[7].type, TOOL_FLAT_END);
  EXPECT_EQ(s.tools[0].type, TOOL_NONE);
  EXPECT_EQ(s.tools[1].type, TOOL_BALL_END); // not in the file: the default stays
  EXPECT_EQ(s.tools[9].type, TOOL_NONE);
  EXPECT_EQ(s.tools[8].type, TOOL_NONE);
  EXPECT_EQ(s.tools[4].type, TOOL_NONE);
  EXPECT_EQ(s.tools[6].type, TOOL_NONE);
  EXPECT_EQ(s.tools[10].type, TOOL_VBIT);
  EXPECT_EQ(s.tools[10].diameter, 6);
  EXPECT_EQ(s.tools[10].tipDiameter, 0.2);
  EXPECT_EQ(s.tools[10].angle, 60);
  EXPECT_EQ(s.tools[11].type, TOOL_NONE);
  EXPECT_EQ(s.tools[12].type, TOOL_NONE);
  EXPECT_EQ(changed, (std::vector<int>{5, 3, 7, 0, 10}));
  // The "General" entry is rejected without adding to these seven errors: 100 and -1 give the two
  // tool-number messages, and Drill, 4, 6, 11 and 12 give the other five.
  EXPECT_EQ(log.count("Config file error: "), 7) << log.all();
  EXPECT_EQ(log.count("an angle between 0 and 180 degrees"), 1) << log.all();
  EXPECT_EQ(log.count("tool numbers run from 0 to 99"), 2);
}

// Each of the twelve lines is out of its key's range and costs one error, and every field keeps
// its default. NCZBufferRes is refused at 50 and at 20000, while 300, 400, 1000 and 2500 are
// accepted elsewhere.
TEST(PageSettings, NumbersOutOfRangeKeepTheirDefaults) {
  TempDir dir;
  const std::string nc = dir.file("job.nc");
  WriteSettingsText(nc, "ToolIdx 120\nNCZBufferRes 50\nToolFastFactor 0\nMaxRemoveRate -1\nGeomApprox 0\n"
                        "FeedRate 0\nSpindleSpeed -5\nSimFixedStep 0\nStockTransp 2\nNCZBufferRes 20000\n"
                        "CompareTol 0\nCompareTol -0.5\n");
  PageSettings s = DefaultPageSettings();
  // This copy is taken before reading, so any field changed by a rejected value shows up in the
  // comparison.
  PageSettings defaults = s;
  LogCapture log;
  ASSERT_TRUE(readSettings(nc, s));
  ExpectSameSettings(s, defaults);
  EXPECT_EQ(log.count("Config file error: "), 12) << log.all();
}

TEST(PageSettings, AnExplicitFalseTurnsCuttingOff) {
  TempDir dir;
  const std::string nc = dir.file("job.nc");
  // A tab separates key and value here; spaces are used in the other tests, and both are read.
  WriteSettingsText(nc, "NCZBuffer\tFALSE\n");
  PageSettings off = DefaultPageSettings();
  ASSERT_TRUE(readSettings(nc, off));
  EXPECT_FALSE(off.NCZBuffer);
  // A file without the key keeps the default (on).
  WriteSettingsText(nc, "NCZBufferRes\t300\n");
  PageSettings on = DefaultPageSettings();
  ASSERT_TRUE(readSettings(nc, on));
  EXPECT_TRUE(on.NCZBuffer);
  EXPECT_EQ(on.resolution, 300);
}

TEST(PageSettings, WriteOnlyWhenChanged) {
  TempDir dir;
  const std::string nc = dir.file("job.nc");
  PageSettings s = DefaultPageSettings();
  // With settingsChanged false, writeSettings reports success without creating any file.
  EXPECT_TRUE(writeSettings(nc, s));
  EXPECT_FALSE(std::filesystem::exists(SettingsFileName(nc)));
  s.settingsChanged = true;
  EXPECT_TRUE(writeSettings(nc, s));
  EXPECT_TRUE(std::filesystem::exists(SettingsFileName(nc)));
  // A successful write clears the flag, so the next call writes nothing.
  EXPECT_FALSE(s.settingsChanged);
}

TEST(PageSettings, WriteFailureKeepsTheFlagAndTheOldFile) {
  TempDir dir;
  const std::string nc = dir.file("job.nc");
  // A folder in the place of the settings file: it cannot be replaced.
  std::filesystem::create_directory(SettingsFileName(nc));
  PageSettings s = DefaultPageSettings();
  s.settingsChanged = true;
  std::string error;
  // The failure is returned and described in the error string rather than only logged.
  EXPECT_FALSE(writeSettings(nc, s, &error));
  EXPECT_FALSE(error.empty());
  // The flag stays set after a failure, so the settings still count as unsaved.
  EXPECT_TRUE(s.settingsChanged);
  EXPECT_FALSE(writeSettings(dir.file("no/such/folder/job.nc"), s, &error));
}

TEST(PageSettings, WrittenFile) {
  PageSettings s = DefaultPageSettings();
  // Copying tools[1] first gives tool 3 the default diameter of 2.5, so only its type and torus
  // radius change.
  s.tools[3] = s.tools[1];
  s.tools[3].type = TOOL_TORUS_END;
  s.tools[3].torusRadius = 0.5;
  s.tools[1].type = TOOL_NONE;
  s.tools[12].type = TOOL_FLAT_END;
  s.tools[12].diameter = 6;
  s.tools[12].torusRadius = 0;
  s.tools[5].type = TOOL_VBIT;
  s.tools[5].diameter = 6;
  s.tools[5].tipDiameter = 0.2;
  s.tools[5].angle = 60;
  s.step = 1e-7;
  s.shapeType = STOCK_SPHERE_CAVITY;
  s.shapeParams[3] = 0.1;
  // Booleans are written as TRUE or FALSE, numbers in shortest form (10, 1e-07), and strings in
  // quotes. StockGeomInit writes the shape number followed by that shape's four parameters, and
  // the V-bit line carries a fifth field for its angle. Entry 1 is written as "None" together with
  // its old dimensions, while untouched entries such as 2 and 4 are absent.
  EXPECT_EQ(FormatSettings(s), ";\n;File saved by OvraConfigSave\n;\n"
                               "RelArcCenters\tTRUE\n"
                               "ReverseZDir\tFALSE\n"
                               "NCZBuffer\tTRUE\n"
                               "PauseOnError\tFALSE\n"
                               "UpdateFeedRate\tFALSE\n"
                               "ToolIdx\t1\n"
                               "NCZBufferRes\t1000\n"
                               "ToolFastFactor\t10\n"
                               "MaxRemoveRate\t0\n"
                               "GeomApprox\t0.25\n"
                               "FeedRate\t1\n"
                               "SpindleSpeed\t5000\n"
                               "SimFixedStep\t1e-07\n"
                               "StockTransp\t0\n"
                               "ToolIdleColor\t\"0 0 128\"\n"
                               "ToolFastColor\t\"20 200 20\"\n"
                               "ToolCutColor\t\"200 20 20\"\n"
                               "StockColor\t\"200 175 120\"\n"
                               "StockMin\t\"0 0 0\"\n"
                               "StockMax\t\"0 0 0\"\n"
                               "StockGeomInit\t\"3 0 0 0 0.1\"\n"
                               "SimMode\t\"SimTime\"\n"
                               "Units\t\"MM\"\n"
                               "Tools\t{\n"
                               "\t\"0 Ball-end 2.5 0.625\"\n"
                               "\t\"1 None 2.5 0.625\"\n"
                               "\t\"3 Torus-end 2.5 0.5\"\n"
                               "\t\"5 V-bit 6 0.2 60\"\n"
                               "\t\"12 Flat-end 6 0\"\n"
                               "}\n"
                               "CompareTol\t0.01\n"
                               "ToolTable\t\"\"\n"
                               "ParamFile\t\"\"\n"
                               "MachineUnits\t\"MM\"\n");
}

TEST(PageSettings, WriteThenReadGivesTheSamePageValues) {
  TempDir dir;
  const std::string nc = dir.file("job.nc");
  PageSettings s = DefaultPageSettings();
  s.RelArcCenters = false;
  s.PauseOnError = true;
  s.ToolIdx = 12;
  s.resolution = 2500;
  s.ToolFastFactor = 7.5;
  // Values like this one, 0.1 + 0.2, 25.4 / 60 and 1.0 / 3 only compare equal after the round trip
  // if they are written with enough digits to read back the same double.
  s.MaxRemoveRate = 1234.5678901234;
  s.geomApprox = 0.1 + 0.2;
  s.FeedRate = 25.4 / 60;
  s.SpindleSpeed = 18000;
  s.step = 1e-7;
  s.stockTransparency = 0.35;
  s.toolFastColor[1] = 255;
  s.stockColor[0] = 0;
  s.bboxMin[0] = -12.7;
  s.bboxMax[2] = 1.0 / 3;
  s.shapeType = STOCK_CYLINDER_CAP;
  const double params[7] = {0, -5, 3, 100, -5, 3, 2.25};
  std::copy(params, params + 7, s.shapeParams);
  s.SimMode = SIM_FIXED_STEP;
  s.Units = UNITS_INCH;
  s.CompareTol = 0.0004;
  s.toolTableFile = "tables/mill 3.tbl";
  s.parameterFile = "/machines/linuxcnc.var";
  s.MachineUnits = UNITS_INCH;
  s.tools[0].type = TOOL_NONE; // empty entries among the defaults, a hole at 2
  s.tools[1].type = TOOL_FLAT_END;
  auto tool = [](int type, double diameter, double torusRadius) {
    ToolRecord t;
    t.type = type;
    t.diameter = diameter;
    t.torusRadius = torusRadius;
    return t;
  };
  s.tools[3] = tool(TOOL_TORUS_END, 10, 2);
  s.tools[12] = tool(TOOL_BALL_END, 0.7874015748031497, 0.19685039370078741);
  s.tools[99] = tool(TOOL_FLAT_END, 25, 0);
  s.settingsChanged = true;
  // settingsChanged must be set, otherwise writeSettings would skip the file.
  ASSERT_TRUE(writeSettings(nc, s));

  PageSettings back = DefaultPageSettings();
  LogCapture log;
  SettingsReadInfo info;
  // Empty hooks are passed only so that info can be filled; it records the file read and every key
  // found in it.
  ASSERT_TRUE(readSettings(nc, back, {}, &info));
  EXPECT_TRUE(log.messages().empty()) << log.all();
  ExpectSameSettings(back, s);
  EXPECT_EQ(info.path, SettingsFileName(nc));
  // A full write sets each of the kPageSettingsKeyCount keys exactly once.
  EXPECT_EQ(info.keysSet.size(), static_cast<size_t>(kPageSettingsKeyCount));
  for (const char *key : kPageSettingsKeys) EXPECT_TRUE(info.has(key)) << key;

  // A general stock with blanks in its path survives too.
  s.shapeType = STOCK_GENERAL;
  s.shapeFile = "/stock files/block 1.otd";
  s.settingsChanged = true;
  ASSERT_TRUE(writeSettings(nc, s));
  PageSettings again = DefaultPageSettings();
  ASSERT_TRUE(readSettings(nc, again));
  ExpectSameSettings(again, s);
}

// The final line has no line feed and is still parsed. keysSet lists only the keys present, in
// file order.
TEST(PageSettings, LastLineWithoutLineFeed) {
  TempDir dir;
  const std::string nc = dir.file("job.nc");
  WriteSettingsText(nc, "ToolIdx 4\nFeedRate 250");
  PageSettings s = DefaultPageSettings();
  SettingsReadInfo info;
  ASSERT_TRUE(readSettings(nc, s, {}, &info));
  EXPECT_EQ(s.ToolIdx, 4);
  EXPECT_EQ(s.FeedRate, 250);
  EXPECT_EQ(info.keysSet, (std::vector<std::string>{"ToolIdx", "FeedRate"}));
  EXPECT_FALSE(info.has("SimFixedStep"));
}

TEST(PageSettings, OlderFileNameIsStillRead) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "v1.2");
  const std::string nc = dir.file("v1.2/part");
  WriteFile(LegacySettingsFileName(nc), "FeedRate 42\n");
  // The dot in the folder "v1.2" is where the legacy name is cut, so the older file lies beside
  // that folder as v1_kerfo.cfg.
  ASSERT_EQ(LegacySettingsFileName(nc), dir.file("v1_kerfo.cfg"));
  PageSettings s = DefaultPageSettings();
  SettingsReadInfo info;
  ASSERT_TRUE(readSettings(nc, s, {}, &info));
  EXPECT_EQ(s.FeedRate, 42);
  EXPECT_EQ(info.path, dir.file("v1_kerfo.cfg"));

  // Once the file of the new name exists, it is the one read (and written).
  WriteFile(SettingsFileName(nc), "FeedRate 43\n");
  ASSERT_TRUE(readSettings(nc, s));
  EXPECT_EQ(s.FeedRate, 43);
  s.settingsChanged = true;
  ASSERT_TRUE(writeSettings(nc, s));
  // Writing goes to the new name only; the legacy file keeps "FeedRate 42".
  EXPECT_NE(ReadFile(dir.file("v1_kerfo.cfg")).find("FeedRate 42"), std::string::npos);
}

// Under a German locale the decimal separator is a comma, yet the file must hold "0.05" and read
// it back exactly.
TEST(PageSettings, NumbersIgnoreTheUserLocale) {
  std::string saved = setlocale(LC_ALL, nullptr);
  if (!setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 not installed";
  TempDir dir;
  const std::string nc = dir.file("job.nc");
  PageSettings s = DefaultPageSettings();
  s.step = 0.05;
  s.bboxMax[0] = 12.5;
  s.settingsChanged = true;
  bool written = writeSettings(nc, s);
  PageSettings back = DefaultPageSettings();
  bool read = readSettings(nc, back);
  std::string text = ReadFile(SettingsFileName(nc));
  // The locale is restored before any ASSERT, because a failing ASSERT returns early and would
  // leave the rest of the test run under the German locale.
  setlocale(LC_ALL, saved.c_str());
  ASSERT_TRUE(written && read);
  EXPECT_NE(text.find("SimFixedStep\t0.05\n"), std::string::npos) << text;
  EXPECT_EQ(back.step, 0.05);
  EXPECT_EQ(back.bboxMax[0], 12.5);
}

TEST(PageSettings, ForAnNCFileWithoutPage) {
  TempDir dir;
  const std::string nc = dir.file("job.ngc");
  SettingsReadInfo info;
  // With no settings file, info.path stays empty and the result is plain defaults (a resolution of
  // 1000).
  PageSettings none = PageSettingsForNCFile(nc, {}, &info);
  EXPECT_EQ(info.path, "");
  EXPECT_EQ(none.resolution, 1000);

  WriteSettingsText(nc, "NCZBufferRes 300\nUnits \"In\"\nTools {\n\"2 Flat-end 3.175 0\"\n}\n");
  PageStartup start;
  start.toolDiameter = 4;
  // The file is read over defaults built from start, so tools[1] keeps the start-up diameter of 4
  // and step becomes 4 / 4 = 1.0, while the file overrides resolution, units and tool 2.
  PageSettings s = PageSettingsForNCFile(nc, start, &info);
  EXPECT_EQ(info.path, dir.file("job_kerfo.cfg"));
  EXPECT_EQ(s.resolution, 300);
  EXPECT_EQ(s.Units, UNITS_INCH);
  EXPECT_EQ(s.tools[2].type, TOOL_FLAT_END);
  EXPECT_EQ(s.tools[1].diameter, 4);
  EXPECT_EQ(s.step, 1.0);

  WriteSettingsText(nc, "RelArcCenters TRUE\nReverseZDir true\nToolIdx 7\nFeedRate 600\nSpindleSpeed 12000\n"
                        "Units \"In\"\n");
  // NCLoadSettingsOf turns the page values into the interpreter's load settings; lowercase "true"
  // counts as set, and inch units give a units value of 2.
  NCLoadSettings load = NCLoadSettingsOf(PageSettingsForNCFile(nc));
  EXPECT_EQ(load.relativeArcCenters, 1);
  EXPECT_EQ(load.reverseZ, 1);
  EXPECT_EQ(load.tool, 7);
  EXPECT_EQ(load.units, 2);
  EXPECT_EQ(load.feed, 600);
  EXPECT_EQ(load.speed, 12000);
}

// A chosen file inside the NC file's folder, or below it after "x/.." is resolved, is stored
// relative to that folder; otherwise the whole path is kept. Paths are compared by whole folder
// names, so "/jobs/ab" is not inside "/jobs/a".
TEST(PageSettings, SideFilesAreKeptRelativeToTheNCFilesFolder) {
  struct Row {
    const char *name, *nc, *chosen, *setting;
  } rows[] = {
      {"beside the NC file", "/jobs/a/part.nc", "/jobs/a/tools.tbl", "tools.tbl"},
      {"in a folder below it", "/jobs/a/part.nc", "/jobs/a/machine/lcnc.var", "machine/lcnc.var"},
      {"dots resolved first", "/jobs/a/part.nc", "/jobs/a/x/../tools.tbl", "tools.tbl"},
      {"elsewhere: the whole path", "/jobs/a/part.nc", "/machines/mill/tool.tbl", "/machines/mill/tool.tbl"},
      {"a folder whose name starts alike is elsewhere", "/jobs/a/part.nc", "/jobs/ab/tools.tbl",
       "/jobs/ab/tools.tbl"},
      {"above it is elsewhere", "/jobs/a/part.nc", "/jobs/tools.tbl", "/jobs/tools.tbl"},
      {"a blank in a name", "/jobs/a b/part.nc", "/jobs/a b/my tools.tbl", "my tools.tbl"},
      {"none", "/jobs/a/part.nc", "", ""},
  };
  // SideFilePath must undo SideFileSetting: joining a stored setting back onto the NC folder gives
  // the chosen file again.
  for (const Row &r : rows) {
    EXPECT_EQ(SideFileSetting(r.nc, r.chosen), r.setting) << r.name;
    // The loader finds the file the user chose.
    if (*r.chosen)
      EXPECT_EQ(std::filesystem::path(SideFilePath(r.nc, r.setting)).lexically_normal(),
                std::filesystem::path(r.chosen).lexically_normal())
          << r.name;
  }
  // The load settings take them from the NC file's folder.
  PageSettings s = DefaultPageSettings();
  s.toolTableFile = "machine/mill.tbl";
  s.parameterFile = "/cnc/linuxcnc.var";
  s.MachineUnits = UNITS_INCH;
  // A relative tool table is resolved against "/jobs/a", while the absolute parameter file is
  // passed on unchanged.
  NCLoadSettings load = NCLoadSettingsOf(s, "/jobs/a/part.nc");
  EXPECT_EQ(load.toolTable, "/jobs/a/machine/mill.tbl");
  EXPECT_EQ(load.parameterFile, "/cnc/linuxcnc.var");
  EXPECT_EQ(load.machineUnits, UNITS_INCH);
}

// The order of choice shown by the rows: a Units key in the settings file, then the first G20 or
// G21 outside parentheses or ";" comments, then the page's current units. declared always reports
// the program's own choice, or 0 when it has none, even when the settings file wins.
TEST(PageSettings, OfferedUnitsAreTheSettingsOrTheProgramsFirstChoice) {
  struct Row {
    const char *name;
    const char *program;
    const char *settings; // null: no settings file
    int startUnits;       // the page's units before (the start-up default)
    int offered, declared;
  } rows[] = {
      {"G20 and nothing set", "G20 G90\nG0 X1\n", nullptr, UNITS_MM, UNITS_INCH, UNITS_INCH},
      {"G21 over an inch start-up default", "G21\nG0 X1\n", nullptr, UNITS_INCH, UNITS_MM, UNITS_MM},
      {"the first of several counts", "G0 X1\ng21 g90\nG20\n", nullptr, UNITS_MM, UNITS_MM, UNITS_MM},
      {"a word in a comment is no choice", "(G20 or G21)\n; G20\nG0 X1\nG20\n", nullptr, UNITS_MM, UNITS_INCH,
       UNITS_INCH},
      {"no choice: the start-up default", "G0 X1\n", nullptr, UNITS_INCH, UNITS_INCH, 0},
      {"no choice, no default given: millimetres", "G0 X1\n", nullptr, UNITS_MM, UNITS_MM, 0},
      {"the settings file's units win", "G20\nG0 X1\n", "Units \"MM\"\n", UNITS_MM, UNITS_MM, UNITS_INCH},
      {"a settings file without units does not", "G20\nG0 X1\n", "ToolIdx 1\n", UNITS_MM, UNITS_INCH,
       UNITS_INCH},
  };
  for (const Row &r : rows) {
    TempDir dir;
    const std::string nc = dir.file("part.nc");
    WriteFile(nc, r.program);
    if (r.settings) WriteSettingsText(nc, r.settings);
    PageSettings s = DefaultPageSettings();
    s.Units = r.startUnits;
    SettingsReadInfo info;
    readSettings(nc, s, {}, &info);
    // Starting at -1 shows that OfferedUnits always writes declared, including when no program
    // choice exists.
    int declared = -1;
    EXPECT_EQ(OfferedUnits(nc, s, info, &declared), r.offered) << r.name;
    EXPECT_EQ(declared, r.declared) << r.name;
  }
  // A file that cannot be read selects nothing.
  TempDir dir;
  PageSettings s = DefaultPageSettings();
  int declared = -1;
  EXPECT_EQ(OfferedUnits(dir.file("missing.nc"), s, {}, &declared), UNITS_MM);
  EXPECT_EQ(declared, 0);
}
