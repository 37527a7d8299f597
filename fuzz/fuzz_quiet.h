// Standard output sent to /dev/null: the code under test logs on every call,
// and writing that out would cost more than the run itself. libFuzzer
// reports on standard error.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

inline void fuzz_quiet_stdout() {
  fflush(stdout);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0 || dup2(null, STDOUT_FILENO) < 0) abort();
  close(null);
}
