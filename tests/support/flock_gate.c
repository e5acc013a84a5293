/* Preloaded into a binary under test, it puts a gate on the table's lock, chosen by
 * QUENCH_TEST_FLOCK:
 *   fail  every flock fails with ENOLCK, as on a file system without locks;
 *   stop  the process stops itself (SIGSTOP) as soon as the partial table under its name is a
 *         file it holds locked (locked there, or linked there once locked), so that a test
 *         meets the run under way whatever the machine's load. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

static const char partial[] = "pe_vs_T.dat.partial";

static int gate_is(const char* name) {
  const char* gate = getenv("QUENCH_TEST_FLOCK");
  return gate && strcmp(gate, name) == 0;
}

static int held = -1; /* the descriptor this process locked last, exclusively */

static void stop_if_claimed(void) {
  struct stat a, b;
  if (held >= 0 && fstat(held, &a) == 0 && stat(partial, &b) == 0 && a.st_dev == b.st_dev &&
      a.st_ino == b.st_ino)
    raise(SIGSTOP);
}

int flock(int fd, int operation) {
  if (gate_is("fail")) {
    errno = ENOLCK;
    return -1;
  }
  int (*real)(int, int) = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
  const int result = real ? real(fd, operation) : -1;
  if (result == 0 && (operation & LOCK_EX) && gate_is("stop")) {
    held = fd;
    stop_if_claimed();
  }
  return result;
}

int link(const char* from, const char* to) {
  int (*real)(const char*, const char*) =
      (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "link");
  const int result = real ? real(from, to) : -1;
  if (result == 0 && gate_is("stop")) stop_if_claimed();
  return result;
}
