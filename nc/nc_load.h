// Reading a whole NC file into an NCProgram: the one loader of the desktop program's
// LoadNCFile and of kerfo-cli.
//
// Lines are of any length; each physical line (ended by "\n"; a trailing "\r" is
// dropped) is one motion, numbered from 1. A file that holds a NUL byte is binary, not
// an NC program: it is refused (error 51 of the PRSR table, naming the line) before
// anything of it is used.
#pragma once

#include "nc/nc_program.h"

#include <cstdio>

enum NCLoadStatus {
  NC_LOAD_OK = 0,      // every line read and NCProgramFinish succeeded
  NC_LOAD_OPEN_FAILED, // the file could not be opened (errno kept)
  NC_LOAD_READ_FAILED, // a read error (errno kept), or a line could not be stored
  NC_LOAD_BINARY,      // a NUL byte: not a text file
  NC_LOAD_NOT_NC,      // NCProgramFinish refused the program (no usable motions)
};

// Optional observers of a load; any member may be null.
struct NCLoadHooks {
  // After each line was added: its number and its stored text (what the page shows).
  void (*line)(int lineNumber, const char *text, void *user) = nullptr;
  // After every 1000th line, with the number of lines read so far (progress display).
  void (*progress)(int linesRead, void *user) = nullptr;
  void *user = nullptr;
};

// What a simulation page passes when it loads a file (its load settings).
struct NCLoadSettings {
  int tool = 1;
  int relativeArcCenters = 0;
  int reverseZ = 0;
  int units = 1;       // 1 mm, 2 inch
  double feed = 1.0;   // default feed rate, file units per minute (mm); divided by 60 for inches
  double speed = 5000; // default spindle speed
};

// The parser's message callback of the application: "NC parser: %s\n" at Warning level.
void NCParserLogMessage(const char *text);

// A new program for `settings`, with NCParserLogMessage as its callback and the page's
// units set for the units check. Null only when memory is exhausted.
NCProgram *NCProgramNewForLoad(const NCLoadSettings &settings);

// Adds every line of `in` to `program` and finishes it. `linesRead` (optional) receives
// the number of lines read. The stream is not closed.
NCLoadStatus NCProgramReadStream(NCProgram *program, FILE *in, const NCLoadHooks *hooks = nullptr,
                                 int *linesRead = nullptr);
// The same for a file path.
NCLoadStatus NCProgramReadFile(NCProgram *program, const char *path, const NCLoadHooks *hooks = nullptr,
                               int *linesRead = nullptr);
