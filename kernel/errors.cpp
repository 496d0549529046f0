/*
 * Maps error numbers to messages for the two kernel libraries, remembers the last number each
 * library reported, and prints warnings, information lines and fatal errors. The PRSR report
 * functions store their number in a file-local variable before logging, so PrsrLastError returns
 * the latest report until PrsrClearLastError is called; the CAGD functions keep their own variable
 * the same way. Both text lookups return "Undefined error" for numbers outside their tables, so no
 * report indexes past an array. The fatal path hands the text to an installed callback, or else
 * prints it, and then always exits the process.
 */
#include "kernel/errors.h"

#include "kernel/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
// The data-file and object library's table; index = error number - 1.
const char *const kPrsrErrors[] = {
    "Alloc error: Loop in freed object list",
    "Point object expected",
    "List object expected",
    "List object too short",
    "Object to delete not found",
    "Lowercase name detected",
    "Undefined attribute type",
    "Attempt to copy a pointer attribute",
    "Unsupported curve type detected",
    "Unsupported surface type detected",
    "Unsupported trivariate type detected",
    "Unsupported triangular surface type detected",
    "Conversion of models to .ovr style is not supported",
    "Neighborhood search is valid on triangular meshes",
    "Vertex hashing failed",
    "Stream handler is invalid",
    "Stream table is full",
    "A list containing itself detected",
    "Undefine object type detected",
    "Illegal floating point format",
    "None list object ignored",
    "Object list too large",
    "A polygon with less than three vertices detected",
    "Failed to fork command",
    "Attempt to write to a closed (broken!?) socket",
    "Socket read line too long",
    "Numeric data expected",
    "'[' expected",
    "']' expected",
    "Undefined list element",
    "Undefined TOKEN",
    "Point type expected",
    "Empty object found",
    "Empty file found",
    "File not found",
    "Mixed data types in same object",
    "String not in quotes",
    "String too long",
    "'OBJECT' expected",
    "Parser Stack overflow",
    "Degenerate polygon",
    "Degenerate normal",
    "Socket connection is broken",
    "Socket connection timeout",
    "Cagd library error",
    "Trim library error",
    "Triv library error",
    "Trng library error",
    "Mdl library error",
    "Mvar library error",
    "Binary information in text file",
    "Binary stream: Undefined object",
    "Binary object detected with wrong sizes",
    "Fail to sync on binary stream",
    "Bin sync on polylist failed",
    "Bin sync on curve list failed",
    "Empty curve list",
    "Empty surface list or sync failed",
    "Empty trimming curves list or sync failed",
    "End trimming curves or sync failed",
    "Empty trivar list or sync failed",
    "Empty multivar list or sync failed",
    "Empty trisrf list or sync failed",
    "Bin sync on matrix failed",
    "Bin sync on instance failed",
    "Bin sync on string failed",
    "Bin sync on object list failed",
    "Bin sync on an attribute failed",
    "NC GCode with invalid radius R specifications",
    "NC Maximal Z buffer exceeded",
    "Only curve/surface/trisrf/trivariate/multivariate expected.",
    "Only curve/surface/multivar expected",
    "Only triangular surface expected",
    "Only trimmed surfaces expected",
    "Conversion to periodic is not supported",
    "Conversion to float legal only from periodic",
    "Conversion to float legal only from B-spline rep.",
    "Multivariate is not a bivariate",
    "Multivariate is not a trivariate",
    "Multivariate is not a univariate",
    "Only a (trimmed) surface can be coerced into a model",
    "Only a surface or a model may be coerced into a trimmed surface",
    "Invalid source geometry for coercion to multivariate",
    "Invalid coercion requested.",
};
// Computed from the array, so adding a message widens the range PrsrErrorText accepts without
// touching its bounds test; the 84 entries here make 1..84 valid.
constexpr int kPrsrCount = static_cast<int>(sizeof kPrsrErrors / sizeof kPrsrErrors[0]);

// The curve and surface library's table; index = error number - 1000.
const char *const kCagdErrors[] = {
    "Attempt to construct a 180 degrees arc",
    "No support for such AFD operation.",
    "Memory allocation error",
    "Bspline basis type is not supported",
    "Bezier curve is expected",
    "Bezier surface is expected",
    "Bspline curve is expected",
    "Bspline surface is expected",
    "Cannot make curves compatible",
    "Curves for requested operation are incompatible",
    "Cubic polynomial expected.",
    "Degenerated Alpha matrix",
    "Dir is not one of CONST_U/V_DIR",
    "Dir is not valid",
    "Index is out of mesh range",
    "Provided knots are not in ascending order",
    "Order below linear is not supported",
    "No cross product for scalar surface",
    "Not enough memory, exit",
    "Not implemented",
    "Number of knots does not match",
    "Data is out of range.",
    "Parser Internal stack overflow..",
    "Power basis type is not supported",
    "PtType or Length mismatch",
    "Polynomial Crv/Srf expected.",
    "Rational Crv/Srf expected.",
    "Scalar entity expected",
    "Cannot make surfaces compatible",
    "Surfaces for requested operation are incompatible",
    "Undefined curve type",
    "Undefined surface type",
    "Undefined geometry type",
    "Unsupported point type",
    "Given t is not in curve's parametric domain",
    "Given u is not in u surface's parametric domain",
    "Given v is not in v surface's parametric domain",
    "Given parameter is not in domain",
    "Weights are not identical",
    "Weights are zero",
    "Provided curve type is wrong",
    "Provided index is wrong",
    "Provided order is wrong",
    "Provided surface type is wrong",
    "Provided point type is wrong",
    "Cannot compute vec field/normal",
    "Cannot compute normal",
    "Reparametrization is not monotone",
    "Rational function is not supported",
    "No solution",
    "Too complex",
    "Refined object smaller than original",
    "Only two or three dimensions are supported",
    "Only one to three dimensions are supported",
    "Only two dimensions are supported",
    "Parametric domain is too small",
    "Periodic geometry expected",
    "Periodic geometry is not supported",
    "Open end conditions expected",
    "A polygon was expected",
    "A polygonal strip was expected",
    "Sweep axis too complex",
    "Invalid conic section coefficients",
    "Hyperbola is not supported",
    "Wrong order of derivative",
    "No tolerance testing routine",
    "No knot vector found, possible a Bezier",
    "Wrong specification of size",
    "Invalid curve detected",
    "Invalid surface detected",
    "C0 discontinuous KV detected",
    "Exact knot removal impossible or ill conditioned",
};
// Error numbers start at 1000 and map to index number - 1000; e.g. CAGD_ERR_ALLOC = 1002 reads
// kCagdErrors[2], "Memory allocation error".
constexpr int kCagdFirst = 1000;
constexpr int kCagdCount = static_cast<int>(sizeof kCagdErrors / sizeof kCagdErrors[0]);

// Shared by every caller in the process; each report overwrites the previous value, so only the
// most recent number can be read back.
int g_prsr_last_error = 0;
int g_cagd_last_error = 0;
// While null, KernelFatalError prints the text to standard error itself.
KernelFatalErrorFn g_fatal_callback = nullptr;
} // namespace

const char *PrsrErrorText(int number) {
  // PRSR numbers start at 1, so the index is number - 1; 0 (PRSR_ERR_NONE) and negative numbers
  // get the fallback text.
  if (number >= 1 && number <= kPrsrCount) return kPrsrErrors[number - 1];
  return "Undefined error";
}

void PrsrReportError(int number) {
  // The number is stored even when it has no message, and the lookup still logs "Undefined error"
  // for it.
  g_prsr_last_error = number;
  LogMessage(LOG_ERROR, "Ovra PRSR Lib: %s\n", PrsrErrorText(number));
}

void PrsrReportErrorAt(int number, int line, const char *token) {
  g_prsr_last_error = number;
  std::string text;
  if (line != PRSR_NO_LINE) text += "Line " + std::to_string(line) + ": ";
  text += PrsrErrorText(number);
  // A null token and an empty token are treated the same: no parentheses are added.
  if (token && *token) {
    text += " (";
    text += token;
    text += ")";
  }
  // The built text is passed as a %s argument, not as the format, so a '%' inside a token is
  // printed as it is.
  LogMessage(LOG_ERROR, "Ovra PRSR Lib: %s\n", text.c_str());
}

int PrsrLastError() { return g_prsr_last_error; }
void PrsrClearLastError() { g_prsr_last_error = 0; }

const char *CagdErrorText(int number) {
  // The upper bound is exclusive: with 72 messages, 1071 is the last valid number.
  if (number >= kCagdFirst && number < kCagdFirst + kCagdCount) return kCagdErrors[number - kCagdFirst];
  return "Undefined error";
}

void CagdReportError(int number) {
  g_cagd_last_error = number;
  LogMessage(LOG_ERROR, "Ovra CAGD Lib: %s\n", CagdErrorText(number));
}

int CagdLastError() { return g_cagd_last_error; }
void CagdClearLastError() { g_cagd_last_error = 0; }

void KernelWarning(const char *format, ...) {
  char text[LOG_MESSAGE_MAX];
  va_list args;
  va_start(args, format);
  // The text goes into a buffer of LOG_MESSAGE_MAX bytes, and the buffer's size is passed along.
  // No newline is added here, so callers end their own format with one.
  FormatBounded(text, sizeof text, format, args);
  va_end(args);
  fprintf(stderr, "Ovra Warning: %s", text);
  // Flushed at once so the warning is written before the caller goes on.
  fflush(stderr);
}

void KernelInfo(const char *format, ...) {
  char text[LOG_MESSAGE_MAX];
  va_list args;
  va_start(args, format);
  FormatBounded(text, sizeof text, format, args);
  va_end(args);
  fprintf(stderr, "Ovra Info: %s", text);
  fflush(stderr);
}

void KernelFatalError(const char *text) {
  // The callback runs first and cannot prevent the exit that follows, unless it leaves the process
  // some other way.
  if (g_fatal_callback) {
    g_fatal_callback(text);
  } else {
    fprintf(stderr, "Ovra Fatal Error: %s\n", text);
    fflush(stderr);
  }
  // On POSIX hosts only the low eight bits of the status are kept, so the exit status shows as
  // 255.
  exit(-1);
}

KernelFatalErrorFn SetKernelFatalErrorCallback(KernelFatalErrorFn fn) {
  // The old callback is returned so a caller can put it back later; installing null restores the
  // printing fallback.
  KernelFatalErrorFn old = g_fatal_callback;
  g_fatal_callback = fn;
  return old;
}
