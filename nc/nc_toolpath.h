// The tool-path object of an NC program: what the viewer draws and the tool-path export
// writes (MovesToToolPath in move_path.h builds it from the moves).
#pragma once

#include "nc/program.h"

struct GeomObject;

// The tool-path List of a program (a new object owned by the caller; release it with
// FreeObject): runs of rapids, feeds and arcs from the program's start position.
GeomObject *NCProgramToolPath(const kerfo::NCProgram &program);

// Reads and runs a whole NC file (tool 1, relative arc centres unless the file shows
// otherwise, Z up, mm, no messages) and returns its tool path, or null: a file that cannot
// be opened is reported as "File not found (<name>)" (error 35, "Ovra PRSR Lib: %s\n"); a
// file that makes no move gives null without a report of its own.
GeomObject *NCFileToToolPath(const char *fileName);

// Makes the kernel's file loader read NC files (by extension) with NCFileToToolPath.
// Returns 1 when installed, 0 when this build's loader has no place for an NC reader.
int NCInstallFileReader();
