// switches: the environment variables that change how frames are drawn and
// shown, for tests and measurements; each is read here and nowhere else, and
// a switch is on when its variable is set and not empty. An ordinary run
// sets none of them.
#pragma once

// VOK_DRAW_FULL: every frame is drawn whole, straight into the window, and
// swapped in: the reference that frames drawn in areas must match.
bool switch_draw_full();
// VOK_DRAW_CHECK: every frame drawn in areas is drawn whole as well, and
// what reached the window (read back from the window itself where the
// platform can, and nothing covers it) is compared with it pixel for pixel;
// each frame that differs is logged, and every 60 frames a count.
bool switch_draw_check();
// VOK_DRAW_LOG: still spells, the window's hiding and the route frames take
// to the window are logged.
bool switch_draw_log();
// VOK_FRAME_RATE: once a second, the frames rendered in the second before
// are logged ("frames: N in the last second"); the log's tick counter shows
// the logic ticks beside them. For measurements.
bool switch_frame_rate();
// VOK_DRAW_SWAP: no part of the window is shown alone, as where the window
// system cannot (GLX_MESA_copy_sub_buffer missing): frames are swapped in
// whole. Read at every frame, so that a test may set it for a while.
bool switch_draw_swap();
