/*
 * Tests the data-file layer: the naming rules that map extensions to file types and binary or
 * compressed flags, reading with an extension fallback, the fixed table of open streams,
 * whole-file writing, compression through gzip and compress child processes, and the reader chosen
 * for each type, including the replaceable NC reader. Each test works in its own TempDir and
 * checks the logged messages through LogCapture alongside the returned object chains.
 */
#include "geom_io_test_util.h"
#include "kernel/data_file.h"
#include "kernel/errors.h"
#include "test_util.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

using kerfo_test::Chain;
using kerfo_test::ChainCount;
using kerfo_test::LogCapture;
using kerfo_test::ReadFile;
using kerfo_test::TempDir;
using kerfo_test::WriteFile;
using kerfo_test::WriteText;

namespace {

// The second object carries a quoted attribute before its name, so a round trip must also keep
// attributes.
const char kTwoObjects[] = "[OBJECT A [NUMBER 1] ]\n[OBJECT [tag \"x y\"] B [POINT 1 2 3] ]\n";

// Installed as the NC reader: it returns one string object named NCPATH that holds the path it was
// given, so the test can see which file reached it.
GeomObject *NCHook(const char *path) {
  GeomObject *o = NewStringObject("NCPATH", path);
  return o;
}

} // namespace

// The type comes from the last extension once a .gz or .Z suffix is removed, and case does not
// matter. Unknown or missing extensions fall back to Text, and ".bstl" and ".obd" mark binary
// files. "dir.stl/file" is Text, so only the last path component is examined.
TEST(DataFile, FileTypesByExtension) {
  struct Row {
    const char *path;
    int type;
    int binary;
  } rows[] = {
      {"scene.otd", DataFileType::Text, 0},    {"scene", DataFileType::Text, 0},
      {"x.WRL", DataFileType::Vrml, 0},        {"p.hpgl", DataFileType::Hpgl, 0},
      {"p.eps", DataFileType::PostScript, 0},  {"a.IGES", DataFileType::Iges, 0},
      {"a.STL", DataFileType::Stl, 0},         {"a.bstl", DataFileType::Stl, 1},
      {"m.off", DataFileType::Off, 0},         {"prog.nc", DataFileType::NC, 0},
      {"prog.gcode", DataFileType::NC, 0},     {"prog.CNC", DataFileType::NC, 0},
      {"m.obj", DataFileType::Obj, 0},         {"a.stl.gz", DataFileType::Stl, 0},
      {"a.obd.Z", DataFileType::Text, 1},      {"a.obd", DataFileType::Text, 1},
      {"dir.stl/file", DataFileType::Text, 0}, {"a.xyz", DataFileType::Text, 0},
      {"a.bstl.gz", DataFileType::Stl, 1},     {"a.xfg", DataFileType::Xfg, 0},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(FileTypeOfName(r.path), r.type) << r.path;
    EXPECT_EQ(IsBinaryName(r.path), r.binary) << r.path;
  }
  EXPECT_TRUE(IsCompressedName("a.otd.gz"));
  EXPECT_TRUE(IsCompressedName("a.obd.Z"));
  EXPECT_FALSE(IsCompressedName("a.otd"));
}

TEST(DataFile, NamesWithoutExtensionAndMissingFiles) {
  TempDir dir;
  WriteFile(dir.file("scene.otd"), kTwoObjects);
  // No file "scene" exists yet, so the reader tries scene.otd; once "scene" itself exists, it is
  // read as it stands.
  Chain viaExtension(ReadDataFile(dir.file("scene").c_str()));
  EXPECT_EQ(ChainCount(viaExtension.get()), 2) << "scene is tried as scene.otd";
  WriteFile(dir.file("scene"), "[OBJECT ONLY [NUMBER 5] ]");
  Chain asIs(ReadDataFile(dir.file("scene").c_str()));
  ASSERT_TRUE(asIs);
  EXPECT_STREQ(asIs->name, "ONLY");

  LogCapture log;
  EXPECT_EQ(ReadDataFile(dir.file("missing.otd").c_str()), nullptr);
  EXPECT_EQ(log.count("Ovra PRSR Lib: File not found (" + dir.file("missing.otd") + ")\n"), 1) << log.all();
  // A folder gives null rather than an object list.
  EXPECT_EQ(ReadDataFile(dir.path().c_str()), nullptr) << "a folder is no data file";
}

// Opening the same file DATA_STREAM_SLOTS times fills the table, and one more open returns -1 with
// a message. While the table is full, WriteObjectToFile to an in-memory stream also fails. Closing
// each slot empties the table, and closing an index equal to the slot count is rejected as
// invalid.
TEST(DataFile, TheStreamTableHasFiftySlots) {
  TempDir dir;
  WriteFile(dir.file("a.otd"), kTwoObjects);
  std::vector<int> slots;
  for (int i = 0; i < DATA_STREAM_SLOTS; ++i) {
    int s = OpenDataFile(dir.file("a.otd").c_str(), true, true);
    ASSERT_GE(s, 0) << i;
    slots.push_back(s);
  }
  EXPECT_EQ(DataStreamsInUse(), DATA_STREAM_SLOTS);
  LogCapture log;
  EXPECT_EQ(OpenDataFile(dir.file("a.otd").c_str(), true, true), -1);
  EXPECT_EQ(log.count("Stream table is full"), 1);
  char *data = nullptr;
  size_t size = 0;
  FILE *mem = open_memstream(&data, &size);
  GeomObject *n = NewNumberObject(1);
  EXPECT_FALSE(WriteObjectToFile(mem, n));
  fclose(mem);
  free(data);
  FreeObject(n);
  for (int s : slots) EXPECT_TRUE(CloseDataStream(s, true));
  EXPECT_EQ(DataStreamsInUse(), 0);
  log.clear();
  EXPECT_FALSE(CloseDataStream(DATA_STREAM_SLOTS, true));
  EXPECT_EQ(log.count("Stream handler is invalid"), 1);
}

// Writing replaces the old contents entirely, and the result equals WriteText of the same objects.
// Writing into a missing folder, or to a binary .obd name, fails with a message and creates no
// file.
TEST(DataFile, WritingReplacesFilesWholeAndRefusesBinaryNames) {
  TempDir dir;
  Chain objs(kerfo_test::ReadText(kTwoObjects).release());
  std::string path = dir.file("out.otd");
  WriteFile(path, "old contents");
  ASSERT_TRUE(WriteDataFile(path.c_str(), objs.get()));
  EXPECT_EQ(ReadFile(path), WriteText(objs.get()));
  ASSERT_TRUE(WriteDataFile(dir.file("plain").c_str(), objs.get()));
  EXPECT_TRUE(std::filesystem::exists(dir.file("plain.otd"))) << "a new name without extension gets .otd";

  LogCapture log;
  EXPECT_FALSE(WriteDataFile(dir.file("no/such/folder/x.otd").c_str(), objs.get()));
  EXPECT_EQ(log.count("Cannot write"), 1) << log.all();
  EXPECT_FALSE(WriteDataFile(dir.file("x.obd").c_str(), objs.get()));
  EXPECT_EQ(log.count("binary data files are not supported"), 1) << log.all();
  EXPECT_FALSE(std::filesystem::exists(dir.file("x.obd")));
}

// Each name is written and read back through gzip. Blanks, semicolons, a command substitution and
// a leading dash must reach the child processes as plain file names; the checks that no file named
// by the embedded touch command exists in either folder confirm this.
TEST(DataFile, CompressedFilesGoThroughChildProcesses) {
  if (!kerfo_test::HasCommand("gzip")) GTEST_SKIP() << "gzip is not installed";
  TempDir dir;
  Chain objs(kerfo_test::ReadText(kTwoObjects).release());
  // Names a shell would misread: they are only ever file names here.
  for (std::string name : {"scene.otd.gz", "a b;touch PWNED;$(x).otd.gz", "-q.otd.gz"}) {
    std::string path = dir.file(name);
    ASSERT_TRUE(WriteDataFile(path.c_str(), objs.get())) << name;
    std::string raw = ReadFile(path);
    ASSERT_GE(raw.size(), 2u) << name;
    EXPECT_EQ(static_cast<unsigned char>(raw[0]), 0x1f) << name << ": gzip data";
    Chain back(ReadDataFile(path.c_str()));
    EXPECT_EQ(WriteText(back.get()), WriteText(objs.get())) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("PWNED")));
  EXPECT_FALSE(std::filesystem::exists("PWNED"));

  if (kerfo_test::HasCommand("compress")) {
    std::string path = dir.file("scene.otd.Z");
    ASSERT_TRUE(WriteDataFile(path.c_str(), objs.get()));
    Chain back(ReadDataFile(path.c_str()));
    EXPECT_EQ(ChainCount(back.get()), 2);
  }

  // A damaged archive: what can be decompressed is read, and the failure is reported.
  std::string raw = ReadFile(dir.file("scene.otd.gz"));
  WriteFile(dir.file("cut.otd.gz"), raw.substr(0, raw.size() / 2));
  WriteFile(dir.file("junk.otd.gz"), "this is not gzip data");
  LogCapture log;
  Chain cut(ReadDataFile(dir.file("cut.otd.gz").c_str()));
  Chain junk(ReadDataFile(dir.file("junk.otd.gz").c_str()));
  EXPECT_FALSE(junk);
  EXPECT_GE(log.count("Cannot decompress"), 2) << log.all();
}

// IGES, binary and NC files with no installed reader are each refused with exactly one message,
// and a VRML file whose shape is empty reads as an empty file.
TEST(DataFile, ReadersByTypeAndFilesThatCannotBeRead) {
  TempDir dir;
  struct Row {
    const char *name;
    const char *content;
    const char *report;
  } rows[] = {
      {"part.igs", "S      1\n", "IGES files are not supported"},
      {"part.iges", "S      1\n", "IGES files are not supported"},
      {"part.obd", "\x01\x02\x03", "binary data files are not supported"},
      {"prog.nc", "G0 X1\n", "no NC program reader is available"},
      {"world.wrl", "#VRML V2.0 utf8\nShape { }\n", "Empty file found"},
  };
  for (const Row &r : rows) {
    WriteFile(dir.file(r.name), r.content);
    LogCapture log;
    EXPECT_EQ(ReadDataFile(dir.file(r.name).c_str()), nullptr) << r.name;
    EXPECT_EQ(log.count(r.report), 1) << r.name << "\n" << log.all();
  }

  // SetNCFileReader returns the previous reader, which is put back straight away so that other
  // tests see the default.
  NCFileReaderFn old = SetNCFileReader(&NCHook);
  Chain nc(ReadDataFile(dir.file("prog.nc").c_str()));
  SetNCFileReader(old);
  ASSERT_TRUE(nc);
  EXPECT_STREQ(nc->u.str, dir.file("prog.nc").c_str());
}
