/*
 * Runs kerfo-cli's convert and info commands on geometry files and checks their output against
 * stored files in the test data folder. convert is checked on text data, a .gz output read back,
 * an ASCII STL and an OBJ file, and with "-" as the output, which sends the text to standard
 * output. info is checked for one tab-separated line per object. Exit statuses are pinned: 0 for
 * success, 1 when reading or writing fails (nothing is then written), and 2 for a wrong output
 * name or a missing argument.
 */
#include "cli_run.h"
#include "test_util.h"

#include <gtest/gtest.h>
#include <string>

using kerfo_test::CliResult;
using kerfo_test::DataPath;
using kerfo_test::ReadFile;
using kerfo_test::RunCli;
using kerfo_test::TempDir;
using kerfo_test::WriteFile;

TEST(CliConvert, WritesEveryObjectAsTextData) {
  TempDir dir;
  std::string out = dir.file("scene.otd");
  CliResult r = RunCli({"convert", DataPath("geom/scene.otd"), out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "4 objects written to " + out + "\n");
  // The converted file must match the stored scene_converted.otd byte for byte, and standard
  // output must report the count of 4 objects.
  EXPECT_EQ(ReadFile(out), ReadFile(DataPath("geom/scene_converted.otd")));

  // Compressed output reads back the same.
  std::string gz = dir.file("scene.otd.gz");
  // An output name ending in .otd.gz is accepted; converting it back to "-" must give exactly the
  // uncompressed text, so compression loses nothing.
  ASSERT_EQ(RunCli({"convert", out, gz}).status, 0);
  CliResult back = RunCli({"convert", gz, "-"});
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.out, ReadFile(out));
}

TEST(CliConvert, StlAndObjBecomeTextData) {
  TempDir dir;
  WriteFile(dir.file("t.stl"), "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
                               "vertex 0 1 0\nendloop\nendfacet\nendsolid t\n");
  CliResult stl = RunCli({"convert", dir.file("t.stl"), "-"});
  EXPECT_EQ(stl.status, 0) << stl.err;
  // The one-facet STL becomes a single object named STL. The expectation pins the exact text,
  // including the plane 0 0 -1 and the vertex order 0 0 0, 0 1 0, 1 0 0.
  EXPECT_EQ(stl.out,
            "[OBJECT STL\n    [POLYGON [PLANE 0 0 -1 0] \t3\n\t[0 0 0]\n\t[0 1 0]\n\t[1 0 0]\n    ]\n]\n");
  CliResult obj = RunCli({"convert", DataPath("geom/part.obj"), dir.file("part.otd")});
  EXPECT_EQ(obj.status, 0) << obj.err;
  EXPECT_EQ(obj.out, "3 objects written to " + dir.file("part.otd") + "\n");
}

TEST(CliConvert, FailuresAndUsage) {
  TempDir dir;
  CliResult missing = RunCli({"convert", dir.file("missing.otd"), dir.file("out.otd")});
  EXPECT_EQ(missing.status, 1);
  // The message starts with "kerfo-cli: " and the input path, so the failing file is named.
  EXPECT_NE(missing.err.find("kerfo-cli: " + dir.file("missing.otd") + ": nothing could be read"),
            std::string::npos)
      << missing.err;
  WriteFile(dir.file("empty.stl"), "");
  EXPECT_EQ(RunCli({"convert", dir.file("empty.stl"), dir.file("out.otd")}).status, 1);
  // An empty STL reads as nothing and fails with status 1, and out.otd must not exist afterwards,
  // so a failed convert leaves no partial file.
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.otd")));
  CliResult txt = RunCli({"convert", DataPath("geom/scene.otd"), dir.file("out.txt")});
  // An output name without .otd is a usage error: status 2, with the usage line on standard error.
  EXPECT_EQ(txt.status, 2);
  EXPECT_NE(txt.err.find("usage: kerfo-cli convert IN OUT.otd"), std::string::npos) << txt.err;
  EXPECT_EQ(RunCli({"convert", DataPath("geom/scene.otd")}).status, 2);
  CliResult noDir = RunCli({"convert", DataPath("geom/scene.otd"), dir.file("no/such/dir/out.otd")});
  // A missing output folder makes the write fail with status 1, not the usage status.
  EXPECT_EQ(noDir.status, 1);
}

TEST(CliGeom, AFileReadWithErrorsIsNotTakenAsSound) {
  // The middle point's "oops" is read as 0: info lists what was read and ends with 1;
  // convert writes nothing, so a good file of that name stays as it was.
  TempDir dir;
  WriteFile(dir.file("bad.otd"), "[OBJECT A\n  [POINT 1 2 3]\n]\n[OBJECT B\n  [POINT 1 2 oops]\n]\n"
                                 "[OBJECT C\n  [POINT 4 5 6]\n]\n");
  CliResult info = RunCli({"info", dir.file("bad.otd")});
  EXPECT_EQ(info.status, 1);
  // C is listed, so reading went on past the bad value in B.
  EXPECT_NE(info.out.find("C\tPoint"), std::string::npos) << info.out;
  EXPECT_NE(info.err.find("Line 5: Numeric data expected (oops)"), std::string::npos) << info.err;
  EXPECT_NE(info.err.find(dir.file("bad.otd") + ": read with errors"), std::string::npos) << info.err;

  // good.otd is given known contents first, so the test can see that the refused convert leaves
  // them untouched.
  WriteFile(dir.file("good.otd"), "[OBJECT KEEP\n    [POINT 7 8 9]\n]\n");
  CliResult convert = RunCli({"convert", dir.file("bad.otd"), dir.file("good.otd")});
  EXPECT_EQ(convert.status, 1);
  EXPECT_EQ(convert.out, "");
  EXPECT_NE(convert.err.find(dir.file("good.otd") + " is not written"), std::string::npos) << convert.err;
  EXPECT_EQ(ReadFile(dir.file("good.otd")), "[OBJECT KEEP\n    [POINT 7 8 9]\n]\n");
}

TEST(CliInfo, OneLinePerObject) {
  CliResult r = RunCli({"info", DataPath("geom/scene.otd")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, ReadFile(DataPath("geom/scene_info.tsv")));
  CliResult obj = RunCli({"info", DataPath("geom/part.obj")});
  EXPECT_EQ(obj.status, 0) << obj.err;
  // One object from part.obj is checked field by field: name, two type columns, counts, then six
  // bounds.
  EXPECT_NE(obj.out.find("PART_ONE\tPoly\tPolyline\tpolygons=1 vertices=3\t0 0 0 1 1 0\n"), std::string::npos)
      << obj.out;
  // info without a file is a usage error (2); a file that does not exist is a read failure (1).
  EXPECT_EQ(RunCli({"info"}).status, 2);
  TempDir dir;
  EXPECT_EQ(RunCli({"info", dir.file("nothing.otd")}).status, 1);
}
