// areas: where on the window a frame may differ from the frame on screen.
//
// The window is cut into tiles of 8 by 8 pixels. Where two frames differ,
// their calls mark the box of what was drawn there before and of what is
// drawn now (frame_changes, DRAW_AREAS); a tile is marked when one of the
// pixels a box can reach lies in it. The marked tiles, joined into
// rectangles, are the changed areas: the frame is drawn again only there,
// and only there shown on the window. Outside them the picture is the one
// on screen already, since no call that differs reaches a pixel there.
#pragma once

#include <cstddef>
#include <vector>

// A changed area: a rectangle of window pixels, x0 and y0 in it, x1 and y1
// not; y down from the top of the window.
struct AREA {
  int x0, y0, x1, y1;
};

// Starts finding the changed areas of a w by h window, whose drawing units
// land on window pixels at (view[0] * x + view[2], view[1] * y + view[3]).
void areas_start(int w, int h, const float view[4]);
// Marks the tiles that a box of drawing units can reach (a DRAW_MARK).
void areas_mark(float x0, float y0, float x1, float y1);
// Joins the marked tiles into changed areas. False when the frame is better
// drawn whole: a box that could not be placed, or too much of the window
// marked. True with no areas at all when nothing that differs is on the
// window.
bool areas_join();
const std::vector<AREA>& areas_list();
// At most `most` rectangles that hold every changed area between them, for
// the copies to the window: each copy costs a call to the X server, and
// a few larger ones cost less than many small ones.
const std::vector<AREA>& areas_cover(size_t most);
// Whether the box x0..x1, y0..y1 of drawing units reaches no changed area,
// so that what lies there may be left out when the frame is drawn again.
bool areas_miss(float x0, float y0, float x1, float y1);
