#include "cli/cli_command.h"

#include "kernel/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kerfo_cli {

static std::vector<Command> &Registry() {
  static std::vector<Command> commands;
  return commands;
}

bool RegisterCommand(const Command &cmd) {
  Registry().push_back(cmd);
  return true;
}

const std::vector<Command> &Commands() { return Registry(); }

int Fail(int status, const char *format, ...) {
  char text[LOG_MESSAGE_MAX];
  va_list args;
  va_start(args, format);
  FormatBounded(text, sizeof text, format, args);
  va_end(args);
  fprintf(stderr, "kerfo-cli: %s\n", text);
  return status;
}

int UsageError(const char *command, const char *detail) {
  if (detail) fprintf(stderr, "kerfo-cli: %s\n", detail);
  for (const Command &c : Commands())
    if (strcmp(c.name, command) == 0) fprintf(stderr, "usage: kerfo-cli %s\n", c.usage);
  return 2;
}

static void PrintUsage(FILE *out) {
  fprintf(out, "usage: kerfo-cli COMMAND [ARGS...]\ncommands:\n");
  for (const Command &c : Commands()) fprintf(out, "  kerfo-cli %s\n", c.usage);
}

} // namespace kerfo_cli

int main(int argc, char **argv) {
  using namespace kerfo_cli;
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "help") == 0) {
    PrintUsage(stdout);
    return 0;
  }
  for (const Command &c : Commands()) {
    if (strcmp(c.name, argv[1]) == 0) return c.run(std::vector<std::string>(argv + 2, argv + argc));
  }
  fprintf(stderr, "kerfo-cli: unknown command '%s'\n", argv[1]);
  PrintUsage(stderr);
  return 2;
}
