// A yardstick for the cost of drawing: the plainest SDL 1.2 program that
// opens the program's 960 by 640 OpenGL window and draws 1500 textured,
// alpha-blended 16-pixel quads 60 times a second, in the vertex layout and
// with the one indexed draw the sprite batches use, and does nothing else.
// tools/frame_cpu.py runs it beside the program. It ends on a window close
// or SIGTERM (SDL turns both into a quit event).
#include <GL/gl.h>
#include <SDL.h>

#include <cstdint>
#include <vector>

namespace {

constexpr int WIN_W = 960, WIN_H = 640, COLUMNS = 50, ROWS = 30, SIDE = 16, TEX = 64;

struct VERTEX {
  GLfloat x, y, z;
  GLshort u, v;
  GLubyte r, g, b, a;
  GLfloat pad[3];
};
static_assert(sizeof(VERTEX) == 32, "the sprite batches' vertex");

}  // namespace

int main(int, char**) {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 8);
  if (!SDL_SetVideoMode(WIN_W, WIN_H, 0, SDL_OPENGL)) return 1;
  SDL_WM_SetCaption("sdl_quads", "sdl_quads");

  glDisable(GL_DEPTH_TEST);
  glMatrixMode(GL_PROJECTION);
  glOrtho(0, WIN_W, WIN_H, 0, -100, 100);
  glMatrixMode(GL_TEXTURE);
  glScalef(1.0f / TEX, 1.0f / TEX, 1);
  glMatrixMode(GL_MODELVIEW);
  glViewport(0, 0, WIN_W, WIN_H);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_TEXTURE_2D);

  // A checked texture, opaque and clear squares, nearest filtered.
  std::vector<uint8_t> texels(TEX * TEX * 4);
  for (int i = 0; i < TEX * TEX; i++) {
    const bool on = ((i % TEX) / 4 + (i / TEX) / 4) % 2;
    texels[i * 4 + 0] = on ? 255 : 40;
    texels[i * 4 + 1] = 200;
    texels[i * 4 + 2] = on ? 80 : 255;
    texels[i * 4 + 3] = on ? 255 : 0;
  }
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, TEX, TEX, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());

  std::vector<VERTEX> vertices;
  std::vector<GLushort> indices;
  for (int row = 0; row < ROWS; row++) {
    for (int column = 0; column < COLUMNS; column++) {
      const GLfloat x = 5 + column * 19.0f, y = 5 + row * 21.0f;
      const GLushort base = static_cast<GLushort>(vertices.size());
      const GLshort u = static_cast<GLshort>((column % 3) * SIDE);
      for (int corner = 0; corner < 4; corner++) {
        const int dx = corner >> 1, dy = corner & 1;
        vertices.push_back({x + dx * SIDE,
                            y + dy * SIDE,
                            0,
                            static_cast<GLshort>(u + dx * SIDE),
                            static_cast<GLshort>(dy * SIDE),
                            255,
                            255,
                            255,
                            255,
                            {}});
      }
      for (int k : {0, 1, 2, 3, 2, 1}) indices.push_back(static_cast<GLushort>(base + k));
    }
  }
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  glVertexPointer(3, GL_FLOAT, sizeof(VERTEX), &vertices[0].x);
  glTexCoordPointer(2, GL_SHORT, sizeof(VERTEX), &vertices[0].u);
  glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(VERTEX), &vertices[0].r);

  // Frames on the same clock as the program's logic: one per 1/60 s tick.
  uint64_t frame = SDL_GetTicks() * 60ull / 1000;
  for (;;) {
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
      if (ev.type == SDL_QUIT) {
        SDL_Quit();
        return 0;
      }
    }
    const uint64_t now = SDL_GetTicks() * 60ull / 1000;
    if (now > frame) {
      frame = now;
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indices.size()), GL_UNSIGNED_SHORT,
                     indices.data());
      SDL_GL_SwapBuffers();
    }
    SDL_Delay(1);
  }
}
