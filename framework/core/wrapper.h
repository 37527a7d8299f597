// wrapper: the platform services the core runs on, implemented by the
// platform layer (framework/platforms/sdl on the desktop): start-up and
// shut-down, the OpenGL window, events into the input queue, the clock,
// sleep and buffer swap, threads, and host services that this platform
// only logs. Services of other modules are declared with them (file.h,
// atlas.h, music.h). Main thread only.
#pragma once

#include <cstdint>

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
void wrapper_flip_screen();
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
