// Writers under hostile conditions, for the tests of safe writes: a write run in a
// forked child whose files may not grow past a limit (a full disk as the writer sees
// it), and a write killed part way through. The target of the write must then hold
// its old text or the complete new one, and no temporary file may stay behind after a
// failure the writer saw.
#pragma once

#include "kernel/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kerfo_test {

struct ForkedWrite {
  int status = -1; // the child's exit status: 0 when the writer said it succeeded, 1 when it failed
  int signal = 0;  // the signal that ended the child, 0 when it exited
  std::string log; // every LogMessage the child made, one after the other
};

namespace forked_write_detail {
inline void PipeSink(int level, const char *text, void *user) {
  const int fd = *static_cast<int *>(user);
  std::string line = std::to_string(level) + ": " + text;
  for (size_t done = 0; done < line.size();) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

inline std::string ReadAll(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  return text;
}

inline ForkedWrite Collect(pid_t pid, int readFd) {
  ForkedWrite r;
  r.log = ReadAll(readFd);
  close(readFd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}
} // namespace forked_write_detail

// Runs `write` in a child process in which no file may grow beyond `limitBytes`
// (RLIMIT_FSIZE with SIGXFSZ ignored, so write() fails with EFBIG, as on a full disk).
// The limit is inherited by any process the writer starts.
inline ForkedWrite RunWithFileSizeLimit(rlim_t limitBytes, const std::function<bool()> &write) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    int fd = fds[1];
    SetLogSink(forked_write_detail::PipeSink, &fd);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim;
    getrlimit(RLIMIT_FSIZE, &lim);
    lim.rlim_cur = limitBytes;
    setrlimit(RLIMIT_FSIZE, &lim);
    bool ok = write();
    _exit(ok ? 0 : 1);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return {};
  }
  return forked_write_detail::Collect(pid, fds[0]);
}

// The names in `dir` other than `keep`: temporary files a writer left behind.
inline std::vector<std::string> StrayFiles(const std::filesystem::path &dir,
                                           const std::vector<std::string> &keep) {
  std::vector<std::string> stray;
  for (const auto &e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    bool kept = false;
    for (const std::string &k : keep) kept = kept || k == name;
    if (!kept) stray.push_back(name);
  }
  return stray;
}

// The size of the largest file in `dir` whose name starts with `prefix` and is not
// `prefix` itself (the writer's temporary file), or 0.
inline uintmax_t TemporarySize(const std::filesystem::path &dir, const std::string &prefix) {
  uintmax_t size = 0;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0)
      size = std::max(size, e.file_size(ec));
  }
  return size;
}

// Runs `write` in a child process and kills it (SIGKILL) once a temporary file beside
// `target` has grown past `killAfterBytes`, or after `seconds`. True when the child was
// killed before it finished (the case the caller wants to look at).
inline bool KillWriterMidway(const std::string &target, uintmax_t killAfterBytes,
                             const std::function<bool()> &write, double seconds = 60) {
  const std::filesystem::path path(target);
  const std::string prefix = path.filename().string();
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    SetLogSink([](int, const char *, void *) {}, nullptr);
    _exit(write() ? 0 : 1);
  }
  if (pid < 0) return false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (waitpid(pid, &status, WNOHANG) == pid) return false; // finished before the kill
    if (TemporarySize(path.parent_path(), prefix) > killAfterBytes) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

} // namespace kerfo_test
