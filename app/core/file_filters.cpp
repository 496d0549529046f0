/*
 * Sorts paths into G-code, geometry or unknown by their extension, builds the dialog filter and
 * help strings that name those extensions, and words the reasons a file cannot be opened.
 * ExtensionOf and In are the shared core. FileKindOf and UnknownExtensionProblem both take the
 * extension of the last path component and compare it, ignoring letter case, with kGCode and
 * kGeometry, so the kinds, the NC filter and the help lists follow those two arrays. FileProblem
 * and LooksBinary touch the file system; each opens and closes the file itself and keeps no state
 * between calls.
 */
#include "app/core/file_filters.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

// Pairs of shown description and matching pattern, every part joined by '|'.
const char *const kGeometryWildcard =
    "Ovra text files (*.otd)|*.otd|Ovra binary files (*.obd)|*.obd|IGES files "
    "(*.igs)|*.igs|IGES files (*.iges)|*.iges|STL files (*.stl)|*.stl|All "
    "files (*.*)|*.*";

namespace {

// LinuxCNC and most hobby and shop controls (.nc .ngc .gcode .gc .tap .cnc), plain text
// (.txt), and the names other controls, CAM post-processors and DNC software give ISO
// (EIA RS-274) programs (.ncc .ptp .mpt .eia .iso .dnc).
const char *const kGCode[] = {"nc",  "ngc", "gcode", "gc",  "tap", "cnc", "txt",
                              "ncc", "ptp", "mpt",   "eia", "iso", "dnc"};
const char *const kGeometry[] = {"otd", "obd", "omd", "igs", "iges", "stl"};

// The extension of the path's last component, without the dot; "" when it has none.
std::string ExtensionOf(const std::string &path) {
  // Both '/' and '\\' count as separators, so a dot in a folder name is ignored: for "dir.v2/file"
  // the dot at 3 lies before from = 7 and the result is empty.
  const size_t slash = path.find_last_of("/\\");
  const size_t from = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || dot < from) return "";
  // Everything after the last dot: "a/b.NGC" gives "NGC", ".bashrc" gives "bashrc", and a name
  // ending in a dot gives "".
  return path.substr(dot + 1);
}

// strcasecmp makes "NGC" match "ngc"; an empty list never matches.
bool In(const std::string &ext, std::span<const char *const> list) {
  for (const char *e : list)
    if (strcasecmp(ext.c_str(), e) == 0) return true;
  return false;
}

} // namespace

std::span<const char *const> GCodeExtensions() { return kGCode; }
std::span<const char *const> GeometryExtensions() { return kGeometry; }

std::string ExtensionList(std::span<const char *const> extensions) {
  std::string out;
  for (const char *e : extensions) {
    if (!out.empty()) out += ' ';
    out += '.';
    out += e;
  }
  return out;
}

FileKind FileKindOf(const std::string &path) {
  const std::string ext = ExtensionOf(path);
  if (ext.empty()) return FileKind::Unknown;
  if (In(ext, kGCode)) return FileKind::GCode;
  if (In(ext, kGeometry)) return FileKind::Geometry;
  return FileKind::Unknown;
}

const std::string &NCFileWildcard() {
  // Built on the first call and kept for the life of the program, so callers may hold the returned
  // reference. For "nc" the shown text gains "*.nc" and the patterns gain "*.nc;*.NC", so both
  // letter cases match.
  static const std::string wildcard = [] {
    std::string shown, patterns;
    for (const char *e : kGCode) {
      shown += std::string(shown.empty() ? "" : " ") + "*." + e;
      std::string upper = e;
      // Shifting by 'A' - 'a' gives the upper-case letter only for 'a' to 'z', and every entry of
      // kGCode is made of those letters.
      for (char &c : upper) c = static_cast<char>(c - 'a' + 'A');
      patterns += std::string(patterns.empty() ? "" : ";") + "*." + e + ";*." + upper;
    }
    return "G-code files (" + shown + ")|" + patterns + "|All files (*)|*";
  }();
  return wildcard;
}

std::string FileProblem(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    // ENOTDIR comes when a leading part of the path is a file, which reads to the user as a
    // missing file as well.
    if (errno == ENOENT || errno == ENOTDIR) return "no such file";
    if (errno == EACCES) return "no permission to reach it";
    return strerror(errno);
  }
  if (S_ISDIR(st.st_mode)) return "it is a folder, not a file";
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  // stat cannot tell whether reading is allowed, so the file is opened once and closed at once.
  FILE *fp = fopen(path.c_str(), "rb");
  if (!fp) return errno == EACCES ? "no permission to read it" : strerror(errno);
  fclose(fp);
  return "";
}

bool LooksBinary(const std::string &path) {
  FILE *fp = fopen(path.c_str(), "rb");
  if (!fp) return false;
  char buffer[65536];
  // Only the first 64 KiB are examined. A file that cannot be opened, or an empty one (n is 0, so
  // memchr finds nothing), counts as not binary.
  const size_t n = fread(buffer, 1, sizeof buffer, fp);
  fclose(fp);
  return memchr(buffer, 0, n) != nullptr;
}

std::string UnknownExtensionProblem(const std::string &path) {
  const std::string ext = ExtensionOf(path);
  const std::string known = "G-code programs end in " + ExtensionList(kGCode) + ", geometry files in " +
                            ExtensionList(kGeometry) +
                            "; load a G-code program with any other name with -g FILE or File > Load NC File "
                            "(\"All files\")";
  if (ext.empty()) return "its name has no extension (" + known + ")";
  // For "part.xyz" the message starts with ".xyz" in quotes, followed by both extension lists.
  return "\"." + ext + "\" is neither a G-code nor a geometry file extension (" + known + ")";
}
