// The file formats the desktop program exports to, as its export dialogs offer them: the
// machined stock (a closed solid: binary STL, ASCII STL or the kernel's text data format,
// exact or decimated within a tolerance) and the tool path (the text data format only:
// the only format its writer has). GUI-free: the dialogs and the tests share these rows.
//
// Units: tolerances are lengths in the page's units (mm or inch, UnitsCode of
// sim/page_settings.h).
#pragma once

#include "sim/simulation_page.h"

#include <span>
#include <string>

// One format of the stock export, as the export dialog lists it.
struct StockFileFormat {
  HeightFieldFormat format;
  const char *label;     // the dialog's choice, with what the format is for
  const char *extension; // with its dot: ".stl", ".otd"
  const char *wildcard;  // the file dialog's filter for it: "description|pattern"
};
// Binary STL (the default, first), ASCII STL, the text data format.
std::span<const StockFileFormat> StockFileFormats();
// The row of `format` (the first row for an unknown one).
const StockFileFormat &StockFileFormatOf(HeightFieldFormat format);

// What the stock export dialog asks: the format, and whether the mesh is decimated and
// within which tolerance (page units).
struct StockExportChoice {
  HeightFieldFormat format = HEIGHT_FIELD_STL;
  bool decimated = false;
  double tolerance = 0.01;
};
// A decimated mesh's default tolerance: 0.01 mm, or 0.0005 in (0.0127 mm) in an inch
// page; finer than a machine's usual accuracy, coarse enough to merge flat regions.
double DefaultStockTolerance(int units);

// A tolerance typed by the user: a plain decimal number (a decimal comma is read as a
// point), 0 or more. False, with `why` in words for the dialog, otherwise.
bool ParseStockTolerance(const std::string &text, double *value, std::string *why);

// A tolerance as the dialog and the log show it: plain decimals without trailing zeros
// ("0.01", "0.0005"; up to nine decimals), never an exponent.
std::string ToleranceText(double tolerance);

// `path` with `extension` (".stl") appended unless its last component already ends in it
// (in any letter case): the name the file is written under.
std::string PathWithExtension(const std::string &path, const char *extension);

// The file dialog filter of the tool-path export: the formats the tool-path writer
// writes (the text data format, ".otd"), nothing it would refuse.
const char *ToolPathWildcard();
// The extension of a tool-path file, with its dot.
inline const char *ToolPathExtension() { return ".otd"; }

// The number of triangles of the exact closed solid of a height field of `width` x
// `height` nodes, at most (the top's two per grid square, the walls' two per border
// square, the bottom's), for telling the size of a file before it is written.
long long ExactStockTriangles(long long width, long long height);
// The size in bytes of a binary STL file of `triangles` triangles: 84 + 50 per triangle.
inline long long BinaryStlBytes(long long triangles) { return 84 + 50 * triangles; }
// A file size in words for a user: "850 bytes", "12.3 kB", "4.5 MB", "1.2 GB" (powers of
// 1000, one decimal below 100).
std::string ByteSizeText(long long bytes);
