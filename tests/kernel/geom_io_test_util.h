// Helpers of the geometry file tests: reading text held in memory, writing objects to a
// string, and owning the chains the readers return.
#pragma once

#include "kernel/child_process.h"
#include "kernel/geom_object.h"
#include "kernel/text_reader.h"
#include "kernel/text_writer.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace kerfo_test {

struct ChainDeleter {
  void operator()(GeomObject *first) const { FreeObjectChain(first); }
};
// Owns a chain of objects.
using Chain = std::unique_ptr<GeomObject, ChainDeleter>;

// The finished result of reading text.
inline Chain ReadText(const std::string &text) { return Chain(ReadTextData(text.data(), text.size())); }

// Every object of the chain written with the text writer.
inline std::string WriteText(const GeomObject *first) {
  char *data = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&data, &size);
  for (const GeomObject *o = first; o; o = o->next) WriteObjectToFile(f, o);
  fclose(f);
  std::string text(data, size);
  free(data);
  return text;
}

// True when the command can be found on PATH.
inline bool HasCommand(const char *name) {
  const char *env = getenv("PATH");
  std::string path = env ? env : "";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    if (access((path.substr(start, end - start) + "/" + name).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Compresses a file with "gzip -c" (no shell); true on success.
inline bool GzipFile(const std::string &in, const std::string &out) {
  int inFd = open(in.c_str(), O_RDONLY);
  int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const char *argv[] = {"gzip", "-c", nullptr};
  pid_t pid = inFd >= 0 && outFd >= 0 ? SpawnCommand(argv, inFd, outFd) : -1;
  if (inFd >= 0) close(inFd);
  if (outFd >= 0) close(outFd);
  return pid > 0 && WaitCommand(pid) == 0;
}

inline int ChainCount(const GeomObject *first) {
  int n = 0;
  for (; first; first = first->next) ++n;
  return n;
}

} // namespace kerfo_test
