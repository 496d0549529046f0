/*
 * Reads an NC file's bytes into a SourceFile in blocks of 1 MiB. A directory, a NUL byte, a size
 * over kMaxSourceBytes, a read or allocation failure, or a cancel ends the read with a ReadResult
 * status, which describe turns into a sentence. ReadSource opens the path (the standard input for
 * "-") and hands the stream to ReadSourceStream. `file` is assigned only on success.
 */
#include "nc/program_load.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <sys/stat.h>

namespace kerfo {

std::string ReadResult::describe(const std::string &name) const {
  switch (status) {
  case ReadStatus::Ok:
    return "";
  case ReadStatus::OpenFailed:
    return "cannot open " + name + ": " + error;
  case ReadStatus::ReadFailed:
    return "cannot read " + name + ": " + error;
  case ReadStatus::Binary:
    return name + " holds binary data (a NUL byte in line " + std::to_string(line) +
           "); it is not an NC program";
  case ReadStatus::TooLarge:
    return name + " is too large to read (4 GiB at most)";
  case ReadStatus::Cancelled:
    return "reading " + name + " was cancelled";
  }
  return "";
}

ReadResult ReadSourceStream(FILE *in, const std::string &name, SourceFile *file, const ReadHooks &hooks) {
  ReadResult r;
  std::string text;
  try {
    struct stat st;
    // Only a regular file's size is known up front; pipes and the standard input are held to the
    // limit block by block below.
    if (fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      if (static_cast<unsigned long long>(st.st_size) > kMaxSourceBytes) {
        r.status = ReadStatus::TooLarge;
        return r;
      }
      text.reserve(static_cast<size_t>(st.st_size));
    }
    constexpr size_t kBlock = 1 << 20;
    std::unique_ptr<char[]> block(new char[kBlock]);
    for (;;) {
      // Polled before each block, so a cancel takes effect within one block of 1 MiB.
      if (hooks.cancel && hooks.cancel->load(std::memory_order_relaxed)) {
        r.status = ReadStatus::Cancelled;
        return r;
      }
      size_t n = fread(block.get(), 1, kBlock, in);
      if (n == 0) break;
      if (const char *nul = static_cast<const char *>(memchr(block.get(), '\0', n))) {
        int line = 1;
        for (char c : text)
          if (c == '\n') ++line;
        for (const char *q = block.get(); q < nul; ++q)
          if (*q == '\n') ++line;
        r.status = ReadStatus::Binary;
        r.line = line;
        return r;
      }
      if (text.size() + n > kMaxSourceBytes) {
        r.status = ReadStatus::TooLarge;
        return r;
      }
      text.append(block.get(), n);
      if (hooks.progress) hooks.progress(text.size());
    }
    // fread returned 0 at end of file or on an error; ferror tells them apart, and EIO stands in
    // when errno was not set.
    if (ferror(in)) {
      r.status = ReadStatus::ReadFailed;
      r.error = strerror(errno ? errno : EIO);
      return r;
    }
  } catch (const std::bad_alloc &) {
    // An allocation failure, whether reserving or appending, is reported as a read failure with
    // ENOMEM's text.
    r.status = ReadStatus::ReadFailed;
    r.error = strerror(ENOMEM);
    return r;
  }
  *file = SourceFile(name, std::move(text));
  return r;
}

ReadResult ReadSource(const std::string &path, SourceFile *file, const ReadHooks &hooks) {
  if (path == "-") return ReadSourceStream(stdin, path, file, hooks);
  ReadResult r;
  struct stat st;
  // A directory is refused with EISDIR's text before fopen; when stat fails, fopen reports the
  // error.
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    r.status = ReadStatus::OpenFailed;
    r.error = strerror(EISDIR);
    return r;
  }
  FILE *in = fopen(path.c_str(), "rb");
  if (!in) {
    r.status = ReadStatus::OpenFailed;
    r.error = strerror(errno);
    return r;
  }
  r = ReadSourceStream(in, path, file, hooks);
  // Closed here because ReadSourceStream leaves its stream open.
  fclose(in);
  return r;
}

} // namespace kerfo
