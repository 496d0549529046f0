// Child processes for the compressed data files: a command runs from an argument vector
// (searched on PATH, never through a shell), with its standard input and output bound to
// descriptors chosen by the caller, so no file name can change what the command does.
#pragma once

#include <sys/types.h>

// Starts argv[0] with the arguments argv[1..] (null-terminated). Its standard input is
// inFd (or /dev/null when inFd < 0) and its standard output outFd (or this process's own
// when outFd < 0); standard error is inherited. Returns the process id, or -1 when it
// could not be started.
pid_t SpawnCommand(const char *const argv[], int inFd, int outFd);

// Waits for the process. Returns its exit status, or 128 + the signal that ended it, or
// -1 when it cannot be waited for.
int WaitCommand(pid_t pid);
