/*
 * Reads a line-oriented settings file into the variables named by a table of ConfigEntry rows, and
 * writes such a table back out. ConfigRead finds the file (the name with a ".cfg" extension, tried
 * as given, under OVRA_PATH and again as given, then the same for its last path component) and
 * hands it to a Reader. The Reader cuts comments, splits each line into a key and a value, matches
 * the key against the table and converts the value by the row's type. Each problem is logged with
 * the file and line and reading goes on; optionally the line that last set each row is recorded.
 * ConfigFormat produces the same text format, one WriteRow per entry.
 */
#include "kernel/config.h"

#include "kernel/cnum.h"
#include "kernel/errors.h"
#include "kernel/log.h"
#include "kernel/safe_file.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

namespace {

// Space is not a control character but does count as blank; tab counts as both, which is why the
// value scanners accept '\t' explicitly.
bool IsControl(unsigned char c) { return c < ' ' || c == 127; }
bool IsBlank(unsigned char c) { return c <= ' ' || c == 127; }

void MiscError(const char *what, const std::string &detail) {
  LogMessage(LOG_ERROR, "Ovra MISC Lib: %s, %s\n", what, detail.c_str());
}

// Reads one line of any length without its line feed (a "\r" before it stays and is
// cut later as a control character). False at the end of the file when nothing was
// read; a last line without terminator is returned like any other.
bool ReadLine(FILE *fp, std::string &line) {
  char *buf = nullptr;
  size_t cap = 0;
  // getline allocates the buffer itself, so it is freed on the end-of-file path as well as after
  // copying.
  ssize_t n = getline(&buf, &cap, fp);
  if (n < 0) {
    free(buf);
    line.clear();
    return false;
  }
  // Only the line feed is removed: "a\r\n" becomes "a\r".
  if (n > 0 && buf[n - 1] == '\n') --n;
  line.assign(buf, static_cast<size_t>(n));
  free(buf);
  return true;
}

// Cuts the line at its first ';' outside double quotes; false when nothing but blanks
// and control characters is left.
bool StripComment(std::string &line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    // Quotes toggle per line, so `name "a;b" ; note` is cut at the second ';' and keeps `name
    // "a;b" `.
    if (line[i] == '"')
      quoted = !quoted;
    else if (line[i] == ';' && !quoted) {
      line.resize(i);
      break;
    }
  }
  for (unsigned char c : line)
    if (!IsBlank(c)) return true;
  return false;
}

std::string Location(const std::string &path, int line) {
  return "[" + path + ", ln " + std::to_string(line) + "]: ";
}

// Reads the file line by line into the table's variables. lineNo_ is shared with readMultiString,
// which advances it over continuation lines.
class Reader {
public:
  Reader(FILE *fp, std::string path, std::span<const ConfigEntry> table, std::vector<int> *rowLines)
      : fp_(fp), path_(std::move(path)), table_(table), rowLines_(rowLines) {}

  void run() {
    std::string line;
    while (ReadLine(fp_, line)) {
      ++lineNo_;
      // Lines holding only a comment or blanks still count towards lineNo_, so reported numbers
      // match the file.
      if (!StripComment(line)) continue;
      processLine(line);
    }
  }

private:
  void error(int line, const std::string &problem) { ConfigReportError(path_, line, problem); }

  // The key is the first run of non-blanks; the value starts after spaces and tabs and ends at the
  // first control character other than tab. For example, "width\t 12\r" gives key "width" and
  // value "12".
  void processLine(const std::string &line) {
    size_t i = 0;
    while (i < line.size() && IsBlank(line[i])) ++i;
    size_t keyStart = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    std::string key = line.substr(keyStart, i - keyStart);
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t valueStart = i;
    while (i < line.size() && (line[i] == '\t' || !IsControl(line[i]))) ++i;
    std::string value = line.substr(valueStart, i - valueStart);
    // The lookup still goes on, so an empty value also fails its type's check and reports a second
    // error.
    if (value.empty()) error(lineNo_, "Only Name found.");

    int row = -1;
    // Keys are compared exactly (letter case counts), and the first matching row wins.
    for (size_t r = 0; r < table_.size(); ++r)
      if (key == table_[r].name) {
        row = static_cast<int>(r);
        break;
      }
    if (row < 0) {
      error(lineNo_, "No such set up option.");
      return;
    }
    // Taken before assign, because a multi-string value moves lineNo_ past its continuation lines
    // while the key's own line is wanted.
    const int keyLine = lineNo_;
    // Only a successful assignment records the line; a key repeated later in the file overwrites
    // both the value and its line.
    if (assign(table_[row], value) && rowLines_) (*rowLines_)[row] = keyLine;
  }

  bool checkRange(const ConfigEntry &e, double v, const std::string &text) {
    if (e.range.contains(v)) return true;
    error(lineNo_, std::string("Value ") + text + " out of range (" + ConfigRangeText(e.range) + ") for " +
                       e.name + ".");
    return false;
  }

  bool assign(const ConfigEntry &e, const std::string &value) {
    const char *v = value.c_str();
    switch (e.type) {
    case CONFIG_BOOLEAN:
      // Only the first four or five characters are compared, so "Truex" or "TRUE extra" still
      // reads as true.
      if (strncasecmp(v, "true", 4) == 0)
        *static_cast<bool *>(e.variable) = true;
      else if (strncasecmp(v, "false", 5) == 0)
        *static_cast<bool *>(e.variable) = false;
      else {
        error(lineNo_, "Boolean type expected.");
        return false;
      }
      return true;
    case CONFIG_INTEGER: {
      int n = 0;
      // The parsers stop at the first character they cannot use and only a zero count is rejected,
      // so "12abc" reads as 12.
      if (ParsePlainInt(v, &n) == 0) {
        error(lineNo_, "Integer type expected.");
        return false;
      }
      if (!checkRange(e, n, std::to_string(n))) return false;
      *static_cast<int *>(e.variable) = n;
      return true;
    }
    case CONFIG_REAL: {
      double d = 0.0;
      if (ParsePlainDouble(v, &d) == 0) {
        error(lineNo_, "Real type expected.");
        return false;
      }
      if (!checkRange(e, d, FormatRoundTrip(d))) return false;
      *static_cast<double *>(e.variable) = d;
      return true;
    }
    case CONFIG_STRING: {
      // The first and last double quotes enclose the text, so quotes in between are kept: `"a"b"`
      // gives `a"b`. A single quote is rejected.
      size_t first = value.find('"'), last = value.rfind('"');
      if (first == std::string::npos || first == last) {
        error(lineNo_, "String (within \") type expected.");
        return false;
      }
      *static_cast<std::string *>(e.variable) = value.substr(first + 1, last - first - 1);
      return true;
    }
    case CONFIG_MULTI_STRING:
      return readMultiString(e, value);
    }
    return false;
  }

  // Collects the quoted texts after the '{' up to a '}' outside quotes, reading further
  // lines as needed. A file that ends first keeps what was collected and is reported.
  bool readMultiString(const ConfigEntry &e, const std::string &value) {
    // Only the part after '{' is scanned. Continuation lines have their comments cut and end at
    // their first control character other than tab, like the first line.
    size_t brace = value.find('{');
    if (brace == std::string::npos) {
      error(lineNo_, "Multi string type expected.");
      return false;
    }
    // Errors about an unterminated list point at the key's line, not at the place where the file
    // ended.
    const int keyLine = lineNo_;
    std::vector<std::string> texts;
    std::string part = value.substr(brace + 1);
    for (;;) {
      if (scanTexts(part, texts)) {
        *static_cast<std::vector<std::string> *>(e.variable) = std::move(texts);
        return true;
      }
      std::string line;
      if (!ReadLine(fp_, line)) break;
      ++lineNo_;
      if (!StripComment(line)) continue;
      size_t end = 0;
      while (end < line.size() && (line[end] == '\t' || !IsControl(line[end]))) ++end;
      part = line.substr(0, end);
    }
    // A file that ends inside the list is reported but still counts as a success, so the collected
    // texts are stored and the row's line is recorded.
    error(keyLine, "Multi string type expected.");
    *static_cast<std::vector<std::string> *>(e.variable) = std::move(texts);
    return true;
  }

  // Appends the quoted texts of one line part; true when a '}' outside quotes ends the list.
  static bool scanTexts(const std::string &part, std::vector<std::string> &texts) {
    size_t i = 0;
    while (i < part.size()) {
      // Quoted texts are skipped as a whole, so a brace inside quotes does not end the list: `"a"
      // "b}" }` gives a and b}.
      if (part[i] == '}') return true;
      if (part[i] == '"') {
        size_t close = part.find('"', i + 1);
        // The next line starts outside quotes again, so an unclosed text does not carry over to
        // it.
        if (close == std::string::npos) {
          // An unclosed quote takes the rest of the line.
          texts.push_back(part.substr(i + 1));
          return false;
        }
        texts.push_back(part.substr(i + 1, close - i - 1));
        i = close + 1;
        continue;
      }
      ++i;
    }
    return false;
  }

  FILE *fp_;
  std::string path_;
  std::span<const ConfigEntry> table_;
  std::vector<int> *rowLines_;
  int lineNo_ = 0;
};

// The given name with the extension of its last component replaced by ".cfg".
std::string CfgName(const std::string &name) {
  // The extension is searched only in the last component: "dir.v2/model" becomes
  // "dir.v2/model.cfg", "scene.obj" becomes "scene.cfg", and ".hidden" (dot at 0, not after
  // `from`) becomes ".hidden.cfg".
  size_t slash = name.find_last_of('/');
  size_t from = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > from) return name.substr(0, dot) + ".cfg";
  return name + ".cfg";
}

// exchange lets only the first caller that reaches the warning give it, for the whole process.
std::atomic<bool> g_warned_no_path{false};

// fopen for reading that refuses folders (which open on some systems and read nothing).
FILE *OpenFile(const std::string &path) {
  FILE *fp = fopen(path.c_str(), "r");
  struct stat st;
  if (fp && fstat(fileno(fp), &st) == 0 && S_ISDIR(st.st_mode)) {
    fclose(fp);
    return nullptr;
  }
  return fp;
}

// Opens `name` as it is, else in OVRA_PATH (or the current folder), else `name` again.
// `path` receives the last name tried. `quiet`: without the warning about OVRA_PATH.
FILE *OpenConfig(const std::string &name, std::string &path, bool quiet = false) {
  // path always holds the name tried last, so the not-found message can show it.
  path = name;
  if (FILE *fp = OpenFile(name)) return fp;
  const char *dir = getenv("OVRA_PATH");
  if (dir && *dir) {
    path = dir;
    // A separator is added unless the folder already ends in one: OVRA_PATH "/etc/ovra" with
    // "a.cfg" tries "/etc/ovra/a.cfg".
    char lastc = path.back();
    if (lastc != '/' && lastc != '\\') path += '/';
    path += name;
  } else {
    path = name;
    if (!quiet && !g_warned_no_path.exchange(true))
      KernelWarning("OVRA_PATH env. not set. Only current directory is being searched.\n");
  }
  if (FILE *fp = OpenFile(path)) return fp;
  // The final try repeats the plain name, and path is reset so the caller sees that name.
  path = name;
  return OpenFile(name);
}

// The configuration file of `fileName`: its ".cfg" name, else that of its last component.
FILE *FindConfig(const std::string &fileName, std::string &path, bool quiet) {
  FILE *fp = OpenConfig(CfgName(fileName), path, quiet);
  if (!fp) {
    // '/', ':' and '\\' all count as separators: "C:\m\part.dat" tries "C:\m\part.cfg" and then
    // "part.cfg".
    size_t sep = fileName.find_last_of("/:\\");
    if (sep != std::string::npos) fp = OpenConfig(CfgName(fileName.substr(sep + 1)), path, quiet);
  }
  return fp;
}

template <class T, class Parse>
int ScanNumbers(const char *&text, T *values, int count, char separator, Parse parse) {
  const char *p = text;
  int n = 0;
  for (; n < count; ++n) {
    if (n > 0 && separator != ' ') {
      if (*p != separator) break;
      ++p;
    }
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    size_t used = parse(p, &values[n]);
    if (used == 0) break;
    p += used;
    text = p;
  }
  return n;
}

// Each row is written in the form the Reader reads: booleans as TRUE/FALSE, reals in round-trip
// form, strings between quotes without escaping, multi-strings as one quoted text per line inside
// braces.
void WriteRow(std::string &out, const ConfigEntry &e) {
  out += e.name;
  out += '\t';
  switch (e.type) {
  case CONFIG_BOOLEAN:
    out += *static_cast<const bool *>(e.variable) ? "TRUE" : "FALSE";
    break;
  case CONFIG_INTEGER:
    out += std::to_string(*static_cast<const int *>(e.variable));
    break;
  case CONFIG_REAL:
    out += FormatRoundTrip(*static_cast<const double *>(e.variable));
    break;
  case CONFIG_STRING:
    out += '"';
    out += *static_cast<const std::string *>(e.variable);
    out += '"';
    break;
  case CONFIG_MULTI_STRING:
    out += "{\n";
    for (const std::string &s : *static_cast<const std::vector<std::string> *>(e.variable)) {
      out += "\t\"";
      out += s;
      out += "\"\n";
    }
    out += '}';
    break;
  }
  out += '\n';
}

} // namespace

ConfigEntry ConfigBool(const char *name, const char *option, bool *variable) {
  // Types that are not numbers take a value-initialised range, which no code in this file reads
  // for them.
  return {name, option, variable, CONFIG_BOOLEAN, {}};
}
ConfigEntry ConfigInt(const char *name, const char *option, int *variable, ConfigRange range) {
  return {name, option, variable, CONFIG_INTEGER, range};
}
ConfigEntry ConfigReal(const char *name, const char *option, double *variable, ConfigRange range) {
  return {name, option, variable, CONFIG_REAL, range};
}
ConfigEntry ConfigString(const char *name, const char *option, std::string *variable) {
  return {name, option, variable, CONFIG_STRING, {}};
}
ConfigEntry ConfigMultiString(const char *name, const char *option, std::vector<std::string> *variable) {
  return {name, option, variable, CONFIG_MULTI_STRING, {}};
}

std::string ConfigRangeText(const ConfigRange &r) {
  // An infinite upper bound means no upper limit; lowOpen then chooses the wording: low 0 with
  // lowOpen gives "above 0", without it "at least 0".
  if (r.high == HUGE_VAL) return (r.lowOpen ? "above " : "at least ") + FormatRoundTrip(r.low);
  if (r.low == -HUGE_VAL) return "at most " + FormatRoundTrip(r.high);
  return FormatRoundTrip(r.low) + " to " + FormatRoundTrip(r.high);
}

int ScanInts(const char *&text, int *values, int count, char separator) {
  return ScanNumbers(text, values, count, separator, ParsePlainInt);
}

int ScanReals(const char *&text, double *values, int count, char separator) {
  return ScanNumbers(text, values, count, separator, ParsePlainDouble);
}

void ConfigReportError(const std::string &path, int line, const std::string &problem) {
  MiscError("Config file error: ", Location(path, line) + problem);
}

std::optional<std::string> ConfigLocate(const std::string &fileName) {
  std::string path;
  // quiet skips the OVRA_PATH warning; the file is opened only to confirm it exists and is then
  // closed.
  FILE *fp = FindConfig(fileName, path, true);
  if (!fp) return std::nullopt;
  fclose(fp);
  return path;
}

std::optional<std::string> ConfigRead(const std::string &fileName, std::span<const ConfigEntry> table,
                                      std::vector<int> *rowLines) {
  // Every row starts at 0, so 0 means the file never set it.
  if (rowLines) rowLines->assign(table.size(), 0);
  std::string path;
  FILE *fp = FindConfig(fileName, path, false);
  if (!fp) {
    MiscError("Config file was not found: ", "File \"" + path + "\"");
    return std::nullopt;
  }
  Reader(fp, path, table, rowLines).run();
  fclose(fp);
  return path;
}

std::string ConfigFormat(std::span<const ConfigEntry> table) {
  // The header lines begin with ';', so the Reader skips them as comments.
  std::string out = ";\n;File saved by OvraConfigSave\n;\n";
  for (const ConfigEntry &e : table) WriteRow(out, e);
  return out;
}

bool ConfigWrite(const std::string &fileName, std::span<const ConfigEntry> table, std::string *error) {
  return WriteFileAtomically(fileName, ConfigFormat(table), error);
}
