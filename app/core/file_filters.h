// The kinds of files the desktop program opens, by their extensions, and the file-type
// filters of its file dialogs ("description|pattern|..."), shared by the main window's
// commands, drag and drop, the command line and the dialogs that ask for geometry files.
#pragma once

#include <span>
#include <string>

// Every geometry file the kernel reads: text and binary data, IGES, STL, anything.
extern const char *const kGeometryWildcard;

// The extensions of G-code programs ("nc", "ngc", ... lower case, without the dot) and
// of geometry files, in the order the help texts show them.
std::span<const char *const> GCodeExtensions();
std::span<const char *const> GeometryExtensions();
// The extensions as help texts write them: ".nc .ngc .gcode ...".
std::string ExtensionList(std::span<const char *const> extensions);

enum class FileKind {
  GCode,    // one of GCodeExtensions
  Geometry, // one of GeometryExtensions
  Unknown,  // any other extension, or none
};
// By the extension of the path's last component (any letter case).
FileKind FileKindOf(const std::string &path);

// The open and save dialogs of NC files: every G-code extension first (the default
// filter), in both letter cases, then all files.
const std::string &NCFileWildcard();

// Why a file cannot be read, in words for "Failed to read file \"...\": <why>.": "no such
// file", "no permission to read it", "it is a folder, not a file", ...; empty when it is a
// regular file that can be opened for reading.
std::string FileProblem(const std::string &path);
// The file's first 64 KiB hold a NUL byte: binary data, not text (false when it cannot be
// read).
bool LooksBinary(const std::string &path);
// Why a file named on the command line or dropped on the window is not opened: its name
// has no extension, or one that is neither G-code nor geometry.
std::string UnknownExtensionProblem(const std::string &path);
