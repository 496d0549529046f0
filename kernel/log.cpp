/*
 * Formats log messages into a fixed-size stack buffer and passes them to an installed sink or to
 * stderr, counting warnings and errors on the way. The sink and its user pointer are read and
 * written under one recursive mutex, so a sink that logs from inside itself re-enters without
 * deadlock. The warning and question hooks are plain globals; without them warnings go through
 * LogMessage and questions get the preset answer.
 */
#include "kernel/log.h"

#include "kernel/cnum.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {
// Guards the sink and its user pointer, and serialises the sink's calls.
std::recursive_mutex &SinkMutex() {
  // A function-local static, so it is constructed on first use.
  static std::recursive_mutex mutex;
  return mutex;
}
LogSinkFn g_sink = nullptr;
void *g_sink_user = nullptr;
WarningBoxFn g_warning_box = nullptr;
QuestionBoxFn g_question_box = nullptr;
bool g_question_default = true;
} // namespace

size_t FormatBounded(char *buf, size_t size, const char *format, va_list args) {
  if (size == 0) return 0;
  CNumericLocale c_numbers;
  // vsnprintf returns the full length the text would need, so a value of at least size means the
  // text was cut.
  int n = vsnprintf(buf, size, format, args);
  if (n < 0) {
    buf[0] = '\0';
    return 0;
  }
  if (static_cast<size_t>(n) < size) return static_cast<size_t>(n);
  // Cut: keep a final line feed so that the next message starts on its own line.
  size_t len = size - 1;
  size_t flen = strlen(format);
  // Example: size 8 with "abcdefghij\n" gives n = 11 and len = 7, and buf[6] becomes the line
  // feed, so the result is "abcdef\n".
  if (flen > 0 && format[flen - 1] == '\n' && len > 0) buf[len - 1] = '\n';
  return len;
}

namespace {
std::atomic<long> g_warnings{0}, g_errors{0};
} // namespace

LogCounts LogCountsSoFar() { return LogCounts{g_warnings.load(), g_errors.load()}; }

void LogMessageV(int level, const char *format, va_list args) {
  // The counters rise before formatting, and any level above LOG_ERROR also counts as an error.
  if (level == LOG_WARNING) g_warnings.fetch_add(1, std::memory_order_relaxed);
  if (level >= LOG_ERROR) g_errors.fetch_add(1, std::memory_order_relaxed);
  char text[LOG_MESSAGE_MAX];
  FormatBounded(text, sizeof text, format, args);
  // Formatting happens before the lock, so only the sink call is serialised.
  std::lock_guard<std::recursive_mutex> lock(SinkMutex());
  if (g_sink) {
    g_sink(level, text, g_sink_user);
  } else {
    fputs(text, stderr);
    fflush(stderr);
  }
}

void LogMessage(int level, const char *format, ...) {
  va_list args;
  va_start(args, format);
  LogMessageV(level, format, args);
  va_end(args);
}

void SetLogSink(LogSinkFn sink, void *user) {
  std::lock_guard<std::recursive_mutex> lock(SinkMutex());
  g_sink = sink;
  g_sink_user = user;
}

bool HasLogSink() {
  std::lock_guard<std::recursive_mutex> lock(SinkMutex());
  return g_sink != nullptr;
}

void WarningBox(void *parent, const char *text) {
  if (g_warning_box)
    g_warning_box(parent, text);
  else
    LogMessage(LOG_WARNING, "%s\n", text);
}

bool QuestionBox(const char *text, int level) {
  if (g_question_box) return g_question_box(text, level);
  return g_question_default;
}

void SetWarningBoxHook(WarningBoxFn fn) { g_warning_box = fn; }
void SetQuestionBoxHook(QuestionBoxFn fn) { g_question_box = fn; }
void SetQuestionBoxDefault(bool answer) { g_question_default = answer; }
