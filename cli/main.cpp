/*
 * Dispatches kerfo-cli command lines. Commands collect in a registry through RegisterCommand, and
 * main matches argv[1] against each command's name, then calls that command's run function with
 * the remaining arguments. Help for the program and for each command is built as a HelpText and
 * rendered by FormatHelpText. Fail and UsageError print to standard error and return a status, so
 * callers can return their result directly. Exit statuses follow kExitStatus: 0 for done, 1 for
 * input that could not be used, 2 for a wrong command line.
 */
#include "app/core/build_info.h"
#include "cli/cli_command.h"
#include "cli/cli_nc_input.h"

#include "kernel/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kerfo_cli {

// The vector is a function-local static, so it is built on first use, whatever order its callers
// run in.
static std::vector<Command> &Registry() {
  static std::vector<Command> commands;
  return commands;
}

// Always returns true and never checks for duplicates. If two commands share a name, main and help
// find the one registered first.
bool RegisterCommand(const Command &cmd) {
  Registry().push_back(cmd);
  return true;
}

const std::vector<Command> &Commands() { return Registry(); }

// The message is formatted into a LOG_MESSAGE_MAX buffer with sizeof text as the bound. Returning
// status lets callers write return Fail(1, ...).
int Fail(int status, const char *format, ...) {
  char text[LOG_MESSAGE_MAX];
  va_list args;
  va_start(args, format);
  FormatBounded(text, sizeof text, format, args);
  va_end(args);
  fprintf(stderr, "kerfo-cli: %s\n", text);
  return status;
}

// A null detail prints no message line. An unknown command name prints no usage line. The result
// is always 2.
int UsageError(const char *command, const char *detail) {
  if (detail) fprintf(stderr, "kerfo-cli: %s\n", detail);
  for (const Command &c : Commands())
    if (strcmp(c.name, command) == 0) fprintf(stderr, "usage: kerfo-cli %s\n", c.usage);
  fprintf(stderr, "Run \"kerfo-cli %s --help\" to see what each option does.\n", command);
  return 2;
}

namespace {

const OptionHelp kHelpOption[] = {{"-h, --help", "Show this help and exit."}};
const OptionHelp kProgramOptions[] = {
    {"-h, --help", "Show this help and exit."},
    {"    --version", "Show the version and exit."},
};

const char *const kExitStatus = "Exit status: 0 done, 1 the input could not be used (a one-line message on "
                                "standard error says why), 2 the command line was wrong.";

} // namespace

// The description falls back to the summary when it is null. The options section is added only
// when it is non-empty, and the help option always comes last. kExitStatus is appended after any
// notes, separated by a blank line, or stands alone when there are none.
std::string CommandHelpText(const Command &cmd) {
  HelpText help;
  help.usage = {std::string("kerfo-cli ") + cmd.usage};
  if (cmd.help) {
    help.description = cmd.help->description ? cmd.help->description : cmd.help->summary;
    if (!cmd.help->options.empty()) help.sections.push_back({"Options:", cmd.help->options});
    if (cmd.help->loaderOptions)
      help.sections.push_back(
          {"Reading the program (unset: as its settings file FILE_kerfo.cfg says):", NCInputOptionHelp()});
    if (cmd.help->notes) help.notes = cmd.help->notes;
  }
  help.sections.push_back({nullptr, kHelpOption});
  help.notes += std::string(help.notes.empty() ? "" : "\n\n") + kExitStatus;
  return FormatHelpText(help);
}

std::string ProgramHelpText() {
  HelpText help;
  // Usage lines and the command list both follow registration order.
  for (const Command &c : Commands()) help.usage.push_back(std::string("kerfo-cli ") + c.usage);
  help.description = "Read G-code programs and simulate their machining without a window, with the same "
                     "reader and simulation as the desktop program kerfo.";
  std::vector<OptionHelp> commands;
  // A command without help gets an empty summary.
  for (const Command &c : Commands()) commands.push_back({c.name, c.help ? c.help->summary : ""});
  help.sections = {{"Commands:", commands}, {"Options:", kProgramOptions}};
  help.notes = std::string("Run \"kerfo-cli COMMAND --help\" to see what a command does and what each of its "
                           "options means.\n\n") +
               kExitStatus;
  return FormatHelpText(help);
}

} // namespace kerfo_cli

namespace {

bool IsHelp(const char *arg) { return strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0; }

int Print(const std::string &text) {
  fputs(text.c_str(), stdout);
  // A failed flush turns into exit status 1, so a write to standard output that could not complete
  // is not reported as success.
  return fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
  using namespace kerfo_cli;
  // A missing command counts as a wrong command line: program help goes to standard error and the
  // status is 2.
  if (argc < 2) {
    fputs(ProgramHelpText().c_str(), stderr);
    return 2;
  }
  // "help X" prints X's help. "--help X" and "help" with an unknown X both print the program help,
  // with status 0 when the flush succeeds.
  if (IsHelp(argv[1]) || strcmp(argv[1], "help") == 0) {
    // "kerfo-cli help COMMAND" is "kerfo-cli COMMAND --help".
    if (argc > 2 && !IsHelp(argv[1]))
      for (const Command &c : Commands())
        if (strcmp(c.name, argv[2]) == 0) return Print(CommandHelpText(c));
    return Print(ProgramHelpText());
  }
  if (strcmp(argv[1], "--version") == 0) return Print("kerfo-cli " + KerfoVersionLine() + "\n");
  for (const Command &c : Commands()) {
    if (strcmp(c.name, argv[1]) != 0) continue;
    // A -h or --help anywhere after the command name wins over running the command; for example,
    // "toolpath a.nc -h" prints help.
    for (int k = 2; k < argc; ++k)
      if (IsHelp(argv[k])) return Print(CommandHelpText(c));
    // The command sees only the arguments after its own name.
    return c.run(std::vector<std::string>(argv + 2, argv + argc));
  }
  // An unknown command prints a message plus the program help on standard error and returns 2.
  fprintf(stderr, "kerfo-cli: unknown command '%s'\n", argv[1]);
  fputs(ProgramHelpText().c_str(), stderr);
  return 2;
}
