// Runs kerfo-cli (the KERFO_CLI binary) as a child process with an argument vector,
// capturing its output streams and exit status, and killing it after a time limit.
#pragma once

#include "test_util.h"

#include <string>
#include <vector>

namespace kerfo_test {

using CliResult = ProcessResult;

CliResult RunCli(const std::vector<std::string> &args, double timeoutSeconds = 60.0);

} // namespace kerfo_test
