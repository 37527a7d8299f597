// log: the log on standard output and its "[vok seconds (tick)]" prefix.
//
// The log never makes the program wait: each line goes out in one write when
// standard output can take it at once (asked with poll, so the descriptor,
// which the shell or terminal may share, stays as it was), and is dropped and
// counted when it cannot; the next line that gets through is preceded by one
// saying how many were lost. A stream that is gone (its reader has ended)
// ends the log.
#include "log.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "clock.h"

namespace {

// The audio thread logs too.
std::mutex lock_;
// The line being put together: unprefixed output often comes a piece at a
// time (a hex dump byte by byte), and only whole lines go out.
char line_[4096];
size_t held_ = 0;
unsigned int dropped_ = 0;
bool gone_ = false;

// Writes all of text if standard output takes it without waiting; false
// when it did not (the text may then be cut short).
bool put(const char* text, size_t n) {
  while (n > 0) {
    pollfd out = {STDOUT_FILENO, POLLOUT, 0};
    // A pipe without a reader reports an error, which the write then names.
    if (poll(&out, 1, 0) != 1 || !(out.revents & (POLLOUT | POLLERR | POLLHUP))) return false;
    ssize_t w = write(STDOUT_FILENO, text, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (errno == EPIPE) gone_ = true;
      return false;
    }
    text += w;
    n -= size_t(w);
  }
  return true;
}

int format_prefix(char* buf, size_t size) {
  return snprintf(buf, size, "[vok %.2fs (%u)] ", vok_seconds(), vok_ticks);
}

void emit(const char* text, size_t n) {
  if (gone_) return;
  if (dropped_) {
    char note[128];
    int k = format_prefix(note, sizeof note);
    k += snprintf(note + k, sizeof note - size_t(k),
                  "%u log %s dropped: standard output did not take them\n", dropped_,
                  dropped_ == 1 ? "line" : "lines");
    if (!put(note, size_t(k))) {
      if (!gone_) dropped_++;
      return;
    }
    dropped_ = 0;
  }
  if (!put(text, n) && !gone_) dropped_++;
}

void append(const char* s, size_t n) {
  while (n > 0) {
    const char* nl = static_cast<const char*>(memchr(s, '\n', n));
    size_t take = nl ? size_t(nl - s) + 1 : n;
    if (take > sizeof line_ - held_) take = sizeof line_ - held_;
    memcpy(line_ + held_, s, take);
    held_ += take;
    s += take;
    n -= take;
    // A line too long for the buffer goes out in pieces.
    if (line_[held_ - 1] == '\n' || held_ == sizeof line_) {
      emit(line_, held_);
      held_ = 0;
    }
  }
}

void append_prefix() {
  char prefix[64];
  append(prefix, size_t(format_prefix(prefix, sizeof prefix)));
}

void append_v(const char* fmt, va_list ap) {
  char text[sizeof line_];
  int n = vsnprintf(text, sizeof text, fmt, ap);
  if (n < 0) return;
  append(text, n < int(sizeof text) ? size_t(n) : sizeof text - 1);
}

}  // namespace

void vok_log(const char* fmt, ...) {
  std::lock_guard<std::mutex> hold(lock_);
  append_prefix();
  va_list ap;
  va_start(ap, fmt);
  append_v(fmt, ap);
  va_end(ap);
}

void vok_print(const char* fmt, ...) {
  std::lock_guard<std::mutex> hold(lock_);
  va_list ap;
  va_start(ap, fmt);
  append_v(fmt, ap);
  va_end(ap);
}

void vok_trace(int line, const char* name) {
  vok_log("line %d: %s\n", line, name);
}
