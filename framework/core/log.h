// log: the framework's one log channel, standard output.
//
// vok_log prints the common prefix "[vok %.2fs (%u)] " (seconds since
// start-up, logic tick) before the message; vok_trace prints an operation's
// trace line "line %d: %s\n" behind the same prefix; vok_print writes
// without a prefix (rule summaries, hex dumps, loader messages).
// Everything else in the program logs through these three. Lines go out
// whole, and only when standard output takes them at once: the log never
// waits for its reader, it drops what cannot go (one line later says how
// many), and it ends when its reader has gone.
#pragma once

#if defined(__GNUC__)
#define VOK_PRINTF(a, b) __attribute__((format(printf, a, b)))
#else
#define VOK_PRINTF(a, b)
#endif

void vok_log(const char* fmt, ...) VOK_PRINTF(1, 2);
void vok_print(const char* fmt, ...) VOK_PRINTF(1, 2);
void vok_trace(int line, const char* name);

// The trace line of the operation it stands in; the number is only a marker.
#define VOK_TRACE(name) vok_trace(__LINE__, name)
