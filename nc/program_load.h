// Reading an NC file's text into a SourceFile (the first step of loading a program; the
// interpreter runs it afterwards).
#pragma once

#include "nc/source.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>

namespace kerfo {

enum class ReadStatus {
  Ok,
  OpenFailed, // the file could not be opened (`error` says why)
  ReadFailed, // a read error, or memory ran out
  Binary,     // a NUL byte: not a text file (`line` is where)
  TooLarge,   // beyond kMaxSourceBytes
  Cancelled,
};

struct ReadResult {
  ReadStatus status = ReadStatus::Ok;
  int line = 0;      // 1-based line of a NUL byte (Binary)
  std::string error; // why, in words ("No such file or directory", ...)
  bool ok() const { return status == ReadStatus::Ok; }
  // One sentence for the user: "cannot open FILE: reason", "FILE holds binary data
  // (a NUL byte in line 3); it is not an NC program", ...
  std::string describe(const std::string &name) const;
};

struct ReadHooks {
  const std::atomic<bool> *cancel = nullptr;       // polled between blocks of 1 MiB
  std::function<void(size_t bytesRead)> progress; // after each block
};

// Reads the whole file at `path` ("-": the standard input) into `file`.
ReadResult ReadSource(const std::string &path, SourceFile *file, const ReadHooks &hooks = {});
// The same from an open stream (not closed); `name` becomes the file's path.
ReadResult ReadSourceStream(FILE *in, const std::string &name, SourceFile *file, const ReadHooks &hooks = {});

} // namespace kerfo
