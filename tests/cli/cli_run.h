// Runs kerfo-cli (the KERFO_CLI binary) as a child process with an argument vector,
// capturing its output streams and exit status, and killing it after a time limit.
#pragma once

#include <string>
#include <vector>

namespace kerfo_test {

struct CliResult {
  int status = -1; // exit status when it exited normally
  int signal = 0;  // the signal that ended it, 0 when it exited
  bool timedOut = false;
  std::string out, err; // standard output and standard error
};

CliResult RunCli(const std::vector<std::string> &args, double timeoutSeconds = 60.0);

} // namespace kerfo_test
