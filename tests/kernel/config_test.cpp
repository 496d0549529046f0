/*
 * Tests the configuration reader, writer and locator, then the command-line parser. A Values
 * struct owns one variable of each option type and builds a ConfigEntry table pointing at its own
 * fields, so ConfigRead writes straight into that struct and every case starts from fresh
 * defaults. Reading is checked against a table of file texts, each with the expected field values
 * and the first logged error. Other tests cover message wording, per-entry line numbers, file
 * lookup through the given name and the OVRA_PATH variable, locale independence and
 * write-then-read round trips. The command-line tests drive ParseCommandLine with one control
 * string that covers every parameter kind.
 */
#include "kernel/config.h"
#include "test_util.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using kerfo_test::LogCapture;
using kerfo_test::ReadFile;
using kerfo_test::TempDir;
using kerfo_test::WriteFile;

namespace {

// A table with one row of every type, plus a ranged integer and a positive real.
struct Values {
  bool flag = false;
  int count = 5;
  double size = 1.5;
  std::string name = "default";
  std::vector<std::string> list = {"x"};
  int mode = 1;     // 1..2
  double rate = 10; // above zero

  // The entries hold pointers to this object's fields, so a table must be used only while the
  // Values it came from is alive. Flag and Count also take the command-line switches "-f" and
  // "-c"; the other rows have none. Mode is limited by ConfigBetween(1, 2) and Rate by
  // ConfigAboveZero, so values outside those limits are refused and the default is kept.
  std::vector<ConfigEntry> table() {
    return {ConfigBool("Flag", "-f", &flag),
            ConfigInt("Count", "-c", &count),
            ConfigReal("Size", "", &size),
            ConfigString("Name", "", &name),
            ConfigMultiString("List", "", &list),
            ConfigInt("Mode", "", &mode, ConfigBetween(1, 2)),
            ConfigReal("Rate", "", &rate, ConfigAboveZero())};
  }
};

// Every field has an expected value, so each case also proves that the lines it does not touch
// leave the other fields at their defaults.
struct ReadCase {
  const char *name;
  const char *text;
  // Expected values after reading (only the fields a case is about differ from the defaults).
  bool flag;
  int count;
  double size;
  const char *strValue;
  std::vector<std::string> list;
  int mode;
  double rate;
  const char *problem; // the one problem reported, or null for none
};

const std::vector<std::string> kDefaultList = {"x"};

// Keys match with case ("flag" is unknown), while boolean values compare without case on their
// leading word, so "Truely" reads as true and "yes" is refused. A string runs from the first to
// the last double quote on its line: x"a "b" c"y gives a "b" c. A semicolon outside quotes starts
// a comment. A value that fails leaves the default. A multi string that reaches the end of the
// file keeps the items read so far but is still reported.
const ReadCase kReadCases[] = {
    {"wrong key case", "flag TRUE\n", false, 5, 1.5, "default", kDefaultList, 1, 10,
     "No such set up option."},
    {"boolean yes", "Flag yes\n", false, 5, 1.5, "default", kDefaultList, 1, 10, "Boolean type expected."},
    {"boolean true", "Flag true\n", true, 5, 1.5, "default", kDefaultList, 1, 10, nullptr},
    {"boolean TRUE", "Flag TRUE\n", true, 5, 1.5, "default", kDefaultList, 1, 10, nullptr},
    {"boolean longer word", "Flag Truely\n", true, 5, 1.5, "default", kDefaultList, 1, 10, nullptr},
    {"boolean false", "Flag FALSE\nFlag fAlSe\n", false, 5, 1.5, "default", kDefaultList, 1, 10, nullptr},
    {"unquoted string", "Name abc\n", false, 5, 1.5, "default", kDefaultList, 1, 10,
     "String (within \") type expected."},
    {"one quote", "Name \"abc\n", false, 5, 1.5, "default", kDefaultList, 1, 10,
     "String (within \") type expected."},
    {"string between first and last quote", "Name  x\"a \"b\" c\"y\n", false, 5, 1.5, "a \"b\" c",
     kDefaultList, 1, 10, nullptr},
    {"empty string", "Name \"\"\n", false, 5, 1.5, "", kDefaultList, 1, 10, nullptr},
    {"comment after value", "Count 3 ; thick\n", false, 3, 1.5, "default", kDefaultList, 1, 10, nullptr},
    {"semicolon inside quotes", "Name \"a;b\" ; comment \"x\"\n", false, 5, 1.5, "a;b", kDefaultList, 1, 10,
     nullptr},
    {"comment and blank lines", "; header\n\n   \t\n;Count 9\nCount 4\n", false, 4, 1.5, "default",
     kDefaultList, 1, 10, nullptr},
    {"last line without line feed", "Count 7", false, 7, 1.5, "default", kDefaultList, 1, 10, nullptr},
    {"CRLF lines", "Count 8\r\nSize 2.25\r\n", false, 8, 2.25, "default", kDefaultList, 1, 10, nullptr},
    {"tabs and blanks before the key", " \tCount\t\t 6\n", false, 6, 1.5, "default", kDefaultList, 1, 10,
     nullptr},
    {"only a name", "Count\n", false, 5, 1.5, "default", kDefaultList, 1, 10, "Only Name found."},
    {"integer expected", "Count many\n", false, 5, 1.5, "default", kDefaultList, 1, 10,
     "Integer type expected."},
    {"integer too large", "Count 99999999999\n", false, 5, 1.5, "default", kDefaultList, 1, 10,
     "Integer type expected."},
    {"real expected", "Size big\n", false, 5, 1.5, "default", kDefaultList, 1, 10, "Real type expected."},
    {"real not a number", "Size nan\n", false, 5, 1.5, "default", kDefaultList, 1, 10, "Real type expected."},
    {"real with exponent", "Size -1.5e-7\n", false, 5, -1.5e-7, "default", kDefaultList, 1, 10, nullptr},
    {"multi string",
     "List {\n\t\"a\"\n  \"b\" \"c\" ; note\n}\n",
     false,
     5,
     1.5,
     "default",
     {"a", "b", "c"},
     1,
     10,
     nullptr},
    {"multi string on one line",
     "List { \"a\" \"b;c\" }\nCount 2\n",
     false,
     2,
     1.5,
     "default",
     {"a", "b;c"},
     1,
     10,
     nullptr},
    {"empty multi string", "List {\n}\n", false, 5, 1.5, "default", {}, 1, 10, nullptr},
    {"multi string without brace", "List \"a\"\n", false, 5, 1.5, "default", kDefaultList, 1, 10,
     "Multi string type expected."},
    {"multi string to the end of the file",
     "List {\n\"a\"\n\"b\"",
     false,
     5,
     1.5,
     "default",
     {"a", "b"},
     1,
     10,
     "Multi string type expected."},
    {"integer out of range", "Mode 3\n", false, 5, 1.5, "default", kDefaultList, 1, 10,
     "Value 3 out of range (1 to 2) for Mode."},
    {"zero not above zero", "Rate 0\n", false, 5, 1.5, "default", kDefaultList, 1, 10,
     "Value 0 out of range (above 0) for Rate."},
    {"in range", "Mode 2\nRate 0.001\n", false, 5, 1.5, "default", kDefaultList, 2, 0.001, nullptr},
};

} // namespace

// Each case rewrites the same file and builds a fresh Values and table, so no value carries over
// from one case to the next.
TEST(ConfigRead, TableOfCases) {
  TempDir dir;
  for (const ReadCase &c : kReadCases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file("case.cfg");
    WriteFile(path, c.text);
    Values v;
    auto table = v.table();
    LogCapture log;
    // The returned path is the file that was read; it is returned even when lines inside that file
    // fail.
    std::optional<std::string> read = ConfigRead(path, table);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, path);
    EXPECT_EQ(v.flag, c.flag);
    EXPECT_EQ(v.count, c.count);
    EXPECT_DOUBLE_EQ(v.size, c.size);
    EXPECT_EQ(v.name, c.strValue);
    EXPECT_EQ(v.list, c.list);
    EXPECT_EQ(v.mode, c.mode);
    EXPECT_DOUBLE_EQ(v.rate, c.rate);
    if (c.problem) {
      // The first problem of the line is the one the case is about ("Only Name found."
      // is followed by the type's own complaint).
      ASSERT_FALSE(log.messages().empty());
      // Problems are logged at LOG_ERROR level.
      EXPECT_EQ(log.messages()[0].level, LOG_ERROR);
      EXPECT_NE(log.messages()[0].text.find(c.problem), std::string::npos) << log.all();
    } else {
      EXPECT_TRUE(log.messages().empty()) << log.all();
    }
  }
}

TEST(ConfigRead, ErrorTextNamesFileAndLine) {
  TempDir dir;
  std::string path = dir.file("t.cfg");
  WriteFile(path, "; comment\nCount 1\nbackground \"1 2 3\"\nCount\n");
  Values v;
  auto table = v.table();
  LogCapture log;
  ConfigRead(path, table);
  ASSERT_EQ(log.messages().size(), 3u);
  EXPECT_EQ(log.messages()[0].text,
            "Ovra MISC Lib: Config file error: , [" + path + ", ln 3]: No such set up option.\n");
  EXPECT_EQ(log.messages()[1].text,
            "Ovra MISC Lib: Config file error: , [" + path + ", ln 4]: Only Name found.\n");
  EXPECT_EQ(log.messages()[2].text,
            "Ovra MISC Lib: Config file error: , [" + path + ", ln 4]: Integer type expected.\n");
}

TEST(ConfigRead, RowLinesTellWhatTheFileSet) {
  TempDir dir;
  std::string path = dir.file("t.cfg");
  WriteFile(path, "Size 2\nList {\n\"a\"\n}\nCount x\nCount 3\n");
  Values v;
  auto table = v.table();
  std::vector<int> lines;
  LogCapture log;
  ConfigRead(path, table, &lines);
  EXPECT_EQ(lines, (std::vector<int>{0, 6, 1, 0, 2, 0, 0}));
}

// A 100000-character quoted value must be kept whole, and the line after it must still be read.
TEST(ConfigRead, VeryLongLinesAndValues) {
  TempDir dir;
  std::string path = dir.file("long.cfg");
  std::string longName(100000, 'q');
  WriteFile(path, "Name \"" + longName + "\"\nCount 12\n");
  Values v;
  auto table = v.table();
  ASSERT_TRUE(ConfigRead(path, table));
  EXPECT_EQ(v.name, longName);
  EXPECT_EQ(v.count, 12);
}

// 5000 bytes from a fixed formula, starting with a NUL at i = 0, may only produce messages. The
// valid line that follows must still set Count, and Name keeps its default.
TEST(ConfigRead, BinaryFileCostsOnlyMessages) {
  TempDir dir;
  std::string path = dir.file("bin.cfg");
  std::string junk;
  for (int i = 0; i < 5000; ++i) junk += static_cast<char>((i * 7919) % 256);
  WriteFile(path, junk + "\nCount 9\n");
  Values v;
  auto table = v.table();
  LogCapture log;
  ASSERT_TRUE(ConfigRead(path, table));
  EXPECT_EQ(v.count, 9);
  EXPECT_EQ(v.name, "default");
}

// Under a locale that uses a comma as the decimal separator, "0.75" must still read as 0.75 and
// ConfigFormat must write 0.125 with a point. The saved locale is restored straight after the
// calls under test, so the rest of the process does not run under de_DE.
TEST(ConfigRead, NumbersIgnoreTheUserLocale) {
  std::string saved = setlocale(LC_ALL, nullptr);
  if (!setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 not installed";
  TempDir dir;
  std::string path = dir.file("l.cfg");
  WriteFile(path, "Size 0.75\n");
  Values v;
  auto table = v.table();
  ConfigRead(path, table);
  // Rate is set after reading, so the formatted text shows a value the file did not supply.
  v.rate = 0.125;
  std::string text = ConfigFormat(table);
  setlocale(LC_ALL, saved.c_str());
  EXPECT_DOUBLE_EQ(v.size, 0.75);
  EXPECT_NE(text.find("Rate\t0.125\n"), std::string::npos) << text;
}

// The given name may have no extension, another extension or already .cfg, and each form resolves
// to prog.cfg in the same folder. The dot in the folder name "v1.2" must not be taken as the start
// of an extension.
TEST(ConfigRead, FindsTheCfgNameOfTheGivenName) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "v1.2");
  WriteFile(dir.file("v1.2/prog.cfg"), "Count 21\n");
  struct Row {
    const char *given;
  } rows[] = {{"v1.2/prog"}, {"v1.2/prog.exe"}, {"v1.2/prog.cfg"}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.given);
    Values v;
    auto table = v.table();
    std::optional<std::string> read = ConfigRead(dir.file(r.given), table);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, dir.file("v1.2/prog.cfg"));
    EXPECT_EQ(v.count, 21);
  }
}

// The folder of the given name does not exist, so the last component, with its extension replaced
// by .cfg, is looked up in the OVRA_PATH folder. The variable is restored before the ASSERT, which
// could otherwise return from the test early.
TEST(ConfigRead, SearchesOvraPathWithTheLastComponent) {
  TempDir dir;
  WriteFile(dir.file("kerfo.cfg"), "Count 33\n");
  const char *old = getenv("OVRA_PATH");
  std::string saved = old ? old : "";
  setenv("OVRA_PATH", dir.path().c_str(), 1);
  Values v;
  auto table = v.table();
  std::optional<std::string> read = ConfigRead("/no/such/folder/kerfo.exe", table);
  if (old)
    setenv("OVRA_PATH", saved.c_str(), 1);
  else
    unsetenv("OVRA_PATH");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, dir.path().string() + "/kerfo.cfg");
  EXPECT_EQ(v.count, 33);
}

// With OVRA_PATH unset the lookup fails and the fields keep their defaults. Each failed call logs
// one not-found message that names only the file name with .cfg added, so two calls give two
// messages.
TEST(ConfigRead, MissingFileIsReportedAndChangesNothing) {
  const char *old = getenv("OVRA_PATH");
  std::string saved = old ? old : "";
  unsetenv("OVRA_PATH");
  Values v;
  auto table = v.table();
  // The missing-variable warning is checked on stderr, not in the log.
  testing::internal::CaptureStderr();
  LogCapture log;
  std::optional<std::string> first = ConfigRead("/no/such/folder/kerfo_missing", table);
  std::optional<std::string> second = ConfigRead("/no/such/folder/kerfo_missing", table);
  std::string err = testing::internal::GetCapturedStderr();
  if (old) setenv("OVRA_PATH", saved.c_str(), 1);
  EXPECT_FALSE(first.has_value());
  EXPECT_FALSE(second.has_value());
  EXPECT_EQ(v.count, 5);
  ASSERT_EQ(log.messages().size(), 2u);
  EXPECT_EQ(log.messages()[0].text,
            "Ovra MISC Lib: Config file was not found: , File \"kerfo_missing.cfg\"\n");
  // The kernel warning comes at most once per process.
  const std::string warning =
      "Ovra Warning: OVRA_PATH env. not set. Only current directory is being searched.\n";
  size_t at = err.find("OVRA_PATH env.");
  // An earlier test in the same process may already have printed the warning, so its absence is
  // accepted; if it is present, it must be whole and appear only once despite the two calls.
  if (at != std::string::npos) {
    EXPECT_EQ(err.find(warning), at - strlen("Ovra Warning: "));
    EXPECT_EQ(err.find("OVRA_PATH env.", at + 1), std::string::npos);
  }
}

// ConfigLocate finds what ConfigRead would read, without a word: a missing file is no
// error at a first start.
TEST(ConfigLocate, FindsTheFileQuietly) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("bin"));
  WriteFile(dir.file("bin/prog.cfg"), "Count 7\n");
  const char *old = getenv("OVRA_PATH");
  std::string saved = old ? old : "";
  unsetenv("OVRA_PATH");
  testing::internal::CaptureStderr();
  LogCapture log;
  // A ".exe" name resolves to the .cfg beside it, as it does for ConfigRead.
  const std::optional<std::string> found = ConfigLocate(dir.file("bin/prog.exe"));
  const std::optional<std::string> missing = ConfigLocate("/no/such/folder/kerfo_missing");
  const std::string err = testing::internal::GetCapturedStderr();
  if (old) setenv("OVRA_PATH", saved.c_str(), 1);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, dir.file("bin/prog.cfg"));
  Values v;
  auto table = v.table();
  EXPECT_EQ(ConfigRead(*found, table), found) << "the located file reads as itself";
  EXPECT_EQ(v.count, 7);
  EXPECT_FALSE(missing.has_value());
  // Neither lookup may print or log anything, unlike ConfigRead with a missing file.
  EXPECT_EQ(err, "");
  EXPECT_TRUE(log.messages().empty()) << log.all();
}

// Each row is written with ConfigWrite and read back into a fresh Values. Reals must return bit
// for bit, so values such as 0.1 + 0.2 and 3.0000000000000004, which sit one step from short
// decimals, test the number of digits the writer uses. Strings with semicolons, blanks,
// backslashes or nothing in them must survive the quoting.
TEST(ConfigWrite, RoundTripOfEveryType) {
  TempDir dir;
  std::string path = dir.file("out.cfg");
  struct Row {
    const char *name;
    bool flag;
    int count;
    double size;
    const char *str;
    std::vector<std::string> list;
  } rows[] = {
      {"plain", true, 3, 2.5, "abc", {"a", "b"}},
      {"small step", false, -7, 1e-7, "", {}},
      {"awkward reals", true, 2147483647, 0.1 + 0.2, "x ; y", {"", "semi;colon", "with blanks"}},
      {"large and negative",
       false,
       -2147483647 - 1,
       -1.2345678901234567e300,
       "C:\\path\\file.nc",
       {"/a/b.nc"}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    Values out;
    out.flag = r.flag;
    out.count = r.count;
    out.size = r.size;
    out.name = r.str;
    out.list = r.list;
    out.rate = 3.0000000000000004;
    auto outTable = out.table();
    std::string error;
    ASSERT_TRUE(ConfigWrite(path, outTable, &error)) << error;
    Values in;
    // in.flag starts as the opposite of the written value, so a flag that failed to round-trip
    // would show.
    in.flag = !r.flag;
    auto inTable = in.table();
    LogCapture log;
    ASSERT_TRUE(ConfigRead(path, inTable));
    EXPECT_TRUE(log.messages().empty()) << log.all();
    EXPECT_EQ(in.flag, r.flag);
    EXPECT_EQ(in.count, r.count);
    EXPECT_EQ(in.size, r.size); // bit for bit
    EXPECT_EQ(in.name, r.str);
    EXPECT_EQ(in.list, r.list);
    EXPECT_EQ(in.rate, out.rate);
  }
}

// ConfigFormat writes a three-line comment header, then one "Key<TAB>value" line per row in table
// order. Booleans appear as TRUE, strings in quotes, and 1e-7 as 1e-07. A multi string becomes a
// brace block with one tab-indented, quoted item per line.
TEST(ConfigWrite, Format) {
  Values v;
  v.flag = true;
  v.size = 1e-7;
  v.name = "";
  v.list = {"a", "b"};
  auto table = v.table();
  EXPECT_EQ(ConfigFormat(table), ";\n;File saved by OvraConfigSave\n;\n"
                                 "Flag\tTRUE\n"
                                 "Count\t5\n"
                                 "Size\t1e-07\n"
                                 "Name\t\"\"\n"
                                 "List\t{\n\t\"a\"\n\t\"b\"\n}\n"
                                 "Mode\t1\n"
                                 "Rate\t10\n");
}

// A missing folder fails and fills the error text. A directory at the target name also makes the
// write fail, and afterwards the temporary folder holds only that directory, so no partial file is
// left behind.
TEST(ConfigWrite, FailureIsReportedAndTheOldFileStays) {
  TempDir dir;
  Values v;
  auto table = v.table();
  std::string error;
  EXPECT_FALSE(ConfigWrite(dir.file("no/such/folder/out.cfg"), table, &error));
  EXPECT_FALSE(error.empty());

  // A folder where the file should be cannot be replaced; nothing is left behind.
  std::filesystem::create_directory(dir.path() / "taken.cfg");
  EXPECT_FALSE(ConfigWrite(dir.file("taken.cfg"), table, &error));
  int entries = 0;
  for (auto &e : std::filesystem::directory_iterator(dir.path())) (void)e, ++entries;
  EXPECT_EQ(entries, 1);
}

// ---------------------------------------------------------------------------------------
// Command line.

namespace {

// A control string with every kind of parameter: flags, a required and an optional
// number, two reals, a text, a '*' integer sequence, a required option and the files.
const char *const kControl =
    "prog a%- m%- T%-ToolType|ToolDiam!d%F Z%-Min|Max!F!F g%-File!s x%-Ints!*d h%-Hex!x k!-Key!s DFiles!*s";

// The defaults show what an option that is not given leaves alone; offending receives the argument
// at which parsing stopped.
struct Parsed {
  bool a = false, m = false, T = false, Z = false, g = false, x = false, h = false, k = false;
  int type = 1, hex = 0;
  double diam = 2.5, zmin = 0, zmax = 0;
  std::string file, key;
  std::vector<int> ints;
  std::vector<std::string> files;
  std::string offending;

  // args is taken by value and "prog" is inserted as argv[0], so the rows list only the real
  // arguments.
  int parse(std::vector<const char *> args) {
    args.insert(args.begin(), "prog");
    // Slots follow the order in which the control string names its values: each option's flag,
    // then that option's parameters, and finally the file list. If the order differed, values
    // would be stored into the wrong fields.
    const CommandLineSlot slots[] = {&a,    &m, &T,    &type, &diam, &Z, &zmin, &zmax, &g,
                                     &file, &x, &ints, &h,    &hex,  &k, &key,  &files};
    return ParseCommandLine(static_cast<int>(args.size()), args.data(), kControl, slots, &offending);
  }
};

} // namespace

// "-k" is required, so every row expected to pass supplies "-k K". The optional number of "-T" is
// skipped when the next argument is an option, but it is reported when the arguments run out.
// Negative numbers are read as values, not as options, and an option given twice is undefined.
TEST(ParseCommandLine, TableOfCases) {
  struct Row {
    const char *name;
    std::vector<const char *> args;
    int error;
    const char *offending;
  } rows[] = {
      {"all given", {"-k", "K", "-a", "-T", "3", "2", "f1", "f2"}, CMD_LINE_OK, ""},
      {"option twice", {"-k", "K", "-m", "-m"}, CMD_LINE_UNDEFINED, "-m"},
      {"unknown option", {"-k", "K", "-q"}, CMD_LINE_UNDEFINED, "-q"},
      {"optional number runs out of arguments", {"-k", "K", "-T", "3"}, CMD_LINE_NUMBER, "-T"},
      {"optional number left for the next option", {"-k", "K", "-T", "3", "-m"}, CMD_LINE_OK, ""},
      {"file name before an option", {"file.nc", "-m"}, CMD_LINE_NOT_OPTION, "file.nc"},
      {"required number unreadable", {"-k", "K", "-Z", "1", "top"}, CMD_LINE_NUMBER, "top"},
      {"number must be the whole argument", {"-k", "K", "-T", "3x", "-m"}, CMD_LINE_NUMBER, "3x"},
      {"negative reals are values", {"-k", "K", "-Z", "-2", "-1e1", "-m"}, CMD_LINE_OK, ""},
      {"empty required sequence", {"-k", "K", "-x", "-m"}, CMD_LINE_EMPTY_SEQUENCE, "-x"},
      {"required option missing", {"-a", "f.nc"}, CMD_LINE_MISSING, "-k"},
      {"no arguments", {}, CMD_LINE_MISSING, "-k"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    Parsed p;
    EXPECT_EQ(p.parse(r.args), r.error);
    if (r.error != CMD_LINE_OK) {
      EXPECT_EQ(p.offending, r.offending);
    }
  }
}

// "-m-" turns m off, "-g -" stores "-" as the File value, "-h ff" reads hexadecimal, giving 255,
// and "-x 1 2 3" fills the sequence up to the next option.
TEST(ParseCommandLine, ValuesAndFlags) {
  Parsed p;
  p.m = true; // "-m-" switches a flag off; flags of options not given are left alone
  p.a = true;
  ASSERT_EQ(p.parse({"-m-", "-T", "2", "6.35", "-Z", "-2", "2", "-g", "-", "-x", "1", "2", "3", "-h", "ff",
                     "-k", "K", "one.nc", "two.nc"}),
            CMD_LINE_OK);
  EXPECT_FALSE(p.m);
  EXPECT_TRUE(p.a);
  EXPECT_TRUE(p.T);
  EXPECT_EQ(p.type, 2);
  EXPECT_DOUBLE_EQ(p.diam, 6.35);
  EXPECT_DOUBLE_EQ(p.zmin, -2);
  EXPECT_DOUBLE_EQ(p.zmax, 2);
  EXPECT_EQ(p.file, "-");
  EXPECT_EQ(p.ints, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(p.hex, 255);
  EXPECT_EQ(p.key, "K");
  EXPECT_EQ(p.files, (std::vector<std::string>{"one.nc", "two.nc"}));
  // An option after a file name: the file name is where an option was expected.
  Parsed q;
  EXPECT_EQ(q.parse({"-k", "K", "one.nc", "-two.nc"}), CMD_LINE_NOT_OPTION);
  EXPECT_EQ(q.offending, "one.nc");
}

// Parsing stops at the failure without undoing earlier work: -a and the ToolType value 3 stay set,
// while ToolDiam keeps 2.5 because the arguments ran out.
TEST(ParseCommandLine, OptionsBeforeTheErrorKeepTheirValues) {
  Parsed p;
  EXPECT_EQ(p.parse({"-a", "-T", "3"}), CMD_LINE_NUMBER);
  EXPECT_TRUE(p.a);
  EXPECT_EQ(p.type, 3);
  EXPECT_DOUBLE_EQ(p.diam, 2.5);
}

TEST(ParseCommandLine, FilesAfterTheOptions) {
  Parsed p;
  // "-" is accepted as a file name in the list.
  ASSERT_EQ(p.parse({"-k", "K", "-T", "1", "a.nc", "b.otd", "-"}), CMD_LINE_OK);
  EXPECT_DOUBLE_EQ(p.diam, 2.5); // "a.nc" does not read as a real: left for the files
  EXPECT_EQ(p.files, (std::vector<std::string>{"a.nc", "b.otd", "-"}));
}

// Code 6 gives the same text as code 0.
TEST(ParseCommandLine, ErrorTexts) {
  struct Row {
    int error;
    const char *text;
  } rows[] = {
      {0, "Error in command line parsing - Undefined error - 'x'.\n"},
      {1, "Error in command line parsing - None option found - 'x'.\n"},
      {2, "Error in command line parsing - Undefined option found - 'x'.\n"},
      {3, "Error in command line parsing - Empty input for '!*?' seq. - 'x'.\n"},
      {4, "Error in command line parsing - Failed on reading number - 'x'.\n"},
      {5, "Error in command line parsing - Fail to satisfy - 'x'.\n"},
      {6, "Error in command line parsing - Undefined error - 'x'.\n"},
  };
  for (const Row &r : rows) EXPECT_EQ(CommandLineErrorText(r.error, "x"), r.text);
}

// "%-" options are shown in brackets with their parameter names, a '*' sequence of an option shows
// "...", and the final file list appears bare. The second control string starts with a blank as
// its program name, which gives two blanks after "Usage:".
TEST(ParseCommandLine, UsageText) {
  EXPECT_EQ(CommandLineUsage(kControl), "Usage: prog [-a] [-m] [-T ToolType ToolDiam] [-Z Min Max] [-g File] "
                                        "[-x Ints...] [-h Hex] [-k Key] DFiles\n");
  EXPECT_EQ(CommandLineUsage(" n%- I%-#IsoLines!d DFiles!*s"), "Usage:  [-n] [-I #IsoLines] DFiles\n");
}
