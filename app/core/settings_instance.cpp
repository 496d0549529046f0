/*
 * One function-local static holds the process's settings, created on first use.
 */
#include "app/core/settings_instance.h"

ProgramSettings &TheProgramSettings() {
  static ProgramSettings settings;
  return settings;
}

DisplaySettings &TheDisplaySettings() { return TheProgramSettings().display; }
