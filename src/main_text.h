// main_text: the application's text helpers and end-of-frame drawing.
//
// plot_text draws a string in the application's 8x8 font at the turtle with
// a drop shadow; main_sprite_batches_draw flushes atlas 0's batches at the
// end of every frame; main_debug_atlas_render shows the whole atlas texture
// over the screen while the debug view is on (F12). uppercase, timestat and
// wrap_text are small string utilities that return static buffers, valid
// until the same function is called again. Main thread only.
#pragma once

#include "buttons.h"

struct SPRITEFONT;

extern RGBA shadow;         // colour of plot_text's drop shadow, opaque black at start
extern SPRITEFONT font8x8;  // the application's font, loaded at start-up
extern int debug_atlas;     // 0: atlas view off; n > 0: show atlas slot n - 1

void plot_text_set_shadow(float r, float g, float b, float a);
void plot_text_ex(const char* text, int textmode, int useshadow, SPRITEFONT* font);
void plot_text(const char* text, int textmode);
void plot_text_noshadow(const char* text, int textmode);
void main_sprite_batches_draw();
void main_debug_atlas_render();
char* uppercase(const char* ptr);
char* timestat(int timeval);
const char* wrap_text(const char** in, unsigned int maxw);
