// frame: the frame being built and the frame on screen, as records of draw
// calls.
//
// From draw_frame_start to draw_flip a draw call goes into the frame being
// built instead of to OpenGL: the function that sends it and the bytes of
// its parts, each part padded with zeros to 16 bytes, so that OpenGL reads
// vertex arrays straight from the record. The frame on screen is the record
// of the picture the window shows. The frame being built is compared with
// it as its calls come and is written out only from the first byte that
// differs, so a frame equal to the one on screen is never copied; a part
// that its caller keeps from frame to frame and says is unchanged (a
// batch's quads) is not even compared where the frame on screen has it at
// the same place. Where two frames differ, the calls themselves tell where
// on the window (frame_changes, with areas.h).
#pragma once

#include <cstddef>

#include "draw.h"

// Starts building a frame; `compare`: against the frame on screen (a frame
// that is drawn whole anyway need not be).
void frame_start(bool compare);
// Whether a frame is being built: from frame_start to frame_end.
bool frame_building();
// Takes one draw call into the frame being built.
void frame_take(DRAW_CALL call, DRAW_AREAS areas, int n, const void* const* parts,
                const size_t* bytes, const DRAW_KEPT* kept);
// The bytes taken so far.
size_t frame_size();
// Ends building: true when the frame is the frame on screen byte for byte.
bool frame_end();
// Sends the calls of the frame that lie between two of its sizes to OpenGL.
void frame_send(size_t from, size_t to);
// For every call where the frame differs from the frame on screen, its
// DRAW_AREAS marks where; false when some difference cannot be placed (a
// call of another kind, a different number of calls, a clear) and the
// frame must be drawn whole.
bool frame_changes(DRAW_MARK mark);
// The frame ended is left on screen as it was (the same picture), or has
// become the frame on screen.
void frame_still();
void frame_on_screen();
// What the window shows is no frame's: drawn outside a frame.
void frame_off_screen();
