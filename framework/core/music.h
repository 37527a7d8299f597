// music: the audio stream, the framework's audio switches and music playback.
//
// The platform opens a 16-bit signed little-endian stereo stream
// (wrapper_sound_init), has this module start the WAV voices and the
// synthesizer at its rate (music_stream_init) and registers mixaudio as its
// post-mix callback. mixaudio fills every device buffer on the audio thread:
// the glitch hook, the WAV voices (wav_play), the effect programs once per
// pending logic tick (synth_effects) and the synthesizer render of synraw
// (synth), added with saturation to both channels. The switches and the
// music services run on the main thread.
//
// Threads: mixaudio holds synth_effects_lock() around the effect update and
// the synthesizer render; vok_enable_synth takes the same lock itself, so it
// must not be called while the lock is held (for example from inside a
// tick's state update, which the run loop runs under it).
#pragma once

#include <cstdint>

#include "vok.h"

// Frames of the synthesizer's scratch buffer: the longest stretch mixaudio
// renders at once (longer device buffers are rendered in pieces).
constexpr int MUSIC_SYNTH_FRAMES = 65536;

// Framework switches (main thread).
int vok_init_audio_stream(unsigned samplerate, unsigned bufsize);
int vok_enable_synth(char enable);
int vok_enable_wave(char enable);
void vok_set_glitch_callback(VOK_GLITCH_CALLBACK callback);

// Music on the mixer's music channel.
int music_load_ex(const char* filename, int loops);
int music_load(const char* filename);
void music_pause(int set);
void music_volume(float volume);

// For the platform's wrapper_sound_init, each time it opens the device: the
// stream's rate (told to the glitch hook), all WAV voices cleared and the
// synthesizer cleared at that rate.
void music_stream_init(unsigned rate);
// The post-mix callback in SDL_mixer's effect-function form: `len` is in
// bytes; `chan` and `udata` are not used. Audio thread.
void mixaudio(int chan, void* stream, int len, void* udata);
