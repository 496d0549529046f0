// Helpers shared by the tests: capturing the message log, temporary folders, paths
// of fixtures and of the real G-code corpus.
#pragma once

#include "kernel/log.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kerfo_test {

struct LoggedMessage {
  int level;
  std::string text;
};

// Collects every LogMessage while alive (and restores standard error afterwards).
class LogCapture {
public:
  LogCapture();
  ~LogCapture();
  const std::vector<LoggedMessage> &messages() const { return messages_; }
  // All texts joined, for substring checks.
  std::string all() const;
  // How many messages contain `needle`.
  int count(const std::string &needle) const;
  void clear() { messages_.clear(); }

private:
  static void sink(int level, const char *text, void *user);
  std::vector<LoggedMessage> messages_;
};

// A fresh temporary folder, removed with its contents when the object dies.
class TempDir {
public:
  TempDir();
  ~TempDir();
  const std::filesystem::path &path() const { return path_; }
  std::string file(const std::string &name) const { return (path_ / name).string(); }

private:
  std::filesystem::path path_;
};

// tests/data/<name>
std::string DataPath(const std::string &name);
// The real G-code corpus (tests/data/gcode), every file sorted by name.
std::vector<std::string> CorpusFiles();
std::string ReadFile(const std::string &path);
// The lines of a text, without their line feeds.
std::vector<std::string> Lines(const std::string &text);
void WriteFile(const std::string &path, const std::string &text);
// For tables of bad inputs: a folder at `path` when `text` is kFolder, else WriteFile.
inline const char kFolder[] = "<folder>";
void WriteFileOrFolder(const std::string &path, const std::string &text);

// A program run as a child process: its exit, output streams and whether it was killed.
struct ProcessResult {
  int status = -1; // exit status when it exited normally
  int signal = 0;  // the signal that ended it, 0 when it exited
  bool timedOut = false;
  std::string out, err; // standard output and standard error
};
// Runs argv[0] with the arguments of `argv` (no shell), its standard input /dev/null, its
// output streams captured, killed after `timeoutSeconds`. `environment` ("NAME=value"
// entries): null for this process's environment.
ProcessResult RunProcess(const std::vector<std::string> &argv, double timeoutSeconds = 60.0,
                         const std::vector<std::string> *environment = nullptr);

} // namespace kerfo_test
