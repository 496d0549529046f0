/*
 * Supplies the shared test helpers: a log capture that installs itself as the log sink for as long
 * as it lives, a temporary folder made with mkdtemp and removed recursively on destruction,
 * fixture paths, whole-file reads and writes, and a child-process runner. RunProcess ties several
 * together: it makes a TempDir to hold the child's standard output and standard error files,
 * spawns the program with posix_spawn, polls until it exits or a deadline passes, then reads both
 * files back before the TempDir removes them.
 */
#include "test_util.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The process's own environment, handed to posix_spawn when RunProcess gets no environment list.
extern char **environ;

namespace kerfo_test {

LogCapture::LogCapture() { SetLogSink(&LogCapture::sink, this); }
LogCapture::~LogCapture() { SetLogSink(nullptr, nullptr); }

void LogCapture::sink(int level, const char *text, void *user) {
  // `user` is the LogCapture that the constructor registered, and `text` is copied into a
  // std::string.
  static_cast<LogCapture *>(user)->messages_.push_back({level, text});
}

std::string LogCapture::all() const {
  std::string s;
  // Texts are joined with no separator, so a needle can also match across the end of one message
  // and the start of the next.
  for (const auto &m : messages_) s += m.text;
  return s;
}

int LogCapture::count(const std::string &needle) const {
  int n = 0;
  for (const auto &m : messages_)
    if (m.text.find(needle) != std::string::npos) ++n;
  return n;
}

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "kerfo-test-XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX in place, so it needs the string's writable buffer; on
  // failure the whole test process aborts.
  if (!mkdtemp(templ.data())) abort();
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string DataPath(const std::string &name) {
  // Paths are rooted at KERFO_SOURCE_DIR rather than the working directory.
  return std::string(KERFO_SOURCE_DIR) + "/tests/data/" + name;
}

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  for (const auto &e : std::filesystem::directory_iterator(DataPath("gcode"))) {
    if (!e.is_regular_file()) continue;
    std::string name = e.path().filename().string();
    // directory_iterator gives no fixed order, so the list is sorted after skipping .md files to
    // keep runs repeatable.
    if (name.ends_with(".md")) continue;
    files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops each '\n' and makes no empty last line for a trailing one: "a\nb\n" gives {"a",
  // "b"}, and "" gives none.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

void WriteFileOrFolder(const std::string &path, const std::string &text) {
  // The kFolder sentinel is compared by content, so any text equal to "<folder>" makes a folder.
  if (text == kFolder)
    std::filesystem::create_directory(path);
  else
    WriteFile(path, text);
}

ProcessResult RunProcess(const std::vector<std::string> &args, double timeoutSeconds,
                         const std::vector<std::string> *environment) {
  ProcessResult r;
  TempDir dir;
  const std::string outPath = dir.file("out"), errPath = dir.file("err");
  // The strings are copied so that data() yields the mutable char pointers that argv and envp
  // need; both pointer arrays end in nullptr.
  std::vector<std::string> argvText = args, envText;
  std::vector<char *> argv, env;
  for (std::string &a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (environment) {
    envText = *environment;
    for (std::string &e : envText) env.push_back(e.data());
    env.push_back(nullptr);
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Standard input reads /dev/null; output and error go to fresh files readable only by the owner.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so args[0] must be a path to the program. It returns an
  // error number, not -1.
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environment ? env.data() : environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    // On a failed spawn, status stays -1, signal 0 and out empty.
    r.err = "spawn failed";
    return r;
  }
  // A double duration lets fractional timeouts such as 0.5 seconds work.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  int wstatus = 0;
  for (;;) {
    // Non-blocking wait, retried every 5 ms until the child is reaped or the deadline passes.
    pid_t done = waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      r.timedOut = true;
      kill(pid, SIGKILL);
      // The blocking wait reaps the killed child so that wstatus holds its termination signal.
      waitpid(pid, &wstatus, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A child killed on timeout ends with signal SIGKILL and status left at -1.
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
  r.out = ReadFile(outPath);
  r.err = ReadFile(errPath);
  return r;
}

} // namespace kerfo_test
