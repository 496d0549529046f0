// The tools table of a simulation page: exactly 100 entries, indexed by the tool
// number that the NC program selects (T word). Lengths are in model units.
#pragma once

#include <array>
#include <memory>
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
  TOOL_VBIT = 5,    // a cone (V-bit, engraver, chamfer mill) with an included angle and a flat tip
  KERFO_TOOL_TYPE_LAST
};

constexpr int kToolTableSize = 100;

// "None", "Ball-end", "Torus-end", "Flat-end", "General", "V-bit"; "" outside 0..5.
const char *ToolTypeLabel(int type);
// The type of a word that begins, in any letter case, with "Ball", "Torus", "Flat" or
// "V"; TOOL_NONE for any other word (General tools are not read back from a word).
int ToolTypeFromWord(const char *word);

// A kernel object chain held by shared ownership: the last holder releases the whole
// chain (FreeObjectChain). Copies of a record that holds one share it.
using GeomObjectRef = std::shared_ptr<GeomObject>;
// Takes ownership of `first` and the objects chained after it; null gives an empty ref.
GeomObjectRef AdoptGeomObject(GeomObject *first);

struct ToolRecord {
  int type = TOOL_NONE;
  // The tool's geometry: the "Tool" surface with its "ToolBottom" attribute, or a
  // general tool's loaded objects (which must carry "ToolBottom" to cut). The settings
  // code never touches it.
  GeomObjectRef toolObject;
  double diameter = 0.0;
  double torusRadius = 0.0; // corner radius of a torus-end tool
  double angle = 90.0;      // V-bit: the included angle of the cone, degrees (0 < angle < 180)
  double tipDiameter = 0.0; // V-bit: the diameter of its flat tip (0: pointed)
  // Made from the diameter the program's tool table gives (a flat end mill), for a tool
  // the user has not defined: not the user's setting, never saved.
  bool fromToolTable = false;
};

using ToolTable = std::array<ToolRecord, kToolTableSize>;

// A fresh table: entries 0 and 1 of `type` and `diameter` with torus radius diameter
// x 0.25 (V-bits 90 degrees, pointed), all others None.
void SetDefaultTools(ToolTable &tools, int type, double diameter);
