// Settings helpers of the configuration harnesses: what a settings record means, as a
// text, so that two records can be compared after a write and a read.
#pragma once

#include "fuzz/fuzz_util.h"
#include "kernel/config.h"
#include "sim/page_settings.h"

#include <cmath>
#include <string>

namespace kerfo_fuzz {

// Appends the double's bit pattern as a decimal integer and a space, so two values give the same
// text only when their bits match: 0.0 and -0.0 differ, and a NaN matches only a NaN with the same
// bits.
inline void AddExact(std::string &out, double v) {
  unsigned long long bits;
  // memcpy reads the double's bytes without breaking the aliasing rules that a pointer cast would.
  memcpy(&bits, &v, sizeof bits);
  out += std::to_string(bits);
  out += ' ';
}

// Every value a page keeps in its settings file (a None tool's sizes and the
// parameters a shape does not use mean nothing and are left out).
inline std::string Meaning(const PageSettings &s) {
  std::string out;
  // The five flags become one run of '0' and '1' characters, e.g. "10011", closed by a single
  // space.
  const bool flags[] = {s.RelArcCenters, s.ReverseZDir, s.NCZBuffer, s.PauseOnError, s.UpdateFeedRate};
  for (bool b : flags) out += b ? '1' : '0';
  out += ' ';
  const int ints[] = {s.ToolIdx, s.resolution, s.shapeType, s.SimMode, s.Units};
  for (int v : ints) out += std::to_string(v) + ' ';
  const double reals[] = {s.ToolFastFactor, s.MaxRemoveRate, s.geomApprox,        s.FeedRate,
                          s.SpindleSpeed,   s.step,          s.stockTransparency, s.CompareTol};
  for (double v : reals) AddExact(out, v);
  for (const int *c : {s.toolIdleColor, s.toolFastColor, s.toolCutColor, s.stockColor})
    for (int k = 0; k < 3; ++k) out += std::to_string(c[k]) + ' ';
  for (int k = 0; k < 3; ++k) AddExact(out, s.bboxMin[k]), AddExact(out, s.bboxMax[k]);
  // StockShapeParamCount(s.shapeType) sets how many of shapeParams are kept.
  for (int k = 0; k < StockShapeParamCount(s.shapeType); ++k) AddExact(out, s.shapeParams[k]);
  // Brackets mark where the file name starts and ends, so an empty name still leaves "[] " in the
  // text.
  out += "[" + s.shapeFile + "] ";
  for (int i = 0; i < kToolTableSize; ++i) {
    const ToolRecord &t = s.tools[i];
    out += std::to_string(t.type) + ' ';
    // A TOOL_NONE entry adds only its type, so two tables that differ only in unused sizes give
    // the same text.
    if (t.type != TOOL_NONE) AddExact(out, t.diameter), AddExact(out, t.torusRadius);
    if (t.type == TOOL_VBIT) AddExact(out, t.tipDiameter), AddExact(out, t.angle);
  }
  return out;
}

// Every numeric row of a table holds a finite value within its range.
inline void CheckInRange(std::span<const ConfigEntry> table) {
  for (const ConfigEntry &e : table) {
    // The entry's type decides how its variable pointer is read: int for CONFIG_INTEGER, double
    // for CONFIG_REAL; other types are not checked.
    if (e.type == CONFIG_INTEGER)
      FUZZ_CHECK(e.range.contains(*static_cast<int *>(e.variable)), "%s out of range", e.name);
    if (e.type == CONFIG_REAL) {
      double v = *static_cast<double *>(e.variable);
      // A real must be finite as well as inside the entry's range.
      FUZZ_CHECK(std::isfinite(v) && e.range.contains(v), "%s is %g", e.name, v);
    }
  }
}

// The ranges the reader promises for what it stores.
inline void CheckPageSettings(const PageSettings &s) {
  FUZZ_CHECK(s.ToolIdx >= 0 && s.ToolIdx < kToolTableSize, "ToolIdx %d", s.ToolIdx);
  FUZZ_CHECK(s.resolution >= 100 && s.resolution <= 10000, "resolution %d", s.resolution);
  const double positive[] = {s.ToolFastFactor, s.geomApprox, s.FeedRate, s.SpindleSpeed, s.step, s.CompareTol};
  for (double v : positive) FUZZ_CHECK(v > 0 && std::isfinite(v), "a positive value is %g", v);
  FUZZ_CHECK(s.MaxRemoveRate >= 0 && std::isfinite(s.MaxRemoveRate), "MaxRemoveRate %g", s.MaxRemoveRate);
  FUZZ_CHECK(s.stockTransparency >= 0 && s.stockTransparency <= 1, "transparency %g", s.stockTransparency);
  for (const int *c : {s.toolIdleColor, s.toolFastColor, s.toolCutColor, s.stockColor})
    for (int k = 0; k < 3; ++k) FUZZ_CHECK(c[k] >= 0 && c[k] <= 255, "colour value %d", c[k]);
  for (int k = 0; k < 3; ++k)
    FUZZ_CHECK(std::isfinite(s.bboxMin[k]) && std::isfinite(s.bboxMax[k]), "stock box not finite");
  FUZZ_CHECK(s.shapeType >= STOCK_NONE && s.shapeType <= STOCK_GENERAL, "shape %d", s.shapeType);
  // A shape file name is present exactly when the shape is STOCK_GENERAL, and absent for every
  // other shape.
  FUZZ_CHECK((s.shapeType == STOCK_GENERAL) == !s.shapeFile.empty(), "shape %d with file \"%s\"", s.shapeType,
             s.shapeFile.c_str());
  // All seven shape parameters must be finite, including those the shape does not use.
  for (int k = 0; k < 7; ++k) FUZZ_CHECK(std::isfinite(s.shapeParams[k]), "shape parameter not finite");
  FUZZ_CHECK(s.SimMode == SIM_REAL_TIME || s.SimMode == SIM_FIXED_STEP, "SimMode %d", s.SimMode);
  FUZZ_CHECK(s.Units == UNITS_MM || s.Units == UNITS_INCH, "Units %d", s.Units);
  for (const ToolRecord &t : s.tools) {
    // TOOL_GENERAL lies within the enum span from TOOL_NONE to TOOL_VBIT but is still refused.
    FUZZ_CHECK(t.type >= TOOL_NONE && t.type <= TOOL_VBIT && t.type != TOOL_GENERAL, "tool type %d", t.type);
    // A V-bit needs a tip no wider than its diameter and an angle strictly between 0 and 180.
    if (t.type == TOOL_VBIT)
      FUZZ_CHECK(t.diameter > 0 && t.tipDiameter >= 0 && t.tipDiameter <= t.diameter && t.angle > 0 &&
                     t.angle < 180 && std::isfinite(t.diameter),
                 "V-bit %g %g %g", t.diameter, t.tipDiameter, t.angle);
    else if (t.type != TOOL_NONE)
      FUZZ_CHECK(t.diameter > 0 && t.torusRadius >= 0 && std::isfinite(t.diameter) &&
                     std::isfinite(t.torusRadius),
                 "tool %g %g", t.diameter, t.torusRadius);
  }
}

// Reads the settings file of `ncPath`, checks what was stored, writes it back beside
// `copyPath` and reads that: the same values, and no complaint about the file we wrote.
inline void PageSettingsRoundTrip(const std::string &ncPath, const std::string &copyPath) {
  // Starting from the defaults means any key the file leaves out keeps its default value.
  PageSettings s = DefaultPageSettings();
  int toolCalls = 0;
  SettingsHooks hooks;
  hooks.toolChanged = [&](int index) {
    // Every index passed to toolChanged must point into the tool table.
    FUZZ_CHECK(index >= 0 && index < kToolTableSize, "tool %d changed", index);
    ++toolCalls;
  };
  SettingsReadInfo info;
  FUZZ_CHECK(readSettings(ncPath, s, hooks, &info), "settings file not read");
  CheckPageSettings(s);
  // Every key that info reports as set must be one of the names in kPageSettingsKeys.
  for (const std::string &key : info.keysSet) {
    bool known = false;
    for (const char *k : kPageSettingsKeys) known = known || key == k;
    FUZZ_CHECK(known, "unknown key %s set", key.c_str());
  }

  // The flag is set before writing so that the check after the write shows writeSettings cleared
  // it.
  s.settingsChanged = true;
  std::string error;
  FUZZ_CHECK(writeSettings(copyPath, s, &error), "settings not written: %s", error.c_str());
  FUZZ_CHECK(!s.settingsChanged, "changed flag kept after writing");
  PageSettings back = DefaultPageSettings();
  // The error count is taken before the second read, so only errors logged while reading the
  // written file change it.
  size_t errors = Logged().error;
  FUZZ_CHECK(readSettings(copyPath, back, {}, &info), "written settings not read");
  FUZZ_CHECK(Logged().error == errors, "the written settings file has errors:\n%s",
             FormatSettings(s).c_str());
  // The written file must set as many keys as kPageSettingsKeys lists.
  FUZZ_CHECK(info.keysSet.size() == std::size(kPageSettingsKeys), "the written file set %zu keys",
             info.keysSet.size());
  // The two records are compared through Meaning, so each kept value must come back with the same
  // bits.
  FUZZ_CHECK(Meaning(back) == Meaning(s), "settings read back differ:\n%s\n%s", Meaning(s).c_str(),
             Meaning(back).c_str());
}

} // namespace kerfo_fuzz
