/*
 * Converts tool type codes to and from labels, adopts kernel object chains under shared ownership,
 * and resets a tool table to defaults.
 */
#include "sim/tool_record.h"

#include "kernel/geom_object.h"

#include <strings.h>

const char *ToolTypeLabel(int type) {
  static const char *const kLabels[] = {"None", "Ball-end", "Torus-end", "Flat-end", "General", "V-bit"};
  // Out-of-range codes, negatives included, give "" instead of indexing past the table.
  return type >= 0 && type < KERFO_TOOL_TYPE_LAST ? kLabels[type] : "";
}

int ToolTypeFromWord(const char *word) {
  if (strncasecmp(word, "Ball", 4) == 0) return TOOL_BALL_END;
  if (strncasecmp(word, "Torus", 5) == 0) return TOOL_TORUS_END;
  if (strncasecmp(word, "Flat", 4) == 0) return TOOL_FLAT_END;
  // Only the first letter is tested, so any word starting with V or v is a V-bit.
  if (word[0] == 'V' || word[0] == 'v') return TOOL_VBIT;
  return TOOL_NONE;
}

GeomObjectRef AdoptGeomObject(GeomObject *first) {
  if (!first) return nullptr;
  return GeomObjectRef(first, [](GeomObject *o) { FreeObjectChain(o); });
}

void SetDefaultTools(ToolTable &tools, int type, double diameter) {
  for (ToolRecord &t : tools) t = ToolRecord{};
  for (int i = 0; i < 2; ++i) {
    tools[i].type = type;
    tools[i].diameter = diameter;
    // Diameter 8 gives corner radius 2.
    tools[i].torusRadius = diameter * 0.25;
  }
}
