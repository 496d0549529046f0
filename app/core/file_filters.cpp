#include "app/core/file_filters.h"

const char *const kGeometryWildcard = "Ovra text files (*.otd)|*.otd|Ovra binary files (*.obd)|*.obd|IGES files "
                                      "(*.igs)|*.igs|IGES files (*.iges)|*.iges|STL files (*.stl)|*.stl|All "
                                      "files (*.*)|*.*";
