// kerfo-cli commands register themselves: each command's file defines one
// KERFO_CLI_COMMAND, and main() dispatches on the first argument.
//
// Exit statuses shared by every command: 0 done, 1 the input could not be used (a
// one-line message on standard error), 2 usage error.
//
// "kerfo-cli COMMAND --help" prints the command's CommandHelp: its usage line, what it
// does, one row per option (the command's own table, then the NC loader's options of
// cli_nc_input.h when it takes them) and notes. To add an option, add its row to the
// command's table beside its usage line: a test checks that the usage line and the
// help name the same options.
#pragma once

#include "app/core/option_help.h"

#include <span>
#include <string>
#include <vector>

namespace kerfo_cli {

using CommandFn = int (*)(const std::vector<std::string> &args); // args after the command name

struct CommandHelp {
  const char *summary;                 // one line for "kerfo-cli --help": what the command does
  const char *description;             // paragraphs after the usage line
  std::span<const OptionHelp> options; // the command's own options
  bool loaderOptions = false;          // it also takes the NC loader's options (NCInputOptionHelp)
  const char *notes = nullptr;         // paragraphs after the options: the output, exit statuses
};

struct Command {
  const char *name;
  const char *usage; // one line, without "kerfo-cli "
  CommandFn run;
  const CommandHelp *help = nullptr;
};

bool RegisterCommand(const Command &cmd);
const std::vector<Command> &Commands();

// "kerfo-cli COMMAND --help" and "kerfo-cli --help".
std::string CommandHelpText(const Command &cmd);
std::string ProgramHelpText();

// Prints "kerfo-cli: <text>" to standard error and returns `status`.
int Fail(int status, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Prints the command's usage line to standard error and returns 2.
int UsageError(const char *command, const char *detail = nullptr);

} // namespace kerfo_cli

// KERFO_CLI_COMMAND(ident, "name", "usage", run[, &help])
#define KERFO_CLI_COMMAND(ident, name, usage, fn, ...)                                                       \
  static const bool kerfo_cli_registered_##ident =                                                           \
      ::kerfo_cli::RegisterCommand({name, usage, fn, __VA_ARGS__})
