// draw: the OpenGL state under all 2-D drawing, frame clear and present,
// and atlas texture binding.
//
// draw_reset puts OpenGL into the fixed state the sprite and polygon batches
// expect: a pixel-exact orthographic view with y down, client-side vertex,
// texture-coordinate and colour arrays, alpha blending. The platform layer
// calls it after every video-mode change. draw_bind_texture loads a texture
// matrix so texture coordinates are given in texels.
#pragma once

struct IMAGE;

// The texture most recently bound through draw_bind_texture, to skip repeated
// binds. Code that binds a texture by other means leaves it stale; clearing it
// to 0 makes the next draw_bind_texture bind again.
extern unsigned int last_texture;

void draw_reset();
void draw_clear(float r, float g, float b);
void draw_clear_ex(float r, float g, float b, float a);
void draw_flip();
void draw_bind_texture(IMAGE* image);
