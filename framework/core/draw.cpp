#include "draw.h"

#include <GL/gl.h>

#include "atlas.h"
#include "log.h"
#include "wrapper.h"

static_assert(sizeof(GLuint) == sizeof(unsigned int), "last_texture holds a GLuint");

unsigned int last_texture;

void draw_reset() {
  const int w = wrapper_display_w();
  const int h = wrapper_display_h();
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, w, h, 0, -100, 100);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  draw_clear(1, 0, 0);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  glEnable(GL_TEXTURE_2D);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // The polygon batch switches the other arrays off and relies on this one.
  glEnableClientState(GL_VERTEX_ARRAY);
  glViewport(0, 0, w, h);
  vok_log("draw: reset (%d x %d)\n", w, h);
}

void draw_clear(float r, float g, float b) { draw_clear_ex(r, g, b, 0); }

void draw_clear_ex(float r, float g, float b, float a) {
  glClearColor(r, g, b, a);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void draw_flip() { wrapper_flip_screen(); }

void draw_bind_texture(IMAGE* image) {
  if (!image || image->opengl_texture == last_texture) return;
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glScalef(1.0f / static_cast<float>(image->texture_w), 1.0f / static_cast<float>(image->texture_h),
           1);
  glMatrixMode(GL_MODELVIEW);
  glBindTexture(GL_TEXTURE_2D, image->opengl_texture);
  last_texture = image->opengl_texture;
}
