/*
 * Tests for the log, the message boxes and the parser error table, for number parsing and printing
 * that ignore the locale, and for whole-or-nothing file writes. While a LogCapture is alive it
 * collects each message with its level; without one, messages go to standard error. Number tests
 * compare against printf and strtod behaviour, and locale and file size limit changes are undone
 * within the test.
 */
#include "kernel/cnum.h"
#include "kernel/errors.h"
#include "kernel/log.h"
#include "kernel/safe_file.h"
#include "test_util.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>

using kerfo_test::LogCapture;

// A % inside an argument is not read as a format directive.
TEST(LogMessage, PercentInsideArgumentStaysLiteral) {
  LogCapture log;
  LogMessage(LOG_INFO, "Loading %s\n", "100%s_done.nc");
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0].text, "Loading 100%s_done.nc\n");
  EXPECT_EQ(log.messages()[0].level, LOG_INFO);
}

// A message longer than the buffer is cut to LOG_MESSAGE_MAX - 1 characters, but its last
// character is still the line feed.
TEST(LogMessage, LongMessageIsCutAndKeepsItsLineFeed) {
  LogCapture log;
  std::string huge(5000, 'x');
  LogMessage(LOG_ERROR, "%s\n", huge.c_str());
  ASSERT_EQ(log.messages().size(), 1u);
  const std::string &t = log.messages()[0].text;
  EXPECT_EQ(t.size(), LOG_MESSAGE_MAX - 1);
  EXPECT_EQ(t.back(), '\n');
}

TEST(LogMessage, WithoutSinkWritesToStandardError) {
  testing::internal::CaptureStderr();
  LogMessage(LOG_WARNING, "NC parser: %s\n", "50% done");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "NC parser: 50% done\n");
}

TEST(LogMessage, NumbersUseTheDecimalPointUnderADecimalCommaLocale) {
  const char *old = setlocale(LC_ALL, nullptr);
  // The text setlocale returns can be overwritten by the next setlocale call, so it is copied
  // first.
  std::string saved = old ? old : "C";
  if (!setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 not installed (scripts/bootstrap makes it)";
  {
    LogCapture log;
    LogMessage(LOG_WARNING, "using %f instead\n", 300.0);
    EXPECT_EQ(log.messages()[0].text, "using 300.000000 instead\n");
  }
  double v = 0;
  EXPECT_GT(ParsePlainDouble("10.5", &v), 0u);
  EXPECT_EQ(v, 10.5);
  EXPECT_EQ(CFormat("%-.2f", 250.0), "250.00");
  setlocale(LC_ALL, saved.c_str());
}

// Without a hook, the answer is the preset default, which starts as true. A hook receives the text
// and level and decides alone. Both the default and the hook are reset for later tests.
TEST(QuestionBox, WithoutHookGivesThePresetAnswer) {
  EXPECT_TRUE(QuestionBox("Continue?", 1));
  SetQuestionBoxDefault(false);
  EXPECT_FALSE(QuestionBox("Continue?", 1));
  SetQuestionBoxDefault(true);
  SetQuestionBoxHook([](const char *, int level) { return level == 2; });
  EXPECT_TRUE(QuestionBox("x", 2));
  EXPECT_FALSE(QuestionBox("x", 0));
  SetQuestionBoxHook(nullptr);
}

// Without a hook, the warning is logged at warning level with a line feed added.
TEST(WarningBox, WithoutHookLogsItsText) {
  LogCapture log;
  WarningBox(nullptr, "Tool 3 is not defined");
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0].level, LOG_WARNING);
  EXPECT_EQ(log.messages()[0].text, "Tool 3 is not defined\n");
}

// Numbers 1 to 84 have texts; 0 and anything out of range give "Undefined error".
TEST(PrsrErrors, TableAndReportForms) {
  struct Row {
    int number;
    const char *text;
  } rows[] = {{0, "Undefined error"},
              {1, "Alloc error: Loop in freed object list"},
              {35, "File not found"},
              {69, "NC GCode with invalid radius R specifications"},
              {84, "Invalid coercion requested."},
              {85, "Undefined error"},
              {-3, "Undefined error"}};
  for (const Row &r : rows) EXPECT_STREQ(PrsrErrorText(r.number), r.text) << "error " << r.number;

  LogCapture log;
  PrsrReportError(69);
  PrsrReportErrorAt(35, PRSR_NO_LINE, "a%b.otd");
  PrsrReportErrorAt(29, 12, nullptr);
  ASSERT_EQ(log.messages().size(), 3u);
  EXPECT_EQ(log.messages()[0].text, "Ovra PRSR Lib: NC GCode with invalid radius R specifications\n");
  EXPECT_EQ(log.messages()[1].text, "Ovra PRSR Lib: File not found (a%b.otd)\n");
  EXPECT_EQ(log.messages()[2].text, "Ovra PRSR Lib: Line 12: ']' expected\n");
  EXPECT_EQ(log.messages()[2].level, LOG_ERROR);
  EXPECT_EQ(PrsrLastError(), 29);
}

// The result is the count of characters used, or 0 for rejected text. A leading space counts as
// used. An exponent counts only when digits follow it, so "2e" uses 1 and "1E-2X" uses 4. Hex is
// not read, so "0X0.15" stops after the 0. nan, inf and overflow are rejected, but underflow is
// accepted as 0.
TEST(PlainNumbers, OnlyPlainDecimalsAreNumbers) {
  struct Row {
    const char *text;
    bool ok;
    double value;
    size_t used;
  } rows[] = {
      {"10.5", true, 10.5, 4},     {"-3", true, -3, 2},          {"+4.0", true, 4, 4},
      {".5", true, 0.5, 2},        {"5.", true, 5, 2},           {" 12", true, 12, 3},
      {"1e3", true, 1000, 3},      {"1E-2X", true, 0.01, 4},     {"2e", true, 2, 1},
      {"0X0.15", true, 0, 1},      {"nan", false, 0, 0},         {"inf", false, 0, 0},
      {"1e999", false, 0, 0},      {"-", false, 0, 0},           {".", false, 0, 0},
      {"#1", false, 0, 0},         {"[1]", false, 0, 0},         {"1e-999", true, 0, 6},
  };
  for (const Row &r : rows) {
    double v = -77;
    size_t n = ParsePlainDouble(r.text, &v);
    EXPECT_EQ(n > 0, r.ok) << r.text;
    if (r.ok) {
      EXPECT_EQ(n, r.used) << r.text;
      EXPECT_DOUBLE_EQ(v, r.value) << r.text;
    }
  }
  int i = 0;
  // Integers stop at the decimal point, and values outside int are rejected. INT_MIN is written as
  // -2147483647 - 1, because 2147483648 does not fit in an int literal.
  EXPECT_EQ(ParsePlainInt("3.5", &i), 1u);
  EXPECT_EQ(i, 3);
  EXPECT_EQ(ParsePlainInt("99999999999", &i), 0u);
  EXPECT_EQ(ParsePlainInt("-2147483648", &i), 11u);
  EXPECT_EQ(i, -2147483647 - 1);
}

TEST(PlainNumbers, FixedFormatMatchesPrintf) {
  // The buffers are 512 bytes because %f prints every integer digit of 1e300. FormatRoundTrip must
  // give text that CStrtod reads back to the same double.
  const double values[] = {0.0, -0.0, 1.5, -2.25, 0.125, 1e-7, 123456.789, 1e20, -1e300, 0.0049999, 2.5e-5};
  for (double v : values) {
    for (int prec : {0, 2, 6}) {
      char want[512], got[512];
      snprintf(want, sizeof want, "%.*f", prec, v);
      size_t n = FormatFixed(got, v, prec);
      EXPECT_EQ(std::string(got, n), want) << v << " prec " << prec;
    }
  }
  for (double v : {0.1, 1.0 / 3.0, 1e-7, 123.456, -2.5e300})
    EXPECT_EQ(CStrtod(FormatRoundTrip(v).c_str(), nullptr), v);
}

// An AtomicFile destroyed without commit leaves the old file in place. After a successful replace,
// only the target is left in the folder, so no temporary file remains.
TEST(AtomicFile, ReplacesOnlyWhenComplete) {
  kerfo_test::TempDir dir;
  std::string path = dir.file("out.txt");
  kerfo_test::WriteFile(path, "old contents\n");
  {
    AtomicFile f;
    FILE *fp = f.open(path);
    ASSERT_NE(fp, nullptr);
    fputs("half", fp);
    // destroyed without commit: the old file stays
  }
  EXPECT_EQ(kerfo_test::ReadFile(path), "old contents\n");
  std::string err;
  EXPECT_TRUE(WriteFileAtomically(path, "new\n", &err));
  EXPECT_EQ(kerfo_test::ReadFile(path), "new\n");
  // Nothing but the target is left in the folder.
  int n = 0;
  for (auto &e : std::filesystem::directory_iterator(dir.path())) (void)e, ++n;
  EXPECT_EQ(n, 1);
  // A folder that does not exist: failure, reported.
  EXPECT_FALSE(WriteFileAtomically(dir.file("no/such/dir/x.txt"), "x", &err));
  EXPECT_FALSE(err.empty());
}

TEST(AtomicFile, FileSizeLimitIsAFailureAndKeepsTheOldFile) {
  kerfo_test::TempDir dir;
  std::string path = dir.file("big.txt");
  kerfo_test::WriteFile(path, "precious\n");
  // SIGXFSZ is ignored so that going over the 4096-byte limit makes the write fail instead of
  // ending the process. The old limit is restored before the checks run.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit old, lim;
  getrlimit(RLIMIT_FSIZE, &old);
  lim = old;
  lim.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &lim);
  std::string err;
  bool ok = WriteFileAtomically(path, std::string(100000, 'a'), &err);
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_FALSE(ok);
  EXPECT_EQ(kerfo_test::ReadFile(path), "precious\n");
}
