// The data stream table, opening files by name (compressed ones through child
// processes), the reader chosen by extension and the per-file messages.
#include "kernel/data_file.h"

#include "kernel/child_process.h"
#include "kernel/errors.h"
#include "kernel/geom_object.h"
#include "kernel/log.h"
#include "kernel/obj_reader.h"
#include "kernel/safe_file.h"
#include "kernel/stl_reader.h"
#include "kernel/text_reader.h"
#include "kernel/text_writer.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// Each input stream gets its own read buffer of this size, allocated by AllocBuffer and freed on
// close or reset.
constexpr size_t kReadBufferSize = 256 * 1024;
// Output streams get a full buffer of this size through setvbuf, so writes reach the file or the
// compressor in large blocks.
constexpr size_t kWriteBufferSize = 1 << 20;

// The stream table; slot numbers returned to callers are indexes into it.
DataStream g_streams[DATA_STREAM_SLOTS];
// Kept by TakeSlot and ReleaseSlot; DataStreamsInUse returns it.
int g_streams_in_use = 0; // one past the highest slot taken
NCFileReaderFn g_nc_reader = nullptr;

// ASCII-only lower-casing, independent of the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EndsWithNoCase(const std::string &s, const char *suffix) {
  size_t n = strlen(suffix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (Lower(s[s.size() - n + i]) != Lower(suffix[i])) return false;
  return true;
}

// The file name's extension in lower case with its dot (".stl"), after a final ".Z" or
// ".gz" is removed; empty when there is none.
std::string Extension(const char *path) {
  std::string name(path ? path : "");
  size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  if (EndsWithNoCase(name, ".gz"))
    name.resize(name.size() - 3);
  else if (EndsWithNoCase(name, ".z"))
    name.resize(name.size() - 2);
  size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return std::string();
  std::string ext = name.substr(dot);
  for (char &c : ext) c = Lower(c);
  return ext;
}

// Names with these extensions are never given ".otd" when opened or written.
bool IsOwnExtension(const std::string &ext) { return ext == ".otd" || ext == ".obd" || ext == ".omd"; }

// Frees the read buffer and deletes the AtomicFile, but does not close `file`, so callers close it
// first. Then all fields go back to their defaults.
void ResetStream(DataStream &s) {
  free(s.in);
  delete s.atomic;
  s = DataStream();
}

bool AllocBuffer(DataStream *s) {
  s->in = static_cast<unsigned char *>(malloc(kReadBufferSize));
  if (!s->in) return false;
  s->inCap = kReadBufferSize;
  return true;
}

int FreeSlot() {
  for (int i = 0; i < DATA_STREAM_SLOTS; ++i)
    if (!g_streams[i].inUse) return i;
  return -1;
}

// The first free slot, cleared for use (not yet taken), or -1 after error 17.
int ClearFreeSlot() {
  int slot = FreeSlot();
  if (slot < 0) {
    PrsrReportError(PRSR_ERR_STREAM_TABLE_FULL);
    return -1;
  }
  ResetStream(g_streams[slot]);
  return slot;
}

void TakeSlot(int slot) {
  g_streams[slot].inUse = true;
  g_streams_in_use = std::max(g_streams_in_use, slot + 1);
}

// Lowers the high-water mark past trailing free slots. For example, with slots 0 and 2 in use the
// mark is 3; releasing slot 2 lowers it to 1.
void ReleaseSlot(int slot) {
  ResetStream(g_streams[slot]);
  while (g_streams_in_use > 0 && !g_streams[g_streams_in_use - 1].inUse) --g_streams_in_use;
}

// Starts a filter command between a file and this process: for reading, the command reads
// fileFd and this process reads its output; for writing, this process writes its input and
// the command writes into fileFd. Returns the stream of this process's end, or null after
// error 24.
FILE *OpenFilter(const char *const argv[], int fileFd, bool read, pid_t *child) {
  int p[2];
  // O_CLOEXEC keeps both pipe ends out of programs this process later runs through exec.
  if (pipe2(p, O_CLOEXEC) != 0) {
    PrsrReportErrorAt(PRSR_ERR_FORK_FAILED, PRSR_NO_LINE, argv[0]);
    return nullptr;
  }
  int ours = read ? p[0] : p[1], theirs = read ? p[1] : p[0];
  *child = read ? SpawnCommand(argv, fileFd, theirs) : SpawnCommand(argv, theirs, fileFd);
  // This process closes its copy of the command's end. Otherwise reading the command's output
  // would never see end of file, and closing our end would never end the command's input.
  close(theirs);
  if (*child < 0) {
    close(ours);
    PrsrReportErrorAt(PRSR_ERR_FORK_FAILED, PRSR_NO_LINE, argv[0]);
    return nullptr;
  }
  FILE *f = fdopen(ours, read ? "rb" : "wb");
  // When fdopen fails, the command is waited for. No message is logged here; the caller sees the
  // null stream.
  if (!f) {
    close(ours);
    WaitCommand(*child);
    *child = -1;
  }
  return f;
}

// Opens the output of a write by name; false (after a report) when it cannot be created.
bool OpenOutput(DataStream *s, const char *path) {
  s->forRead = false;
  // "-" writes to the standard output, which is borrowed: no AtomicFile, and it is never closed.
  if (strcmp(path, "-") == 0) {
    s->file = stdout;
    s->ownsFile = false;
    return true;
  }
  if (IsBinaryName(path)) {
    LogMessage(LOG_ERROR, "Cannot write \"%s\": binary data files are not supported\n", path);
    return false;
  }
  std::string target = path;
  bool compressed = IsCompressedName(path);
  // A plain name without an own extension gets ".otd" only when no file of that name exists. For
  // example, "part" becomes "part.otd", but an existing "part" is written under its own name.
  if (!compressed && !IsOwnExtension(Extension(path)) && access(path, F_OK) != 0) target += ".otd";
  // Whatever is written goes through the AtomicFile. CloseOutput commits it only when every write
  // succeeded and discards it otherwise.
  s->atomic = new AtomicFile;
  FILE *out = s->atomic->open(target, "wb");
  if (!out) {
    LogMessage(LOG_ERROR, "Cannot write \"%s\": %s\n", target.c_str(), s->atomic->error().c_str());
    return false;
  }
  s->path = target;
  if (!compressed) {
    setvbuf(out, nullptr, _IOFBF, kWriteBufferSize);
    s->file = out;
    return true;
  }
  // The compressor reads our text on its standard input and writes into the file.
  const char *gzipArgs[] = {"gzip", nullptr};
  const char *compressArgs[] = {"compress", nullptr};
  fflush(out);
  // A name ending in ".gz" is compressed with gzip; the other compressed names (".Z", ".z") use
  // compress.
  s->file =
      OpenFilter(EndsWithNoCase(target, ".gz") ? gzipArgs : compressArgs, fileno(out), false, &s->child);
  if (!s->file) return false;
  setvbuf(s->file, nullptr, _IOFBF, kWriteBufferSize);
  s->pipe = true;
  return true;
}

// Closes an output stream; false (after a report) when the file is not complete.
bool CloseOutput(DataStream *s) {
  bool ok = !s->writeFailed;
  if (s->file && s->ownsFile) {
    if (s->pipe) {
      // Flushing may meet a compressor that has gone: no SIGPIPE, just a failure.
      if (!DataStreamWrite(s, nullptr, 0)) ok = false;
      if (fclose(s->file) != 0) ok = false;
      int status = WaitCommand(s->child);
      s->child = -1;
      // compress exits with 2 when the data does not shrink; the file is still written.
      if (status != 0 && status != 2) ok = false;
    } else if (!s->atomic) {
      if (fflush(s->file) != 0) ok = false;
    }
  } else if (s->file) {
    if (fflush(s->file) != 0 || ferror(s->file)) ok = false;
  }
  s->file = nullptr;
  if (s->atomic) {
    if (ok) {
      ok = s->atomic->commit();
      if (!ok)
        LogMessage(LOG_ERROR, "Cannot write \"%s\": %s\n", s->path.c_str(), s->atomic->error().c_str());
    } else {
      s->atomic->discard();
      LogMessage(LOG_ERROR, "Cannot write \"%s\": the data did not reach the file\n", s->path.c_str());
    }
  } else if (!ok) {
    LogMessage(LOG_ERROR, "Cannot write \"%s\": the data did not reach the file\n",
               s->path.empty() ? "-" : s->path.c_str());
  }
  return ok;
}

} // namespace

// ---- Byte-level stream helpers

DataStream *DataStreamOf(int slot) {
  if (slot < 0 || slot >= DATA_STREAM_SLOTS || !g_streams[slot].inUse) return nullptr;
  return &g_streams[slot];
}

// Returns the next byte or EOF. Bytes used from earlier buffers add up in `consumedBefore`, so the
// read position is consumedBefore + inPos. For example, loading a second full buffer makes
// consumedBefore 262144.
int DataStreamRefill(DataStream *s) {
  if (s->inPos < s->inLen) return s->in[s->inPos++];
  if (!s->file || s->inEof || !s->in) return EOF;
  s->consumedBefore += static_cast<long long>(s->inPos);
  s->inPos = s->inLen = 0;
  size_t n = fread(s->in, 1, s->inCap, s->file);
  if (n == 0) {
    s->inEof = true;
    return EOF;
  }
  s->inLen = n;
  s->inPos = 1;
  return s->in[0];
}

// Returns how many unread bytes are buffered; this can be fewer than `n` at end of input or when
// `n` exceeds the buffer. For example, with inLen 262144, inPos 262140 and n 8, the last 4 bytes
// move to the front before reading.
size_t DataStreamFill(DataStream *s, size_t n) {
  size_t avail = s->inLen - s->inPos;
  if (avail >= n || !s->file || s->inEof || !s->in) return avail;
  if (s->inPos > 0) {
    memmove(s->in, s->in + s->inPos, avail);
    s->consumedBefore += static_cast<long long>(s->inPos);
    s->inPos = 0;
    s->inLen = avail;
  }
  // Pipes can return short reads, so reading repeats until `n` bytes are buffered, the buffer is
  // full or end of input.
  while (s->inLen < n && s->inLen < s->inCap && !s->inEof) {
    size_t r = fread(s->in + s->inLen, 1, s->inCap - s->inLen, s->file);
    if (r == 0) s->inEof = true;
    s->inLen += r;
  }
  return s->inLen - s->inPos;
}

bool DataStreamWrite(DataStream *s, const char *data, size_t size) {
  // Once a write has failed, every later write on the stream fails at once.
  if (s->writeFailed || !s->file) return false;
  if (!s->pipe) {
    if (size && fwrite(data, 1, size, s->file) != size) s->writeFailed = true;
    return !s->writeFailed;
  }
  // A compressor that died closes the pipe: block SIGPIPE for this thread while writing,
  // then discard a SIGPIPE that the write raised so that it is never delivered.
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  // Each pipe write is flushed while SIGPIPE is blocked. A compressor that has gone is therefore
  // noticed here, not during some later flush with SIGPIPE unblocked.
  bool ok = (!size || fwrite(data, 1, size, s->file) == size) && fflush(s->file) == 0;
  if (!ok) {
    sigset_t pending;
    sigpending(&pending);
    // sigtimedwait with a zero timeout removes the pending SIGPIPE, so restoring the mask does not
    // deliver it.
    if (sigismember(&pending, SIGPIPE)) {
      struct timespec zero = {0, 0};
      sigtimedwait(&pipeSet, nullptr, &zero);
    }
    s->writeFailed = true;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

bool OpenInputStream(DataStream *s, const char *path) {
  if (!path) return false;
  s->forRead = true;
  s->path = path;
  // A buffer that is already allocated is kept. This is the case for the second, ".otd" attempt in
  // OpenDataFile.
  if (!s->in && !AllocBuffer(s)) return false;
  if (strcmp(path, "-") == 0) {
    s->file = stdin;
    s->ownsFile = false;
    return true;
  }
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // A directory can be opened for reading, so it is rejected here. errno is set after close so
  // that close cannot overwrite it.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    errno = EISDIR;
    return false;
  }
  if (!IsCompressedName(path)) {
    s->file = fdopen(fd, "rb");
    if (!s->file) {
      close(fd);
      return false;
    }
    // Only regular files have a size worth passing on as a hint.
    if (S_ISREG(st.st_mode)) s->sizeHint = st.st_size;
    return true;
  }
  // "gzip -cd" reads the file on its standard input: the name never reaches a command line.
  const char *argv[] = {"gzip", "-cd", nullptr};
  s->file = OpenFilter(argv, fd, true, &s->child);
  // The decompressor holds the file open for itself, so our descriptor is closed once it has
  // started.
  close(fd);
  if (!s->file) return false;
  s->pipe = true;
  return true;
}

void CloseInputStream(DataStream *s) {
  if (s->file && s->ownsFile) {
    fclose(s->file);
    if (s->pipe) {
      int status = WaitCommand(s->child);
      // Ended by SIGPIPE: the reader stopped before the end, which is not an error.
      if (status != 0 && status != 128 + SIGPIPE)
        LogMessage(LOG_WARNING, "Cannot decompress \"%s\" completely (gzip exit status %d)\n",
                   s->path.c_str(), status);
    }
  }
  s->file = nullptr;
  s->child = -1;
  // The buffer is freed here, so a later OpenInputStream on this stream allocates a new one.
  free(s->in);
  s->in = nullptr;
  s->inPos = s->inLen = s->inCap = 0;
}

// ---- Names

int FileTypeOfName(const char *path) {
  static const struct {
    const char *ext;
    int type;
  } kTable[] = {
      {".wrl", DataFileType::Vrml},  {".vrl", DataFileType::Vrml},      {".hgl", DataFileType::Hpgl},
      {".hpgl", DataFileType::Hpgl}, {".ps", DataFileType::PostScript}, {".eps", DataFileType::PostScript},
      {".igs", DataFileType::Iges},  {".iges", DataFileType::Iges},     {".stl", DataFileType::Stl},
      {".bstl", DataFileType::Stl},  {".nff", DataFileType::Nff},       {".off", DataFileType::Off},
      {".plg", DataFileType::Plg},   {".pov", DataFileType::Pov},       {".ray", DataFileType::Ray},
      {".scn", DataFileType::Scn},   {".xfg", DataFileType::Xfg},       {".cnc", DataFileType::NC},
      {".nc", DataFileType::NC},     {".gcode", DataFileType::NC},      {".obj", DataFileType::Obj},
  };
  // Uses Extension, so "part.STL.gz" is an Stl file. Unlisted extensions, including the own ones,
  // are Text.
  std::string ext = Extension(path);
  for (const auto &e : kTable)
    if (ext == e.ext) return e.type;
  return DataFileType::Text;
}

int IsBinaryName(const char *path) {
  std::string ext = Extension(path);
  return ext == ".obd" || ext == ".bstl" ? 1 : 0;
}

bool IsCompressedName(const char *path) {
  std::string name(path ? path : "");
  // The match ignores case, so ".z" also covers ".Z".
  return EndsWithNoCase(name, ".gz") || EndsWithNoCase(name, ".z");
}

// ---- The table

int OpenDataFile(const char *path, bool forRead, bool report) {
  if (!path || !*path) {
    if (report) KernelWarning("Can't open data file %s.\n", path ? path : "");
    return -1;
  }
  int slot = ClearFreeSlot();
  if (slot < 0) return -1;
  DataStream &s = g_streams[slot];
  bool ok;
  if (forRead) {
    ok = OpenInputStream(&s, path);
    // After a failed open, a plain name without an own extension is tried again with ".otd" added.
    // Names that are compressed or "-" are not retried.
    if (!ok && !IsCompressedName(path) && !IsOwnExtension(Extension(path)) && strcmp(path, "-") != 0) {
      int first = errno;
      std::string withExt = std::string(path) + ".otd";
      ok = OpenInputStream(&s, withExt.c_str());
      // For example, if "part" fails with EACCES and "part.otd" does not exist, errno stays
      // EACCES.
      if (!ok && errno == ENOENT) errno = first; // the name as given explains the failure
    }
  } else {
    ok = OpenOutput(&s, path);
  }
  if (!ok) {
    // errno is saved because the cleanup and the warning can change it, and ReadDataFile reads it
    // after this returns.
    int err = errno;
    if (forRead) CloseInputStream(&s);
    ResetStream(s);
    if (report) KernelWarning("Can't open data file %s.\n", path);
    errno = err;
    return -1;
  }
  // The type comes from the name as given, not from a name with ".otd" added.
  s.fileType = FileTypeOfName(path);
  s.binary = IsBinaryName(path) != 0;
  s.line = 1;
  // Fills the path only when opening left it empty, as writing to "-" does.
  if (s.path.empty()) s.path = path;
  TakeSlot(slot);
  return slot;
}

bool CloseDataStream(int slot, bool closeFile) {
  if (slot < 0 || slot >= DATA_STREAM_SLOTS) {
    PrsrReportError(PRSR_ERR_STREAM_INVALID);
    return false;
  }
  DataStream &s = g_streams[slot];
  // A slot inside the table but not in use fails without a report.
  if (!s.inUse) return false;
  bool ok = true;
  if (s.forRead) {
    if (closeFile) CloseInputStream(&s);
  } else if (closeFile || !s.ownsFile) {
    ok = CloseOutput(&s);
  }
  ReleaseSlot(slot);
  return ok;
}

int DataStreamsInUse() { return g_streams_in_use; }

int BindDataStreamFile(FILE *file, bool forRead, const char *path) {
  int slot = ClearFreeSlot();
  if (slot < 0) return -1;
  DataStream &s = g_streams[slot];
  s.file = file;
  s.ownsFile = false;
  s.forRead = forRead;
  s.path = path ? path : "";
  s.line = 1;
  // If the buffer cannot be allocated, the slot was never taken and nothing is reported.
  if (forRead && !AllocBuffer(&s)) return -1;
  TakeSlot(slot);
  return slot;
}

// ---- Reading

NCFileReaderFn SetNCFileReader(NCFileReaderFn reader) {
  // The previous reader is returned, so a caller can restore it later.
  NCFileReaderFn old = g_nc_reader;
  g_nc_reader = reader;
  return old;
}

GeomObject *ReadObjectsFromStream(int slot) {
  DataStream *s = DataStreamOf(slot);
  if (!s) {
    PrsrReportError(PRSR_ERR_STREAM_INVALID);
    return nullptr;
  }
  const char *path = s->path.c_str();
  GeomObject *result = nullptr;
  switch (s->fileType) {
  case DataFileType::Iges:
    LogMessage(LOG_ERROR, "Cannot read \"%s\": IGES files are not supported\n", path);
    return nullptr;
  case DataFileType::Stl:
    result = ReadStlStream(s, s->binary);
    break;
  case DataFileType::NC:
    if (!g_nc_reader) {
      LogMessage(LOG_ERROR, "Cannot read \"%s\": no NC program reader is available\n", path);
      return nullptr;
    }
    // The NC reader is given a path, not this stream, so it can only reopen a plain named file.
    if (IsCompressedName(path) || strcmp(path, "-") == 0) {
      LogMessage(LOG_ERROR, "Cannot read \"%s\": NC programs are read from plain files only\n", path);
      return nullptr;
    }
    result = g_nc_reader(path);
    break;
  case DataFileType::Obj:
    result = ReadObjStream(s);
    break;
  default:
    if (s->binary) {
      LogMessage(LOG_ERROR, "Cannot read \"%s\": binary data files are not supported\n", path);
      return nullptr;
    }
    result = ReadTextObjectsFrom(s);
    break;
  }
  if (!result) return nullptr;
  // A result made of a single Undef object means nothing was read; it is freed and null is
  // returned.
  if (result->kind == ObjKind::Undef && !result->next) {
    FreeObject(result);
    return nullptr;
  }
  return FinishReadObjects(result);
}

GeomObject *ReadDataFile(const char *path) {
  KernelInfo("Reading data file %s\n", path ? path : "");
  PrsrClearLastError();
  int slot = OpenDataFile(path, true, true);
  // errno is captured straight after the open attempt, before anything else can change it.
  int openErrno = errno;
  GeomObject *result = nullptr;
  // When the table has no free slot, ClearFreeSlot has already reported that, so only other open
  // failures are reported here.
  if (slot < 0 && path && FreeSlot() >= 0) {
    if (openErrno == ENOENT)
      PrsrReportErrorAt(PRSR_ERR_OPEN_FAILED, PRSR_NO_LINE, path);
    else
      LogMessage(LOG_ERROR, "Cannot open \"%s\": %s\n", path, strerror(openErrno));
  }
  if (slot >= 0) {
    result = ReadObjectsFromStream(slot);
    if (PrsrLastError()) KernelWarning("File %s, %s\n", path, PrsrErrorText(PrsrLastError()));
    CloseDataStream(slot, true);
  }
  if (!result) {
    int last = PrsrLastError();
    KernelWarning("No data found. %s\n", last ? PrsrErrorText(last) : "");
  }
  return result;
}

bool WriteDataFile(const char *path, const GeomObject *first) {
  int slot = OpenDataFile(path, false, true);
  if (slot < 0) return false;
  // Each object is written in list order. Whether the file is complete is decided by
  // CloseDataStream, which commits it or discards it.
  for (const GeomObject *o = first; o; o = o->next) WriteObjectText(o, slot, 0);
  return CloseDataStream(slot, true);
}
