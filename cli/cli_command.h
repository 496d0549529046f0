// kerfo-cli commands register themselves: each command's file defines one
// KERFO_CLI_COMMAND, and main() dispatches on the first argument.
//
// Exit statuses shared by every command: 0 done, 1 the input could not be used (a
// one-line message on standard error), 2 usage error.
#pragma once

#include <string>
#include <vector>

namespace kerfo_cli {

using CommandFn = int (*)(const std::vector<std::string> &args); // args after the command name

struct Command {
  const char *name;
  const char *usage; // one line, without "kerfo-cli "
  CommandFn run;
};

bool RegisterCommand(const Command &cmd);
const std::vector<Command> &Commands();

// Prints "kerfo-cli: <text>" to standard error and returns `status`.
int Fail(int status, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Prints the command's usage line to standard error and returns 2.
int UsageError(const char *command, const char *detail = nullptr);

} // namespace kerfo_cli

#define KERFO_CLI_COMMAND(ident, name, usage, fn)                                                            \
  static const bool kerfo_cli_registered_##ident = ::kerfo_cli::RegisterCommand({name, usage, fn})
