// The one message channel of the kernel, the NC code, the simulation and the GUI.
//
// LogMessage formats like printf into a bounded text (about a thousand characters;
// a longer message is cut, never written past its buffer) and hands the text to the
// installed sink. Without a sink (command-line tool, tests, or before the main frame
// exists) the text goes to the standard error stream unchanged. Numbers are always
// formatted with the C locale's decimal point.
//
// Threads: LogMessage may be called from any thread. The sink is called under one
// process-wide lock, so messages never interleave and a sink is never called after
// SetLogSink replaced it; a sink that shows the text in a window from another thread
// than the window's must hand it over (the desktop program queues it for its GUI
// thread). A sink may itself log (the lock is recursive), but must not wait for a thread
// that logs. The boxes below are for the GUI thread only.
//
// WarningBox and QuestionBox are hooks: the GUI installs real message boxes; without a
// GUI, WarningBox logs its text at Warning level and QuestionBox returns a preset answer.
#pragma once

#include <cstdarg>
#include <cstddef>

enum LogLevel { LOG_INFO = 0, LOG_WARNING = 1, LOG_ERROR = 2 };

// Longest formatted message in bytes, terminator included.
constexpr size_t LOG_MESSAGE_MAX = 1024;

void LogMessage(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void LogMessageV(int level, const char *format, va_list args);
// How many warnings and errors were logged since the process started (from any thread):
// a run reports the difference between its end and its start.
struct LogCounts {
  long warnings = 0;
  long errors = 0;
};
LogCounts LogCountsSoFar();

// The sink receives every formatted text with its level. Passing null restores the
// standard error stream. The user pointer is handed back unchanged. Safe from any
// thread (see above).
using LogSinkFn = void (*)(int level, const char *text, void *user);
void SetLogSink(LogSinkFn sink, void *user);
bool HasLogSink();

// Formats into buf (size >= 1) with the C locale; cuts the text to fit. When the
// text was cut and the format ended with a line feed, the cut text keeps that line
// feed. Returns the length written.
size_t FormatBounded(char *buf, size_t size, const char *format, va_list args);

// Modal boxes. `parent` is the toolkit window or null; the core never looks at it.
using WarningBoxFn = void (*)(void *parent, const char *text);
using QuestionBoxFn = bool (*)(const char *text, int level);
void WarningBox(void *parent, const char *text);
bool QuestionBox(const char *text, int level);
void SetWarningBoxHook(WarningBoxFn fn);
void SetQuestionBoxHook(QuestionBoxFn fn);
// The answer QuestionBox gives while no hook is installed (true = Yes; default Yes).
void SetQuestionBoxDefault(bool answer);
