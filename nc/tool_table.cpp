// LinuxCNC tool tables, read as LinuxCNC 2.9 reads them (one line at a time, each word a
// letter and a number, a line with a bad word skipped), with these differences, each
// one reported:
// - a line is never cut: LinuxCNC reads 255 characters at a time and takes the rest of a
//   longer line as a line of its own;
// - tabs and carriage returns separate words as spaces do (LinuxCNC splits at spaces
//   only, so "T1<tab>P1" is tool 1 without a pocket there, and a line that ends in
//   " \r\n" is skipped);
// - numbers are plain decimals ("0x10", "nan" and "inf" are not read as numbers) in the
//   C locale; text after the number of a word is ignored as LinuxCNC ignores it, with a
//   warning;
// - lines LinuxCNC keeps but never uses are left out with a warning: no T word, a
//   negative tool number, tool 0 (which always means "no tool");
// - a line without a P word is kept with pocket 0 (LinuxCNC puts it in the spindle's
//   slot, where the next such line replaces it).
#include "nc/tool_table.h"

#include "kernel/cnum.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace kerfo {

namespace {

constexpr int kMaxTools = 1000;           // LinuxCNC's table: pockets 1 .. 1000 (CANON_POCKETS_MAX - 1)
constexpr size_t kMaxReported = 100;      // line diagnostics of one table before a summary
constexpr size_t kMaxQuoted = 40;         // bytes of a word quoted in a message
constexpr off_t kMaxFileSize = 256 << 20; // a larger file is not a tool table
constexpr const char kLetters[] = "TPXYZABCUVWDIJQ";
constexpr const char kAxes[] = "XYZABCUVW"; // the order of ToolTableEntry::offset

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The length of the valid UTF-8 character at s[i], or 0.
size_t Utf8Length(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  unsigned u = at(0);
  if (u < 0x80) return 1;
  size_t n = u >= 0xC2 && u <= 0xDF ? 2 : u >= 0xE0 && u <= 0xEF ? 3 : u >= 0xF0 && u <= 0xF4 ? 4 : 0;
  if (n == 0) return 0;
  // The second byte's range excludes overlong forms, surrogates and values above U+10FFFF.
  unsigned lo = u == 0xE0 ? 0xA0 : u == 0xF0 ? 0x90 : 0x80, hi = u == 0xED ? 0x9F : u == 0xF4 ? 0x8F : 0xBF;
  if (at(1) < lo || at(1) > hi) return 0;
  for (size_t k = 2; k < n; ++k)
    if ((at(k) & 0xC0) != 0x80) return 0;
  return n;
}

// A word or a file name for a message: in double quotes, at most `max` bytes (cut at a
// character boundary, "..." added), control bytes and bytes that are not UTF-8 written
// as \xNN, so that the message is one line of valid UTF-8.
std::string Quote(std::string_view s, size_t max = kMaxQuoted) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    auto u = static_cast<unsigned char>(s[i]);
    size_t n = Utf8Length(s, i);
    bool plain = n > 0 && u >= 0x20 && u != 0x7F;
    if (!plain) n = 1;
    if (i + n > max) {
      out += "...";
      break;
    }
    if (plain) {
      out.append(s, i, n);
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
    i += n;
  }
  out += '"';
  return out;
}

// Collects the diagnostics of one table, the first kMaxReported of them in full; the rest
// are counted and summed up in one last diagnostic.
class Reporter {
public:
  explicit Reporter(Diagnostics *out) : out_(out) {}

  // makeText() builds the message only when it is kept.
  template <class MakeText> void add(Severity severity, int32_t line, MakeText makeText) {
    if (!out_) return;
    if (reported_ < kMaxReported) {
      ++reported_;
      out_->push_back(Diagnostic{severity, line, 0, makeText()});
      return;
    }
    ++suppressed_;
    if (severity > worst_) worst_ = severity;
  }

  void finish() {
    if (out_ && suppressed_ > 0)
      out_->push_back(Diagnostic{
          worst_, 0, 0, std::to_string(suppressed_) + " more problems in the tool table are not listed"});
  }

private:
  Diagnostics *out_;
  size_t reported_ = 0, suppressed_ = 0;
  Severity worst_ = Severity::Info;
};

enum class IntRead { Ok, NoDigits, OutOfRange };

// An optional sign and decimal digits at the start of `s`, as "%d" reads them; `used` is
// the number of characters they take.
IntRead ReadInt(std::string_view s, int *value, size_t *used) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  size_t first = i;
  long long v = 0;
  bool overflow = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (v <= INT_MAX) v = v * 10 + (s[i] - '0');
    if (v > static_cast<long long>(INT_MAX) + 1) overflow = true;
  }
  *used = i;
  if (i == first) return IntRead::NoDigits;
  if (negative) v = -v;
  if (overflow || v > INT_MAX || v < INT_MIN) return IntRead::OutOfRange;
  *value = static_cast<int>(v);
  return IntRead::Ok;
}

std::string IgnoredTextMessage(std::string_view word, std::string_view rest) {
  std::string text = "Text after the number in " + Quote(word) + " is ignored";
  if (!rest.empty() && rest.front() == ',') text += " (numbers use a decimal point)";
  return text;
}

// Built by appending: "T" + std::to_string() trips a false -Wrestrict in GCC 12.
std::string ToolName(int number) {
  std::string s = "T";
  s += std::to_string(number);
  return s;
}

// Reads the words of one line into `e`. False after an error diagnostic when a word
// cannot be read (LinuxCNC skips such a line). Word-level warnings go to `warnings`, to
// be reported only when the line is kept.
bool ReadWords(std::string_view body, int32_t lineNo, ToolTableEntry *e, bool *hasTool, bool *hasPocket,
               std::vector<std::string> *warnings, Reporter &report) {
  unsigned seen = 0, warnedTwice = 0, warnedText = 0; // bits of kLetters
  size_t i = 0;
  bool first = true;
  while (i < body.size()) {
    while (i < body.size() && IsBlank(body[i])) ++i;
    if (i == body.size()) break;
    size_t start = i;
    while (i < body.size() && !IsBlank(body[i])) ++i;
    std::string_view word = body.substr(start, i - start);
    const char *slot = strchr(kLetters, Upper(word[0]));
    if (word[0] == '\0' || !slot) {
      bool oldFormat = first && ((word[0] >= '0' && word[0] <= '9') || word[0] == '+' || word[0] == '-');
      report.add(Severity::Error, lineNo, [&]() -> std::string {
        if (oldFormat)
          return "This line is in the tool table format of LinuxCNC before 2.4 (\"pocket tool length "
                 "diameter\"), which is not read; the line is left out";
        return "Unknown word " + Quote(word) + " in the tool table; the line is left out";
      });
      return false;
    }
    first = false;
    char letter = *slot;
    unsigned bit = 1u << (slot - kLetters);
    std::string_view number = word.substr(1);
    size_t used = 0;
    if (letter == 'T' || letter == 'P' || letter == 'Q') {
      int v = 0;
      IntRead r = ReadInt(number, &v, &used);
      if (r != IntRead::Ok) {
        report.add(Severity::Error, lineNo, [&]() -> std::string {
          if (r == IntRead::OutOfRange)
            return "The number in " + Quote(word) + " is out of range; the line is left out";
          return "Cannot read a whole number in " + Quote(word) + "; the line is left out";
        });
        return false;
      }
      if (letter == 'T') {
        e->number = v;
        *hasTool = true;
      } else if (letter == 'P') {
        e->pocket = v;
        *hasPocket = true;
      } else {
        e->orientation = v;
      }
    } else {
      std::string copy(number); // ParsePlainDouble reads up to a NUL
      double v = 0;
      used = ParsePlainDouble(copy.c_str(), &v);
      if (used == 0) {
        report.add(Severity::Error, lineNo, [&] {
          return "Cannot read a finite number in " + Quote(word) + "; the line is left out";
        });
        return false;
      }
      switch (letter) {
      case 'D':
        e->diameter = v;
        break;
      case 'I':
        e->frontAngle = v;
        break;
      case 'J':
        e->backAngle = v;
        break;
      default:
        e->offset[strchr(kAxes, letter) - kAxes] = v;
        break;
      }
    }
    if (used < number.size() && !(warnedText & bit)) { // once per letter: a line may hold a million words
      warnedText |= bit;
      warnings->push_back(IgnoredTextMessage(word, number.substr(used)));
    }
    if ((seen & bit) && !(warnedTwice & bit)) {
      warnedTwice |= bit;
      warnings->push_back(std::string("The word ") + letter +
                          " is given twice in the line; the last one is used");
    }
    seen |= bit;
  }
  return true;
}

} // namespace

const ToolTableEntry *ToolTable::find(int number) const {
  for (const ToolTableEntry &e : entries)
    if (e.number == number) return &e;
  return nullptr;
}

ToolTable ParseToolTable(std::string_view text, Diagnostics *diagnostics) {
  ToolTable table;
  Reporter report(diagnostics);
  std::unordered_map<int, int32_t> lineOfTool;
  std::vector<std::string> warnings;
  int32_t lineNo = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (lineNo < INT32_MAX) ++lineNo;

    std::string_view body = line, comment;
    if (size_t semi = line.find(';'); semi != std::string_view::npos) {
      body = line.substr(0, semi);
      comment = Trim(line.substr(semi + 1));
    }
    if (Trim(body).empty()) continue; // a blank line or only a comment

    ToolTableEntry e;
    bool hasTool = false, hasPocket = false;
    warnings.clear();
    if (!ReadWords(body, lineNo, &e, &hasTool, &hasPocket, &warnings, report)) continue;

    if (!hasTool) {
      report.add(Severity::Warning, lineNo,
                 [] { return std::string("A tool table line without a tool number (T) is left out"); });
      continue;
    }
    if (e.number <= 0) {
      report.add(Severity::Warning, lineNo, [&] {
        if (e.number == 0) return std::string("Tool T0 always means no tool; the line is left out");
        return "Tool number " + ToolName(e.number) + " is negative; the line is left out";
      });
      continue;
    }
    if (auto it = lineOfTool.find(e.number); it != lineOfTool.end()) {
      report.add(Severity::Warning, lineNo, [&] {
        return "Tool " + ToolName(e.number) + " is already defined on line " + std::to_string(it->second) +
               ", which is the one used; this line is left out";
      });
      continue;
    }
    if (static_cast<int>(table.entries.size()) >= kMaxTools) {
      report.add(Severity::Error, lineNo, [] {
        return "The tool table already holds " + std::to_string(kMaxTools) +
               " tools, as many as LinuxCNC reads; the line is left out";
      });
      continue;
    }
    for (std::string &w : warnings) report.add(Severity::Warning, lineNo, [&] { return std::move(w); });
    if (!hasPocket)
      report.add(Severity::Warning, lineNo,
                 [&] { return "Tool " + ToolName(e.number) + " has no pocket (P); pocket 0 is used"; });
    e.comment = comment;
    e.line = lineNo;
    lineOfTool.emplace(e.number, lineNo);
    table.entries.push_back(std::move(e));
  }
  report.finish();
  return table;
}

namespace {

void FileError(Diagnostics *d, std::string text) {
  if (d) d->push_back(Diagnostic{Severity::Error, 0, 0, std::move(text)});
}

std::string ErrnoText(int error) {
  char buf[256];
  return strerror_r(error, buf, sizeof buf); // the GNU strerror_r: returns the text
}

// The whole file as text. False after an error diagnostic saying why it cannot be read.
bool ReadTextFile(const std::string &path, const char *what, std::string *text, Diagnostics *d) {
  const std::string name = std::string("The ") + what + " " + Quote(path, 300);
  if (path.empty() || path.find('\0') != std::string::npos) {
    FileError(d, std::string("No valid file name was given for the ") + what);
    return false;
  }
  // Non-blocking, so that a FIFO without a writer cannot hang the open.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    int e = errno;
    if (e == ENOENT || e == ENOTDIR)
      FileError(d, name + " does not exist");
    else if (e == EACCES || e == EPERM)
      FileError(d, name + " cannot be read: no permission");
    else
      FileError(d, name + " cannot be opened: " + ErrnoText(e));
    return false;
  }
  struct stat st;
  bool ok = false;
  if (fstat(fd, &st) != 0) {
    FileError(d, name + " cannot be opened: " + ErrnoText(errno));
  } else if (S_ISDIR(st.st_mode)) {
    FileError(d, name + " is a folder, not a file");
  } else if (!S_ISREG(st.st_mode)) {
    FileError(d, name + " is not a regular file");
  } else if (st.st_size > kMaxFileSize) {
    FileError(d, name + " is too large (" + std::to_string(st.st_size >> 20) + " MB) to be a " + what);
  } else {
    ok = true;
  }
  if (ok) {
    text->clear();
    text->resize(static_cast<size_t>(st.st_size) + 1); // one more byte shows a file that grew
    size_t have = 0;
    for (;;) {
      if (have == text->size()) {
        if (text->size() > static_cast<size_t>(kMaxFileSize)) {
          FileError(d, name + " is too large to be a " + what);
          ok = false;
          break;
        }
        text->resize(text->size() * 2);
      }
      ssize_t n = read(fd, text->data() + have, text->size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        FileError(d, name + " cannot be read: " + ErrnoText(errno));
        ok = false;
        break;
      }
      if (n == 0) break;
      have += static_cast<size_t>(n);
    }
    text->resize(ok ? have : 0);
  }
  close(fd);
  if (!ok) return false;
  if (const char *nul = static_cast<const char *>(memchr(text->data(), '\0', text->size()))) {
    size_t line = 1;
    for (const char *p = text->data(); (p = static_cast<const char *>(memchr(p, '\n', nul - p))); ++p) ++line;
    FileError(d, name + " holds binary data (a NUL byte on line " + std::to_string(line) + "), not text");
    text->clear();
    return false;
  }
  return true;
}

} // namespace

bool ReadToolTable(const std::string &path, ToolTable *table, Diagnostics *diagnostics) {
  if (!table) return false;
  *table = ToolTable{};
  std::string text;
  if (!ReadTextFile(path, "tool table", &text, diagnostics)) return false;
  *table = ParseToolTable(text, diagnostics);
  return true;
}

} // namespace kerfo
