/*
 * Starts a command with posix_spawnp, redirecting its standard input and output through spawn file
 * actions, and reaps it with waitpid, turning the wait status into one integer.
 */
#include "kernel/child_process.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

pid_t SpawnCommand(const char *const argv[], int inFd, int outFd) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  bool ok = true;
  // Without a caller descriptor the child reads /dev/null instead of sharing this process's input.
  if (inFd >= 0)
    ok = posix_spawn_file_actions_adddup2(&actions, inFd, 0) == 0;
  else
    ok = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0;
  if (ok && outFd >= 0) ok = posix_spawn_file_actions_adddup2(&actions, outFd, 1) == 0;
  pid_t pid = -1;
  if (ok) {
    // posix_spawnp takes non-const argument strings; they are not changed.
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char *const *>(argv), environ);
    if (rc != 0) pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int WaitCommand(pid_t pid) {
  if (pid <= 0) return -1;
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, 0);
    if (r == pid) break;
    // A wait broken off by a signal is retried; any other failure gives -1.
    if (r < 0 && errno == EINTR) continue;
    return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}
