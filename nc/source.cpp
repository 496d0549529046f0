/*
 * Indexes line start offsets once, so line(i) returns a view into the text without copying and
 * without its line ending.
 */
#include "nc/source.h"

#include <cstring>

namespace kerfo {

// Example: "a\nb\n" has two newlines, giving 3, minus one for the final "\n": 2 lines, with starts
// 0 and 2. Empty text gives no lines.
SourceFile::SourceFile(std::string path, std::string text) : path_(std::move(path)), text_(std::move(text)) {
  const char *p = text_.data(), *end = p + text_.size();
  size_t lines = 1;
  for (const char *q = p; (q = static_cast<const char *>(memchr(q, '\n', static_cast<size_t>(end - q)))); ++q)
    ++lines;
  // A final "\n" ends the last line; it does not start an empty one.
  if (!text_.empty() && text_.back() == '\n') --lines;
  starts_.reserve(lines);
  if (text_.empty()) return;
  starts_.push_back(0);
  for (const char *q = p; (q = static_cast<const char *>(memchr(q, '\n', static_cast<size_t>(end - q))));) {
    ++q;
    // A newline at the very end starts no line, which matches the count reserved above.
    if (q == end) break;
    starts_.push_back(static_cast<uint32_t>(q - p));
  }
}

std::string_view SourceFile::line(int index) const {
  if (index < 0 || index >= lineCount()) return {};
  size_t begin = starts_[static_cast<size_t>(index)];
  size_t end = index + 1 < lineCount() ? starts_[static_cast<size_t>(index) + 1] : text_.size();
  // Strips the "\n" and then any "\r" before it, so CRLF and LF files give the same line text.
  if (end > begin && text_[end - 1] == '\n') --end;
  while (end > begin && text_[end - 1] == '\r') --end;
  return std::string_view(text_).substr(begin, end - begin);
}

} // namespace kerfo
