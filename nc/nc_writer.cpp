#include "nc/nc_writer.h"

#include "kernel/cnum.h"
#include "kernel/log.h"
#include "kernel/safe_file.h"
#include "nc/block_reader.h"
#include "nc/nc_load.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_map>

namespace {

constexpr double kLowestWrittenFeed = 0.01; // "%.2f" of anything lower reads as F0

// Why a line's feed word cannot be rewritten without changing what the line means, or
// null when it can.
const char *RefusalOf(std::string_view text) {
  kerfo::Block block;
  std::string error;
  kerfo::Parameters params;
  kerfo::ReadBlock(text, params, &block, &error, nullptr);
  return block.has('F') && !block.fPlain ? "its F word is not a plain number" : nullptr;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// What to write per line: the lines that get a feed word and its value.
class FeedPlan {
public:
  FeedPlan(const kerfo::NCProgram &program, std::span<const double> feeds) {
    const std::vector<kerfo::Move> &moves = program.moves;
    if (feeds.size() != moves.size()) return; // as programmed: nothing to write
    // The lowest effective feed of each line of the main file that ran below its
    // programmed feed, and the lines that cannot be edited.
    std::unordered_map<int, double> lowest;
    std::unordered_map<int, double> programmed; // a line's first feed move's feed
    for (size_t i = 0; i < moves.size(); ++i) {
      const kerfo::Move &m = moves[i];
      if (!m.cutting()) continue;
      int file = m.frame > 0 ? program.frames[static_cast<size_t>(m.frame)].file : 0;
      if (file != 0) {
        if (feeds[i] < m.feed) note(-1, "a subroutine file is not written back");
        continue;
      }
      programmed.emplace(m.line, m.feed);
      if (!(feeds[i] < m.feed)) continue;
      if (m.flags & kerfo::MOVE_FEED_NOT_PER_MINUTE) {
        note(m.line, "its feed is in inverse time or per revolution (G93, G95)");
        continue;
      }
      auto it = lowest.find(m.line);
      if (it == lowest.end())
        lowest.emplace(m.line, feeds[i]);
      else
        it->second = std::min(it->second, feeds[i]);
    }
    // In file order: lowered lines, and the next line that feeds after each stretch.
    std::vector<int> lines;
    lines.reserve(programmed.size());
    for (const auto &[line, feed] : programmed) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    bool restore = false;
    for (int line : lines) {
      auto it = lowest.find(line);
      const bool lowered = it != lowest.end();
      if (!lowered && !restore) continue;
      if (const char *why = RefusalOf(program.main().line(line))) {
        if (lowered) note(line, why);
        restore = false; // a line left as it is keeps the feed as programmed
        continue;
      }
      edits_[line] = lowered ? it->second : programmed[line];
      restore = lowered;
    }
  }

  // The feed line `line` is written with, or NaN when it is written as read.
  double feedOf(int line) const {
    auto it = edits_.find(line);
    return it == edits_.end() ? std::numeric_limits<double>::quiet_NaN() : it->second;
  }
  bool empty() const { return edits_.empty(); }

  // Lines that should have been edited but cannot be (logged by the caller once).
  std::vector<std::pair<int, std::string>> refused;

private:
  std::unordered_map<int, double> edits_;
  void note(int line, const char *why) {
    for (const auto &r : refused)
      if (r.first == line) return;
    refused.emplace_back(line, why);
  }
};

// The text of a line with feed `feed` (NaN: as read).
std::string WrittenText(std::string_view text, double feed) {
  std::string asRead(text);
  if (!(feed == feed)) return asRead;
  char value[64];
  CSnprintf(value, sizeof value, "%-.2f", std::max(feed, kLowestWrittenFeed));
  return NCReplaceFeedWord(value, asRead.c_str());
}

} // namespace

std::string NCReplaceFeedWord(const char *valueText, const char *text) {
  if (!text) return std::string();
  if (!valueText) valueText = "";
  kerfo::Block block;
  std::string error;
  kerfo::Parameters params;
  bool read = kerfo::ReadBlock(text, params, &block, &error, nullptr);
  if (read && (!block.hasContent() || block.oword != kerfo::OWord::None)) return text;
  std::string out(text);
  if (block.has('F') && block.fStart >= 0) {
    // Only the number's characters change.
    out.replace(static_cast<size_t>(block.fStart), static_cast<size_t>(block.fEnd - block.fStart), valueText);
    return out;
  }
  // Before the first comment (or at the end), and before the blanks in front of it.
  size_t at = block.commentStart >= 0 ? static_cast<size_t>(block.commentStart) : out.size();
  at = std::min(at, out.size());
  while (at > 0 && IsBlank(text[at - 1])) --at;
  if (at > 0 && IsLetter(text[at - 1]) && (at == 1 || !IsLetter(text[at - 2]))) {
    --at; // a word letter left without its number ("X" before a comment)
    while (at > 0 && IsBlank(text[at - 1])) --at;
  }
  out.insert(at, std::string(" f") + valueText);
  return out;
}

std::string NCLineWrittenText(const kerfo::NCProgram &program, std::span<const double> feeds, int line) {
  if (program.files.empty() || line < 0 || line >= program.main().lineCount()) return std::string();
  FeedPlan plan(program, feeds);
  return WrittenText(program.main().line(line), plan.feedOf(line));
}

int NCUpdateFeedWords(const kerfo::NCProgram &program, std::span<const double> feeds,
                      void (*edited)(int line, const char *text, void *user), void *user) {
  if (program.files.empty()) return 0;
  int count = 0;
  try {
    FeedPlan plan(program, feeds);
    const kerfo::SourceFile &f = program.main();
    for (int n = 0; n < f.lineCount() && !plan.empty(); ++n) {
      double feed = plan.feedOf(n);
      if (!(feed == feed)) continue;
      std::string text = WrittenText(f.line(n), feed);
      if (text == f.line(n)) continue;
      ++count;
      if (edited) edited(n, text.c_str(), user);
    }
    for (const auto &[line, why] : plan.refused) {
      if (line < 0)
        LogMessage(LOG_WARNING, "Lowered feeds in a subroutine file are not written back: %s.\n",
                   why.c_str());
      else
        LogMessage(LOG_WARNING, "The feed rate of %s is kept: %s.\n", NCLineName(program, 0, line).c_str(),
                   why.c_str());
    }
  } catch (const std::bad_alloc &) {
    LogMessage(LOG_ERROR, "Not enough memory to prepare the feed rates of the NC program.\n");
  }
  return count;
}

int NCProgramWrite(const char *path, const kerfo::NCProgram &program, std::span<const double> feeds) {
  if (!path || program.files.empty()) return 0;
  AtomicFile file;
  FILE *out = file.open(path, "w");
  if (!out) {
    LogMessage(LOG_ERROR, "Cannot write NC file \"%s\": %s\n", path, strerror(errno));
    return 0;
  }
  try {
    std::unordered_map<int, std::string> edited;
    NCUpdateFeedWords(
        program, feeds,
        [](int line, const char *text, void *user) {
          (*static_cast<std::unordered_map<int, std::string> *>(user))[line] = text;
        },
        &edited);
    const kerfo::SourceFile &f = program.main();
    for (int n = 0; n < f.lineCount(); ++n) {
      auto it = edited.find(n);
      std::string_view text = it != edited.end() ? std::string_view(it->second) : f.line(n);
      fwrite(text.data(), 1, text.size(), out);
      putc('\n', out);
    }
  } catch (const std::bad_alloc &) {
    file.discard();
    LogMessage(LOG_ERROR, "Cannot write NC file \"%s\": not enough memory\n", path);
    return 0;
  }
  if (!file.commit()) {
    LogMessage(LOG_ERROR, "Cannot write NC file \"%s\": %s\n", path, file.error().c_str());
    return 0;
  }
  return 1;
}
