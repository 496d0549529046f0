// What the programs tell about their build (About box, welcome text, --version): the
// project's version, the source revision and its date, as CMake found them when it
// configured the build (cmake/KerfoVersion.cmake).
#pragma once

#include <string>

// The project's version, "0.1".
const char *KerfoVersion();
// The source revision as "git describe" gives it ("v0.2-3-gabc1234", "abc1234-dirty"),
// or "" for a build outside a git checkout.
const char *KerfoRevision();
// The revision's commit date (else the day of the configuration), "YYYY-MM-DD".
const char *KerfoSourceDate();
// "0.1 (abc1234-dirty), 2025-01-31"; without a revision "0.1, 2025-01-31".
std::string KerfoVersionLine();
