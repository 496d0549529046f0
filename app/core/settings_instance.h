// The process's one set of program settings. The viewer draws with its display part and
// the application shell fills it at start-up (built-in values, then SetStartupValues,
// the program configuration file and the command line). GUI thread only.
#pragma once

#include "app/core/program_settings.h"

// The settings of this process; they start at the built-in values.
ProgramSettings &TheProgramSettings();
// Its display settings (TheProgramSettings().display).
DisplaySettings &TheDisplaySettings();
