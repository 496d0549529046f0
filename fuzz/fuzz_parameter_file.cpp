// A LinuxCNC parameter file (ParseParameterFile on the input's text, ReadParameterFile
// on it as a file): every value finite, numbered 1 .. 5601 and given by a line that
// starts with its number; at most 101 diagnostics, each one line of UTF-8 about
// a line of the input; the values written back in the format and read again give the
// same values and no diagnostic; a file reads as its text, or is refused with one error
// when it holds a NUL byte.
#include "fuzz/fuzz_util.h"
#include "kernel/cnum.h"
#include "nc/parameter_file.h"

#include <cmath>

namespace {

using kerfo::Diagnostic;
using kerfo::Diagnostics;
using kerfo::ParameterFile;

bool ValidUtf8(const std::string &s) {
  for (size_t i = 0; i < s.size();) {
    auto u = static_cast<unsigned char>(s[i]);
    size_t n = u < 0x80                   ? 1
               : (u >= 0xC2 && u <= 0xDF) ? 2
               : (u >= 0xE0 && u <= 0xEF) ? 3
               : (u >= 0xF0 && u <= 0xF4) ? 4
                                          : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

void CheckDiagnostics(const Diagnostics &d, size_t lines) {
  FUZZ_CHECK(d.size() <= 101, "%zu diagnostics", d.size());
  for (const Diagnostic &x : d) {
    FUZZ_CHECK(!x.text.empty() && x.text.size() < 1000, "message of %zu bytes", x.text.size());
    FUZZ_CHECK(x.text.find_first_of(std::string("\n\r\0", 3)) == std::string::npos,
               "message not one line: %s", x.text.c_str());
    FUZZ_CHECK(ValidUtf8(x.text), "message not UTF-8: %s", x.text.c_str());
    FUZZ_CHECK(x.line >= 0 && static_cast<size_t>(x.line) <= lines, "line %d of %zu", x.line, lines);
    FUZZ_CHECK(x.file == 0, "file %d", x.file);
  }
}

// The number a line starts with ("<blanks>[+]<digits>"), or 0.
int LeadingNumber(const std::string &line) {
  size_t i = line.find_first_not_of(" \t\r\v\f");
  if (i == std::string::npos) return 0;
  if (line[i] == '+') ++i;
  int n = 0;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
    if ((n = n * 10 + (line[i] - '0')) > 99999) return 0;
  return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = (kerfo_fuzz::QuietLog(), true);
  (void)once;
  const std::string text(reinterpret_cast<const char *>(data), size);
  const std::vector<std::string> lines = kerfo_fuzz::Split(data, size, '\n');

  Diagnostics d;
  ParameterFile f = kerfo::ParseParameterFile(text, &d);
  CheckDiagnostics(d, lines.size());
  for (const auto &[n, v] : f.values) {
    FUZZ_CHECK(n >= 1 && n < kerfo::kParameterCount, "parameter #%d", n);
    FUZZ_CHECK(std::isfinite(v), "#%d not finite", n);
    bool given = false;
    for (const std::string &line : lines) given = given || LeadingNumber(line) == n;
    FUZZ_CHECK(given, "#%d from no line", n);
  }
  FUZZ_CHECK(kerfo::ParseParameterFile(text, nullptr).values == f.values,
             "different values without diagnostics");

  // Written back in the format: the same values, nothing to report.
  std::string written;
  for (const auto &[n, v] : f.values) written += std::to_string(n) + "\t" + FormatRoundTrip(v) + "\n";
  Diagnostics d2;
  ParameterFile back = kerfo::ParseParameterFile(written, &d2);
  FUZZ_CHECK(d2.empty(), "the written file has diagnostics: %s\n%s", d2[0].text.c_str(), written.c_str());
  FUZZ_CHECK(back.values == f.values, "values read back differ:\n%s", written.c_str());

  // As a file.
  const std::string path = kerfo_fuzz::ScratchPath("parameters.var");
  kerfo_fuzz::WriteBytes(path, data, size);
  Diagnostics d3;
  ParameterFile fromFile;
  bool read = kerfo::ReadParameterFile(path, &fromFile, &d3);
  if (memchr(data, '\0', size)) {
    FUZZ_CHECK(!read && fromFile.values.empty() && d3.size() == 1 &&
                   d3[0].severity == kerfo::Severity::Error && d3[0].line == 0,
               "binary file not refused");
    CheckDiagnostics(d3, 0);
  } else {
    FUZZ_CHECK(read && fromFile.values == f.values && d3.size() == d.size(), "the file reads differently");
  }
  return 0;
}
