// LinuxCNC tool tables: what each kind of line reads as (the behaviour of LinuxCNC 2.9,
// checked against its stand-alone interpreter rs274 where it is installed), what the
// reader does differently and says so, files that cannot be read, and inputs of any
// size or content.
#include "nc/tool_table.h"

#include "kernel/cnum.h"
#include "test_util.h"

#include <algorithm>
#include <cerrno>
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
using kerfo::ParseToolTable;
using kerfo::ReadToolTable;
using kerfo::Severity;
using kerfo::ToolTable;
using kerfo::ToolTableEntry;
using kerfo_test::DataPath;
using kerfo_test::TempDir;
using kerfo_test::WriteFile;

namespace {

// "T3" (built by appending: "T" + std::to_string() trips a false -Wrestrict in GCC 12).
std::string Tool(int number) {
  std::string s = "T";
  s += std::to_string(number);
  return s;
}

// "T1 P2 Z0.5 D3 ;comment @4": the fields that are not zero, the comment and the line.
std::string Dump(const ToolTableEntry &e) {
  // T and P are always printed, even when zero ("T10 P0"). Every other field is printed only when
  // non-zero, so the expected strings list just the words that matter, followed by the comment and
  // the entry's line as "@n".
  std::string s = Tool(e.number) + " P" + std::to_string(e.pocket);
  // The nine offsets are printed in the order XYZABCUVW, with the letter picked by index:
  // offset[2] prints as Z.
  for (int k = 0; k < 9; ++k)
    if (e.offset[k] != 0) s += std::string(" ") + "XYZABCUVW"[k] + FormatRoundTrip(e.offset[k]);
  if (e.diameter != 0) s += " D" + FormatRoundTrip(e.diameter);
  if (e.frontAngle != 0) s += " I" + FormatRoundTrip(e.frontAngle);
  if (e.backAngle != 0) s += " J" + FormatRoundTrip(e.backAngle);
  if (e.orientation != 0) s += " Q" + std::to_string(e.orientation);
  if (!e.comment.empty()) s += " ;" + e.comment;
  return s + " @" + std::to_string(e.line);
}

std::vector<std::string> Dump(const ToolTable &t) {
  std::vector<std::string> out;
  for (const ToolTableEntry &e : t.entries) out.push_back(Dump(e));
  return out;
}

// "W3 text": severity (I, W, E), line and text.
std::string Dump(const Diagnostic &d) {
  // Any severity other than Error and Warning prints as I.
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
  // Splits "W3 part" into the head "W3" and the part "part". Without a space, the part is empty
  // and matches any text.
  size_t space = expected.find(' ');
  std::string head = expected.substr(0, space),
              part = space == std::string::npos ? "" : expected.substr(space + 1);
  std::string have = Dump(d);
  return have.compare(0, head.size() + 1, head + " ") == 0 && d.text.find(part) != std::string::npos;
}

// Every message is one line of text.
void ExpectOneLine(const Diagnostics &ds) {
  for (const Diagnostic &d : ds) {
    EXPECT_FALSE(d.text.empty());
    // The search set is built with its length so that the NUL byte is part of it; a plain literal
    // would end before it.
    EXPECT_EQ(d.text.find_first_of(std::string("\n\r\0", 3)), std::string::npos) << d.text;
    // Every diagnostic must carry 0 in its file field.
    EXPECT_EQ(d.file, 0);
  }
}

struct Case {
  const char *name;
  std::string text;
  // In the order of the table's lines, which the reader keeps rather than sorting by tool number.
  std::vector<std::string> tools;       // Dump of each entry
  std::vector<std::string> diagnostics; // "W3 part of the text", in order
};

// Each case is a table text, the Dump of each entry it yields and the diagnostics in order. Lines
// the reader refuses leave no entry, and later duplicates of a tool are dropped.
TEST(ToolTable, EachKindOfLineReadsAsLinuxCncReadsIt) {
  const Case cases[] = {
      // Real tables of LinuxCNC's sample configurations.
      {"sim_mm.tbl",
       "T1 P1 D0.125000 Z+0.511000 ;1/8 end mill\nT2 P2 D0.062500 Z+0.100000 ;1/16 end mill\n"
       "T3 P3 D0.201000 Z+1.273000 ;#7 tap drill\nT99999 P99999 Z+0.100000 ;big tool number\n",
       {"T1 P1 Z0.511 D0.125 ;1/8 end mill @1", "T2 P2 Z0.1 D0.0625 ;1/16 end mill @2",
        "T3 P3 Z1.273 D0.201 ;#7 tap drill @3", "T99999 P99999 Z0.1 ;big tool number @4"},
       {}},
      {"lathe.tbl: angles, orientation, an empty comment",
       "T1 P1 D0.100000 Z+0.100000 I+95.000000 J+155.000000 Q1 ;\n"
       "T6 P6 D0.100000 X+0.500000 Z+0.500000 I+120.000000 J+60.000000 Q6 ;\n"
       "T7 P7 D0.100000 I-30.000000 J+30.000000 Q7 ;\nT10 P10 D0. ; demo zero diameter\n",
       {"T1 P1 Z0.1 D0.1 I95 J155 Q1 @1", "T6 P6 X0.5 Z0.5 D0.1 I120 J60 Q6 @2", "T7 P7 D0.1 I-30 J30 Q7 @3",
        "T10 P10 ;demo zero diameter @4"},
       {}},
      {"qtdragon tool.tbl: every word, pocket 0, blanks before the comment",
       "T10 P0 X0 Y0 Z0 A0 B0 C0 U0 V0 W0 D0 I0 J0 Q0 ;New Tool \n"
       "T4 P4 X0 Y0 Z3.00000 A0 B0 C0 U0 V0 W0 D4.00000 I0 J0 Q0 ;4\" Face Mill \n",
       {"T10 P0 ;New Tool @1", "T4 P4 Z3 D4 ;4\" Face Mill @2"},
       {}},
      {"vmc.tbl: tools out of order, tools without offsets",
       "T11 P1 ;Added 20150513 \nT2 P2 D0.062500 Z+0.100000 ;1/16 end mill \nT20 P4 D1 Z1\n",
       {"T11 P1 ;Added 20150513 @1", "T2 P2 Z0.1 D0.0625 ;1/16 end mill @2", "T20 P4 Z1 D1 @3"},
       {}},
      {"letters in lower case",
       "t2 p2 z0.1 d0.0625 x1 y2 a3 b4 c5 u6 v7 w8 i9 j10 q3\n",
       {"T2 P2 X1 Y2 Z0.1 A3 B4 C5 U6 V7 W8 D0.0625 I9 J10 Q3 @1"},
       {}},
      {"words in any order", "Z1.5 D2 Q1 P9 T8 ;any order\n", {"T8 P9 Z1.5 D2 Q1 ;any order @1"}, {}},
      {"blank lines and comment-only lines are skipped", "\n   \n;T9 P9\n  ;T10 P10\n\t\n;\n", {}, {}},
      {"no line feed after the last line", "T1 P1 Z1", {"T1 P1 Z1 @1"}, {}},
      {"a comment is trimmed and keeps later semicolons",
       "T1 P1 ;  a;b  \nT2 P2;x\n",
       {"T1 P1 ;a;b @1", "T2 P2 ;x @2"},
       {}},
      {"numbers: signs, exponents, no digit before the point",
       "T12 P+12 Z1e1 D-.5 X+2.5E-1 W.25 Q-2\n",
       {"T12 P12 X0.25 Z10 W0.25 D-0.5 Q-2 @1"},
       {}},
      {"the largest tool number", "T2147483647 P1\n", {"T2147483647 P1 @1"}, {}},
      {"a pocket LinuxCNC keeps without checking (no random tool changer)",
       "T5 P-4 Z5\nT6 P99999 Z6\n",
       {"T5 P-4 Z5 @1", "T6 P99999 Z6 @2"},
       {}},
      // Lines LinuxCNC skips ("Unrecognized line skipped"): left out with an error.
      {"an unknown word", "T3 P3 Z1.273 FOO ;bad\nT4 P4\n", {"T4 P4 @2"}, {"E1 \"FOO\""}},
      {"a number in the format before LinuxCNC 2.4",
       "1 1 0.5 0.0625 first tool\n",
       {},
       {"E1 format of LinuxCNC before 2.4"}},
      {"a header line of that format", "POC FMS LEN DIAM COMMENT\n", {}, {"E1 \"POC\""}},
      {"a number that cannot be read",
       "T17 P17 Dabc\nT18 P18 X\nT19 Pq\nT. P20\nT21 P21 Z-\n",
       {},
       {"E1 \"Dabc\"", "E2 \"X\"", "E3 \"Pq\"", "E4 \"T.\"", "E5 \"Z-\""}},
      {"a tool number out of range", "T4294967297 P3 Z3\nT-2147483649 P4\n", {}, {"E1 range", "E2 range"}},
      // Lines LinuxCNC reads but never uses: left out with a warning.
      {"no T word", "Z5 D5 P5 ;no T\n", {}, {"W1 without a tool number"}},
      {"a negative tool number", "T-3 P11 Z3\nT-1 P12\n", {}, {"W1 T-3 is negative", "W2 T-1 is negative"}},
      {"tool 0 is no tool", "T0 P1 Z7 D7\n", {}, {"W1 T0"}},
      {"a tool given twice: the first line counts (LinuxCNC looks tools up from the top)",
       "T9 P9 Z1\nT9 P10 Z2\nT9 P11 Z3\n",
       {"T9 P9 Z1 @1"},
       {"W2 T9 is already defined on line 1", "W3 T9 is already defined on line 1"}},
      // Lines LinuxCNC reads, with a warning about what it ignores.
      {"a word given twice: the last one counts",
       "T8 P8 Z8 Z9 Z10 T11\n",
       {"T11 P8 Z10 @1"},
       {"W1 word Z is given twice", "W1 word T is given twice"}},
      {"text after a number",
       "T6 P6 Z1.5mm D1,5\nT1.5 P1\nT8 P8 D0x10\n",
       {"T6 P6 Z1.5 D1 @1", "T1 P1 @2", "T8 P8 @3"},
       {"W1 \"Z1.5mm\"", "W1 \"D1,5\" is ignored (numbers use a decimal point)", "W2 \"T1.5\"",
        "W3 \"D0x10\""}},
      {"each warning once per letter in a line",
       "T1 P1 Z1mm Z2mm Z3mm\n",
       {"T1 P1 Z3 @1"},
       {"W1 \"Z1mm\"", "W1 word Z is given twice"}},
      {"no P word: pocket 0", "T10 Z10\n", {"T10 P0 Z10 @1"}, {"W1 T10 has no pocket"}},
      // Where the reader differs from LinuxCNC, which skips the line or cuts it up.
      {"carriage returns before the line feed (LinuxCNC skips \"T2 P2 \\r\\n\")",
       "T1 P1\r\nT2 P2 \r\n\r\n",
       {"T1 P1 @1", "T2 P2 @2"},
       {}},
      {"tabs separate words (LinuxCNC reads \"T4\\tP4\" as T4 alone)", "T4\tP4\tZ1\n", {"T4 P4 Z1 @1"}, {}},
      {"values that are not finite (LinuxCNC reads them)",
       "T7 P7 Dnan\nT8 P8 Z1e999\nT9 P9 Xinf\n",
       {},
       {"E1 \"Dnan\"", "E2 \"Z1e999\"", "E3 \"Xinf\""}},
      {"a line longer than LinuxCNC's 255 characters is one line",
       "T1 P1" + std::string(300, ' ') + "Z5 ;" + std::string(300, 'c') + "\n",
       {"T1 P1 Z5 ;" + std::string(300, 'c') + " @1"},
       {}},
      // Bytes that are not text.
      {"a NUL byte inside a word", std::string("T1 P1\0 Z2\n", 10), {"T1 P1 Z2 @1"}, {"W1 \"P1\\x00\""}},
      {"bytes that are not UTF-8 in a word", "T1 P1 \xff\xfe\n", {}, {"E1 \"\\xFF\\xFE\""}},
      {"a very long unknown word is quoted in part",
       "T1 P1 Q" + std::string(5000, '9') + "\n",
       {},
       {"E1 ...\""}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Diagnostics d;
    ToolTable t = ParseToolTable(c.text, &d);
    EXPECT_EQ(Dump(t), c.tools);
    // The count is asserted first, so the loop below never reads past either list.
    ASSERT_EQ(d.size(), c.diagnostics.size()) << Dump(d);
    for (size_t k = 0; k < d.size(); ++k) EXPECT_TRUE(Matches(d[k], c.diagnostics[k])) << Dump(d[k]);
    ExpectOneLine(d);
    // The same without a diagnostics list.
    EXPECT_EQ(Dump(ParseToolTable(c.text, nullptr)), c.tools);
  }
}

TEST(ToolTable, FindGivesTheEntryOfATool) {
  // T0 is dropped with a warning, so the table holds tools 3 and 1 only.
  ToolTable t = ParseToolTable("T3 P1 Z3\nT1 P2 Z1\nT0 P3\n", nullptr);
  ASSERT_NE(t.find(1), nullptr);
  // offset[2] is the Z offset of tool 1.
  EXPECT_EQ(t.find(1)->offset[2], 1);
  // find points into entries itself, not at a copy.
  EXPECT_EQ(t.find(3), &t.entries[0]);
  EXPECT_EQ(t.find(0), nullptr);
  EXPECT_EQ(t.find(2), nullptr);
  EXPECT_EQ(t.find(-1), nullptr);
  EXPECT_EQ(ToolTable{}.find(1), nullptr);
}

TEST(ToolTable, HoldsAtMostAThousandToolsAsLinuxCnc) {
  // LinuxCNC 2.9 skips the tools after the thousandth ("Out-of-range nonrandom_idx").
  std::string text;
  // 1003 lines, with tool n in pocket n on line n.
  for (int n = 1; n <= 1003; ++n) text += Tool(n) + " P" + std::to_string(n) + "\n";
  Diagnostics d;
  ToolTable t = ParseToolTable(text, &d);
  ASSERT_EQ(t.entries.size(), 1000u);
  EXPECT_EQ(t.entries.back().number, 1000);
  EXPECT_EQ(t.find(1001), nullptr);
  ASSERT_EQ(d.size(), 3u) << Dump(d);
  // Each tool past the thousandth gives one error on its own line, 1001 .. 1003, mentioning the
  // 1000 tools.
  for (size_t k = 0; k < 3; ++k) EXPECT_TRUE(Matches(d[k], "E" + std::to_string(1001 + k) + " 1000 tools"));
}

TEST(ToolTable, ManyProblemsAreSummedUpAfterTheFirstHundred) {
  std::string text;
  // Odd lines carry an unknown word (an error) and even lines lack a P word (a warning): 350
  // problems in all.
  for (int n = 1; n <= 350; ++n) text += Tool(n) + (n % 2 ? " P1 FOO\n" : "\n");
  // A diagnostic already in the list stays at its front, because the parser appends to it.
  Diagnostics d{{Severity::Info, 7, 1, "kept"}};
  ParseToolTable(text, &d);
  ASSERT_EQ(d.size(), 102u);
  EXPECT_EQ(d[0].text, "kept");
  EXPECT_TRUE(Matches(d[1], "E1 \"FOO\""));
  EXPECT_TRUE(Matches(d[2], "W2 no pocket"));
  // The summary carries the worst severity of what it counts.
  EXPECT_TRUE(Matches(d[101], "E0 250 more problems")) << Dump(d[101]);
}

TEST(ToolTable, NumbersAreReadInTheCLocaleWhateverTheUsersLocale) {
  const std::string text = "T1 P1 Z0.511 D1,5 X-2.5e-1 I12.75\nT2 P2 Z1e3 W.5\n";
  Diagnostics inC;
  std::vector<std::string> c = Dump(ParseToolTable(text, &inC));
  // The text setlocale returns may be overwritten by the next call, so it is copied into a
  // std::string before the locale changes.
  std::string saved = setlocale(LC_ALL, nullptr);
  if (!setlocale(LC_ALL, "de_DE.UTF-8"))
    GTEST_SKIP() << "de_DE.UTF-8 not installed (scripts/bootstrap makes it)";
  Diagnostics inGerman;
  std::vector<std::string> german = Dump(ParseToolTable(text, &inGerman));
  // The saved locale is restored before any check, so a failing check does not leave the German
  // locale set for later tests.
  setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(german, c);
  EXPECT_EQ(Dump(inGerman), Dump(inC));
  // "D1,5" reads as 1 in both locales: a comma never serves as a decimal point.
  EXPECT_EQ(c, (std::vector<std::string>{"T1 P1 X-0.25 Z0.511 D1 I12.75 @1", "T2 P2 Z1000 W0.5 @2"}));
}

TEST(ToolTable, AnyInputGivesATableWithBoundedDiagnostics) {
  // A megabyte line, a million lines, random bytes: every entry a usable tool, at most
  // 101 diagnostics, each one line.
  std::vector<std::string> inputs;
  // These inputs are checked only for the bounds below, whatever the reader makes of them.
  inputs.push_back("T1 P1 Z" + std::string(1 << 20, '7') + "\n");      // a number too large
  inputs.push_back("T2 P2 Z1 ;" + std::string(1 << 20, 'x') + "\nT3"); // a megabyte comment
  inputs.push_back(std::string(1 << 20, 'T'));
  inputs.push_back(std::string(1 << 20, ' ') + "T4 P4");
  std::string words;
  for (int k = 0; k < 200000; ++k) words += "Z1 ";
  // One line that holds 200000 repeated Z words.
  inputs.push_back("T5 P5 " + words + "\n");
  std::string million;
  // Every third line, starting at n = 0, is the unknown word FOO; the rest are tools numbered far
  // past the 1000 a table may hold.
  for (int n = 0; n < 1000000; ++n) million += n % 3 ? Tool(n) + " P1 Z0.5\n" : "FOO\n";
  inputs.push_back(million);
  inputs.push_back(std::string(1000000, '\n'));
  // A fixed seed keeps the random inputs the same on every run.
  std::mt19937 random(7);
  for (int k = 0; k < 20; ++k) {
    // Each input is 1 .. 5000 bytes long. Even k draws from the 25 characters of a table line, and
    // odd k draws from any byte.
    std::string bytes(1 + random() % 5000, '\0');
    for (char &c : bytes)
      c = static_cast<char>(k % 2 ? random() : " \n;TPZDXq0123456789.-+e\t\r"[random() % 25]);
    inputs.push_back(bytes);
  }
  for (size_t k = 0; k < inputs.size(); ++k) {
    SCOPED_TRACE("input " + std::to_string(k));
    Diagnostics d;
    ToolTable t = ParseToolTable(inputs[k], &d);
    // At most 1000 entries and 101 diagnostics, however large the input.
    EXPECT_LE(t.entries.size(), 1000u);
    EXPECT_LE(d.size(), 101u);
    ExpectOneLine(d);
    for (const ToolTableEntry &e : t.entries) {
      EXPECT_GT(e.number, 0);
      // find must return this very entry, so no two kept entries share a tool number.
      EXPECT_EQ(t.find(e.number), &e);
      // Each entry comes from a line of the text, counted from 1.
      EXPECT_GE(e.line, 1);
      for (double v : e.offset) EXPECT_TRUE(std::isfinite(v));
      EXPECT_TRUE(std::isfinite(e.diameter) && std::isfinite(e.frontAngle) && std::isfinite(e.backAngle));
      EXPECT_EQ(e.comment.find('\n'), std::string::npos);
    }
  }
}

// ---- Files ----

struct FileCase {
  const char *name;
  std::string content; // kerfo_test::kFolder for a folder; empty with `create` false: none
  bool create;
  const char *message; // part of the one error diagnostic
};

void ExpectRefused(const std::string &path, const std::string &message) {
  // The table starts with one entry, so the checks show that a refused read leaves it empty rather
  // than as it was.
  ToolTable t = ParseToolTable("T1 P1\n", nullptr);
  Diagnostics d;
  EXPECT_FALSE(ReadToolTable(path, &t, &d));
  EXPECT_TRUE(t.entries.empty());
  ASSERT_EQ(d.size(), 1u) << Dump(d);
  EXPECT_TRUE(Matches(d[0], "E0 " + message)) << Dump(d[0]);
  ExpectOneLine(d);
}

TEST(ToolTable, AFileThatCannotBeReadAsTextIsRefusedWithOneError) {
  const FileCase cases[] = {
      {"not found", "", false, "does not exist"},
      {"a folder", kerfo_test::kFolder, true, "is a folder"},
      {"binary data", std::string("T1 P1\nT2 P2\n\x01\x02\0\x03", 16), true,
       "binary data (a NUL byte on line 3)"},
      {"a NUL byte in the first line", std::string("\0", 1), true, "NUL byte on line 1"},
  };
  for (const FileCase &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.file("tools.tbl");
    // Without create, nothing is put at the path in the fresh folder.
    if (c.create) kerfo_test::WriteFileOrFolder(path, c.content);
    ExpectRefused(path, c.message);
  }
  SCOPED_TRACE("special files");
  TempDir dir;
  ExpectRefused(dir.file("missing/tools.tbl"), "does not exist");
  // A line feed in the path is shown as \x0A, so the message stays on one line.
  ExpectRefused(dir.file("line\nfeed.tbl"),
                "\"" + std::string(dir.file("line\\x0Afeed.tbl")) + "\" does not exist");
  ExpectRefused("", "No valid file name");
  // A name with an embedded NUL cannot be passed to the system as a path, and it is refused like
  // an empty one.
  ExpectRefused(std::string("a\0b", 3), "No valid file name");
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ExpectRefused(dir.file("fifo"), "is not a regular file"); // and does not wait for a writer
  // Reading /proc/self/mem fails with an input/output error, and the message reports it with the
  // system's text.
  ExpectRefused("/proc/self/mem", "cannot be read: Input/output error");
  // A sparse file takes no disk space.
  int fd = open(dir.file("huge.tbl").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, off_t{300} << 20), 0);
  close(fd);
  ExpectRefused(dir.file("huge.tbl"), "is too large (300 MB)");
}

TEST(ToolTable, AFileWithoutPermissionIsRefused) {
  TempDir dir;
  std::string path = dir.file("tools.tbl");
  WriteFile(path, "T1 P1\n");
  // Mode 0 denies reading to every user except the superuser.
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  if (geteuid() != 0) {
    ExpectRefused(path, "cannot be read: no permission");
    return;
  }
  // The superuser reads any file: check it as another user in a child process.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group is dropped before the user, as a process that is no longer privileged cannot
    // change its group. Exit status 2 means the privileges could not be dropped, and 1 means the
    // read was not refused as expected.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    ToolTable t;
    Diagnostics d;
    bool refused = !ReadToolTable(path, &t, &d) && d.size() == 1 && d[0].severity == Severity::Error &&
                   d[0].text.find("cannot be read: no permission") != std::string::npos;
    _exit(refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ToolTable, AFileReadsAsItsText) {
  // The text mixes CRLF ends, a blank line, an unknown word and a comma, so the file must give the
  // same entries and diagnostics as parsing that text directly.
  const std::string text = "T1 P1 Z1 ;one\r\n\r\nT2 P2 FOO\nT3 P3 Z1,5\nT4"; // no final line feed
  TempDir dir;
  WriteFile(dir.file("t.tbl"), text);
  Diagnostics fromFile, fromText;
  ToolTable t;
  ASSERT_TRUE(ReadToolTable(dir.file("t.tbl"), &t, &fromFile));
  EXPECT_EQ(Dump(t), Dump(ParseToolTable(text, &fromText)));
  EXPECT_EQ(Dump(fromFile), Dump(fromText));
  WriteFile(dir.file("empty.tbl"), "");
  fromFile.clear();
  // t still holds the table read above. An empty file reads successfully, leaves t with no entries
  // and adds no diagnostics.
  EXPECT_TRUE(ReadToolTable(dir.file("empty.tbl"), &t, &fromFile));
  EXPECT_TRUE(t.entries.empty());
  EXPECT_TRUE(fromFile.empty());
  // Without a table to fill, the read fails, even for a readable file.
  EXPECT_FALSE(ReadToolTable(dir.file("t.tbl"), nullptr, nullptr));
}

// ---- LinuxCNC's own reading ----

// Runs rs274 (LinuxCNC's stand-alone interpreter) with `args`; its standard output and
// error, or "" when it cannot run.
std::string RunRs274(const std::vector<std::string> &args, const TempDir &dir) {
  std::string out = dir.file("rs274.out");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is /dev/null so rs274 never reads the test's input; standard output goes to the
  // file, and standard error is made a copy of it.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // argv holds char*, so the strings are cast; the vector ends with the null pointer that
  // posix_spawn requires.
  std::vector<char *> argv{const_cast<char *>("rs274")};
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The child gets the test's environment. A failed spawn returns "", so the caller finds no
  // messages.
  int rc = posix_spawn(&pid, "/usr/bin/rs274", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return "";
  int status = 0;
  // The exit status is not checked: the output file is read whatever rs274 returned.
  waitpid(pid, &status, 0);
  return kerfo_test::ReadFile(out);
}

// The numbers of each "(debug, ...)" message rs274 printed, as text.
std::vector<std::vector<std::string>> Messages(const std::string &output) {
  std::vector<std::vector<std::string>> out;
  for (size_t at = 0; (at = output.find("MESSAGE(\"", at)) != std::string::npos;) {
    // Skips the nine characters of MESSAGE(" to reach the start of the numbers.
    at += 9;
    size_t end = output.find("\")", at);
    std::vector<std::string> numbers;
    // Splits the text up to the closing ") at spaces and drops empty pieces: MESSAGE(" 1.000000
    // 0.500000") gives {"1.000000", "0.500000"}.
    for (size_t i = at; i < end;) {
      while (i < end && output[i] == ' ') ++i;
      size_t j = output.find(' ', i);
      if (j == std::string::npos || j > end) j = end;
      if (j > i) numbers.push_back(output.substr(i, j - i));
      i = j;
    }
    out.push_back(numbers);
  }
  return out;
}

TEST(ToolTable, ReadsAsLinuxCncsInterpreterDoes) {
  // Real sample lines and the edge cases where the reader agrees with LinuxCNC: every
  // tool kept has in rs274 the numbers #5400 .. #5413 give (tool, offsets X .. W,
  // diameter, angles, orientation); every tool left out, rs274 cannot select.
  if (access("/usr/bin/rs274", X_OK) != 0) GTEST_SKIP() << "rs274 (LinuxCNC) is not installed";
  const std::string table = DataPath("tool_table/linuxcnc_mix.tbl");
  Diagnostics d;
  ToolTable t;
  ASSERT_TRUE(ReadToolTable(table, &t, &d));
  // The data file yields 16 tools; on failure the diagnostics are printed.
  ASSERT_EQ(t.entries.size(), 16u) << Dump(d);
  TempDir dir;
  WriteFile(dir.file("p.var"), "5220 1\n");
  // A tool without P sits in the spindle's slot, which the first tool change overwrites:
  // look it up first.
  std::vector<ToolTableEntry> order = t.entries;
  // stable_partition moves the entries whose line drew a "no pocket" diagnostic to the front and
  // keeps the order within each group.
  std::stable_partition(order.begin(), order.end(), [&](const ToolTableEntry &e) {
    return std::any_of(d.begin(), d.end(), [&](const Diagnostic &x) {
      return x.line == e.line && x.text.find("no pocket") != std::string::npos;
    });
  });
  // In the data file, that tool is T21.
  ASSERT_EQ(order[0].number, 21);
  std::string program;
  for (const ToolTableEntry &e : order) {
    // Each tool is selected with M6, then #5400 .. #5413, fourteen values, are printed in one
    // debug message; Messages turns each message into one list.
    program += Tool(e.number) + " M6\n(debug,";
    for (int p = 5400; p <= 5413; ++p) program += " #" + std::to_string(p);
    program += ")\n";
  }
  WriteFile(dir.file("p.ngc"), program + "M2\n");
  std::string output = RunRs274({"-g", "-t", table, "-v", dir.file("p.var"), dir.file("p.ngc")}, dir);
  std::vector<std::vector<std::string>> messages = Messages(output);
  // One message per tool, in the same order as `order`.
  ASSERT_EQ(messages.size(), order.size()) << output;
  for (size_t k = 0; k < order.size(); ++k) {
    const ToolTableEntry &e = order[k];
    SCOPED_TRACE(Dump(e));
    // The expected values are formatted with %.6f, as rs274 prints them: the tool number, nine
    // offsets, the diameter, two angles and the orientation, fourteen in all.
    std::vector<std::string> ours{CFormat("%.6f", static_cast<double>(e.number))};
    for (double v : e.offset) ours.push_back(CFormat("%.6f", v));
    for (double v : {e.diameter, e.frontAngle, e.backAngle, static_cast<double>(e.orientation)})
      ours.push_back(CFormat("%.6f", v));
    EXPECT_EQ(messages[k], ours);
  }
  // For tools the table leaves out, find gives nullptr and rs274 refuses the tool change, either
  // as not found or as a negative number.
  for (int absent : {16, 17, 18, -3}) {
    SCOPED_TRACE(Tool(absent));
    EXPECT_EQ(t.find(absent), nullptr);
    WriteFile(dir.file("q.ngc"), Tool(absent) + " M6\nM2\n");
    // Each run reuses the same output file, which the spawn truncates first.
    output = RunRs274({"-g", "-t", table, "-v", dir.file("p.var"), dir.file("q.ngc")}, dir);
    EXPECT_TRUE(output.find("not found in the tool table") != std::string::npos ||
                output.find("Negative tool id") != std::string::npos)
        << output;
  }
}

} // namespace
