// Per-file settings files that are damaged or huge: the values that make sense are
// taken, the rest is reported and leaves the page's values, and nothing takes long.
#include "sim/page_settings.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace kerfo_test;

TEST(SettingsBadInput, ARepeatedToolIsRebuiltOnce) {
  TempDir dir;
  const std::string nc = dir.file("part.nc");
  std::string text = "Tools\t{\n";
  for (int k = 0; k < 100000; ++k) text += "\"1 Flat-end 3 0\"\n\"2 Ball-end 4 0\"\n";
  text += "\"1 Torus-end 6 1\"\n}\n";
  WriteFile(dir.file("part_kerfo.cfg"), text);
  std::vector<int> changed;
  SettingsHooks hooks;
  hooks.toolChanged = [&](int index) { changed.push_back(index); };
  PageSettings s;
  ASSERT_TRUE(readSettings(nc, s, hooks));
  EXPECT_EQ(changed, (std::vector<int>{1, 2}));
  EXPECT_EQ(s.tools[1].type, TOOL_TORUS_END); // the last entry of a tool wins
  EXPECT_EQ(s.tools[1].diameter, 6);
  EXPECT_EQ(s.tools[2].type, TOOL_BALL_END);
}

TEST(SettingsBadInput, DamagedFilesKeepThePageValues) {
  struct Row {
    const char *name;
    std::string content; // kFolder: a folder of that name
    bool read;           // readSettings succeeds
    int errors;          // "Config file error" reports
  } rows[] = {
      {"huge", "NCZBufferRes\t99999999999999999999\nSimFixedStep\t1e400\nStockMin\t\"1e400 0 0\"\n", true, 3},
      {"long", "NCZBufferRes\t" + std::string(1 << 20, '1') + "\n", true, 1},
      {"nul",
       std::string("NCZBufferRes\t5\0"
                   "00\n",
                   18),
       true, 1},
      {"unclosed", "Tools\t{\n\"1 Flat-end 3 0\"\n", true, 1},
      {"empty", "", true, 0},
      {"folder", kFolder, false, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    TempDir dir;
    const std::string cfg = dir.file("part_kerfo.cfg");
    WriteFileOrFolder(cfg, r.content);
    PageSettings s;
    const PageSettings before = s;
    LogCapture log;
    EXPECT_EQ(readSettings(dir.file("part.nc"), s), r.read) << log.all();
    EXPECT_EQ(log.count("Config file error"), r.errors) << log.all();
    // A settings file that is there but cannot be read is not passed over in silence.
    EXPECT_EQ(log.count("Cannot read the settings file"), r.read ? 0 : 1) << log.all();
    EXPECT_EQ(s.resolution, before.resolution);
    EXPECT_EQ(s.step, before.step);
    EXPECT_EQ(s.bboxMin[0], before.bboxMin[0]);
  }
}
