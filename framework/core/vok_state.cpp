// vok_state: the default state, two growls and a pulsing, turning figure.
#include "vok_state.h"

#include "clock.h"
#include "draw.h"
#include "poly.h"
#include "sine.h"
#include "synth_effects.h"
#include "turtle.h"
#include "vok.h"
#include "wrapper.h"

static int growl_state = 0;

static void vok_state_update() {
  double t = vok_seconds();
  if (growl_state == 0 && t >= 0.5) {
    growl(32.704f, 3000);
    growl_state = 1;
  } else if (growl_state == 1 && t >= 3.0) {
    growl(30.868f, 3000);
    growl_state = 2;
  }
}

static void poly_test(float beat, double t) {
  int w = wrapper_display_w();
  int h = wrapper_display_h();
  int dist = (w < h ? w : h) / 4;
  TURTLE saved = turtle;
  turtle.r = 0;
  turtle.g = beat;
  turtle.b = 0;
  turtle.a = 1;
  // Unscaled, so the figure sits at the centre whatever scale the turtle
  // was left with (0 straight after start-up).
  turtle_set_pos_unscaled(w / 2, h / 2);
  poly_draw_start();
  turtle_set_scale(1 + 0.25 * sine_deg(15 * t));
  turtle_set_angle(60 * t);
  for (int blade = 0; blade < 3; blade++) {
    turtle_trans(-dist, dist);
    poly_point();
    turtle_trans(2 * dist, 0);
    poly_point();
    turtle_trans(-dist, -dist);
    poly_point();
    poly_plot();
    turtle_turn(120);
  }
  poly_draw_end();
  turtle = saved;
}

static void vok_state_render() {
  double t = vok_seconds();
  float beat = 0.5f + 0.5f * sine_deg(180 * t);
  draw_clear(vok_lerp(beat, 0, 0) / 255, vok_lerp(beat, 255, 0) / 255, vok_lerp(beat, 0, 0) / 255);
  poly_test(beat, t);
}

STATE vok_state = {nullptr, vok_state_update, vok_state_render, nullptr};
