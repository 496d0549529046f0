#include "nc/nc_writer.h"

#include "kernel/cnum.h"
#include "kernel/log.h"
#include "kernel/safe_file.h"
#include "nc/nc_line.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace {

constexpr double kLowestWrittenFeed = 0.01; // "%.2f" of anything lower reads as F0

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Walks the motions in order and tells which lines carry a feed word: those whose
// motion runs below its feed as read, and the next line with words after each such
// stretch.
class FeedWordPlan {
public:
  // True when motion `m` (the next in order) is written with a feed word.
  bool next(const NCMotion &m) {
    if (m.noWords) return false;
    bool lowered = m.effectiveFeed < m.feed;
    bool edit = lowered || restorePending_;
    restorePending_ = lowered;
    return edit;
  }

private:
  bool restorePending_ = false;
};

std::string WrittenText(const NCMotion &m, bool withFeedWord) {
  const char *text = m.text ? m.text : "";
  if (!withFeedWord) return text;
  double feed = m.effectiveFeed >= kLowestWrittenFeed ? m.effectiveFeed : kLowestWrittenFeed;
  char value[400];
  CSnprintf(value, sizeof value, "%-.2f", feed);
  return NCReplaceFeedWord(value, text);
}

} // namespace

std::string NCReplaceFeedWord(const char *valueText, const char *text) {
  if (!text) return std::string();
  if (!valueText) valueText = "";
  NCLineWords w;
  NCParseLine(&w, text);
  if (w.wordCount == 0) return text;
  std::string out(text);
  if (w.FPresent) {
    // Only the number's characters change. An 'e' right after it would be read as the
    // new number's exponent: a blank keeps it apart.
    char after = text[w.FNumberEnd];
    std::string number = valueText;
    if (after == 'e' || after == 'E') number += ' ';
    out.replace(w.FNumberStart, w.FNumberEnd - w.FNumberStart, number);
    return out;
  }
  // Before the first comment character (or at the end), and before the blanks and any
  // word letter left without a number just in front of it ("X#1").
  size_t at = strcspn(text, "(;%#!");
  while (at > 0 && IsBlank(text[at - 1])) --at;
  if (at > 0 && IsLetter(text[at - 1]) && (at == 1 || !IsLetter(text[at - 2]))) {
    --at;
    while (at > 0 && IsBlank(text[at - 1])) --at;
  }
  out.insert(at, std::string(" f") + valueText);
  return out;
}

std::string NCMotionWrittenText(const NCProgram *prog, int index) {
  if (!prog || index < 0 || index >= prog->count) return std::string();
  const NCMotion &m = *prog->motions[index];
  // The restoring word depends only on the previous line with words.
  int previous = index - 1;
  while (previous >= 0 && prog->motions[previous]->noWords) --previous;
  FeedWordPlan plan;
  if (previous >= 0) plan.next(*prog->motions[previous]);
  return WrittenText(m, plan.next(m));
}

int NCUpdateFeedWords(const NCProgram *prog, void (*edited)(int index, const char *text, void *user),
                      void *user) {
  if (!prog) return 0;
  FeedWordPlan plan;
  int count = 0;
  try {
    for (int n = 0; n < prog->count; ++n) {
      const NCMotion &m = *prog->motions[n];
      if (!plan.next(m)) continue;
      std::string text = WrittenText(m, true);
      if (text == (m.text ? m.text : "")) continue;
      ++count;
      if (edited) edited(n, text.c_str(), user);
    }
  } catch (const std::bad_alloc &) {
    LogMessage(LOG_ERROR, "Not enough memory to prepare the feed rates of the NC program.\n");
  }
  return count;
}

int NCProgramWrite(const char *path, const NCProgram *prog) {
  if (!path || !prog) return 0;
  AtomicFile file;
  FILE *out = file.open(path, "w");
  if (!out) {
    LogMessage(LOG_ERROR, "Cannot write NC file \"%s\": %s\n", path, strerror(errno));
    return 0;
  }
  FeedWordPlan plan;
  try {
    for (int n = 0; n < prog->count; ++n) {
      const NCMotion &m = *prog->motions[n];
      if (plan.next(m))
        fputs(WrittenText(m, true).c_str(), out);
      else if (m.text)
        fputs(m.text, out);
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
