// File-type filters of the file dialogs ("description|pattern|..."), shared by the
// main window's commands and the dialogs that ask for geometry files.
#pragma once

// Every geometry file the kernel reads: text and binary data, IGES, STL, anything.
extern const char *const kGeometryWildcard;
