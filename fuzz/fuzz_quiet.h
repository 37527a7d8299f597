// Standard output swallowed in memory: the code under test logs, and flushes,
// on every call, and writing that out would cost more than the run itself.
#pragma once

#include <cstdio>
#include <cstdlib>

inline void fuzz_quiet_stdout() {
  cookie_io_functions_t discard = {};
  discard.write = [](void*, const char*, size_t size) -> ssize_t { return ssize_t(size); };
  FILE* sink = fopencookie(nullptr, "w", discard);
  if (!sink) abort();
  stdout = sink;
}
