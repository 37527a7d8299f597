// wrapper_signal: quit signals turned into an ending through the run loop,
// the shut-down watchdog, the standard descriptors and the signals a failed
// write would raise, and a lost display saved and ended. Handlers only set
// atomics or end the process; everything else happens on the main thread.
#include "wrapper_signal.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "log.h"
#include "vok.h"
#include "wrapper.h"

// The quit signal the event poll has still to act on, 0 while none is
// pending. Set by the handler (on whichever thread the signal lands) and
// taken by the poll on the main thread, which quits through the run loop
// like a window close, so the settings are written on the way out.
static std::atomic<int> quit_signal_{0};
// The first quit signal of the process; every later one is absorbed, so
// nothing interrupts the shut-down and its save.
static std::atomic<int> first_signal_{0};
// The logic tick the poll saw last, for the watchdog's log line.
static std::atomic<unsigned int> poll_tick_{0};
// The monotonic clock at the first start-up in milliseconds: the platform
// clock counts from it, and so does the watchdog's line.
static std::atomic<long long> origin_ms_{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<long long>::is_always_lock_free,
              "the signal handlers may only touch lock-free atomics");

// A shut-down that has not ended this long after the first quit signal is
// stuck; the save is crash-safe, so ending it leaves settings.cfg whole.
constexpr unsigned int SHUTDOWN_SECONDS = 5;

long long signal_clock_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal";
  }
}

// Text building for the watchdog, which may only use what is safe inside a
// signal handler.
struct SAFE_LINE {
  char text[192];
  size_t n = 0;
  void add(const char* s) {
    while (*s && n < sizeof text) text[n++] = *s++;
  }
  void add(unsigned long long v, int min_digits = 1) {
    char digits[24];
    int k = 0;
    while ((v || k < min_digits) && k < 24) {
      digits[k++] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    while (k > 0 && n < sizeof text) text[n++] = digits[--k];
  }
};

// The watchdog's alarm. A SIGALRM someone sent (kill, sigqueue) is not ours.
static void on_shutdown_overdue(int, siginfo_t* info, void*) {
  if (info && (info->si_code == SI_USER || info->si_code == SI_QUEUE || info->si_code == SI_TKILL))
    return;
  long long ms = signal_clock_ms() - origin_ms_.load();
  if (ms < 0) ms = 0;
  SAFE_LINE line;
  line.add("[vok ");
  line.add(static_cast<unsigned long long>(ms / 1000));
  line.add(".");
  line.add(static_cast<unsigned long long>(ms % 1000 / 10), 2);
  line.add("s (");
  line.add(poll_tick_.load());
  line.add(")] shut-down not finished ");
  line.add(SHUTDOWN_SECONDS);
  line.add(" s after ");
  line.add(signal_name(first_signal_.load()));
  line.add(": ending now (settings.cfg is whole, the old one or the new)\n");
  // Only if the error stream takes it at once: whatever its reader does, the
  // process ends now. poll cannot tell for a terminal or a pipe, so those
  // are written through a descriptor of their own that does not wait, and a
  // socket with a send that does not.
  struct stat st {};
  int fd = STDERR_FILENO;
  if (fstat(STDERR_FILENO, &st) != 0) _exit(1);
  if (S_ISSOCK(st.st_mode)) {
    ssize_t ignored = send(fd, line.text, line.n, MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)ignored;
    _exit(1);
  }
  if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))
    fd = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t ignored = write(fd, line.text, line.n);
    (void)ignored;
  }
  _exit(1);
}

// The first quit signal arms the watchdog, and only it: until then SIGALRM is
// left to whoever else uses it.
static void on_quit_signal(int sig) {
  int none = 0;
  if (!first_signal_.compare_exchange_strong(none, sig)) return;
  quit_signal_.store(sig);
  struct sigaction sa {};
  sa.sa_sigaction = on_shutdown_overdue;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO;
  sigaction(SIGALRM, &sa, nullptr);
  alarm(SHUTDOWN_SECONDS);
}

// Installed after SDL's start-up, so they replace SDL's own handlers (which
// post an event from inside the handler). They stay for the whole process:
// a signal during the shut-down, the save included, is absorbed.
void signal_catch_quits() {
  struct sigaction sa {};
  sa.sa_handler = on_quit_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

void wrapper_prepare_process() {
  // A closed standard descriptor would be given to the next file or
  // connection opened (the display's, say), and the log written into it.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
  // A reader that has gone ends the log, not the program; a file-size limit
  // fails the write that passes it (the save then says so) instead of
  // killing the program.
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);
  sigaction(SIGXFSZ, &sa, nullptr);
}

// The display is gone for this program: the server ended, it dropped this
// client, or the window went away under it. The run loop is never got back
// to, so the record is saved here, once, and the program ends.
[[noreturn]] static void end_for_lost_display(const char* why) {
  const char* display = getenv("DISPLAY");
  vok_error("%s: %s (display %s): saving the settings and ending\n", vok_app_name(), why,
            display ? display : "unknown");
  vok_log("display connection lost: saving and ending\n");
  vok_save();
  vok_log_drain(1.0);
  _exit(1);
}

// Xlib calls this when the connection to the server breaks; it must not
// return.
static int on_display_lost(Display*) {
  end_for_lost_display("lost the connection to the display server");
}

// What Xlib would do itself with an error nobody expects (say, a drawing
// request for a window the server has just killed) is to end the program:
// it does so here after the save. SDL's and Mesa's own handlers, which pass
// over the errors they expect, hand every other one on to this.
static int on_display_error(Display* display, XErrorEvent* e) {
  char text[128] = "";
  XGetErrorText(display, e->error_code, text, sizeof text);
  char why[256];
  snprintf(why, sizeof why, "the display server failed a request (X error %s, request %d.%d)", text,
           e->request_code, e->minor_code);
  end_for_lost_display(why);
}

// Xlib's handlers are process-wide. The error handler goes in before SDL
// starts, so that SDL's own handler hands on to it; SDL replaces the one for
// a broken connection with its own when the video starts, so that one is put
// back after each window change.
void signal_watch_display() {
  XSetIOErrorHandler(on_display_lost);
}

void signal_set_origin(long long ms) {
  origin_ms_.store(ms);
}

long long signal_origin() {
  return origin_ms_.load();
}

int signal_take_quit(unsigned int tick) {
  poll_tick_.store(tick, std::memory_order_relaxed);
  return quit_signal_.exchange(0, std::memory_order_relaxed);
}

void signal_watch_display_errors() {
  XSetErrorHandler(on_display_error);
}
