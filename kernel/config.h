// The kernel's MISC utilities: table-driven configuration files and the
// control-string-driven command-line parser.
//
// Configuration file syntax (one key per line):
//   ; a comment, from the first ';' outside double quotes to the end of the line
//   LineWidth   3             ; Integer
//   DrawStyle   TRUE          ; Boolean: a value beginning with True or False, any case
//   ZClipMin    -100.5        ; Real, always with '.' as the decimal point
//   BackGround  "0, 0, 0"     ; String: the text between the first and the last '"'
//   RcntFileNames {           ; Multi string: quoted texts up to a '}' outside quotes
//           "/jobs/a.nc"
//   }
// Keys are case-sensitive. Each problem is logged at Error level as
// "Ovra MISC Lib: Config file error: , [<path>, ln <n>]: <problem>\n" and costs only its
// own line: the variable keeps its value. Lines have no length limit; a last line
// without a line terminator is read like any other.
#pragma once

#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

// ConfigEntry::type codes.
enum ConfigType {
  CONFIG_BOOLEAN = 1,     // variable: bool *
  CONFIG_INTEGER = 2,     // variable: int *
  CONFIG_REAL = 3,        // variable: double *
  CONFIG_STRING = 4,      // variable: std::string * (replaced on read; empty means none)
  CONFIG_MULTI_STRING = 5 // variable: std::vector<std::string> * (replaced on read)
};

// The values a numeric key accepts. A value read outside it is reported like a
// malformed one and the variable keeps its value.
struct ConfigRange {
  double low = -HUGE_VAL;
  double high = HUGE_VAL;
  bool lowOpen = false; // the value must lie strictly above `low`
  bool contains(double v) const { return (lowOpen ? v > low : v >= low) && v <= high; }
  bool limited() const { return lowOpen || low != -HUGE_VAL || high != HUGE_VAL; }
};
// "above 0", "100 to 10000": the range as messages show it.
std::string ConfigRangeText(const ConfigRange &range);
constexpr ConfigRange ConfigAboveZero() { return {0.0, HUGE_VAL, true}; }
constexpr ConfigRange ConfigBetween(double low, double high) { return {low, high, false}; }

// One row of a configuration table. Build rows with the Config* helpers below so the
// variable's type always matches `type`.
struct ConfigEntry {
  const char *name;   // the key as written in the file
  const char *option; // the command-line option that sets the same value ("-b"), or ""; informative
  void *variable;     // where the value is stored (type by `type`)
  int type;           // ConfigType
  ConfigRange range;  // checked for Integer and Real rows
};

ConfigEntry ConfigBool(const char *name, const char *option, bool *variable);
ConfigEntry ConfigInt(const char *name, const char *option, int *variable, ConfigRange range = {});
ConfigEntry ConfigReal(const char *name, const char *option, double *variable, ConfigRange range = {});
ConfigEntry ConfigString(const char *name, const char *option, std::string *variable);
ConfigEntry ConfigMultiString(const char *name, const char *option, std::vector<std::string> *variable);

// Finds and reads a configuration file.
//
// The name searched is `fileName` with its extension (the text from the last '.' of its
// last path component) replaced by ".cfg". It is used as it is when it can be opened;
// otherwise it is looked for in the folder named by the environment variable OVRA_PATH
// (when that is not set, the once-per-process kernel warning "OVRA_PATH env. not set.
// Only current directory is being searched.\n"); then the same again with only the
// last component of `fileName`. When nothing is found, logs "Ovra MISC Lib: Config file
// was not found: , File "<last name tried>"\n" and returns nothing.
//
// Returns the path of the file read. `rowLines`, when given, is resized to the table's
// size and receives for each row the line number at which the file last set it (0 when
// the file did not set it).
std::optional<std::string> ConfigRead(const std::string &fileName, std::span<const ConfigEntry> table,
                                      std::vector<int> *rowLines = nullptr);

// The file ConfigRead would read for `fileName`, found the same way but without any
// message; nothing when there is none (a first start, where nothing is wrong).
std::optional<std::string> ConfigLocate(const std::string &fileName);

// The file's text as ConfigWrite writes it: a three-line comment header, then one line
// per row "<name>\t<value>": TRUE/FALSE, the integer, the shortest real that reads
// back to the same value, a string in double quotes, a multi string as "{", one
// "\t\"<text>\"" line per text and "}".
std::string ConfigFormat(std::span<const ConfigEntry> table);

// Writes the table to `fileName` exactly as named (no ".cfg" is added). The file is
// replaced only when the new text was completely written; on failure the old file is
// unchanged, false is returned and `error` (when given) says why.
bool ConfigWrite(const std::string &fileName, std::span<const ConfigEntry> table,
                 std::string *error = nullptr);

// Reads up to `count` numbers from `text` the way "%d %d ..." / "%lf %lf ..." would
// (separator ' ': white space or nothing between the numbers) or "%d,%d,..." (separator
// ',': a comma right after each number, white space before the next), always with '.'
// as the decimal point. Advances `text` past the last number read and returns how many
// were read.
int ScanInts(const char *&text, int *values, int count, char separator = ' ');
int ScanReals(const char *&text, double *values, int count, char separator = ' ');

// Logs a problem of a configuration value found after reading (a string key whose
// text does not follow its grammar): "Ovra MISC Lib: Config file error: , [<path>, ln
// <line>]: <problem>\n".
void ConfigReportError(const std::string &path, int line, const std::string &problem);

// ---------------------------------------------------------------------------------------
// Command line.
//
// The control string: blank-separated tokens. The first token (text before the first
// blank, possibly empty) is the program's name as the usage text shows it. An option
// token is a letter, '%' (may be omitted) or '!' (must be given), '-', then an optional
// description (parameter names separated by '|') and the parameter specifications: '!'
// (required) or '%' (optional), optionally '*' (any number of values), and a type
// letter: d, D (decimal), o, O (octal), x, X (hexadecimal), u, U (unsigned decimal) for
// integers, F or f for reals, s for texts. The last token, without '-', names the
// non-option arguments ("DFiles!*s").
//
// Variables, in control-string order: for each option its given-flag (bool *), then one
// per parameter: int * for integers, double * for reals, std::string * for texts, and
// for a '*' parameter one std::vector of that type; finally one std::vector<std::string> *
// for the non-option arguments. A given-flag is set only when its option is given (1,
// or 0 for "-x-"), so a flag can be the setting itself.
//
// Parsing: while any remaining argument is an option ('-' followed by a character), the
// first remaining argument must be one (error 1) whose letter is in the control string
// and not used before (error 2). Its parameters come from the following arguments; a
// number is a whole argument that reads as one. A value that cannot be read ends an
// optional parameter (the argument is left for what follows) and is error 4 for a
// required one; running out of arguments while the option has parameters left is
// error 4; a required '*' sequence that takes nothing is error 3. The remaining
// arguments are the non-option arguments (none is fine); an option marked '!' that was
// not given is error 5. Parsing stops at the first error; what was set before it stays set.
// ---------------------------------------------------------------------------------------

enum CommandLineError {
  CMD_LINE_OK = 0,
  CMD_LINE_NOT_OPTION = 1,     // "None option found"
  CMD_LINE_UNDEFINED = 2,      // "Undefined option found" (unknown or repeated)
  CMD_LINE_EMPTY_SEQUENCE = 3, // "Empty input for '!*?' seq."
  CMD_LINE_NUMBER = 4,         // "Failed on reading number"
  CMD_LINE_MISSING = 5,        // "Fail to satisfy"
};

using CommandLineSlot = std::variant<bool *, int *, double *, std::string *, std::vector<int> *,
                                     std::vector<double> *, std::vector<std::string> *>;

// Returns CMD_LINE_OK or an error number; `offending` receives the argument the error
// is about (for error 5, "-" and the option's letter). Variables that do not match the
// control string are a programming error (fatal).
int ParseCommandLine(int argc, const char *const *argv, const char *control,
                     std::span<const CommandLineSlot> slots, std::string *offending = nullptr);

// "Error in command line parsing - <description> - '<offending>'.\n" (descriptions 0 to
// 5: "Undefined error", "None option found", ...).
std::string CommandLineErrorText(int error, const std::string &offending);

// "Usage: <program>", then for each option " [-<letter> <description>]" (each '|' shown
// as a blank; "..." after it for a '*' parameter), then " " and the non-option token's
// name, and a line feed.
std::string CommandLineUsage(const char *control);
