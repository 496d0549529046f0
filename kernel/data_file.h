// Geometry files by name: opening data streams for reading and writing (with ".Z" and
// ".gz" files passed through gzip / compress child processes), choosing the reader by the
// file name's extension, and the per-file messages.
//
// Extensions compare without regard to letter case; a final ".Z" or ".gz" is removed
// before the extension is looked at. Every reader returns a chain of GeomObject records
// (next-linked) owned by the caller, or null after reporting why nothing was read.
//
// Messages: "Reading data file %s", "Can't open data file %s.", "File %s, %s" and
// "No data found. %s" go to the kernel's information and warning channels (standard
// error); parse errors are numbered PRSR reports (errors.h) that reach the message log,
// and so do the reports of files that cannot be read at all ("Cannot read ...").
#pragma once

#include "kernel/data_stream.h"

#include <cstdio>

struct GeomObject;

// File-type codes by extension.
namespace DataFileType {
enum : int {
  Text = 0,       // none, ".otd", ".ocd", ".obd" and every extension not listed here
  Vrml = 1,       // ".wrl", ".vrl"    (no reader: read as text)
  Hpgl = 2,       // ".hgl", ".hpgl"   (no reader: read as text)
  PostScript = 3, // ".ps", ".eps"     (no reader: read as text)
  Iges = 4,       // ".igs", ".iges"   (refused: cannot be read)
  Stl = 5,        // ".stl", ".bstl"
  Nff = 6,        // ".nff"            (no reader: read as text)
  Off = 7,        // ".off"            (no reader: read as text)
  Plg = 8,        // ".plg"            (no reader: read as text)
  Pov = 9,        // ".pov"            (no reader: read as text)
  Ray = 10,       // ".ray"            (no reader: read as text)
  Scn = 11,       // ".scn"            (no reader: read as text)
  Xfg = 12,       // ".xfg"            (no reader: read as text)
  NC = 13,        // ".cnc", ".nc", ".gcode": the installed NC file reader
  Obj = 14,       // ".obj": Wavefront OBJ with its MTL materials
};
}

// The DataFileType code of a path.
int FileTypeOfName(const char *path);
// 1 for ".obd" and ".bstl" (after removing ".Z" / ".gz"), else 0.
int IsBinaryName(const char *path);
// True when the path ends in ".Z" or ".gz".
bool IsCompressedName(const char *path);

// Opens a data stream and binds it to the first free slot; returns the slot or -1.
// Reading: "-" is the standard input; ".Z" / ".gz" files are decompressed by "gzip -cd"
// reading the file on its standard input; ".otd", ".obd", ".omd" are opened as they are;
// any other name is tried as it is and then with ".otd" appended.
// Writing: "-" is the standard output; ".Z" / ".gz" go through "compress" / "gzip" whose
// output our code directs into the file; ".otd", ".obd", ".omd" are created; any other
// name is written as it is when such a file exists, else with ".otd" appended. A file
// written is complete or untouched: it is written beside the target and renamed over it
// by CloseDataStream. Binary (".obd", ".bstl") output is refused.
// With report set, a failure prints "Can't open data file %s." on the warning channel.
// A full table reports error 17.
int OpenDataFile(const char *path, bool forRead, bool report);
// Releases a slot; with closeFile set also closes its file (never the standard streams),
// waiting for a child process. An output stream is committed then: returns false (and
// logs why) when anything written did not reach the file. A slot number outside the table
// reports error 16.
bool CloseDataStream(int slot, bool closeFile);
// Number of slots in use, up to the highest one taken (for scanning the table).
int DataStreamsInUse();

// Reads everything from an open slot by its file type (see DataFileType) and returns the
// finished chain of objects (unwrapped, with inherited attributes, flattened), or null.
GeomObject *ReadObjectsFromStream(int slot);
// Open, read, report and close: the entry of the import commands. Null when nothing was
// read (the reason has been reported).
GeomObject *ReadDataFile(const char *path);
// Writes every object of a chain in the text format to path (see OpenDataFile for names,
// compression and the atomic replacement). False, after a report, when the file could not
// be written completely.
bool WriteDataFile(const char *path, const GeomObject *first);

// The NC program reader lives above the kernel: it installs itself here and returns the
// tool-path object of the file at path (null after its own report). Without a reader an
// NC file cannot be read. Returns the previous reader.
using NCFileReaderFn = GeomObject *(*)(const char *path);
NCFileReaderFn SetNCFileReader(NCFileReaderFn reader);
