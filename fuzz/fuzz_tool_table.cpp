// A LinuxCNC tool table (ParseToolTable on the input's text, ReadToolTable on it as a
// file): every entry a usable tool (number > 0, unique, finite values, a line that names
// it), at most 1000 of them; at most 101 diagnostics, each one line of UTF-8 about a line
// of the input; the table written back in the format and read again gives the same
// tools and no diagnostic; a file reads as its text, or is refused with one error when
// it holds a NUL byte.
#include "fuzz/fuzz_util.h"
#include "kernel/cnum.h"
#include "nc/tool_table.h"

#include <cmath>

namespace {

using kerfo::Diagnostic;
using kerfo::Diagnostics;
using kerfo::ToolTable;
using kerfo::ToolTableEntry;

// The lead byte fixes the sequence length: 0xC0, 0xC1, 0xF5 and up, and stray continuation bytes
// are rejected, and each later byte must have the form 10xxxxxx.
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

// Newline is left out because comments are checked for it on their own.
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Leaves out the line number, because a table written back has one tool per line and so its own
// numbering.
bool SameTool(const ToolTableEntry &a, const ToolTableEntry &b) {
  for (int k = 0; k < 9; ++k)
    if (a.offset[k] != b.offset[k]) return false;
  return a.number == b.number && a.pocket == b.pocket && a.diameter == b.diameter &&
         a.frontAngle == b.frontAngle && a.backAngle == b.backAngle && a.orientation == b.orientation &&
         a.comment == b.comment;
}

// Unlike SameTool, this also needs equal line numbers, for two parses of the same text.
bool SameTable(const ToolTable &a, const ToolTable &b) {
  if (a.entries.size() != b.entries.size()) return false;
  for (size_t k = 0; k < a.entries.size(); ++k)
    if (!SameTool(a.entries[k], b.entries[k]) || a.entries[k].line != b.entries[k].line) return false;
  return true;
}

// Writes every field in the format so that reading it back gives exactly equal doubles; a comment
// goes after " ;" and the line ends with '\n'.
std::string Write(const ToolTable &t) {
  std::string out;
  for (const ToolTableEntry &e : t.entries) {
    out += "T" + std::to_string(e.number);
    out += " P" + std::to_string(e.pocket);
    for (int k = 0; k < 9; ++k) {
      out += ' ';
      out += "XYZABCUVW"[k];
      out += FormatRoundTrip(e.offset[k]);
    }
    out += " D" + FormatRoundTrip(e.diameter);
    out += " I" + FormatRoundTrip(e.frontAngle);
    out += " J" + FormatRoundTrip(e.backAngle);
    out += " Q" + std::to_string(e.orientation);
    if (!e.comment.empty()) out += " ;" + e.comment;
    out += '\n';
  }
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = (kerfo_fuzz::QuietLog(), true);
  (void)once;
  const std::string text(reinterpret_cast<const char *>(data), size);
  // An input ending in '\n' gives one last empty part, so "T1\n" counts 2 lines.
  const std::vector<std::string> lines = kerfo_fuzz::Split(data, size, '\n');

  Diagnostics d;
  ToolTable t = kerfo::ParseToolTable(text, &d);
  CheckDiagnostics(d, lines.size());
  FUZZ_CHECK(t.entries.size() <= 1000, "%zu tools", t.entries.size());
  int32_t previousLine = 0;
  for (const ToolTableEntry &e : t.entries) {
    FUZZ_CHECK(e.number > 0, "tool %d", e.number);
    // Two entries with the same number cannot both be where find points, so this also proves
    // numbers are unique.
    FUZZ_CHECK(t.find(e.number) == &e, "T%d found elsewhere", e.number);
    // Strictly rising lines allow at most one tool per line, in input order.
    FUZZ_CHECK(e.line > previousLine && static_cast<size_t>(e.line) <= lines.size(), "T%d on line %d",
               e.number, e.line);
    previousLine = e.line;
    const std::string &line = lines[e.line - 1];
    // With no ';' find gives npos, so a T anywhere on the line will do.
    FUZZ_CHECK(line.find_first_of("Tt") < line.find(';'), "T%d from a line without T", e.number);
    for (double v : e.offset) FUZZ_CHECK(std::isfinite(v), "T%d: an offset not finite", e.number);
    FUZZ_CHECK(std::isfinite(e.diameter) && std::isfinite(e.frontAngle) && std::isfinite(e.backAngle),
               "T%d: a value not finite", e.number);
    FUZZ_CHECK(e.comment.find('\n') == std::string::npos, "comment of two lines");
    FUZZ_CHECK(e.comment.empty() || (!Blank(e.comment.front()) && !Blank(e.comment.back())),
               "comment not trimmed");
  }
  // Collecting diagnostics must not change what is parsed.
  FUZZ_CHECK(SameTable(kerfo::ParseToolTable(text, nullptr), t), "a different table without diagnostics");

  // Written back in the format: the same tools, nothing to report.
  std::string written = Write(t);
  Diagnostics d2;
  ToolTable back = kerfo::ParseToolTable(written, &d2);
  // d2[0] is read only when the check fails, that is when d2 is not empty.
  FUZZ_CHECK(d2.empty(), "the written table has diagnostics: %s\n%s", d2[0].text.c_str(), written.c_str());
  FUZZ_CHECK(back.entries.size() == t.entries.size(), "%zu tools written, %zu read back", t.entries.size(),
             back.entries.size());
  for (size_t k = 0; k < t.entries.size(); ++k)
    FUZZ_CHECK(SameTool(t.entries[k], back.entries[k]), "T%d reads back differently:\n%s",
               t.entries[k].number, written.c_str());

  // As a file.
  const std::string path = kerfo_fuzz::ScratchPath("tools.tbl");
  kerfo_fuzz::WriteBytes(path, data, size);
  Diagnostics d3;
  ToolTable fromFile;
  bool read = kerfo::ReadToolTable(path, &fromFile, &d3);
  if (memchr(data, '\0', size)) {
    FUZZ_CHECK(!read && fromFile.entries.empty() && d3.size() == 1 &&
                   d3[0].severity == kerfo::Severity::Error && d3[0].line == 0,
               "binary file not refused");
    CheckDiagnostics(d3, 0);
  } else {
    // Otherwise the file must give the text's table and the same number of diagnostics.
    FUZZ_CHECK(read && SameTable(fromFile, t) && d3.size() == d.size(), "the file reads differently");
  }
  return 0;
}
