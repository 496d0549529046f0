/*
 * Keeps the stock export formats in a fixed table, together with the helpers the export dialogs
 * share. These helpers parse and format tolerances, append a file's extension, and estimate an
 * exact mesh's triangle count and file size before it is written.
 */
#include "app/core/export_formats.h"

#include "kernel/cnum.h"

#include <cmath>
#include <cstring>
#include <strings.h>

namespace {

// Binary STL comes first because it is the fallback of StockFileFormatOf. Both STL rows share one
// extension and differ only in label and filter.
const StockFileFormat kStockFormats[] = {
    {HEIGHT_FIELD_STL, "Binary STL (.stl): compact, for CAD, CAM and slicer programs", ".stl",
     "Binary STL files (*.stl)|*.stl;*.STL"},
    {HEIGHT_FIELD_STL_ASCII, "ASCII STL (.stl): plain text, about five times larger", ".stl",
     "ASCII STL files (*.stl)|*.stl;*.STL"},
    {HEIGHT_FIELD_TEXT, "Kerfo text data (.otd): for File > Import other Geometry", ".otd",
     "Kerfo text data files (*.otd)|*.otd;*.OTD"},
};

} // namespace

std::span<const StockFileFormat> StockFileFormats() { return kStockFormats; }

const StockFileFormat &StockFileFormatOf(HeightFieldFormat format) {
  for (const StockFileFormat &row : kStockFormats)
    if (row.format == format) return row;
  return kStockFormats[0];
}

double DefaultStockTolerance(int units) { return units == UNITS_INCH ? 0.0005 : 0.01; }

bool ParseStockTolerance(const std::string &text, double *value, std::string *why) {
  std::string number = text;
  // A comma becomes a point only when the text has no point, so "0,01" reads as 0.01.
  if (number.find('.') == std::string::npos)
    for (char &c : number)
      if (c == ',') c = '.';
  double v = 0;
  const size_t used = ParsePlainDouble(number.c_str(), &v);
  size_t end = used;
  while (end < number.size() && (number[end] == ' ' || number[end] == '\t')) ++end;
  if (used == 0 || end != number.size()) {
    if (why) *why = "The tolerance \"" + text + "\" is not a number: type a length such as 0.01.";
    return false;
  }
  if (v < 0) {
    if (why) *why = "The tolerance must be 0 or more: it is how far the mesh may lie from the stock.";
    return false;
  }
  *value = v + 0.0; // no -0
  return true;
}

std::string ToleranceText(double tolerance) {
  // Trailing zeros are cut from the nine-decimal form: 0.0005 gives "0.000500000" and then
  // "0.0005", while 2 gives "2.000000000", then "2." and finally "2".
  std::string text = CFormat("%.9f", tolerance + 0.0);
  while (text.size() > 1 && text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text == "-0" ? "0" : text;
}

std::string PathWithExtension(const std::string &path, const char *extension) {
  const size_t n = strlen(extension);
  const size_t slash = path.find_last_of("/\\");
  const size_t nameLength = slash == std::string::npos ? path.size() : path.size() - slash - 1;
  // Only the last path component is compared, so a folder named "x.stl" does not count. The
  // comparison ignores case, so "PART.STL" is kept unchanged.
  if (nameLength >= n && strcasecmp(path.c_str() + path.size() - n, extension) == 0) return path;
  return path + extension;
}

const char *ToolPathWildcard() { return "Kerfo text data files (*.otd)|*.otd;*.OTD"; }

long long ExactStockTriangles(long long width, long long height) {
  if (width < 2 || height < 2) return 0;
  // Example: 3 x 3 nodes give 2*2*2 = 8 top triangles plus 4*(3+3) = 24 more, so 32 in all.
  return 2 * (width - 1) * (height - 1) + 4 * (width + height);
}

std::string ByteSizeText(long long bytes) {
  if (bytes < 1000) return CFormat("%lld bytes", bytes);
  static const char *const kUnits[] = {"kB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  int unit = -1;
  while (value >= 1000 && unit < 3) value /= 1000, ++unit;
  // Example: 999600 bytes is 999.6 kB, which "%.0f" would print as "1000 kB", so the value moves
  // up a unit and prints as "1.0 MB".
  if (value >= 999.5 && unit < 3) value /= 1000, ++unit; // not "1000 kB" but "1.0 MB"
  return value < 99.95 ? CFormat("%.1f %s", value, kUnits[unit]) : CFormat("%.0f %s", value, kUnits[unit]);
}
