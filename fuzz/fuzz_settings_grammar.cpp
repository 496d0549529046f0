// The grammars of the per-file settings' string values: colours, stock corners, the
// stock shape, simulation mode, units and tool entries. The first byte picks the key,
// the rest is its value (a Tools value: one entry per line). The value goes into a
// settings file, is read, written and read back. The number scanners under them are
// checked against the C library on the same text.
#include "app/core/gui_settings.h"
#include "app/core/program_settings.h"
#include "fuzz/fuzz_settings.h"
#include "kernel/cnum.h"
#include "kernel/config.h"

#include <cstdlib>

namespace {

const char *const kStringKeys[] = {"ToolIdleColor", "ToolFastColor", "ToolCutColor", "StockColor", "StockMin",
                                   "StockMax",      "StockGeomInit", "SimMode",      "Units",      "Tools"};

// A number read by the plain scanners is what strtod / strtol read from the same characters.
void CheckScanners(const std::string &text) {
  const char *t = text.c_str();
  double d = 0;
  if (size_t n = ParsePlainDouble(t, &d)) {
    FUZZ_CHECK(n <= text.size(), "double scan past the text");
    std::string head(t, n);
    char *end = nullptr;
    double c = CStrtod(head.c_str(), &end);
    FUZZ_CHECK(end == head.c_str() + n && c == d, "\"%s\" reads %.17g, strtod %.17g", head.c_str(), d, c);
    FUZZ_CHECK(std::isfinite(d), "not finite");
  }
  int i = 0;
  if (size_t n = ParsePlainInt(t, &i)) {
    FUZZ_CHECK(n <= text.size(), "int scan past the text");
    std::string head(t, n);
    char *end = nullptr;
    long c = strtol(head.c_str(), &end, 10);
    FUZZ_CHECK(end == head.c_str() + n && c == i, "\"%s\" reads %d, strtol %ld", head.c_str(), i, c);
  }
  for (char sep : {' ', ','}) {
    int ints[7];
    double reals[7];
    const char *p = t;
    int n = ScanInts(p, ints, 7, sep);
    FUZZ_CHECK(n >= 0 && n <= 7 && p >= t && p <= t + text.size(), "ScanInts");
    p = t;
    n = ScanReals(p, reals, 7, sep);
    FUZZ_CHECK(n >= 0 && n <= 7 && p >= t && p <= t + text.size(), "ScanReals");
    for (int k = 0; k < n; ++k) FUZZ_CHECK(std::isfinite(reals[k]), "ScanReals: not finite");
  }
  double list[7];
  FUZZ_CHECK(ParseNumberList(text, list, 7) <= 7, "ParseNumberList");
  int a, b;
  ParseIntPair(text, &a, &b);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = (kerfo_fuzz::QuietLog(), true);
  (void)once;
  kerfo_fuzz::Bytes in(data, size);
  const char *key = kStringKeys[in.byte() % std::size(kStringKeys)];
  std::string value = in.rest();
  CheckScanners(value);

  // Quotes and line breaks belong to the file's syntax, not to the value.
  std::string file;
  if (strcmp(key, "Tools") == 0) {
    file = "Tools {\n";
    for (std::string &entry :
         kerfo_fuzz::Split(reinterpret_cast<const uint8_t *>(value.data()), value.size(), '\n')) {
      for (char &c : entry)
        if (c == '"' || c == '\r' || c == '\0') c = ' ';
      file += "\t\"" + entry + "\"\n";
    }
    file += "}\n";
  } else {
    for (char &c : value)
      if (c == '"' || c == '\n' || c == '\r' || c == '\0') c = ' ';
    file = std::string(key) + "\t\"" + value + "\"\n";
  }
  kerfo_fuzz::WriteBytes(kerfo_fuzz::ScratchPath("page_kerfo.cfg"), file.data(), file.size());
  kerfo_fuzz::PageSettingsRoundTrip(kerfo_fuzz::ScratchPath("page.nc"), kerfo_fuzz::ScratchPath("copy.nc"));
  return 0;
}
