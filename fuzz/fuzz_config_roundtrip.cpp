// ConfigWrite then ConfigRead on a table of every type with values taken from the
// input: every value the format can hold (finite reals; texts without '"' or control
// characters other than tab) reads back exactly; a value outside its row's range is
// refused with one error and the variable keeps its value.
#include "fuzz/fuzz_util.h"
#include "kernel/config.h"

#include <cmath>
#include <deque>

namespace {

// What the format can hold in a text.
std::string Writable(std::string s) {
  // Drops '"' and every byte below space and DEL, but keeps tab; for example "a\"b\nc\td" becomes
  // "abc\td".
  std::string out;
  for (char c : s)
    if (c != '"' && (c == '\t' || !(static_cast<unsigned char>(c) < ' ' || c == 127))) out += c;
  return out;
}

// One row of the table: the first value of each pair is written, and the second is the variable
// read into, which starts from another value so that an unread row shows.
struct Row {
  int type;
  std::string name;
  ConfigRange range;
  bool b = false, b2 = false;
  int i = 0, i2 = 0;
  double d = 0, d2 = 0;
  std::string s, s2;
  std::vector<std::string> m, m2;
};

// The byte mod 4 chooses the range: 1 above zero, 2 between two further bytes minus 128 in order,
// and otherwise a default ConfigRange; for example bytes 2, 200, 100 give 72 to -28, ordered as
// -28 to 72.
ConfigRange RangeOf(kerfo_fuzz::Bytes &in) {
  switch (in.byte() % 4) {
  case 1:
    return ConfigAboveZero();
  case 2: {
    double a = in.byte() - 128, b = in.byte() - 128;
    return ConfigBetween(std::fmin(a, b), std::fmax(a, b));
  }
  default:
    return ConfigRange{};
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = (kerfo_fuzz::QuietLog(), true);
  (void)once;
  kerfo_fuzz::Bytes in(data, size);
  std::deque<Row> rows; // stable addresses for the tables
  // From 1 to 12 rows.
  int count = 1 + in.byte() % 12;
  for (int r = 0; r < count; ++r) {
    Row row;
    row.type = 1 + in.byte() % 5;
    row.name = "Key" + std::to_string(r);
    switch (row.type) {
    case CONFIG_BOOLEAN:
      row.b = in.byte() & 1;
      row.b2 = !row.b;
      break;
    case CONFIG_INTEGER:
      row.range = RangeOf(in);
      row.i = in.value<int32_t>();
      // The read-into values 7, 7.5 and "old" are what a refused or unread row keeps, and the
      // checks below expect 7 and 7.5 for refused values.
      row.i2 = 7;
      break;
    case CONFIG_REAL:
      row.range = RangeOf(in);
      row.d = in.value<double>();
      // The format holds only finite reals, so NaN and the infinities are replaced.
      if (!std::isfinite(row.d)) row.d = 0.5;
      row.d2 = 7.5;
      break;
    case CONFIG_STRING:
      row.s = Writable(in.text(80));
      row.s2 = "old";
      break;
    case CONFIG_MULTI_STRING:
      for (int n = in.byte() % 7; n > 0; --n) row.m.push_back(Writable(in.text(40)));
      row.m2 = {"old"};
      break;
    }
    rows.push_back(std::move(row));
  }

  std::vector<ConfigEntry> written, read;
  int refused = 0;
  for (Row &r : rows) {
    const char *n = r.name.c_str();
    switch (r.type) {
    case CONFIG_BOOLEAN:
      written.push_back(ConfigBool(n, "", &r.b));
      read.push_back(ConfigBool(n, "", &r.b2));
      break;
    case CONFIG_INTEGER:
      written.push_back(ConfigInt(n, "", &r.i, r.range));
      read.push_back(ConfigInt(n, "", &r.i2, r.range));
      // A written value outside its range must be refused when read, with one logged error each.
      refused += !r.range.contains(r.i);
      break;
    case CONFIG_REAL:
      written.push_back(ConfigReal(n, "", &r.d, r.range));
      read.push_back(ConfigReal(n, "", &r.d2, r.range));
      refused += !r.range.contains(r.d);
      break;
    case CONFIG_STRING:
      written.push_back(ConfigString(n, "", &r.s));
      read.push_back(ConfigString(n, "", &r.s2));
      break;
    case CONFIG_MULTI_STRING:
      written.push_back(ConfigMultiString(n, "", &r.m));
      read.push_back(ConfigMultiString(n, "", &r.m2));
      break;
    }
  }

  const std::string path = kerfo_fuzz::ScratchPath("roundtrip.cfg");
  std::string error;
  FUZZ_CHECK(ConfigWrite(path, written, &error), "not written: %s", error.c_str());
  size_t errors = kerfo_fuzz::Logged().error;
  std::vector<int> lines;
  FUZZ_CHECK(ConfigRead(path, read, &lines), "written file not found");
  // The errors logged while reading must number exactly the refused values.
  FUZZ_CHECK(kerfo_fuzz::Logged().error - errors == static_cast<size_t>(refused),
             "%zu errors for %d refused values", kerfo_fuzz::Logged().error - errors, refused);

  for (size_t k = 0; k < rows.size(); ++k) {
    const Row &r = rows[k];
    switch (r.type) {
    case CONFIG_BOOLEAN:
      FUZZ_CHECK(r.b == r.b2, "%s: Boolean", r.name.c_str());
      break;
    case CONFIG_INTEGER:
      FUZZ_CHECK(r.i2 == (r.range.contains(r.i) ? r.i : 7), "%s: %d read as %d", r.name.c_str(), r.i, r.i2);
      // A row reports a line exactly when its value was taken; a refused value reports none.
      FUZZ_CHECK((lines[k] > 0) == r.range.contains(r.i), "%s: line %d", r.name.c_str(), lines[k]);
      break;
    case CONFIG_REAL: {
      double expect = r.range.contains(r.d) ? r.d : 7.5;
      // Compared bit for bit, so a written -0.0 read back as 0.0 fails.
      FUZZ_CHECK(memcmp(&r.d2, &expect, sizeof expect) == 0, "%s: %.17g read as %.17g", r.name.c_str(), r.d,
                 r.d2);
      break;
    }
    case CONFIG_STRING:
      FUZZ_CHECK(r.s == r.s2, "%s: \"%s\" read as \"%s\"", r.name.c_str(), r.s.c_str(), r.s2.c_str());
      break;
    case CONFIG_MULTI_STRING:
      FUZZ_CHECK(r.m == r.m2, "%s: %zu texts read as %zu", r.name.c_str(), r.m.size(), r.m2.size());
      break;
    }
  }
  return 0;
}
