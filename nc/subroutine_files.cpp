/*
 * Finds and reads the source of a subroutine that a program calls, looking only in the calling
 * program's folder. It tries the exact "<name>.ngc" first, then the first regular file in that
 * folder whose name matches it in any letter case, and reports a reason through `why` when nothing
 * can be read.
 */
#include "nc/subroutine_files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <strings.h>

namespace kerfo {

bool ReadSubroutineFile(const std::string &programPath, const std::string &name, std::string *path,
                        std::string *text, std::string *why) {
  namespace fs = std::filesystem;
  // A name is one file name: no folder parts, nothing hidden.
  if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name[0] == '.') {
    *why = "the name is not a file name";
    return false;
  }
  std::error_code ec;
  // An empty programPath means the current directory. A bare file name such as "prog.ngc" has an
  // empty parent_path, which the next line turns into ".".
  fs::path folder = programPath.empty() ? fs::current_path(ec) : fs::path(programPath).parent_path();
  if (folder.empty()) folder = ".";
  std::string wanted = name + ".ngc";
  fs::path found = folder / wanted;
  if (!fs::is_regular_file(found, ec)) {
    found.clear();
    // If the folder cannot be listed, `ec` is set and the loop sees no entries, so the result is
    // the "no file" message.
    for (const fs::directory_entry &e : fs::directory_iterator(folder, ec)) {
      std::string file = e.path().filename().string();
      if (strcasecmp(file.c_str(), wanted.c_str()) == 0 && e.is_regular_file(ec)) {
        found = e.path();
        break;
      }
    }
    if (found.empty()) {
      *why = "no file " + wanted + " beside the program";
      return false;
    }
  }
  std::ifstream in(found, std::ios::binary);
  if (!in) {
    *why = std::string("cannot open ") + found.string() + ": " + strerror(errno);
    return false;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  *text = buffer.str();
  if (text->find('\0') != std::string::npos) {
    *why = found.string() + " holds binary data";
    return false;
  }
  *path = found.string();
  return true;
}

} // namespace kerfo
