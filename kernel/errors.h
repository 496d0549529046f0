// The kernel's numbered error reports. A report is the table's message with the
// library's prefix ("Ovra PRSR Lib: %s\n"), logged at Error level; the caller then
// carries on with a neutral result. Kernel warnings and information lines go to the
// standard error stream ("Ovra Warning: %s", "Ovra Info: %s"); internal-consistency
// failures print "Ovra Fatal Error: %s\n" and end the process with exit code -1.
#pragma once

// Data-file and object library (PRSR) error numbers used by name in the code.
enum PrsrError {
  PRSR_ERR_NONE = 0,
  PRSR_ERR_LIST_CONTAIN_SELF = 18,
  PRSR_ERR_NUMBER_EXPECTED = 27,
  PRSR_ERR_OPEN_FAILED = 35,
  PRSR_ERR_STACK_OVERFLOW = 40,
  PRSR_ERR_BIN_IN_TEXT = 51,
  PRSR_ERR_NC_INVALID_RADIUS = 69,
  PRSR_ERR_NC_MAX_ZBUFFER = 70,
};

// Line number meaning "no line known": the "Line %d: " part is left out.
constexpr int PRSR_NO_LINE = -100;

// The message of a PRSR error number; "Undefined error" for numbers outside 1..84.
const char *PrsrErrorText(int number);
// "Ovra PRSR Lib: <message>\n" at Error level.
void PrsrReportError(int number);
// "Ovra PRSR Lib: Line <line>: <message> (<token>)\n": the line part is left out for
// PRSR_NO_LINE, the token part for a null or empty token.
void PrsrReportErrorAt(int number, int line, const char *token);
// The number of the last PRSR report (0 when none since the last clear).
int PrsrLastError();
void PrsrClearLastError();

void KernelWarning(const char *format, ...) __attribute__((format(printf, 1, 2)));
void KernelInfo(const char *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void KernelFatalError(const char *text);
