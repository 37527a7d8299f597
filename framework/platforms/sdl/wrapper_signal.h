// wrapper_signal: the ways the system ends this program (SIGTERM, SIGINT,
// SIGHUP, a lost display) turned into an ending that saves, the shut-down
// watchdog, and the process set-up that keeps the log's and the save's
// failures from ending it. Private to the SDL platform: wrapper.cpp calls it.
#pragma once

// The monotonic clock in milliseconds; safe inside a signal handler.
long long signal_clock_ms();
// The clock's reading at the first start-up, which the platform clock and
// the watchdog's line count from.
void signal_set_origin(long long ms);
long long signal_origin();

// Handlers for SIGTERM, SIGINT and SIGHUP, installed after SDL's start-up so
// that they replace SDL's own. They stay for the whole process.
void signal_catch_quits();
// The quit signal the event poll has still to act on, taken (0 while none);
// `tick` is the logic tick of this poll, for the watchdog's line.
int signal_take_quit(unsigned int tick);
const char* signal_name(int sig);

// Xlib's handlers: the one for a failed request goes in before SDL starts,
// the one for a broken connection after every window change (SDL puts its
// own in when the video starts).
void signal_watch_display_errors();
void signal_watch_display();
