// sounds: the application's sound effects.
//
// Each starter takes an effect slot, writes its default parameters and returns
// the record so that the caller may change them before the next serviced tick
// (possibly the never-run dummy record when no slot is free). The programs run
// on the audio thread from synth_effects_update() and build their stage graph
// from the slot's base upward, ending in a mixing envelope.
#pragma once

#include "synth_effects.h"

SYNTH_EFFECT_STATE* sound_pip(float pitch, int length);
SYNTH_EFFECT_STATE* sound_ringmod(float pitch, int length);
SYNTH_EFFECT_STATE* sound_fm(float freq1, float freq2, float depth);
SYNTH_EFFECT_STATE* sound_noise(float freq, int decay);
SYNTH_EFFECT_STATE* sound_thump(float freq);
// `callback` runs on the audio thread once per serviced tick, before the tone's
// frequency is applied; null gives the built-in pseudo-random melody.
SYNTH_EFFECT_STATE* sound_warble(void (*callback)(SYNTH_EFFECT_STATE* fx));

int pip_effect(SYNTH_EFFECT_STATE* fx);
int ringmod_effect(SYNTH_EFFECT_STATE* fx);
int fm_effect(SYNTH_EFFECT_STATE* fx);
int noise_fx(SYNTH_EFFECT_STATE* fx);
int thump_fx(SYNTH_EFFECT_STATE* fx);
int warble_effect(SYNTH_EFFECT_STATE* fx);
