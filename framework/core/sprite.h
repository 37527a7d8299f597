// sprite: batched drawing of atlas sprites through the turtle.
//
// A sprite is queued as one textured, coloured quad into a batch of its
// atlas slot (atlas.h), placed, turned, scaled and coloured by the turtle at
// the moment of queueing; the turtle is left as it was. Each slot has a
// normal batch (0, alpha-blended) and an additive one (1, drawn on top);
// the owner of the atlas flushes both once per frame with sprite_batch_draw.
// A batch grows in steps of 64 sprites and holds at most 5000 per flush.
// The sprite table itself lives with the atlases that fill it (atlas.h).
#pragma once

#include "atlas.h"
#include "turtle.h"

void sprite_batch_plot(SPRITE* sprite, int flip, int which);
// Queues n sprites unflipped into batch `which`, sprite i centred on screen
// point (x[i], y[i]) and the turtle otherwise as it stands: the quads are
// those sprite_batch_plot would queue with the turtle moved to each point in
// turn (glyph runs).
// For a caller that knows it queues again, from where batch `which` of
// `atlas` now stands, the n quads it queued there before the flush that
// followed (`flushes` then held `flushes_before`): they are taken as
// queued, and 1 returned, when the storage still holds them from that
// flush; else nothing is queued and 0 returned.
int sprite_batch_again(ATLAS* atlas, int which, int start, int n, unsigned int flushes_before);
void sprite_batch_plot_row(SPRITE* const* sprites, const TURTLE_FLOAT* x, const TURTLE_FLOAT* y,
                           int n, int which);
void sprite_batch_draw(IMAGE* image);
// Unbatched, for one-off draws; leaves the turtle moved by the sprite's offset.
void sprite_draw(SPRITE* sprite, int flip);
