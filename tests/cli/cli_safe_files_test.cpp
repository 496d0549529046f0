// kerfo-cli's outputs on a full disk and when the program is killed while it writes,
// and geometry files with names a shell would misread.
#include "cli_run.h"
#include "kernel/child_process.h"
#include "test_util.h"
#include "tests/forked_write.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace kerfo_test;

namespace {

const char *kPocket =
    "G21 G90\nT1 M6\nG0 X10 Y10 Z5\nG1 Z-2 F300\nG1 X30\nG1 Y20\nG1 X10\nG1 Y10\nG0 Z5\nM2\n";

// Replaces this (child) process with kerfo-cli and `args`, its files limited to
// `limitBytes` (no limit when 0) and its standard error going to `errPath`.
[[noreturn]] void ExecCli(const std::vector<std::string> &args, rlim_t limitBytes,
                          const std::string &errPath) {
  std::vector<std::string> argv_s{KERFO_CLI};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
  int nul = open("/dev/null", O_RDWR);
  dup2(nul, 0);
  dup2(nul, 1);
  dup2(err, 2);
  if (limitBytes) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim;
    getrlimit(RLIMIT_FSIZE, &lim);
    lim.rlim_cur = limitBytes;
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  execv(argv[0], argv.data());
  _exit(127);
}

// kerfo-cli as ExecCli runs it; returns its exit status, or 128 + the signal that ended it.
int RunCliLimited(const std::vector<std::string> &args, rlim_t limitBytes, const std::string &errPath) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) ExecCli(args, limitBytes, errPath);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Output {
  const char *name;              // the row and the target's file name
  std::vector<std::string> args; // the command; "@" stands for the target's path
};

std::vector<std::string> WithTarget(const std::vector<std::string> &args, const std::string &target) {
  std::vector<std::string> out = args;
  for (std::string &a : out)
    if (a == "@") a = target;
  return out;
}

} // namespace

TEST(CliSafeFiles, AFullDiskKeepsEveryOldOutputAndFails) {
  TempDir src;
  WriteFile(src.file("p.nc"), kPocket);
  const std::string nc = src.file("p.nc");
  const std::vector<std::string> simulate = {"simulate", nc,       "--res", "300",    "--tool",
                                             "flat,4",   "--mode", "step",  "--step", "0.5"};
  auto sim = [&](std::initializer_list<std::string> more) {
    std::vector<std::string> v = simulate;
    v.insert(v.end(), more);
    return v;
  };
  const Output rows[] = {
      {"stock.png", sim({"--png", "@"})}, {"report.json", sim({"--report", "@"})},
      {"stock.stl", sim({"--stl", "@"})}, {"stock.otd", sim({"--otd", "@"})},
      {"program.nc", sim({"--nc", "@"})}, {"path.otd", {"toolpath", nc, "@"}},
      {"copy.otd", {"convert", nc, "@"}},
  };
  for (const Output &row : rows) {
    SCOPED_TRACE(row.name);
    TempDir ref;
    ASSERT_EQ(RunCliLimited(WithTarget(row.args, ref.file(row.name)), 0, ref.file("err")), 0)
        << ReadFile(ref.file("err"));
    const uintmax_t size = std::filesystem::file_size(ref.file(row.name));
    ASSERT_GT(size, 50u);

    TempDir dir, logs;
    const std::string target = dir.file(row.name);
    WriteFile(target, "old text\n");
    const int status = RunCliLimited(WithTarget(row.args, target), size / 2, logs.file("err"));
    EXPECT_EQ(status, 1) << ReadFile(logs.file("err"));
    EXPECT_NE(ReadFile(logs.file("err")), "") << "the failure is reported";
    EXPECT_EQ(ReadFile(target), "old text\n");
    EXPECT_EQ(StrayFiles(dir.path(), {row.name}), std::vector<std::string>{});
  }
}

TEST(CliSafeFiles, KilledWhileWritingTheStockLeavesTheOldFile) {
  TempDir src, dir;
  WriteFile(src.file("p.nc"), kPocket);
  const std::string target = dir.file("stock.stl");
  WriteFile(target, "old text\n");
  const std::vector<std::string> args = {"simulate", src.file("p.nc"), "--res",  "1500", "--tool", "flat,4",
                                         "--mode",   "step",           "--step", "0.5",  "--stl",  target};
  const bool killed =
      KillWriterMidway(target, 512 * 1024, [&] { return RunCliLimited(args, 0, src.file("err")) == 0; });
  const std::string now = ReadFile(target);
  EXPECT_TRUE(killed) << ReadFile(src.file("err"));
  if (killed)
    EXPECT_EQ(now, "old text\n");
  else
    EXPECT_TRUE(now.rfind("solid", 0) == 0 && now.find("endsolid") != std::string::npos);
}

// Compressed geometry files run "gzip -cd" with the file as its standard input: a name
// never reaches a command line, so no name can run a command or become an option.
TEST(CliSafeFiles, HostileCompressedFileNamesAreReadAsThemselves) {
  if (access("/bin/gzip", X_OK) != 0 && access("/usr/bin/gzip", X_OK) != 0) GTEST_SKIP() << "no gzip";
  TempDir dir;
  const std::string names[] = {
      "a b.otd.gz",
      "it's \"quoted\".otd.gz",
      "x;touch PWNED1;.otd.gz",
      "$(touch PWNED2).otd.gz",
      "`touch PWNED3`.otd.gz",
      "-rf.otd.gz",
      "--help.otd.gz",
      "-d.otd.gz",
      "a|touch PWNED4 &.otd.gz",
      "line\nbreak.otd.gz",
  };
  int k = 0;
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    // Each file holds one object named after its row, so only this file can give it.
    const std::string plain = dir.file("plain" + std::to_string(k) + ".otd");
    WriteFile(plain, "[OBJECT ROW" + std::to_string(k) + " [POINT 1 2 3] ]\n");
    const int in = open(plain.c_str(), O_RDONLY);
    const int out = open(dir.file(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const char *gzip[] = {"gzip", "-c", nullptr};
    ASSERT_EQ(WaitCommand(SpawnCommand(gzip, in, out)), 0);
    close(in);
    close(out);

    // By full path and by a name relative to the folder (a leading '-' stays a name).
    for (const std::string &given : {dir.file(name), name}) {
      const std::string copy = dir.file("copy.otd");
      std::filesystem::remove(copy);
      const std::string cwd = std::filesystem::current_path().string();
      std::filesystem::current_path(dir.path());
      CliResult r = RunCli({"convert", given, copy});
      std::filesystem::current_path(cwd);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(ReadFile(copy).find("ROW" + std::to_string(k)), std::string::npos) << r.out << r.err;
    }
    ++k;
  }
  for (const char *p : {"PWNED1", "PWNED2", "PWNED3", "PWNED4"}) {
    EXPECT_FALSE(std::filesystem::exists(dir.file(p))) << p;
    EXPECT_FALSE(std::filesystem::exists(p)) << p;
  }
}
