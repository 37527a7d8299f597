// present: showing a frame on the window.
//
// The picture a frame draws is kept between frames on a canvas: the window's
// own back buffer where the window system can show parts of the window
// alone (GLX_MESA_copy_sub_buffer), which is then never swapped, only
// copied to the window where it changed; elsewhere a framebuffer of the
// program's, copied to the window (or to the framebuffer of the SDL
// underneath, under libsdl1.2-compat). A frame that differs from the frame
// on screen in a few places is drawn again on the canvas only in its
// changed areas (areas.h) and shown only there; any other frame is drawn
// whole. Where no canvas can be had, a frame is drawn whole into the window
// and swapped in.
#pragma once

// Draws the frame just built (frame.h) and shows it on the w by h window;
// `areas`: it may be drawn in its changed areas, the frame on screen being
// on the window as drawn (no redraw due, the same window size). Returns the
// changed areas it was drawn in, 0 when it was drawn whole or nothing that
// differs is on the window.
int present_frame(int w, int h, bool areas);
// The picture on the canvas is not the frame on screen any more: drawn
// outside a frame, or past the canvas.
void present_lost();
// A new OpenGL context or window size: nothing of the canvas can be used.
void present_reset();
// While the frame is being drawn again in its changed areas.
bool present_in_areas();
// The clear within the changed areas: the colour as glClear writes it.
void present_clear_areas(const float colour[4]);
