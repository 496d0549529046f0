// The text of an NC program: every line as read, kept apart from what running it makes.
//
// A source file is its bytes and a table of where each line starts. A line ends at "\n"
// (or at the end of a last line without one); "\r"s before that are not part of the
// line's text. Lines
// are numbered from 0 here; messages show them from 1, as an editor does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kerfo {

class SourceFile {
public:
  SourceFile() = default;
  // Takes the whole text of a file (no NUL byte inside: the loader refuses those).
  SourceFile(std::string path, std::string text);

  const std::string &path() const { return path_; }
  const std::string &text() const { return text_; }
  int lineCount() const { return static_cast<int>(starts_.size()); }
  // Line `index` (0-based) without its terminator; empty outside the file.
  std::string_view line(int index) const;
  // Where line `index` starts in text().
  size_t lineStart(int index) const { return starts_[static_cast<size_t>(index)]; }

  size_t memoryUsage() const { return text_.capacity() + starts_.capacity() * sizeof(uint32_t); }

private:
  std::string path_;
  std::string text_;
  std::vector<uint32_t> starts_;
};

// Texts larger than this are not read (the line table holds 32-bit offsets).
constexpr size_t kMaxSourceBytes = 0xFFFFFFF0u;

} // namespace kerfo
