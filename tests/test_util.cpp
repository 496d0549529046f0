#include "test_util.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace kerfo_test {

LogCapture::LogCapture() { SetLogSink(&LogCapture::sink, this); }
LogCapture::~LogCapture() { SetLogSink(nullptr, nullptr); }

void LogCapture::sink(int level, const char *text, void *user) {
  static_cast<LogCapture *>(user)->messages_.push_back({level, text});
}

std::string LogCapture::all() const {
  std::string s;
  for (const auto &m : messages_) s += m.text;
  return s;
}

int LogCapture::count(const std::string &needle) const {
  int n = 0;
  for (const auto &m : messages_)
    if (m.text.find(needle) != std::string::npos) ++n;
  return n;
}

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "kerfo-test-XXXXXX").string();
  if (!mkdtemp(templ.data())) abort();
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string DataPath(const std::string &name) {
  return std::string(KERFO_SOURCE_DIR) + "/tests/data/" + name;
}

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  for (const auto &e : std::filesystem::directory_iterator(DataPath("gcode"))) {
    if (!e.is_regular_file()) continue;
    std::string name = e.path().filename().string();
    if (name.ends_with(".md")) continue;
    files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

void WriteFileOrFolder(const std::string &path, const std::string &text) {
  if (text == kFolder)
    std::filesystem::create_directory(path);
  else
    WriteFile(path, text);
}

} // namespace kerfo_test
