// What a user types into the export dialogs: the tolerance field (ParseStockTolerance)
// and the file name that gets the format's extension (PathWithExtension). The input is
// split at its first NUL byte: the tolerance text, then the file name.
#include "app/core/export_formats.h"
#include "fuzz/fuzz_util.h"

#include <algorithm>
#include <cmath>
#include <strings.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = (kerfo_fuzz::QuietLog(), true);
  (void)once;
  const std::string input(reinterpret_cast<const char *>(data), size);
  const size_t nul = input.find('\0');
  const std::string text = input.substr(0, nul);
  const std::string name = nul == std::string::npos ? "" : input.substr(nul + 1);

  // A tolerance taken is a finite length of 0 or more; its text as the dialog shows it
  // reads back to within the shown decimals (half a unit of the ninth, plus the
  // rounding of the decimal number it was read from). One refused says why.
  double value = -1;
  std::string why;
  if (ParseStockTolerance(text, &value, &why)) {
    FUZZ_CHECK(std::isfinite(value) && value >= 0 && !std::signbit(value), "tolerance %g", value);
    double back = -1;
    const std::string shown = ToleranceText(value);
    FUZZ_CHECK(ParseStockTolerance(shown, &back, nullptr), "\"%s\" does not read back", shown.c_str());
    FUZZ_CHECK(std::fabs(back - value) <= 6e-10 * std::max(1.0, value), "%s reads %.17g, was %.17g",
               shown.c_str(), back, value);
  } else {
    FUZZ_CHECK(!why.empty(), "a refusal without a reason");
  }

  // The name written ends in the extension, starts with what was typed, and is left as
  // it is when it already has it.
  for (const StockFileFormat &f : StockFileFormats()) {
    const std::string path = PathWithExtension(name, f.extension);
    const size_t n = strlen(f.extension);
    FUZZ_CHECK(path.size() >= n && strcasecmp(path.c_str() + path.size() - n, f.extension) == 0, "no %s",
               f.extension);
    FUZZ_CHECK(path.compare(0, name.size(), name) == 0, "the typed name changed");
    FUZZ_CHECK(PathWithExtension(path, f.extension) == path, "the extension added twice");
  }
  return 0;
}
