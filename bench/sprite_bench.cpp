// Queueing one full game frame into atlas 0's batches: the 48 x 30 grid of
// cell sprites plus 40 framed buttons with shadowed labels, about 2500 quads.
// The flush to OpenGL is not part of it. Then the whole frame as the run
// loop makes it, queued, flushed, kept and compared with the frame on
// screen: one that is the same (not presented) and one with a cell changed
// half way down the grid.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "atlas.h"
#include "draw.h"
#include "glyphs.h"
#include "main_text.h"
#include "sine.h"
#include "sprite.h"
#include "turtle.h"

namespace {

const int GRID_W = 48, GRID_H = 30, BUTTONS = 40;
const char* const LABELS[] = {"RUN/STOP", "STEP ONE", "RANDOMIZE", "CLEAR ALL",
                              "SPEED 60", "GLOW ON",  "COUNTER",   "BORDER W"};

struct Frame {
  SPRITE* cells = nullptr;  // 16 live icons, then 16 empty ones
  SPRITE* backing = nullptr;
  SPRITE* frame = nullptr;  // corner, horizontal edge, vertical edge
  std::vector<unsigned char> cellstate;
};

Frame& frame_setup() {
  static Frame f;
  if (f.cells) return f;
  init_sine_table();
  // The set-up logs once; the frame itself logs only the first batch growth.
  atlas_init();
  IMAGE* atlas = atlas_get(0);
  atlas_create_texture(atlas, 512, 512);
  std::vector<unsigned char> ink(8 * 8 * 4, 255);
  const int base = sprite_count();
  for (int i = 0; i < 96 + 38; i++) {
    atlas_add_rgba_image(atlas, ink.data(), 8, 8, 8, ATLAS_MODE_TRANSPARENT_BORDER);
  }
  font8x8 = glyphs_make_font(static_cast<unsigned>(base), 32, 96 + 38);
  f.cells = sprite_get(static_cast<unsigned>(base + 96));
  f.backing = f.cells + 32;
  f.frame = f.cells + 35;
  f.cellstate.resize(GRID_W * GRID_H);
  for (size_t i = 0; i < f.cellstate.size(); i++) f.cellstate[i] = (i * 7919 % 5) < 2;
  turtle_reset();
  return f;
}

// Out of line so that a profiler sees one call per frame.
[[gnu::noinline]] void queue_frame(Frame& f) {
  const double gs = 2;
  // The grid: one icon per cell in one colour, at scaled positions.
  turtle_set_scale(gs);
  turtle_set_angle(0);
  turtle_set_rgb(0.3f, 1, 0.4f);
  const double basex = 240, basey = 128;
  // A row at a time, as the game screen queues it.
  SPRITE* row[GRID_W];
  TURTLE_FLOAT xs[GRID_W], ys[GRID_W];
  for (int y = 0; y < GRID_H; y++) {
    for (int x = 0; x < GRID_W; x++) {
      const int live = f.cellstate[static_cast<size_t>(y * GRID_W + x)];
      row[x] = &f.cells[live ? 3 : 16 + 3];
      xs[x] = (basex + (x - 24) * 8 + 4) * turtle.scalex;
      ys[x] = (basey + (y - 15) * 8) * turtle.scaley;
    }
    sprite_batch_plot_row(row, xs, ys, GRID_W, 0);
  }
  // Framed buttons: backing, four edges, four corners, then the label.
  for (int b = 0; b < BUTTONS; b++) {
    const double rx = 40, ry = 12;
    const double ex = rx / gs - 1, ey = ry / gs - 1;
    turtle_set_pos_unscaled(60 + (b % 8) * 110, 520 + (b / 8) * 24);
    turtle_set_scalex(rx * 2 / 8);
    turtle_set_scaley(ry * 2 / 8);
    turtle_set_rgba(0.25f, 0.25f, 0.25f, 1);
    const TURTLE a = turtle;
    sprite_batch_plot(f.backing, 0, 0);
    const TURTLE saved = turtle;
    turtle_set_scaley(gs);
    turtle_move(ey);
    sprite_batch_plot(&f.frame[1], 0, 0);
    turtle_move(-2 * ey);
    sprite_batch_plot(&f.frame[1], 0, 0);
    turtle = saved;
    turtle_set_scalex(gs);
    turtle_trans(-ex, 0);
    sprite_batch_plot(&f.frame[2], 0, 0);
    turtle_trans(2 * ex, 0);
    sprite_batch_plot(&f.frame[2], 0, 0);
    turtle = saved;
    turtle_set_scale(gs);
    turtle_trans(-ex, ey);
    sprite_batch_plot(&f.frame[0], 0, 0);
    turtle_trans(2 * ex, 0);
    sprite_batch_plot(&f.frame[0], 0, 0);
    turtle_trans(0, -2 * ey);
    sprite_batch_plot(&f.frame[0], 0, 0);
    turtle_trans(-2 * ex, 0);
    sprite_batch_plot(&f.frame[0], 0, 0);
    turtle = a;
    turtle_set_scale(gs);
    turtle_set_rgba(0.75f, 0.75f, 0.75f, 1);
    plot_text(LABELS[b % 8], 1);
  }
}

void BM_GameFrameQueue(benchmark::State& state) {
  Frame& f = frame_setup();
  ATLAS* slot = atlas_get_full(0);
  // A running program has grown its batches in its first frames; one frame
  // ahead keeps the growth and its log lines out of the measured ones.
  queue_frame(f);
  slot->batch[0].count = 0;
  slot->batch[1].count = 0;
  long quads = 0;
  for (auto _ : state) {
    queue_frame(f);
    quads = slot->batch[0].count;
    benchmark::DoNotOptimize(slot->batch[0].entry);
    slot->batch[0].count = 0;
    slot->batch[1].count = 0;
  }
  state.counters["quads"] = static_cast<double>(quads);
  state.SetItemsProcessed(state.iterations() * quads);
}
BENCHMARK(BM_GameFrameQueue)->Unit(benchmark::kMicrosecond);

void BM_GameFrameKept(benchmark::State& state) {
  Frame& f = frame_setup();
  ATLAS* slot = atlas_get_full(0);
  queue_frame(f);
  const int quads = slot->batch[0].count;
  slot->batch[0].count = 0;
  slot->batch[1].count = 0;
  // The record names the texture; without a window nothing is drawn.
  slot->image.opengl_texture = 1;
  // A whole frame as the run loop makes it: queued, flushed into the
  // record, compared with the one on screen.
  auto frame = [&] {
    draw_frame_start();
    draw_clear(0, 0, 0);
    queue_frame(f);
    sprite_batch_draw(&slot->image);
    draw_flip();
  };
  frame();
  const bool differs = state.range(0) != 0;
  const unsigned int presented = draw_presented();
  // With cold caches, as after the run loop's sleep between ticks, where
  // other programs have had the core: 32 MB written between frames.
  const bool cold = state.range(1) != 0;
  std::vector<unsigned char> elsewhere(cold ? 32u << 20 : 0);
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      for (size_t i = 0; i < elsewhere.size(); i += 64) elsewhere[i]++;
      benchmark::DoNotOptimize(elsewhere.data());
      state.ResumeTiming();
    }
    // One cell born or dying, half way down the grid.
    if (differs) f.cellstate[f.cellstate.size() / 2] ^= 1;
    frame();
  }
  if ((draw_presented() - presented > 0) != differs) state.SkipWithError("presented wrongly");
  state.counters["quads"] = quads;
  state.SetBytesProcessed(state.iterations() * quads * 4 *
                          static_cast<int64_t>(sizeof(BATCH_ITEM)));
}
BENCHMARK(BM_GameFrameKept)
    ->ArgNames({"differs", "cold"})
    ->ArgsProduct({{0, 1}, {0}})
    ->Unit(benchmark::kMicrosecond);
// Each cold frame costs the writing of 32 MB besides: a fixed count of them.
BENCHMARK(BM_GameFrameKept)
    ->ArgNames({"differs", "cold"})
    ->ArgsProduct({{0, 1}, {1}})
    ->Iterations(400)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
