// The table of open data streams: every geometry file the kernel reads or writes is bound
// to one of DATA_STREAM_SLOTS process-wide slots while it is in use. A slot carries the
// open file (or the pipe of a decompressing or compressing child process), the reader's
// state (line number, token push-back stack, bracket depth) and a read buffer, so the
// readers take bytes straight from memory instead of one library call per character.
//
// The slot functions (OpenDataFile, CloseDataStream, ...) are in data_file.h; this header
// holds the record and the byte-level helpers that the readers and the writer share.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <sys/types.h>

class AtomicFile;

constexpr int DATA_STREAM_SLOTS = 50;
// Longest token of the text format; longer ones are cut (error 38).
constexpr int DATA_TOKEN_MAX = 4095;
// Tokens the reader can push back before reading on.
constexpr int DATA_PUSH_BACK_MAX = 5;

// A pushed-back token: its code and its whole text.
struct DataStreamToken {
  int code = 0;
  int line = 0;
  std::string text;
};

struct DataStream {
  bool inUse = false;
  bool pipe = false;    // a pipe to or from a child process
  bool binary = false;  // ".obd" or ".bstl"
  bool forRead = true;  // false: opened for writing
  bool ownsFile = true; // false: bound to a caller's file (WriteObjectToFile, the standard streams)
  FILE *file = nullptr;
  std::string path;
  int fileType = 0; // DataFileType code

  // Reader state.
  int line = 1;
  int pushCount = 0;
  DataStreamToken pushBack[DATA_PUSH_BACK_MAX];
  int depth = 0;           // '[' minus ']' delivered so far
  bool inputEnded = false; // binary bytes met: the rest of the input is not read

  // Read buffer: bytes in[inPos .. inLen) are not yet consumed.
  unsigned char *in = nullptr;
  size_t inPos = 0, inLen = 0, inCap = 0;
  bool inEof = false;
  long long consumedBefore = 0; // bytes consumed before the current buffer contents
  long long sizeHint = -1;      // size of a regular file, -1 when unknown

  // Child process (gzip / compress) and the atomically written target of an output.
  pid_t child = -1;
  AtomicFile *atomic = nullptr;
  bool writeFailed = false;
};

// The slot record, or null for a number outside 0..DATA_STREAM_SLOTS-1 or a free slot.
DataStream *DataStreamOf(int slot);

// Refills the read buffer; returns the next byte (consumed) or EOF.
int DataStreamRefill(DataStream *s);
// The next byte of the input, or EOF.
inline int DataStreamGetc(DataStream *s) {
  if (s->inPos < s->inLen) return s->in[s->inPos++];
  return DataStreamRefill(s);
}
// Makes at least n bytes available at s->in + s->inPos when the input holds them;
// returns the number available (less than n only at the end of the input).
size_t DataStreamFill(DataStream *s, size_t n);
// Bytes consumed from the input so far.
inline long long DataStreamOffset(const DataStream *s) { return s->consumedBefore + (long long)s->inPos; }

// Writes bytes to an output stream. A pipe whose reader has gone does not raise SIGPIPE
// in this process; the failure is remembered in writeFailed. Returns false on failure.
bool DataStreamWrite(DataStream *s, const char *data, size_t size);

// Binds an open file to a stream record that is not in the table (for readers that open
// their own input, such as the STL reader). Opens "-" as the standard input, a name that
// ends in ".Z" or ".gz" through "gzip -cd", anything else as it is. False when it cannot be
// opened (nothing is reported).
bool OpenInputStream(DataStream *s, const char *path);
// Closes what OpenInputStream opened and releases the buffer.
void CloseInputStream(DataStream *s);

// Binds a file opened by the caller to a free slot (the file is never closed by the
// table). Returns the slot, or -1 after error 17 when the table is full.
int BindDataStreamFile(FILE *file, bool forRead, const char *path);
