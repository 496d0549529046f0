/*
 * Turns a program's moves into a tool-path object, naming each move through NCMoveLineName, and
 * lets the kernel's file loader build one straight from an NC file when the build has a reader
 * hook.
 */
#include "nc/nc_toolpath.h"

#include "kernel/errors.h"
#include "nc/move_path.h"
#include "nc/nc_load.h"

#if __has_include("kernel/data_file.h")
#include "kernel/data_file.h"
#define KERFO_HAVE_NC_READER_HOOK 1
#endif

GeomObject *NCProgramToolPath(const kerfo::NCProgram &program) {
  return kerfo::MovesToToolPath(program.start, program.moves,
                                [&program](const kerfo::Move &m) { return NCMoveLineName(program, m); });
}

GeomObject *NCFileToToolPath(const char *fileName) {
  kerfo::NCProgram program;
  NCLoadSettings settings;
  NCLoadStatus status = NCLoadProgram(fileName ? fileName : "", settings, &program);
  if (status == NC_LOAD_OPEN_FAILED) {
    PrsrReportErrorAt(PRSR_ERR_OPEN_FAILED, PRSR_NO_LINE, fileName ? fileName : "");
    return nullptr;
  }
  // Other failures give null without a report here.
  return status == NC_LOAD_OK ? NCProgramToolPath(program) : nullptr;
}

int NCInstallFileReader() {
#ifdef KERFO_HAVE_NC_READER_HOOK
  SetNCFileReader(NCFileToToolPath);
  return 1;
#else
  return 0;
#endif
}
