// log: the framework's one log channel, standard output.
//
// vok_log prints the common prefix "[vok %.2fs (%u)] " (seconds since
// start-up, logic tick) before the message; vok_trace prints an operation's
// trace line "line %d: %s\n" behind the same prefix; vok_print writes
// without a prefix (rule summaries, hex dumps, loader messages).
// Everything else in the program logs through these three; vok_error writes
// an error line, without the prefix, to standard error. Lines go out whole,
// in order, from a buffer that a thread of the log's own writes out: the
// program never waits for a reader, a line is dropped only when the buffer
// is full (one line later says how many), and the log ends when its reader
// has gone. At exit the buffers get about a second to drain.
#pragma once

#if defined(__GNUC__)
#define VOK_PRINTF(a, b) __attribute__((format(printf, a, b)))
#else
#define VOK_PRINTF(a, b)
#endif

void vok_log(const char* fmt, ...) VOK_PRINTF(1, 2);
void vok_print(const char* fmt, ...) VOK_PRINTF(1, 2);
void vok_trace(int line, const char* name);
void vok_error(const char* fmt, ...) VOK_PRINTF(1, 2);
// Waits until everything logged so far is written, at most that long; false
// when something is still waiting (a reader that does not read).
bool vok_log_drain(double seconds);

// The trace line of the operation it stands in; the number is only a marker.
#define VOK_TRACE(name) vok_trace(__LINE__, name)
