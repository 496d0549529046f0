// The kernel's numbered error reports. A report is the table's message with the
// library's prefix ("Ovra PRSR Lib: %s\n" for the object and data-file library,
// "Ovra CAGD Lib: %s\n" for curves and surfaces), logged at Error level; the caller then
// carries on with a neutral result. Kernel warnings and information lines go to the
// standard error stream ("Ovra Warning: %s", "Ovra Info: %s"); internal-consistency
// failures print "Ovra Fatal Error: %s\n" and end the process with exit code -1.
#pragma once

// Data-file and object library (PRSR) error numbers used by name in the code.
enum PrsrError {
  PRSR_ERR_NONE = 0,
  PRSR_ERR_FREED_TWICE = 1,
  PRSR_ERR_LIST_EXPECTED = 3,
  PRSR_ERR_UNDEF_ATTR_TYPE = 7,
  PRSR_ERR_PTR_ATTR_COPY = 8,
  PRSR_ERR_STREAM_INVALID = 16,
  PRSR_ERR_STREAM_TABLE_FULL = 17,
  PRSR_ERR_LIST_CONTAIN_SELF = 18,
  PRSR_ERR_UNDEF_OBJECT_TYPE = 19,
  PRSR_ERR_ILLEGAL_FLOAT_FORMAT = 20,
  PRSR_ERR_LIST_TOO_LARGE = 22,
  PRSR_ERR_POLY_TOO_SHORT = 23,
  PRSR_ERR_FORK_FAILED = 24,
  PRSR_ERR_NUMBER_EXPECTED = 27,
  PRSR_ERR_OPEN_EXPECTED = 28,
  PRSR_ERR_CLOSE_EXPECTED = 29,
  PRSR_ERR_UNDEF_TOKEN = 31,
  PRSR_ERR_PT_TYPE_EXPECTED = 32,
  PRSR_ERR_EMPTY_FILE = 34,
  PRSR_ERR_OPEN_FAILED = 35,
  PRSR_ERR_MIXED_TYPES = 36,
  PRSR_ERR_STRING_TOO_LONG = 38,
  PRSR_ERR_OBJECT_EXPECTED = 39,
  PRSR_ERR_STACK_OVERFLOW = 40,
  PRSR_ERR_DEGEN_NORMAL = 42,
  PRSR_ERR_CAGD_LIB = 45,
  PRSR_ERR_TRIM_LIB = 46,
  PRSR_ERR_TRIV_LIB = 47,
  PRSR_ERR_TRNG_LIB = 48,
  PRSR_ERR_MDL_LIB = 49,
  PRSR_ERR_MVAR_LIB = 50,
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

// Curve and surface library (CAGD) error numbers used by name in the code; the
// table runs from 1000 to 1071.
enum CagdError {
  CAGD_ERR_NONE = 0,
  CAGD_ERR_180_ARC = 1000,
  CAGD_ERR_ALLOC = 1002,
  CAGD_ERR_BZR_CRV_EXPECTED = 1004,
  CAGD_ERR_BZR_SRF_EXPECTED = 1005,
  CAGD_ERR_DIR_NOT_CONST_UV = 1012,
  CAGD_ERR_INDEX_NOT_IN_MESH = 1014,
  CAGD_ERR_KNOT_NOT_ORDERED = 1015,
  CAGD_ERR_ORDER_BELOW_LINEAR = 1016,
  CAGD_ERR_KNOT_COUNT = 1020,
  CAGD_ERR_DATA_OUT_OF_RANGE = 1021,
  CAGD_ERR_POWER_NO_SUPPORT = 1023,
  CAGD_ERR_UNDEF_CRV = 1030,
  CAGD_ERR_UNDEF_SRF = 1031,
  CAGD_ERR_UNSUPPORT_PT = 1033,
  CAGD_ERR_T_NOT_IN_CRV = 1034,
  CAGD_ERR_U_NOT_IN_SRF = 1035,
  CAGD_ERR_V_NOT_IN_SRF = 1036,
  CAGD_ERR_PARAM_NOT_IN_DOMAIN = 1037,
  CAGD_ERR_WRONG_CRV = 1040,
  CAGD_ERR_WRONG_ORDER = 1042,
  CAGD_ERR_WRONG_SRF = 1043,
  CAGD_ERR_DOMAIN_TOO_SMALL = 1055,
  CAGD_ERR_WRONG_SIZE = 1067,
  CAGD_ERR_INVALID_CRV = 1068,
  CAGD_ERR_INVALID_SRF = 1069,
};

// The message of a CAGD error number; "Undefined error" outside 1000..1071.
const char *CagdErrorText(int number);
// "Ovra CAGD Lib: <message>\n" at Error level.
void CagdReportError(int number);
// The number of the last CAGD report (0 when none since the last clear).
int CagdLastError();
void CagdClearLastError();

void KernelWarning(const char *format, ...) __attribute__((format(printf, 1, 2)));
void KernelInfo(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Internal-consistency failure: hands the text to the installed fatal-error callback
// (if any), else prints "Ovra Fatal Error: <text>\n" to the standard error stream;
// then the process exits with code -1.
[[noreturn]] void KernelFatalError(const char *text);
using KernelFatalErrorFn = void (*)(const char *text);
// Installs the callback (null restores printing); returns the previous one.
KernelFatalErrorFn SetKernelFatalErrorCallback(KernelFatalErrorFn fn);
