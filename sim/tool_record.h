// The tools table of a simulation page: exactly 100 entries, indexed by the tool
// number that the NC program selects (T word). Lengths are in model units.
#pragma once

#include <array>
#include <vector>

struct GeomObject;

// Type codes of a table entry. The labels are those the parameters dialog shows and
// the per-file settings store.
enum ToolType {
  TOOL_NONE = 0, // empty entry
  TOOL_BALL_END = 1,
  TOOL_TORUS_END = 2,
  TOOL_FLAT_END = 3,
  TOOL_GENERAL = 4, // geometry loaded from a file
  KERFO_TOOL_TYPE_LAST
};

constexpr int kToolTableSize = 100;

// "None", "Ball-end", "Torus-end", "Flat-end", "General"; "" outside 0..4.
const char *ToolTypeLabel(int type);
// The type of a word that begins, in any letter case, with "Ball", "Torus" or "Flat";
// TOOL_NONE for any other word (General tools are not read back from a word).
int ToolTypeFromWord(const char *word);

struct ToolRecord {
  int type = TOOL_NONE;
  // The tool's geometry: the "Tool" surface with its "ToolBottom" attribute, or a
  // general tool's loaded objects. Owned by the page that owns the table; the
  // settings code never touches it.
  GeomObject *toolObject = nullptr;
  double diameter = 0.0;
  double torusRadius = 0.0; // corner radius of a torus-end tool
  // Height of the tool's lower surface above its tip per grid cell, stampWidth x
  // stampHeight values in row order; empty when there is none.
  std::vector<double> stamp;
  int stampWidth = 0, stampHeight = 0;
};

using ToolTable = std::array<ToolRecord, kToolTableSize>;

// A fresh table: entries 0 and 1 of `type` and `diameter` with torus radius diameter
// x 0.25, all others None.
void SetDefaultTools(ToolTable &tools, int type, double diameter);
