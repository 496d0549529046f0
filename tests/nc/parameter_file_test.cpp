// LinuxCNC parameter files: what each kind of line reads as (the behaviour of LinuxCNC
// 2.9, checked against its stand-alone interpreter rs274 where it is installed), what
// the reader does differently and says so, files that cannot be read, and inputs of any
// size or content.
#include "nc/parameter_file.h"

#include "kernel/cnum.h"
#include "test_util.h"

#include <clocale>
#include <cmath>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using kerfo::Diagnostic;
using kerfo::Diagnostics;
using kerfo::kParameterCount;
using kerfo::ParameterFile;
using kerfo::ParseParameterFile;
using kerfo::ReadParameterFile;
using kerfo::Severity;
using kerfo_test::DataPath;
using kerfo_test::TempDir;
using kerfo_test::WriteFile;

namespace {

// "#31" (built by appending: "#" + std::to_string() trips a false -Wrestrict in GCC 12).
std::string Param(int number) {
  std::string s = "#";
  s += std::to_string(number);
  return s;
}

// "#31=2.5" for each value.
std::vector<std::string> Dump(const ParameterFile &f) {
  std::vector<std::string> out;
  for (const auto &[n, v] : f.values) out.push_back(Param(n) + "=" + FormatRoundTrip(v));
  return out;
}

// "W3 text": severity (I, W, E), line and text.
std::string Dump(const Diagnostic &d) {
  std::string s = d.severity == Severity::Error ? "E" : d.severity == Severity::Warning ? "W" : "I";
  s += std::to_string(d.line);
  return s + " " + d.text;
}

std::string Dump(const Diagnostics &ds) {
  std::string s;
  for (const Diagnostic &d : ds) s += Dump(d) + "\n";
  return s;
}

// An expected diagnostic: "W3 part": severity, line, and a part of its text.
bool Matches(const Diagnostic &d, const std::string &expected) {
  size_t space = expected.find(' ');
  std::string head = expected.substr(0, space),
              part = space == std::string::npos ? "" : expected.substr(space + 1);
  return Dump(d).compare(0, head.size() + 1, head + " ") == 0 && d.text.find(part) != std::string::npos;
}

void ExpectOneLine(const Diagnostics &ds) {
  for (const Diagnostic &d : ds) {
    EXPECT_FALSE(d.text.empty());
    EXPECT_EQ(d.text.find_first_of(std::string("\n\r\0", 3)), std::string::npos) << d.text;
    EXPECT_EQ(d.file, 0);
  }
}

struct Case {
  const char *name;
  std::string text;
  std::vector<std::string> values;      // "#31=2.5", by number
  std::vector<std::string> diagnostics; // "W3 part of the text", in order
};

TEST(ParameterFile, EachKindOfLineReadsAsLinuxCncReadsIt) {
  const Case cases[] = {
      // As LinuxCNC writes them ("%d\t%f\n"): sim.var of its sample configurations.
      {"sim.var",
       "5161\t0.000000\n5162\t0.000000\n5211\t0.000000\n5220\t1.000000\n5221\t0.597160\n5222\t-12.5\n",
       {"#5161=0", "#5162=0", "#5211=0", "#5220=1", "#5221=0.59716", "#5222=-12.5"},
       {}},
      {"lines that do not start with a number are comments",
       "# a comment\n(another)\n\n   \nabc 5\n.5 3\n- 3\n+\n;31 2\n",
       {},
       {}},
      {"blanks before and between, text after the value",
       "  31\t\t2\n32 3 and some text\n\t33 4\r\n+34 5",
       {"#31=2", "#32=3", "#33=4", "#34=5"},
       {}},
      {"numbers: signs, exponents, no digit before the point",
       "1 -.5\n2 +1e3\n3 2.5E-1\n4 -0\n5601 7\n",
       {"#1=-0.5", "#2=1000", "#3=0.25", "#4=-0", "#5601=7"},
       {}},
      // LinuxCNC refuses the whole file ("Parameter number out of range"): the line is left out.
      {"a number out of range",
       "0 1\n5602 2\n-1 3\n99999999999 4\n31 5\n",
       {"#31=5"},
       {"E1 \"0\" is outside 1 .. 5601", "E2 \"5602\"", "E3 \"-1\"", "E4 \"99999999999\""}},
      // LinuxCNC refuses the file ("Parameter file out of order"): read with a warning.
      {"a number given twice: the later value",
       "31 1\n31 2\n32 3\n31 4\n",
       {"#31=4", "#32=3"},
       {"W2 #31 is given again (first on line 1)", "W4 #31 is given again (first on line 2)"}},
      {"numbers out of increasing order: one warning",
       "5220 1\n31 2\n32 3\n30 1\n",
       {"#30=1", "#31=2", "#32=3", "#5220=1"},
       {"W2 #31 comes after #5220"}},
      // Lines LinuxCNC skips silently: left out with a warning.
      {"no value", "31\n32 \t\n", {}, {"W1 #31 has no value", "W2 #32 has no value"}},
      {"a value that cannot be read", "31 abc\n32 ;5\n", {}, {"W1 \"abc\"", "W2 \";5\""}},
      {"a number that is not a whole word of digits (LinuxCNC reads \"32.5 1\" as #32=0.5)",
       "32.5 1\n31abc 2\n",
       {},
       {"W1 \"32.5\" is not a whole number", "W2 \"31abc\""}},
      // Text stuck to the value is ignored, as LinuxCNC ignores it, with a warning.
      {"text after the value's number",
       "31 2.5mm\n32 1,5\n33 0x10\n",
       {"#31=2.5", "#32=1", "#33=0"},
       {"W1 \"2.5mm\"", "W2 \"1,5\" is ignored (numbers use a decimal point)", "W3 \"0x10\""}},
      {"values that are not finite (LinuxCNC reads them)",
       "31 nan\n32 inf\n33 1e999\n",
       {},
       {"W1 \"nan\"", "W2 \"inf\"", "W3 \"1e999\""}},
      {"a line longer than LinuxCNC's 255 characters is one line",
       "31" + std::string(300, ' ') + "2\n" + std::string(300, '9') + "\n",
       {"#31=2"},
       {"E2 outside"}},
      {"a NUL byte in the value", std::string("31 2\0x\n", 7), {"#31=2"}, {"W1 \"2\\x00x\""}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Diagnostics d;
    ParameterFile f = ParseParameterFile(c.text, &d);
    EXPECT_EQ(Dump(f), c.values);
    ASSERT_EQ(d.size(), c.diagnostics.size()) << Dump(d);
    for (size_t k = 0; k < d.size(); ++k) EXPECT_TRUE(Matches(d[k], c.diagnostics[k])) << Dump(d[k]);
    ExpectOneLine(d);
    EXPECT_EQ(Dump(ParseParameterFile(c.text, nullptr)), c.values);
  }
}

TEST(ParameterFile, ManyProblemsAreSummedUpAfterTheFirstHundred) {
  std::string text;
  for (int n = 1; n <= 300; ++n) text += n % 2 ? "0 1\n" : "31 x\n";
  Diagnostics d;
  ParseParameterFile(text, &d);
  ASSERT_EQ(d.size(), 101u);
  EXPECT_TRUE(Matches(d[0], "E1 outside"));
  EXPECT_TRUE(Matches(d[1], "W2 \"x\""));
  EXPECT_TRUE(Matches(d[100], "E0 200 more problems in the parameter file")) << Dump(d[100]);
}

TEST(ParameterFile, NumbersAreReadInTheCLocaleWhateverTheUsersLocale) {
  const std::string text = "31 0.5\n32 1,5\n33 -2.5e-1\n5221 0.597160\n";
  Diagnostics inC;
  std::vector<std::string> c = Dump(ParseParameterFile(text, &inC));
  std::string saved = setlocale(LC_ALL, nullptr);
  if (!setlocale(LC_ALL, "de_DE.UTF-8"))
    GTEST_SKIP() << "de_DE.UTF-8 not installed (scripts/bootstrap makes it)";
  Diagnostics inGerman;
  std::vector<std::string> german = Dump(ParseParameterFile(text, &inGerman));
  setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(german, c);
  EXPECT_EQ(Dump(inGerman), Dump(inC));
  EXPECT_EQ(c, (std::vector<std::string>{"#31=0.5", "#32=1", "#33=-0.25", "#5221=0.59716"}));
}

TEST(ParameterFile, AnyInputGivesValuesInRangeWithBoundedDiagnostics) {
  std::vector<std::string> inputs;
  inputs.push_back("31 " + std::string(1 << 20, '7') + "\n"); // a value too large
  inputs.push_back(std::string(1 << 20, '5') + " 1\n");       // a number too large
  inputs.push_back("31 2 " + std::string(1 << 20, 'x'));
  inputs.push_back(std::string(1 << 20, ' ') + "31 2");
  std::string million;
  for (int n = 0; n < 1000000; ++n) million += std::to_string(n % 7000) + " " + std::to_string(n) + ".5\n";
  inputs.push_back(million);
  inputs.push_back(std::string(1000000, '\n'));
  std::mt19937 random(11);
  for (int k = 0; k < 20; ++k) {
    std::string bytes(1 + random() % 5000, '\0');
    for (char &c : bytes) c = static_cast<char>(k % 2 ? random() : " \n#0123456789.-+e\t\r,x"[random() % 21]);
    inputs.push_back(bytes);
  }
  for (size_t k = 0; k < inputs.size(); ++k) {
    SCOPED_TRACE("input " + std::to_string(k));
    Diagnostics d;
    ParameterFile f = ParseParameterFile(inputs[k], &d);
    EXPECT_LE(d.size(), 101u);
    ExpectOneLine(d);
    for (const auto &[n, v] : f.values) {
      EXPECT_TRUE(n >= 1 && n < kParameterCount) << n;
      EXPECT_TRUE(std::isfinite(v));
    }
  }
  // The million lines: every number of 1 .. 5601 given, the last value kept.
  ParameterFile f = ParseParameterFile(million, nullptr);
  ASSERT_EQ(f.values.size(), 5601u);
  EXPECT_EQ(f.values.at(1), 994001.5);
  EXPECT_EQ(f.values.at(5601), 999601.5);
}

// ---- Files ----

void ExpectRefused(const std::string &path, const std::string &message) {
  ParameterFile f = ParseParameterFile("31 1\n", nullptr);
  Diagnostics d;
  EXPECT_FALSE(ReadParameterFile(path, &f, &d));
  EXPECT_TRUE(f.values.empty());
  ASSERT_EQ(d.size(), 1u) << Dump(d);
  EXPECT_TRUE(Matches(d[0], "E0 " + message)) << Dump(d[0]);
  ExpectOneLine(d);
}

TEST(ParameterFile, AFileThatCannotBeReadAsTextIsRefusedWithOneError) {
  TempDir dir;
  ExpectRefused(dir.file("missing.var"),
                "The parameter file \"" + dir.file("missing.var") + "\" does not exist");
  ExpectRefused(dir.file("no/such.var"), "does not exist");
  ExpectRefused(dir.file("tab\t.var"), "\"" + dir.file("tab\\x09.var") + "\" does not exist");
  ExpectRefused("", "No valid file name");
  std::filesystem::create_directory(dir.file("folder.var"));
  ExpectRefused(dir.file("folder.var"), "is a folder");
  WriteFile(dir.file("binary.var"), std::string("31 1\n\n32\0 2\n", 12));
  ExpectRefused(dir.file("binary.var"), "binary data (a NUL byte on line 3)");
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ExpectRefused(dir.file("fifo"), "is not a regular file");
  ExpectRefused("/proc/self/mem", "cannot be read: Input/output error");
  WriteFile(dir.file("locked.var"), "31 1\n");
  ASSERT_EQ(chmod(dir.file("locked.var").c_str(), 0), 0);
  if (geteuid() != 0) {
    ExpectRefused(dir.file("locked.var"), "cannot be read: no permission");
  } else { // the superuser reads any file: check it as another user in a child process
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
      ParameterFile f;
      Diagnostics d;
      bool refused = !ReadParameterFile(dir.file("locked.var"), &f, &d) && d.size() == 1 &&
                     d[0].text.find("cannot be read: no permission") != std::string::npos;
      _exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

TEST(ParameterFile, AFileReadsAsItsText) {
  const std::string text = "31 1\r\n5220 1\n0 3\n32 2.5mm\n33 4"; // no final line feed
  TempDir dir;
  WriteFile(dir.file("p.var"), text);
  Diagnostics fromFile, fromText;
  ParameterFile f;
  ASSERT_TRUE(ReadParameterFile(dir.file("p.var"), &f, &fromFile));
  EXPECT_EQ(Dump(f), Dump(ParseParameterFile(text, &fromText)));
  EXPECT_EQ(Dump(fromFile), Dump(fromText));
  EXPECT_EQ(fromFile.size(), 3u); // out of range, text after the value, out of order
  EXPECT_FALSE(ReadParameterFile(dir.file("p.var"), nullptr, nullptr));
}

// ---- LinuxCNC's own reading ----

// Runs rs274 (LinuxCNC's stand-alone interpreter) with `args`; its standard output and
// error, or "" when it cannot run.
std::string RunRs274(const std::vector<std::string> &args, const TempDir &dir) {
  std::string out = dir.file("rs274.out");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char *> argv{const_cast<char *>("rs274")};
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, "/usr/bin/rs274", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return "";
  int status = 0;
  waitpid(pid, &status, 0);
  return kerfo_test::ReadFile(out);
}

TEST(ParameterFile, ReadsAsLinuxCncsInterpreterDoes) {
  // A file LinuxCNC accepts (numbers increasing, in range), with comments and the lines
  // it ignores: every parameter has in rs274 the value read here, or 0 when none is.
  if (access("/usr/bin/rs274", X_OK) != 0) GTEST_SKIP() << "rs274 (LinuxCNC) is not installed";
  const std::string path = DataPath("parameter_file/linuxcnc_mix.var");
  Diagnostics d;
  ParameterFile f;
  ASSERT_TRUE(ReadParameterFile(path, &f, &d));
  ASSERT_EQ(f.values.size(), 15u) << Dump(d);
  EXPECT_EQ(d.size(), 3u) << Dump(d);                          // "1,5", "abc", no value
  std::vector<int> numbers{2, 32, 36, 37, 38, 39, 5163, 5389}; // not in the file
  for (const auto &[n, v] : f.values) numbers.push_back(n);
  TempDir dir;
  WriteFile(dir.file("p.var"), kerfo_test::ReadFile(path)); // rs274 writes it back when it ends
  std::string program = "(debug,";
  for (int n : numbers) program += " p" + std::to_string(n) + "=" + Param(n);
  WriteFile(dir.file("p.ngc"), program + ")\nM2\n");
  std::string output = RunRs274({"-g", "-v", dir.file("p.var"), dir.file("p.ngc")}, dir);
  std::string expected = "MESSAGE(\"";
  for (int n : numbers) {
    auto it = f.values.find(n);
    expected += " p" + std::to_string(n) + "=" + CFormat("%.6f", it == f.values.end() ? 0.0 : it->second);
  }
  EXPECT_NE(output.find(expected + "\")"), std::string::npos) << expected << "\n" << output;
}

} // namespace
