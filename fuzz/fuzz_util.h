// Helpers shared by the libFuzzer harnesses (fuzz/fuzz_<name>.cpp).
//
// Each harness defines LLVMFuzzerTestOneInput, installs QuietLog() once (messages are
// checked for their bound and dropped, so a run is not slowed down by printing), and
// reports a broken property with FUZZ_CHECK, which aborts so libFuzzer keeps the input.
#pragma once

#include "kernel/log.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sanitizer/common_interface_defs.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#define FUZZ_CHECK(cond, ...)                                                                                \
  do {                                                                                                       \
    if (!(cond)) {                                                                                           \
      fprintf(stderr, "FUZZ_CHECK failed at %s:%d: %s: ", __FILE__, __LINE__, #cond);                        \
      fprintf(stderr, __VA_ARGS__);                                                                          \
      fputc('\n', stderr);                                                                                   \
      abort();                                                                                               \
    }                                                                                                        \
  } while (0)

namespace kerfo_fuzz {

// Counts messages by level; every text must be NUL-terminated within the log bound.
struct LogCounts {
  size_t info = 0, warning = 0, error = 0;
  void clear() { *this = LogCounts(); }
};

inline LogCounts &Logged() {
  static LogCounts counts;
  return counts;
}

inline void QuietSink(int level, const char *text, void *) {
  FUZZ_CHECK(text != nullptr, "null message");
  FUZZ_CHECK(memchr(text, '\0', LOG_MESSAGE_MAX) != nullptr, "message longer than its bound");
  LogCounts &c = Logged();
  if (level == LOG_ERROR)
    ++c.error;
  else if (level == LOG_WARNING)
    ++c.warning;
  else
    ++c.info;
}

inline void QuietLog() { SetLogSink(QuietSink, nullptr); }

// Silences the standard error stream while it lives, for the kernel's information and
// warning lines, which go there directly and would fill the run's log. The sanitizers
// keep reporting on a copy of the original stream, so a finding inside still shows.
// KERFO_FUZZ_VERBOSE=1 (set when replaying an input by hand) keeps everything.
class QuietStderr {
public:
  QuietStderr() {
    static const int devNull = [] {
      if (getenv("KERFO_FUZZ_VERBOSE")) return -1;
      int report = dup(2);
      if (report < 0) abort();
      __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(report)));
      return open("/dev/null", O_WRONLY | O_CLOEXEC);
    }();
    if (devNull < 0) return;
    fflush(stderr);
    saved_ = dup(2);
    if (saved_ < 0 || dup2(devNull, 2) < 0) abort();
  }
  ~QuietStderr() {
    if (saved_ < 0) return;
    fflush(stderr);
    if (dup2(saved_, 2) < 0) abort();
    close(saved_);
  }
  QuietStderr(const QuietStderr &) = delete;
  QuietStderr &operator=(const QuietStderr &) = delete;

private:
  int saved_ = -1;
};

// A scratch folder for the harnesses that must go through files, made once per
// process (in /dev/shm when it exists, for speed) and removed when the process ends.
inline const std::string &ScratchDir() {
  static const std::string dir = [] {
    std::error_code ec;
    std::string base = std::filesystem::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0
                           ? "/dev/shm"
                           : std::filesystem::temp_directory_path().string();
    std::string templ = base + "/kerfo-fuzz-XXXXXX";
    if (!mkdtemp(templ.data())) abort();
    static std::string removeAtExit;
    removeAtExit = templ;
    atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(removeAtExit, ignored);
    });
    return templ;
  }();
  return dir;
}

inline std::string ScratchPath(const std::string &name) { return ScratchDir() + "/" + name; }

inline void WriteBytes(const std::string &path, const void *data, size_t size);

// NC subroutine files in the scratch folder, for programs there that call them by name:
// o<fz_slot> (moves and an arc from its three arguments) and o<fz_deep> (calls itself
// without end).
inline void WriteNCSubroutineFiles() {
  const std::string slot =
      "o<fz_slot> sub\nG1 X[#1] Y[#2] F[100 + #3]\nG2 X[#1 + 2] I1\no<fz_slot> endsub\nM2\n";
  const std::string deep = "o<fz_deep> sub\no<fz_deep> call\no<fz_deep> endsub\nM2\n";
  WriteBytes(ScratchPath("fz_slot.ngc"), slot.data(), slot.size());
  WriteBytes(ScratchPath("fz_deep.ngc"), deep.data(), deep.size());
}

inline void WriteBytes(const std::string &path, const void *data, size_t size) {
  FILE *fp = fopen(path.c_str(), "wb");
  if (!fp) abort();
  if (size && fwrite(data, 1, size, fp) != size) abort();
  if (fclose(fp) != 0) abort();
}

// Splits the input at `separator` (the separator itself is dropped).
inline std::vector<std::string> Split(const uint8_t *data, size_t size, char separator) {
  std::vector<std::string> parts;
  const char *p = reinterpret_cast<const char *>(data), *end = p + size;
  for (;;) {
    const char *q = static_cast<const char *>(memchr(p, separator, static_cast<size_t>(end - p)));
    if (!q) {
      parts.emplace_back(p, end);
      return parts;
    }
    parts.emplace_back(p, q);
    p = q + 1;
  }
}

// Takes fixed-size values off the front of the input; zeros once it runs out.
class Bytes {
public:
  Bytes(const uint8_t *data, size_t size) : p_(data), left_(size) {}
  uint8_t byte() {
    if (!left_) return 0;
    --left_;
    return *p_++;
  }
  template <class T> T value() {
    T v{};
    size_t n = left_ < sizeof v ? left_ : sizeof v;
    memcpy(&v, p_, n);
    p_ += n;
    left_ -= n;
    return v;
  }
  // A text of up to `max` bytes, its length from the input.
  std::string text(size_t max) {
    size_t n = byte() % (max + 1);
    if (n > left_) n = left_;
    std::string s(reinterpret_cast<const char *>(p_), n);
    p_ += n;
    left_ -= n;
    return s;
  }
  std::string rest() {
    std::string s(reinterpret_cast<const char *>(p_), left_);
    p_ += left_;
    left_ = 0;
    return s;
  }
  size_t left() const { return left_; }

private:
  const uint8_t *p_;
  size_t left_;
};

} // namespace kerfo_fuzz
