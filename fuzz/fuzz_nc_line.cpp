// NCParseLine on arbitrary lines: no crash, no read past the terminator, and the words
// it returns are what the header promises.
#include "fuzz/fuzz_util.h"
#include "nc/nc_line.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exact-size copy, so that ASan sees any read past the terminator.
  std::string line(reinterpret_cast<const char *>(data), size);
  NCLineWords w;
  int result = NCParseLine(&w, line.c_str());

  FUZZ_CHECK(result == 0 || result == 1, "result %d", result);
  FUZZ_CHECK(!w.GPresent || (w.G >= 0 && w.G <= 3), "G%d accepted", w.G);
  const double reals[] = {w.X, w.Y, w.Z, w.I, w.J, w.K, w.S, w.F, w.R};
  for (double v : reals) FUZZ_CHECK(std::isfinite(v), "a word's value is not finite");
  const int flags[] = {w.NPresent, w.GPresent, w.XPresent, w.YPresent, w.ZPresent, w.IPresent,
                       w.JPresent, w.KPresent, w.SPresent, w.FPresent, w.RPresent, w.TPresent};
  int present = 0;
  for (int f : flags) {
    FUZZ_CHECK(f == 0 || f == 1, "present flag %d", f);
    present += f;
  }
  FUZZ_CHECK(w.wordCount >= present, "%d words counted, %d present", w.wordCount, present);
  FUZZ_CHECK(w.dialectG < (1u << NC_DIALECT_COUNT), "dialect bits %x", w.dialectG);
  FUZZ_CHECK(w.exprLetters < (1u << 26), "expression letters %x", w.exprLetters);
  if (result == 1) FUZZ_CHECK(w.wordCount > 0, "a word read but none counted");

  // The scan ends at the first comment character: what follows it changes nothing. (A
  // '#' or '[' right after a word letter still marks that letter as an expression.)
  size_t cut = line.find_first_of("(;%#!");
  if (cut != std::string::npos && line.find('\0') > cut) {
    NCLineWords h;
    std::string head = line.substr(0, cut) + "(";
    int headResult = NCParseLine(&h, head.c_str());
    bool same = headResult == result && h.wordCount == w.wordCount && h.dialectG == w.dialectG &&
                (h.exprLetters & ~w.exprLetters) == 0 && h.NPresent == w.NPresent && h.N == w.N &&
                h.GPresent == w.GPresent && h.G == w.G && h.TPresent == w.TPresent && h.T == w.T;
    const double a[] = {w.X, w.Y, w.Z, w.I, w.J, w.K, w.S, w.F, w.R};
    const double b[] = {h.X, h.Y, h.Z, h.I, h.J, h.K, h.S, h.F, h.R};
    const int fa[] = {w.XPresent, w.YPresent, w.ZPresent, w.IPresent, w.JPresent,
                      w.KPresent, w.SPresent, w.FPresent, w.RPresent};
    const int fb[] = {h.XPresent, h.YPresent, h.ZPresent, h.IPresent, h.JPresent,
                      h.KPresent, h.SPresent, h.FPresent, h.RPresent};
    for (int k = 0; k < 9; ++k) same = same && fa[k] == fb[k] && memcmp(&a[k], &b[k], sizeof a[k]) == 0;
    FUZZ_CHECK(same, "text after a comment character changed the words");
  }
  return 0;
}
