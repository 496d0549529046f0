// LinuxCNC parameter files, read as LinuxCNC 2.9 reads them ("%d %lf" on each line; a
// line that does not start with a number is a comment; anything after the value is
// ignored), with these differences, each one reported:
// - LinuxCNC refuses the whole file when a number is outside 1 .. 5601, when the numbers
//   are not in increasing order, or when one is given twice; we leave out the line with
//   a number out of range, read the numbers in any order (with one warning), and keep
//   the later value of a number given twice;
// - a line is never cut (LinuxCNC reads 255 characters at a time);
// - a parameter number must be a whole word of digits: LinuxCNC reads "31.5 2" as #31 =
//   0.5 and ignores "31abc 2"; we leave out both with a warning;
// - values are plain decimals ("0x10", "nan" and "inf" are not read) in the C locale; text
//   stuck to the value ("1,5") is ignored with a warning, as LinuxCNC ignores it;
// - a line whose value cannot be read is left out with a warning (LinuxCNC skips it
//   silently).
#include "nc/parameter_file.h"

#include "kernel/cnum.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kerfo {

namespace {

constexpr int kFirstParameter = 1, kLastParameter = kParameterCount - 1;
constexpr size_t kMaxReported = 100;      // line diagnostics of one file before a summary
constexpr size_t kMaxQuoted = 40;         // bytes of a word quoted in a message
constexpr off_t kMaxFileSize = 256 << 20; // a larger file is not a parameter file

// What "%d" skips before a number (a line holds no "\n").
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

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

// Collects the diagnostics of one file, the first kMaxReported of them in full; the rest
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
          worst_, 0, 0, std::to_string(suppressed_) + " more problems in the parameter file are not listed"});
  }

private:
  Diagnostics *out_;
  size_t reported_ = 0, suppressed_ = 0;
  Severity worst_ = Severity::Info;
};

// Built by appending: "#" + std::to_string() trips a false -Wrestrict in GCC 12.
std::string Param(int number) {
  std::string s = "#";
  s += std::to_string(number);
  return s;
}

// The word starting at `i` (up to the next blank); `i` moves past it.
std::string_view NextWord(std::string_view line, size_t *i) {
  while (*i < line.size() && IsBlank(line[*i])) ++*i;
  size_t start = *i;
  while (*i < line.size() && !IsBlank(line[*i])) ++*i;
  return line.substr(start, *i - start);
}

// The parameter number of a line: the word is an optional sign and digits. False after a
// diagnostic when it is not.
bool ReadNumber(std::string_view word, int32_t lineNo, int *number, Reporter &report) {
  size_t i = (word[0] == '+' || word[0] == '-') ? 1 : 0;
  long long v = 0;
  for (; i < word.size() && IsDigit(word[i]); ++i)
    if (v <= INT_MAX) v = v * 10 + (word[i] - '0');
  if (i < word.size()) {
    report.add(Severity::Warning, lineNo, [&] {
      return "The parameter number " + Quote(word) + " is not a whole number; the line is left out";
    });
    return false;
  }
  if (word[0] == '-') v = -v;
  if (v < kFirstParameter || v > kLastParameter) {
    report.add(Severity::Error, lineNo, [&] {
      return "The parameter number " + Quote(word) + " is outside " + std::to_string(kFirstParameter) +
             " .. " + std::to_string(kLastParameter) + "; the line is left out";
    });
    return false;
  }
  *number = static_cast<int>(v);
  return true;
}

} // namespace

ParameterFile ParseParameterFile(std::string_view text, Diagnostics *diagnostics) {
  Reporter report(diagnostics);
  std::vector<double> values(kParameterCount, 0.0);
  std::vector<int32_t> lineOf(kParameterCount, 0); // 0: not given
  int previous = 0;                                // the number of the line before
  bool warnedOrder = false;
  int32_t lineNo = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (lineNo < INT32_MAX) ++lineNo;

    size_t i = 0;
    std::string_view numberWord = NextWord(line, &i);
    if (numberWord.empty()) continue;
    char c = numberWord[0];
    bool startsWithNumber =
        IsDigit(c) || ((c == '+' || c == '-') && numberWord.size() > 1 && IsDigit(numberWord[1]));
    if (!startsWithNumber) continue; // a comment
    int number = 0;
    if (!ReadNumber(numberWord, lineNo, &number, report)) continue;

    std::string_view valueWord = NextWord(line, &i);
    if (valueWord.empty()) {
      report.add(Severity::Warning, lineNo,
                 [&] { return "Parameter " + Param(number) + " has no value; the line is left out"; });
      continue;
    }
    std::string copy(valueWord); // ParsePlainDouble reads up to a NUL
    double value = 0;
    size_t used = ParsePlainDouble(copy.c_str(), &value);
    if (used == 0) {
      report.add(Severity::Warning, lineNo, [&] {
        return "Cannot read a finite number in the value " + Quote(valueWord) + " of parameter " +
               Param(number) + "; the line is left out";
      });
      continue;
    }
    if (used < valueWord.size())
      report.add(Severity::Warning, lineNo, [&] {
        std::string t = "Text after the number in " + Quote(valueWord) + " is ignored";
        if (valueWord[used] == ',') t += " (numbers use a decimal point)";
        return t;
      });

    if (lineOf[number] != 0) {
      report.add(Severity::Warning, lineNo, [&] {
        return "Parameter " + Param(number) + " is given again (first on line " +
               std::to_string(lineOf[number]) +
               "); the later value is used, though LinuxCNC refuses such a file";
      });
    } else if (number < previous && !warnedOrder) {
      warnedOrder = true;
      report.add(Severity::Warning, lineNo, [&] {
        return "Parameter " + Param(number) + " comes after " + Param(previous) +
               ": LinuxCNC reads a parameter file only when its numbers increase";
      });
    }
    previous = number;
    values[number] = value;
    lineOf[number] = lineNo;
  }
  report.finish();
  ParameterFile file;
  for (int n = kFirstParameter; n <= kLastParameter; ++n)
    if (lineOf[n] != 0) file.values.emplace_hint(file.values.end(), n, values[n]);
  return file;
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

bool ReadParameterFile(const std::string &path, ParameterFile *file, Diagnostics *diagnostics) {
  if (!file) return false;
  *file = ParameterFile{};
  std::string text;
  if (!ReadTextFile(path, "parameter file", &text, diagnostics)) return false;
  *file = ParseParameterFile(text, diagnostics);
  return true;
}

} // namespace kerfo
