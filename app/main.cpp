// The kerfo executable: the desktop program. "--help" and "--version" are answered on the
// standard output before the toolkit starts: no window opens and no display is needed.
#include "app/core/command_line.h"
#include "app/kerfo_app.h"

#include <cstdio>

wxIMPLEMENT_APP_NO_MAIN(KerfoApp);

int main(int argc, char **argv) {
  switch (FindInfoRequest(argc, argv)) {
  case ProgramInfoRequest::Help:
    std::fputs(ProgramHelpText().c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  case ProgramInfoRequest::Version:
    std::fputs(ProgramVersionText().c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  case ProgramInfoRequest::None:
    break;
  }
  KerfoSetRawArguments(argc, argv);
  return wxEntry(argc, argv);
}
