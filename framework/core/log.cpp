// log: the log on standard output and its "[vok seconds (tick)]" prefix, and
// the error lines on standard error.
//
// The program never waits for either stream: a line goes into a bounded
// buffer of its stream, and a thread of the log's own writes the buffer out
// with ordinary blocking writes, so a terminal or pipe that stops reading
// holds up only that thread (poll cannot tell: a pty or a pipe short of a
// whole free page reads as full or as free when it is not). A line is
// dropped, and counted, only when the buffer is full; the next line that gets
// in is preceded by one saying how many were lost. A stream that is gone (its
// reader has ended) ends its log. When standard error is the same file as
// standard output (a terminal, 2>&1) its lines go through the output's buffer,
// so the two keep their order. At exit the buffers get a short while to
// drain, then the process ends anyway.
#include "log.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "clock.h"

namespace {

// How long the exit waits for the buffers to drain.
constexpr double EXIT_DRAIN_SECONDS = 1.0;

// A stream's waiting lines: a ring of entries, each a header (the
// descriptor it goes to and its length) and the text.
struct ENTRY_HEAD {
  uint16_t n;
  uint8_t fd;
};

struct CHANNEL {
  int fd;
  char* ring;
  size_t size;
  char* batch;  // what the writer has taken out and is writing
  size_t batch_size;
  size_t head = 0;     // the oldest waiting byte
  size_t used = 0;     // bytes waiting
  size_t writing = 0;  // bytes taken out by the writer and not yet written
  unsigned int dropped = 0;
  bool gone = false;
  bool started = false;  // the writer runs
  bool direct = false;   // no thread could be started: lines are written at once
  pthread_cond_t more = PTHREAD_COND_INITIALIZER;
};

// Room for the start-up's and the exit's hex dumps many times over.
char out_ring_[256 * 1024];
// A write of at most PIPE_BUF bytes goes into a pipe whole or not at all, so
// a pipe whose reader stops holds whole lines only (a line is at most
// PIPE_BUF bytes, see line_).
char out_batch_[PIPE_BUF];
char err_ring_[16 * 1024];
char err_batch_[PIPE_BUF];

CHANNEL out_ = {.fd = STDOUT_FILENO,
                .ring = out_ring_,
                .size = sizeof out_ring_,
                .batch = out_batch_,
                .batch_size = sizeof out_batch_};
CHANNEL err_ = {.fd = STDERR_FILENO,
                .ring = err_ring_,
                .size = sizeof err_ring_,
                .batch = err_batch_,
                .batch_size = sizeof err_batch_};

// The audio thread logs too. Plain POSIX objects, which need no destructor:
// a writer stuck in its write still holds them when the process ends.
pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
// Signalled when a writer has written what it took.
pthread_cond_t written_;
pthread_once_t once_ = PTHREAD_ONCE_INIT;

// The line being put together: unprefixed output often comes a piece at a
// time (a hex dump byte by byte), and only whole lines go out.
char line_[PIPE_BUF];
size_t held_ = 0;

void ring_copy_in(CHANNEL& c, size_t at, const void* data, size_t n) {
  at %= c.size;
  size_t first = n < c.size - at ? n : c.size - at;
  memcpy(c.ring + at, data, first);
  memcpy(c.ring, static_cast<const char*>(data) + first, n - first);
}

void ring_copy_out(CHANNEL& c, size_t at, void* data, size_t n) {
  at %= c.size;
  size_t first = n < c.size - at ? n : c.size - at;
  memcpy(data, c.ring + at, first);
  memcpy(static_cast<char*>(data) + first, c.ring, n - first);
}

bool fits(const CHANNEL& c, size_t n) {
  return c.used + sizeof(ENTRY_HEAD) + n <= c.size;
}

void put_entry(CHANNEL& c, int fd, const char* text, size_t n) {
  ENTRY_HEAD h = {static_cast<uint16_t>(n), static_cast<uint8_t>(fd)};
  ring_copy_in(c, c.head + c.used, &h, sizeof h);
  ring_copy_in(c, c.head + c.used + sizeof h, text, n);
  c.used += sizeof h + n;
}

// Writes all of it; false when the descriptor's reader has gone.
bool write_all(int fd, const char* text, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, text, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return errno != EPIPE;
    text += w;
    n -= size_t(w);
  }
  return true;
}

void* writer(void* arg) {
  CHANNEL& c = *static_cast<CHANNEL*>(arg);
  pthread_mutex_lock(&lock_);
  for (;;) {
    while (c.used == 0) pthread_cond_wait(&c.more, &lock_);
    // The entries at the head that go to the same descriptor, as many as
    // the batch holds.
    ENTRY_HEAD h;
    ring_copy_out(c, c.head, &h, sizeof h);
    int fd = h.fd;
    size_t taken = 0;
    while (c.used > 0) {
      ring_copy_out(c, c.head, &h, sizeof h);
      if (h.fd != fd || (taken > 0 && taken + h.n > c.batch_size)) break;
      ring_copy_out(c, c.head + sizeof h, c.batch + taken, h.n);
      taken += h.n;
      c.head = (c.head + sizeof h + h.n) % c.size;
      c.used -= sizeof h + h.n;
    }
    c.writing = taken;
    pthread_mutex_unlock(&lock_);
    bool ok = write_all(fd, c.batch, taken);
    pthread_mutex_lock(&lock_);
    c.writing = 0;
    if (!ok && fd == c.fd) {
      c.gone = true;
      c.head = c.used = 0;
    }
    pthread_cond_broadcast(&written_);
  }
  return nullptr;
}

bool same_file(int a, int b);

// What is still waiting then is given up, and so is its stream: whatever
// else writes to it on the way out (stdio's buffers) goes nowhere instead
// of waiting for the reader.
void drain_at_exit() {
  if (vok_log_drain(EXIT_DRAIN_SECONDS)) return;
  pthread_mutex_lock(&lock_);
  bool out_stuck = out_.used + out_.writing > 0;
  bool err_stuck = err_.used + err_.writing > 0 || (out_stuck && same_file(1, 2));
  pthread_mutex_unlock(&lock_);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  if (out_stuck) dup2(null, STDOUT_FILENO);
  if (err_stuck) dup2(null, STDERR_FILENO);
  close(null);
}

void reset_in_child() {
  // Only the forking thread lives on here: the writers are gone, and what
  // waited for them is the parent's to write.
  for (CHANNEL* c : {&out_, &err_}) {
    c->started = false;
    c->head = c->used = c->writing = 0;
    pthread_cond_init(&c->more, nullptr);
  }
  pthread_cond_init(&written_, nullptr);
  pthread_mutex_unlock(&lock_);
}

void init_once() {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&written_, &attr);
  pthread_condattr_destroy(&attr);
  pthread_atfork([] { pthread_mutex_lock(&lock_); }, [] { pthread_mutex_unlock(&lock_); },
                 reset_in_child);
  atexit(drain_at_exit);
}

// Under the lock: queues a piece of text for the channel's writer.
bool queue(CHANNEL& c, int fd, const char* text, size_t n) {
  if (!c.started && !c.direct) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, writer, &c) == 0) {
      pthread_detach(thread);
      c.started = true;
    } else {
      // A build without threads (a browser page, whose console never
      // makes the program wait) or none to be had: written as it comes.
      c.direct = true;
    }
  }
  if (c.direct) {
    if (!write_all(fd, text, n) && fd == c.fd) c.gone = true;
    return true;
  }
  if (!fits(c, n)) return false;
  put_entry(c, fd, text, n);
  pthread_cond_signal(&c.more);
  return true;
}

int format_prefix(char* buf, size_t size) {
  return snprintf(buf, size, "[vok %.2fs (%u)] ", vok_seconds(), vok_ticks);
}

// A line (or a piece of one too long for a line) for standard output, or
// for standard error through the output's buffer.
void emit(int fd, const char* text, size_t n) {
  if (out_.gone) return;
  if (out_.dropped) {
    char note[128];
    int k = format_prefix(note, sizeof note);
    k += snprintf(note + k, sizeof note - size_t(k),
                  "%u log %s dropped: standard output did not take %s\n", out_.dropped,
                  out_.dropped == 1 ? "line" : "lines", out_.dropped == 1 ? "it" : "them");
    if (!fits(out_, size_t(k) + sizeof(ENTRY_HEAD) + n)) {
      out_.dropped++;
      return;
    }
    queue(out_, STDOUT_FILENO, note, size_t(k));
    out_.dropped = 0;
  }
  if (!queue(out_, fd, text, n)) out_.dropped++;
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
      emit(STDOUT_FILENO, line_, held_);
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

bool same_file(int a, int b) {
  struct stat sa {
  }, sb{};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

struct HOLD {
  HOLD() {
    pthread_once(&once_, init_once);
    pthread_mutex_lock(&lock_);
  }
  ~HOLD() { pthread_mutex_unlock(&lock_); }
};

}  // namespace

void vok_log(const char* fmt, ...) {
  HOLD hold;
  append_prefix();
  va_list ap;
  va_start(ap, fmt);
  append_v(fmt, ap);
  va_end(ap);
}

void vok_print(const char* fmt, ...) {
  HOLD hold;
  va_list ap;
  va_start(ap, fmt);
  append_v(fmt, ap);
  va_end(ap);
}

void vok_trace(int line, const char* name) {
  vok_log("line %d: %s\n", line, name);
}

void vok_error(const char* fmt, ...) {
  char text[sizeof line_];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  size_t len = n < int(sizeof text) ? size_t(n) : sizeof text - 1;
  HOLD hold;
  if (same_file(STDOUT_FILENO, STDERR_FILENO)) {
    emit(STDERR_FILENO, text, len);
  } else if (!err_.gone && !queue(err_, STDERR_FILENO, text, len)) {
    err_.dropped++;
  }
}

bool vok_log_drain(double seconds) {
  pthread_once(&once_, init_once);
  timespec until{};
  clock_gettime(CLOCK_MONOTONIC, &until);
  double whole = static_cast<double>(static_cast<long long>(seconds));
  until.tv_sec += static_cast<time_t>(whole);
  until.tv_nsec += static_cast<long>((seconds - whole) * 1e9);
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec++;
    until.tv_nsec -= 1000000000L;
  }
  pthread_mutex_lock(&lock_);
  bool drained = true;
  for (;;) {
    drained = out_.used + out_.writing + err_.used + err_.writing == 0;
    if (drained || pthread_cond_timedwait(&written_, &lock_, &until) == ETIMEDOUT) break;
  }
  drained = out_.used + out_.writing + err_.used + err_.writing == 0;
  pthread_mutex_unlock(&lock_);
  return drained;
}
