/*
 * Prepends the KERFO_CLI binary's path to the caller's arguments and passes both, with the time
 * limit, to RunProcess.
 */
#include "cli_run.h"

namespace kerfo_test {

CliResult RunCli(const std::vector<std::string> &args, double timeoutSeconds) {
  std::vector<std::string> argv{KERFO_CLI};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv, timeoutSeconds);
}

} // namespace kerfo_test
