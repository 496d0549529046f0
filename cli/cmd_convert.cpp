// kerfo-cli convert: reads any geometry file the kernel reads (text data, STL, OBJ,
// compressed ones too) and writes all its objects as text data. A file read with errors
// is not converted: what the reader kept around an error (a number it could not read
// taken as 0) would be written as sound data, possibly over a good file.
#include "cli/cli_command.h"
#include "kernel/data_file.h"
#include "kernel/errors.h"
#include "kernel/geom_object.h"
#include "nc/nc_toolpath.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool EndsWith(const std::string &s, const char *suffix) {
  size_t n = strlen(suffix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char a = s[s.size() - n + i], b = suffix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// A text data name: ".otd", optionally compressed (".otd.gz", ".otd.Z"), or "-".
bool TextDataName(const std::string &path) {
  if (path == "-") return true;
  std::string base = path;
  if (EndsWith(base, ".gz"))
    base.resize(base.size() - 3);
  else if (EndsWith(base, ".z"))
    base.resize(base.size() - 2);
  return EndsWith(base, ".otd");
}

int RunConvert(const std::vector<std::string> &args) {
  using kerfo_cli::Fail;
  using kerfo_cli::UsageError;
  if (args.size() != 2) return UsageError("convert", "IN and OUT expected");
  const std::string &in = args[0], &out = args[1];
  if (!TextDataName(out))
    return UsageError("convert", "OUT must name a text data file (.otd, .otd.gz or .otd.Z)");
  NCInstallFileReader(); // NC programs are read as their tool paths
  GeomObject *objs = ReadDataFile(in.c_str());
  if (!objs) return Fail(1, "%s: nothing could be read", in.c_str());
  if (PrsrLastError()) {
    FreeObjectChain(objs);
    return Fail(1, "%s: read with errors (above); %s is not written", in.c_str(), out.c_str());
  }
  int count = 0;
  for (GeomObject *o = objs; o; o = o->next) ++count;
  bool ok = WriteDataFile(out.c_str(), objs);
  FreeObjectChain(objs);
  if (!ok) return Fail(1, "%s: cannot be written", out.c_str());
  if (out != "-") printf("%d object%s written to %s\n", count, count == 1 ? "" : "s", out.c_str());
  return 0;
}

} // namespace

const kerfo_cli::CommandHelp kConvertHelp = {
    "convert a geometry file to the text data format",
    "Read IN (any geometry file Kerfo reads: text or binary data, STL, OBJ, compressed ones, or a G-code "
    "program as its tool path) and write all its objects as text data to OUT.otd (.otd.gz and .otd.Z are "
    "compressed; \"-\" is the standard output). A file read with errors is not converted.",
    {},
};

KERFO_CLI_COMMAND(convert, "convert", "convert IN OUT.otd", RunConvert, &kConvertHelp);
