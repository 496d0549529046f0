// Files we write are written completely or not at all: the text goes to a temporary
// file beside the target, which is renamed over the target only when every byte was
// written, flushed and closed. A failure anywhere leaves the old file untouched and
// is reported to the caller.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

class AtomicFile {
public:
  AtomicFile() = default;
  ~AtomicFile(); // discards an uncommitted temporary file
  AtomicFile(const AtomicFile &) = delete;
  AtomicFile &operator=(const AtomicFile &) = delete;

  // Creates the temporary file beside `path` (mode "w" or "wb"). The path "-"
  // means the standard output stream (committing flushes it). Returns the stream,
  // or null when the temporary file cannot be created (errno is kept).
  FILE *open(const std::string &path, const char *mode = "w");
  FILE *stream() const { return fp_; }
  // Flushes, closes and renames over the target. False when any write, the flush,
  // the close or the rename failed (or a write error was flagged on the stream);
  // the temporary file is then removed and the target is unchanged.
  bool commit();
  // Closes and removes the temporary file; the target is unchanged.
  void discard();
  // Text of the last failure, for the caller's message ("No space left on device").
  const std::string &error() const { return error_; }

private:
  FILE *fp_ = nullptr;
  bool is_stdout_ = false;
  std::string target_, temp_, error_;
};

// Writes `data` to `path` through an AtomicFile. False (and `error` set, when
// given) on any failure.
bool WriteFileAtomically(const std::string &path, const std::string &data, std::string *error = nullptr,
                         bool binary = false);
// The same with the bytes written by `write` to the open stream (binary mode); `write`
// returns false with `error` set when it failed.
bool WriteFileAtomically(const std::string &path,
                         const std::function<bool(FILE *, std::string *error)> &write,
                         std::string *error = nullptr);
