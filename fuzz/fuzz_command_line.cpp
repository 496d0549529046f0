// ParseCommandLine with arbitrary argument vectors (the input split at NUL bytes):
// the program's own control string through ParseProgramCommandLine and
// DeriveDisplaySettings, then a control string with every parameter kind.
#include "app/core/command_line.h"
#include "fuzz/fuzz_settings.h"
#include "kernel/config.h"

#include <cmath>

namespace {

// Every integer and real kind, sequences, optional and required parameters and options.
const char *const kEveryKind =
    "prog a%-Ints!*d b%-Reals%*F c%-Hex|Oct!x%o d!-Unsigned!u e%-Texts!*s f%- Files!*s";

void EveryKind(const std::vector<const char *> &argv) {
  bool a = false, b = false, c = false, d = false, e = false, f = false;
  std::vector<int> ints;
  std::vector<double> reals;
  int hex = 0, oct = 0, u = 0;
  std::vector<std::string> texts, files;
  const CommandLineSlot slots[] = {&a, &ints, &b, &reals, &c, &hex, &oct, &d, &u, &e, &texts, &f, &files};
  std::string offending;
  int err = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), kEveryKind, slots, &offending);
  FUZZ_CHECK(err >= CMD_LINE_OK && err <= CMD_LINE_MISSING, "error %d", err);
  for (double v : reals) FUZZ_CHECK(std::isfinite(v), "a real is not finite");
  for (const std::string &t : texts)
    FUZZ_CHECK(t.empty() || t[0] != '-', "option \"%s\" taken as a text", t.c_str());
  FUZZ_CHECK(!CommandLineErrorText(err, offending).empty(), "no error text");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = (kerfo_fuzz::QuietLog(), true);
  (void)once;
  std::vector<std::string> args = kerfo_fuzz::Split(data, size, '\0');
  std::vector<const char *> argv = {"kerfo"};
  if (size) // no input: no argument at all
    for (const std::string &s : args) argv.push_back(s.c_str());

  ProgramSettings s;
  SetStartupValues(s.display);
  ProgramCommandLine cl;
  std::string offending;
  int err = ParseProgramCommandLine(static_cast<int>(argv.size()), argv.data(), s, cl, &offending);
  FUZZ_CHECK(err >= CMD_LINE_OK && err <= CMD_LINE_MISSING, "error %d", err);
  if (err != CMD_LINE_OK) {
    LogCommandLineError(err, offending);
  } else {
    FUZZ_CHECK(cl.files.size() < argv.size(), "%zu files from %zu arguments", cl.files.size(), argv.size());
    // The files are the last arguments, in order.
    for (size_t k = 0; k < cl.files.size(); ++k)
      FUZZ_CHECK(cl.files[k] == argv[argv.size() - cl.files.size() + k], "file %zu", k);
  }
  // A value outside what the configuration file accepts never stays.
  std::vector<ConfigEntry> table = ProgramSettingsTable(s);
  kerfo_fuzz::CheckInRange(table);
  DeriveDisplaySettings(s, cl);
  for (int c : s.display.backgroundColor) FUZZ_CHECK(c >= 0 && c <= 255, "background %d", c);

  EveryKind(argv);
  return 0;
}
