// The block reader (kerfo::ReadBlock) on arbitrary lines, with parameters set: no crash,
// no read past the text; a refused line says why; a read block keeps the header's
// promises (finite values, G and M codes in their groups, the feed word's place); and
// EvaluateExpression on the input in brackets agrees with the reader.
#include "fuzz/fuzz_util.h"
#include "nc/block_reader.h"

#include <cmath>

namespace {

using kerfo::Block;

// Numbered, local and global parameters for #1, #5221, #<loc>, #<_glob> and the like.
const kerfo::Parameters &Params() {
  static const kerfo::Parameters params = [] {
    kerfo::Parameters p;
    p.store(1, 2.5);
    p.store(2, -1);
    p.store(3, 1e300);
    p.store(100, 7);
    p.store(5221, 10);
    p.writeNamed("loc", -3.25);
    p.writeNamed("_glob", 42);
    return p;
  }();
  return params;
}

void CheckBlock(const Block &b, std::string_view text) {
  for (int k = 0; k < 26; ++k)
    if (b.letters & (1u << k)) FUZZ_CHECK(std::isfinite(b.values[k]), "word %c is not finite", 'A' + k);
  FUZZ_CHECK(b.letters < (1u << 26), "letters %x", b.letters);
  FUZZ_CHECK(
      !(b.letters & ((1u << ('G' - 'A')) | (1u << ('M' - 'A')) | (1u << ('N' - 'A')) | (1u << ('O' - 'A')))),
      "G, M, N or O among the letters (%x)", b.letters);
  int g = 0, m = 0;
  for (int k = 0; k < kerfo::GG_COUNT; ++k) {
    if (b.g[k] == -1) continue;
    ++g;
    FUZZ_CHECK(kerfo::GCodeGroup(b.g[k]) == k, "G%g in group %d", b.g[k] / 10.0, k);
  }
  for (int k = 0; k < kerfo::MG_COUNT; ++k) {
    if (b.m[k] == -1) continue;
    ++m;
    FUZZ_CHECK(kerfo::MCodeGroup(b.m[k]) == k, "M%d in group %d", b.m[k], k);
  }
  FUZZ_CHECK(g == b.gCount && m == b.mCount, "%d/%d G codes, %d/%d M codes", g, b.gCount, m, b.mCount);
  for (const auto &s : b.sets)
    FUZZ_CHECK(std::isfinite(s.second), "#%d set to a value that is not finite", s.first);
  for (const auto &s : b.namedSets)
    FUZZ_CHECK(std::isfinite(s.second), "a named parameter set to a non-finite value");
  for (double v : b.callArgs) FUZZ_CHECK(std::isfinite(v), "a call argument is not finite");
  FUZZ_CHECK(!b.hasOValue || std::isfinite(b.oValue), "the O word's value is not finite");
  FUZZ_CHECK((!b.hasRadius || std::isfinite(b.radius)) && (!b.hasAngle || std::isfinite(b.angle)),
             "a polar value is not finite");
  FUZZ_CHECK(b.oword == kerfo::OWord::None || !b.oName.empty(), "an O word without a name");
  const int size = static_cast<int>(text.size());
  FUZZ_CHECK(b.commentStart >= 0 && b.commentStart <= size, "comment at %d of %d", b.commentStart, size);
  if (b.has('F')) {
    FUZZ_CHECK(0 <= b.fStart && b.fStart <= b.fEnd && b.fEnd <= size, "feed word at [%d, %d) of %d", b.fStart,
               b.fEnd, size);
  } else {
    FUZZ_CHECK(b.fStart == -1 && b.fEnd == -1 && !b.fPlain, "a feed word's place without a feed word");
  }
}

// Two blocks read from the same words: the same codes and values but for the feed.
bool SameBlockButFeed(const Block &a, const Block &b) {
  if (a.letters != b.letters || a.gCount != b.gCount || a.mCount != b.mCount || a.hasN != b.hasN ||
      a.n != b.n || a.oword != b.oword || a.sets != b.sets || a.namedSets != b.namedSets)
    return false;
  for (int k = 0; k < 26; ++k)
    if (k != 'F' - 'A' && (a.letters & (1u << k)) && a.values[k] != b.values[k]) return false;
  for (int k = 0; k < kerfo::GG_COUNT; ++k)
    if (a.g[k] != b.g[k]) return false;
  for (int k = 0; k < kerfo::MG_COUNT; ++k)
    if (a.m[k] != b.m[k]) return false;
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exact-size copy, so that ASan sees any read past the end.
  const std::string line(reinterpret_cast<const char *>(data), size);
  const kerfo::Parameters &params = Params();
  Block block;
  std::string error;
  std::vector<kerfo::ReadWarning> warnings;
  const bool read = kerfo::ReadBlock(line, params, &block, &error, &warnings);
  FUZZ_CHECK(read || !error.empty(), "a line refused without a message");
  for (const kerfo::ReadWarning &w : warnings)
    FUZZ_CHECK(!w.key.empty() && !w.text.empty(), "an empty warning");
  if (read) {
    CheckBlock(block, line);

    // The writer replaces only a plain feed number's characters: the line then reads the
    // same with the new feed.
    if (block.has('F') && block.fPlain) {
      std::string edited = line.substr(0, static_cast<size_t>(block.fStart)) + "1.5" +
                           line.substr(static_cast<size_t>(block.fEnd));
      Block again;
      FUZZ_CHECK(kerfo::ReadBlock(edited, params, &again, &error, nullptr),
                 "the edited feed word is refused: %s", error.c_str());
      FUZZ_CHECK(again.get('F') == 1.5, "the edited feed reads %g", again.get('F'));
      FUZZ_CHECK(SameBlockButFeed(block, again), "editing the feed word changed the rest of the line");
    }
  }

  // The input as an expression, and as the value of an X word.
  const std::string bracketed = "[" + line + "]";
  double value = 0;
  const bool evaluated = kerfo::EvaluateExpression(bracketed, params, &value, &error);
  FUZZ_CHECK(evaluated || !error.empty(), "an expression refused without a message");
  if (evaluated) {
    FUZZ_CHECK(std::isfinite(value), "the expression's value is not finite");
    Block x;
    FUZZ_CHECK(kerfo::ReadBlock("X" + bracketed, params, &x, &error, nullptr), "X%s refused: %s",
               bracketed.c_str(), error.c_str());
    FUZZ_CHECK(x.has('X') && (x.get('X') == value || (std::isnan(value) && std::isnan(x.get('X')))),
               "X reads %g, the expression %g", x.get('X'), value);
  }
  return 0;
}
