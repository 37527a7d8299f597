// music: the audio stream, the framework's audio switches and music playback.
//
// The platform opens a 16-bit signed little-endian stereo stream and
// registers mixaudio as its post-mix callback; mixaudio fills every device
// buffer on the audio thread: the glitch hook, the WAV voices (wav_play),
// the effect programs once per pending logic tick (synth_effects) and the
// synthesizer render of synraw (synth), added with saturation to both
// channels. The switches and the music services run on the main thread.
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

// Platform services of the sound device (framework/platforms/sdl/wrapper_music.cpp).
int wrapper_sound_init(unsigned samplerate, unsigned bufsize);
void wrapper_sound_exit();
void mixaudio(int chan, void* stream, int len, void* udata);
int wrapper_play_music_ex(const char* filename, int loops);
int wrapper_play_music(const char* filename);
void wrapper_pause_music();
void wrapper_resume_music();
void wrapper_music_volume(float volume);
int wrapper_set_music_position(float seconds);
int wrapper_is_other_music_playing();
void wrapper_set_audio_for_background(int ok);
void wrapper_set_audio_for_ambient(int ok);
