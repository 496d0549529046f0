// Every kind of file the core writes, on a full disk and when the writer is killed part
// way: the user's old file is kept (or the new one is complete), no temporary file stays
// behind after a failure, and the failure is reported, never returned as success.
#include "kernel/config.h"
#include "kernel/data_file.h"
#include "kernel/geom_object.h"
#include "kernel/log.h"
#include "kernel/safe_file.h"
#include "nc/nc_writer.h"
#include "sim/page_settings.h"
#include "sim/simulation_page.h"
#include "tests/forked_write.h"
#include "tests/kernel/geom_io_test_util.h"
#include "tests/nc/nc_test_util.h"
#include "tests/sim/stock_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

using namespace kerfo_test;

namespace {

// A long program: enough lines that its text is far larger than the limits below.
std::string LongProgram(int lines) {
  std::string text = "G21 G90\nG0 X0 Y0 Z5\nG1 Z-1 F300\n";
  for (int k = 1; k <= lines; ++k)
    text += "G1 X" + std::to_string(k % 97) + " Y" + std::to_string(k % 89) + "\n";
  return text + "G0 Z5\nM2\n";
}

// A cut stock whose exports are large: the pocket on a `resolution`-cell grid.
std::unique_ptr<SimulationPageCore> CutStock(const TempDir &dir, int resolution) {
  WriteFile(dir.file("pocket.nc"), kPocket);
  std::string settings = kPocketSettings;
  settings.replace(settings.find("NCZBufferRes\t501"), 16, "NCZBufferRes\t" + std::to_string(resolution));
  settings.replace(settings.find("SimFixedStep\t0.05"), 17, "SimFixedStep\t0.5");
  WriteFile(dir.file("pocket_kerfo.cfg"), settings);
  auto page = std::make_unique<SimulationPageCore>(dir.file("pocket.nc"));
  EXPECT_EQ(page->loadProgram(), NC_LOAD_OK);
  page->runForward();
  while (page->stepOnce()) {
  }
  EXPECT_TRUE(page->engine.grid());
  return page;
}

// Many small objects for the data writer.
Chain ManyObjects(int count) {
  std::string text;
  for (int k = 0; k < count; ++k)
    text += "[OBJECT P" + std::to_string(k) + " [POINT " + std::to_string(k) + " 1.5 -2.25] ]\n";
  return ReadText(text);
}

// A writer that reports through an error text: the caller logs it, as the program does.
bool Logged(bool ok, const std::string &error) {
  if (!ok) LogMessage(LOG_ERROR, "write failed: %s\n", error.c_str());
  return ok;
}

struct Writer {
  const char *name; // the row, and the target's file name
  std::function<bool(const std::string &path)> write;
};

struct Fixture {
  TempDir work;
  std::unique_ptr<SimulationPageCore> stock = CutStock(work, 201);
  kerfo::NCProgram program = RunProgram(LongProgram(3000));
  Chain objects = ManyObjects(2000);
  PageSettings settings;
  int cfgInt = 42;
  std::string cfgText = std::string(5000, 'x');
  std::vector<ConfigEntry> cfgTable = {ConfigInt("Number", "", &cfgInt), ConfigString("Text", "", &cfgText)};

  std::vector<Writer> writers() {
    settings.settingsChanged = true;
    settings.shapeType = STOCK_GENERAL; // a settings text larger than the limits below
    settings.shapeFile = std::string(3000, 'g');
    return {
        {"atomic.txt",
         [](const std::string &p) {
           std::string error;
           return Logged(WriteFileAtomically(p, std::string(20000, 'n'), &error), error);
         }},
        {"config.cfg",
         [this](const std::string &p) {
           std::string error;
           return Logged(ConfigWrite(p, cfgTable, &error), error);
         }},
        {"part_kerfo.cfg",
         [this](const std::string &p) {
           std::string error;
           PageSettings copy = settings;
           // the settings file's name is derived from the NC file's
           return Logged(writeSettings(p.substr(0, p.size() - 10) + ".nc", copy, &error), error);
         }},
        {"program.nc", [this](const std::string &p) { return NCProgramWrite(p.c_str(), program, {}) != 0; }},
        {"objects.otd", [this](const std::string &p) { return WriteDataFile(p.c_str(), objects.get()); }},
        {"objects.otd.gz", [this](const std::string &p) { return WriteDataFile(p.c_str(), objects.get()); }},
        {"stock.stl", [this](const std::string &p) { return stock->saveHeightField(p, HEIGHT_FIELD_STL); }},
        {"stock.otd", [this](const std::string &p) { return stock->saveHeightField(p, HEIGHT_FIELD_TEXT); }},
    };
  }
};

bool CanCompress(const std::string &name) {
  return name.find(".gz") == std::string::npos || HasCommand("gzip");
}

} // namespace

TEST(SafeWrite, AFullDiskKeepsTheOldFileAndIsReported) {
  Fixture f;
  for (const Writer &w : f.writers()) {
    if (!CanCompress(w.name)) continue;
    SCOPED_TRACE(w.name);
    // The complete text, for its size.
    TempDir ref;
    ASSERT_TRUE(w.write(ref.file(w.name)));
    const uintmax_t size = std::filesystem::file_size(ref.file(w.name));
    ASSERT_GT(size, 2000u);

    TempDir dir;
    const std::string target = dir.file(w.name);
    WriteFile(target, "old text\n");
    // The disk fills up half way through the new text.
    ForkedWrite r = RunWithFileSizeLimit(size / 2, [&] { return w.write(target); });
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1) << "the writer must not report success; log: " << r.log;
    EXPECT_NE(r.log.find("2: "), std::string::npos) << "an error is logged: " << r.log;
    EXPECT_EQ(ReadFile(target), "old text\n");
    EXPECT_EQ(StrayFiles(dir.path(), {w.name}), std::vector<std::string>{});

    // A writer that meets a full disk on a new file leaves nothing at all.
    ForkedWrite fresh =
        RunWithFileSizeLimit(size / 2, [&] { return w.write(dir.file(std::string("new-") + w.name)); });
    EXPECT_EQ(fresh.status, 1) << fresh.log;
    EXPECT_EQ(StrayFiles(dir.path(), {w.name}), std::vector<std::string>{});

    // With room enough the same writer replaces the file completely.
    ForkedWrite roomy = RunWithFileSizeLimit(size * 2 + 65536, [&] { return w.write(target); });
    EXPECT_EQ(roomy.status, 0) << roomy.log;
    EXPECT_EQ(std::filesystem::file_size(target), size);
    EXPECT_EQ(StrayFiles(dir.path(), {w.name}), std::vector<std::string>{});
  }
}

TEST(SafeWrite, AWriterKilledMidwayLeavesTheOldOrTheCompleteFile) {
  TempDir work;
  auto stock = CutStock(work, 500);
  const kerfo::NCProgram program = RunProgram(LongProgram(300000));
  Chain objects = ManyObjects(200000);
  const Writer rows[] = {
      {"program.nc", [&](const std::string &p) { return NCProgramWrite(p.c_str(), program, {}) != 0; }},
      {"objects.otd", [&](const std::string &p) { return WriteDataFile(p.c_str(), objects.get()); }},
      {"stock.stl", [&](const std::string &p) { return stock->saveHeightField(p, HEIGHT_FIELD_STL); }},
      {"stock.otd", [&](const std::string &p) { return stock->saveHeightField(p, HEIGHT_FIELD_TEXT); }},
  };
  int killedRows = 0;
  for (const Writer &w : rows) {
    SCOPED_TRACE(w.name);
    TempDir ref;
    ASSERT_TRUE(w.write(ref.file(w.name)));
    const std::string complete = ReadFile(ref.file(w.name));

    TempDir dir;
    const std::string target = dir.file(w.name);
    WriteFile(target, "old text\n");
    const bool killed = KillWriterMidway(target, 256 * 1024, [&] { return w.write(target); });
    const std::string now = ReadFile(target);
    EXPECT_TRUE(now == "old text\n" || now == complete) << "the target holds " << now.size() << " bytes";
    if (killed) {
      ++killedRows;
      EXPECT_EQ(now, "old text\n");
    }
    // The next write after the crash succeeds and replaces the file.
    ASSERT_TRUE(w.write(target));
    EXPECT_EQ(ReadFile(target), complete);
  }
  // The writes are large enough that the kill comes while they run.
  EXPECT_GT(killedRows, 0);
}
