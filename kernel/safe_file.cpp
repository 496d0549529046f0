/*
 * Writes a file through a temporary beside the target. open creates the temporary with mkostemp
 * and the target's permissions, the caller writes to the returned stream, and commit flushes,
 * fsyncs, closes and renames it over the target; discard or the destructor removes it instead. A
 * new open first discards any earlier temporary. The path "-" maps to stdout, which commit flushes
 * but never closes or renames. The two WriteFileAtomically helpers wrap this sequence for a string
 * or for a writer callback, discarding on any write failure.
 */
#include "kernel/safe_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

AtomicFile::~AtomicFile() { discard(); }

FILE *AtomicFile::open(const std::string &path, const char *mode) {
  discard();
  error_.clear();
  target_ = path;
  if (path == "-") {
    is_stdout_ = true;
    fp_ = stdout;
    return fp_;
  }
  // The temporary name keeps the target's folder, so the rename never crosses file systems.
  // Closed on exec: a compressor started for another stream must not hold it open.
  std::string templ = path + ".tmpXXXXXX";
  int fd = mkostemp(templ.data(), O_CLOEXEC);
  if (fd < 0) {
    error_ = strerror(errno);
    return nullptr;
  }
  // Keep the permissions an existing target has; a new file gets the usual 0666 & ~umask.
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    // Only the permission bits are copied, not the file-type bits of st_mode.
    fchmod(fd, st.st_mode & 07777);
  } else {
    // umask can only be read by setting it, so it is set to 0 and restored at once; a mask of 022
    // gives 0644.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  fp_ = fdopen(fd, mode);
  if (!fp_) {
    error_ = strerror(errno);
    close(fd);
    // temp_ is set only after fdopen succeeds, so this path has to unlink the temporary itself.
    unlink(templ.c_str());
    return nullptr;
  }
  temp_ = templ;
  return fp_;
}

bool AtomicFile::commit() {
  if (!fp_) {
    if (error_.empty()) error_ = "file not open";
    return false;
  }
  if (is_stdout_) {
    bool ok = fflush(stdout) == 0 && !ferror(stdout);
    if (!ok) error_ = strerror(errno);
    fp_ = nullptr;
    is_stdout_ = false;
    return ok;
  }
  bool ok = !ferror(fp_);
  // A write error flagged on the stream carries no errno, so EIO is reported for it.
  int saved = ok ? 0 : EIO;
  // Each later step records its errno only while ok is still true, so the first failure's reason
  // is the one kept.
  if (fflush(fp_) != 0 && ok) ok = false, saved = errno;
  // An fsync that fails with EINVAL or EROFS is not counted as a failure.
  if (ok && fsync(fileno(fp_)) != 0 && errno != EINVAL && errno != EROFS) ok = false, saved = errno;
  if (fclose(fp_) != 0 && ok) ok = false, saved = errno;
  fp_ = nullptr;
  if (ok && rename(temp_.c_str(), target_.c_str()) != 0) ok = false, saved = errno;
  if (!ok) {
    error_ = strerror(saved ? saved : EIO);
    unlink(temp_.c_str());
  }
  // Cleared so that a later discard or the destructor does not unlink this name again.
  temp_.clear();
  return ok;
}

void AtomicFile::discard() {
  if (fp_ && !is_stdout_) fclose(fp_);
  fp_ = nullptr;
  is_stdout_ = false;
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
}

bool WriteFileAtomically(const std::string &path, const std::string &data, std::string *error, bool binary) {
  AtomicFile f;
  FILE *fp = f.open(path, binary ? "wb" : "w");
  if (!fp) {
    if (error) *error = f.error();
    return false;
  }
  // Empty data skips fwrite and leaves an empty file, which commit still renames into place.
  if (!data.empty() && fwrite(data.data(), 1, data.size(), fp) != data.size()) {
    if (error) *error = strerror(errno);
    f.discard();
    return false;
  }
  bool ok = f.commit();
  if (!ok && error) *error = f.error();
  return ok;
}

bool WriteFileAtomically(const std::string &path,
                         const std::function<bool(FILE *, std::string *error)> &write, std::string *error) {
  AtomicFile f;
  FILE *fp = f.open(path, "wb");
  if (!fp) {
    if (error) *error = f.error();
    return false;
  }
  std::string why;
  // The callback's message is passed on as is, and commit is skipped.
  if (!write(fp, &why)) {
    if (error) *error = why;
    f.discard();
    return false;
  }
  bool ok = f.commit();
  if (!ok && error) *error = f.error();
  return ok;
}
