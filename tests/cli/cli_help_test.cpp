// kerfo-cli --help, COMMAND --help and --version: every command is listed with what it
// does, and each command's help describes exactly the options its usage line names.
#include "cli_run.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

using kerfo_test::CliResult;
using kerfo_test::RunCli;

namespace {

// Every help test loops over these six commands, so a new command is checked only once it is added
// here.
const char *const kCommands[] = {"convert", "info", "motions", "moves", "simulate", "toolpath"};

// The long options ("--name") a text names, each once.
std::set<std::string> LongOptions(const std::string &text) {
  std::set<std::string> found;
  // The pattern needs a lowercase letter right after "--" and then takes letters and hyphens, so
  // "--tool-table" is one name, while "-h" and values such as "=120" are not taken.
  static const std::regex option("--[a-z][a-z-]*");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
    found.insert(it->str());
  return found;
}

} // namespace

TEST(CliHelp, ListsEveryCommandWithWhatItDoes) {
  CliResult r = RunCli({"--help"});
  ASSERT_EQ(r.status, 0) << r.err;
  // rfind from position 0 only tests whether the output starts with the prefix.
  EXPECT_EQ(r.out.rfind("Usage: kerfo-cli ", 0), 0u) << r.out;
  const size_t commands = r.out.find("\nCommands:\n");
  ASSERT_NE(commands, std::string::npos) << r.out;
  for (const char *c : kCommands) {
    // The search starts at the "Commands:" heading and needs the row form "\n  NAME ", so a
    // mention in the usage text above does not count.
    const size_t row = r.out.find(std::string("\n  ") + c + " ", commands);
    ASSERT_NE(row, std::string::npos) << c;
    const std::string line = r.out.substr(row + 1, r.out.find('\n', row + 1) - row - 1);
    // A row longer than 35 characters is taken as proof that a summary follows the command name.
    EXPECT_GT(line.size(), 35u) << c << " has a summary: " << line;
  }
  EXPECT_NE(r.out.find("kerfo-cli COMMAND --help"), std::string::npos);
  // -h and "help" must print exactly the same text as --help.
  EXPECT_EQ(RunCli({"-h"}).out, r.out);
  EXPECT_EQ(RunCli({"help"}).out, r.out);
}

TEST(CliHelp, EachCommandDescribesTheOptionsOfItsUsage) {
  for (const char *c : kCommands) {
    SCOPED_TRACE(c);
    // Three ways to ask for a command's help: COMMAND --help, -h after a file argument (so -h
    // still wins), and help COMMAND.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{c, "--help"}, std::vector<std::string>{c, "FILE.nc", "-h"},
          std::vector<std::string>{"help", c}}) {
      CliResult r = RunCli(args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      const std::string first = r.out.substr(0, r.out.find('\n'));
      EXPECT_EQ(first.rfind(std::string("Usage: kerfo-cli ") + c, 0), 0u) << first;
      // The options the usage line names and those the rows describe ("  --name ...").
      std::set<std::string> described;
      // Each row of the form "\n  --" gives the text from "--" up to the next space, for example
      // "--step" from "  --step N ...".
      for (size_t at = r.out.find("\n  --"); at != std::string::npos; at = r.out.find("\n  --", at + 1)) {
        const std::string names = r.out.substr(at + 3, r.out.find(' ', at + 3) - at - 3);
        described.insert(names);
      }
      // The usage line's options and the described rows must be the same set, so an option missing
      // from either side, or spelt differently, fails.
      EXPECT_EQ(LongOptions(first), described) << r.out;
      EXPECT_NE(r.out.find("-h, --help"), std::string::npos);
      EXPECT_NE(r.out.find("Exit status:"), std::string::npos);
    }
  }
}

TEST(CliHelp, UsageErrorsPointToTheHelp) {
  CliResult r = RunCli({"moves", "--bogus"});
  // An unknown option is a usage error: status 2, the command's usage line, and a pointer to that
  // command's --help.
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("usage: kerfo-cli moves FILE"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Run \"kerfo-cli moves --help\""), std::string::npos) << r.err;
}

TEST(CliHelp, Version) {
  CliResult r = RunCli({"--version"});
  EXPECT_EQ(r.status, 0);
  // The whole output must be one line: a version of digits, a dot and digits, then anything, a
  // comma and a date in the four-two-two digit form.
  EXPECT_TRUE(
      std::regex_match(r.out, std::regex("kerfo-cli [0-9]+\\.[0-9]+.*, [0-9]{4}-[0-9]{2}-[0-9]{2}\n")))
      << r.out;
}
