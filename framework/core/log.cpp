// log: the log on standard output and its "[vok seconds (tick)]" prefix.
#include "log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "clock.h"

static void log_prefix() {
  printf("[vok %.2fs (%u)] ", vok_seconds(), vok_ticks);
}

void vok_log(const char* fmt, ...) {
  log_prefix();
  va_list ap;
  va_start(ap, fmt);
  vprintf(fmt, ap);
  va_end(ap);
  fflush(stdout);
}

// Unprefixed output is often written a piece at a time (a hex dump byte by
// byte), so it goes out when a line is complete, not on every call.
void vok_print(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vprintf(fmt, ap);
  va_end(ap);
  if (strchr(fmt, '\n')) fflush(stdout);
}

void vok_trace(int line, const char* name) {
  log_prefix();
  printf("line %d: %s\n", line, name);
  fflush(stdout);
}
