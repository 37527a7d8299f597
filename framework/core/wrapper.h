// wrapper: every platform service the core runs on, implemented by the
// platform layer (framework/platforms/sdl on the desktop) and found at the
// program's link: start-up and shut-down, the OpenGL window, events into the
// input queue, the clock, sleep and buffer swap, threads, storage places,
// image decoding, the sound device and music, and host services that this
// platform only logs. The core reaches the platform only through these; the
// platform calls back into the core's own modules (log, input, draw,
// plat_msg, and music's mixaudio). Main thread only, but for the clock,
// which the audio thread's effect update reads too.
#pragma once

#include <cstdint>

// The process set up before anything else opens a file: standard input,
// output and error opened on /dev/null where they are closed, and a lost
// reader (SIGPIPE) or a file-size limit (SIGXFSZ) made a failed write
// instead of the program's end. First thing in vok_init.
void wrapper_prepare_process();
int wrapper_init();
void wrapper_exit();

// Opens or changes the window (w or h 0: half the desktop in a window, the
// desktop in full screen); returns 1, or -1 when no OpenGL window can be
// had, after one line on standard error saying why.
int wrapper_set_graphics(int w, int h, int depth, int fullscreen);
int wrapper_set_fullscreen(int set);
// Scales the model-view matrix so that a logical area of w by h units fills
// the window; 0 stands for the display size.
void wrapper_reset_opengl_matrix(float w, float h);
void wrapper_set_title(const char* title);
// The window's icon from w by h pixels of R, G, B, A bytes (copied), for
// every window opened from now on.
void wrapper_set_icon(const unsigned char* rgba, int w, int h);
void wrapper_flip_screen();
// Parts of the window shown alone, in place of a swap: 1 when the window
// system can copy a rectangle of the window's back buffer (framebuffer 0)
// to what the window shows, and that buffer is w by h pixels. Then
// wrapper_show_part copies the rectangle at x, y (OpenGL's window
// coordinates, from the bottom left) of w by h pixels, and nothing else
// of the window changes.
int wrapper_show_parts(int w, int h);
void wrapper_show_part(int x, int y, int w, int h);
// What the window shows, read back from the window itself: w by h pixels of
// R, G, B, A bytes (A 255), top row first, into `rgba`. 0 when it cannot be
// read, when another window lies over part of it, or when an expose of it
// waits to be handled (for tests).
int wrapper_read_window(unsigned char* rgba, int w, int h);
int wrapper_display_w();
int wrapper_display_h();
int wrapper_desktop_w();
int wrapper_desktop_h();
int wrapper_fullscreen();
void wrapper_show_cursor(int set);

// Drains the platform's events into the input queue; requests quit on a
// window close and while Escape is held.
void wrapper_handle_events();
// Platform key symbol to K_ identifier; K_NONE when it has no translation.
int translate_symbol(int symbol);

double wrapper_get_seconds();
// The clock in whole ticks of `frequency` per second, modulo 2^32.
unsigned int wrapper_get_ticks(float frequency);
// The same for a clock reading of `ms` milliseconds.
unsigned int wrapper_ticks_at(uint64_t ms, float frequency);
int wrapper_set_logic_rate(float frequency);
void wrapper_delay(double seconds);
void wrapper_yield();
// Sleeps for up to `seconds`, less when an event comes from the window
// system first.
void wrapper_wait(double seconds);

// Starts func(data) on a detached thread.
void wrapper_run_thread(void* (*func)(void*), void* data);

void wrapper_start_audio_stream();
void wrapper_stop_audio_stream();

// Host services this platform does not have: they log and return -1.
int wrapper_tweet_start();
int wrapper_tweet_add_text(const char* text);
int wrapper_tweet_add_url(const char* url);
int wrapper_tweet_finish();
int wrapper_open_url(int hint, const char* url);
int wrapper_copy_data_to_clipboard(const char* hint, const char* data, int size);
int wrapper_copy_file_to_clipboard(const char* hint, const char* filename,
                                   void (*progress)(unsigned int, unsigned int));
// Calling out to the host: composed but never run; both return 0.
int wrapper_call_ex(const char* name, int argc, const char** argv, void (*callback)(void*, int));
int wrapper_call(const char* call, const char* arg);

// Storage places (for file.h). The folders end in "/"; the first request of
// any of the four creates the per-user folders. Null when they are not
// available (no home folder, or a home folder whose name does not fit the
// folder buffers).
const char* wrapper_file_data_path();
const char* wrapper_file_save_path();
const char* wrapper_file_temp_path();
const char* wrapper_file_doc_path();
// One line on standard error when data under `subfolder` (with its "/")
// of the data path cannot be read: the folder looked in, and how to start
// the program so that it finds it.
void wrapper_file_report_missing_data(const char* subfolder);
// One folder with mode 0777 less the umask: 0, or -1 when it fails or exists.
int wrapper_mkdir(const char* path);
// Calls callback(path, name, data) for each entry of the folder, "." and ".."
// included, in alphasort order, while it returns more than 0. Returns the
// last result of the callback, 1 for an empty folder, -1 when the folder
// cannot be listed.
int wrapper_file_dir_walk(const char* path, void* data,
                          int (*callback)(const char* path, const char* name, void* data));

// Images (for atlas.h): decodes an image file into a new malloc'ed RGBA
// buffer (free() it), or returns null after logging why.
unsigned char* wrapper_load_rgba(const char* filename, int* wp, int* hp);

// The sound device (for music.h). wrapper_sound_init opens (or reopens) a
// 16-bit stereo stream, lets the core's music module start its WAV voices and
// synthesizer at the stream's rate (music_stream_init) and has the device
// fed by mixaudio; 1, or 2 when called with (0, 0) while already open.
int wrapper_sound_init(unsigned samplerate, unsigned bufsize);
// Closes the device, waiting a second at most for a sound server that does
// not answer; false when it is left open to that server (SDL's audio with
// it).
bool wrapper_sound_exit();
// Reopens a stream whose device has gone; logs once when it goes and once
// when it is back, and opens one that did not open at start-up once it can.
// The opens and closes run on a thread of their own and never hold up the
// caller. Called by the run loop on every pass.
void wrapper_sound_watch();
int wrapper_play_music_ex(const char* filename, int loops);
int wrapper_play_music(const char* filename);
void wrapper_pause_music();
void wrapper_resume_music();
void wrapper_music_volume(float volume);
int wrapper_set_music_position(float seconds);
int wrapper_is_other_music_playing();
void wrapper_set_audio_for_background(int ok);
void wrapper_set_audio_for_ambient(int ok);
