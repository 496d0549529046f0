/*
 * Answers questions about a run by walking the frames table's parent links upward, and sums the
 * memory a program holds.
 */
#include "nc/program.h"

namespace kerfo {

int NCProgram::mainLine(const Move &m) const {
  int frame = m.frame;
  int line = m.line;
  while (frame > 0 && frame < static_cast<int>(frames.size())) {
    line = frames[static_cast<size_t>(frame)].callLine;
    frame = frames[static_cast<size_t>(frame)].parent;
  }
  return line;
}

std::vector<int> NCProgram::callLines(const Move &m) const {
  std::vector<int> lines;
  int frame = m.frame;
  while (frame > 0 && frame < static_cast<int>(frames.size())) {
    // Each call line is inserted at the front, so the outermost call comes first.
    lines.insert(lines.begin(), frames[static_cast<size_t>(frame)].callLine);
    frame = frames[static_cast<size_t>(frame)].parent;
  }
  return lines;
}

size_t NCProgram::memoryUsage() const {
  // Vector capacities are counted rather than sizes, so reserved but unused slots are included.
  size_t bytes = sizeof(*this) + moves.capacity() * sizeof(Move) + frames.capacity() * sizeof(CallFrame) +
                 files.capacity() * sizeof(SourceFile);
  for (const SourceFile &f : files) bytes += f.memoryUsage();
  for (const Diagnostic &d : diagnostics) bytes += sizeof(d) + d.text.capacity();
  return bytes;
}

} // namespace kerfo
