// wav_play: recorded samples and the 32 playback voices.
//
// wave_load reads a canonical 44-byte-header RIFF/WAVE PCM file into memory
// and brings its samples to the mixer's width; the voices play loaded
// samples with a volume, a balance, a pitch and looping, and wave_output /
// wave_output_stereo add them into 16-bit buffers. The audio stream calls
// wave_init when it opens and wave_output_stereo from its callback; the
// loader and the voice operations belong to the main thread.
//
// Threads: the voice table and the sample data are guarded by one lock of
// this module, held by every voice operation, by wave_free and by the
// mixers, so a sample is never released or a voice changed while a buffer
// that uses it is being mixed. None of these functions may be called from
// inside a mixer.
#pragma once

#include <cstdint>

struct WAV {
  uint32_t channels;  // channel count from the file
  uint32_t rate;      // sample rate from the file, Hz
  uint32_t width;     // bits per sample of data, after conversion
  uint32_t frames;    // frames per channel; data holds this many samples
  union {
    void* buffer;
    int16_t* buffer16;
    int8_t* buffer8;
  } data;  // owned by the WAV; files with several channels are mixed down to one
};

struct VOICE {
  unsigned taken : 1;    // reserved
  unsigned playing : 1;  // mixed
  unsigned loop : 1;     // restarts at the end of its sample
  unsigned oneshot : 1;  // releases itself when it ends
  float pan;             // -1 left .. 1 right
  int32_t left, right;   // channel gains, 256 = unity
  float vol;             // 0..1
  float pitch;           // playback speed factor, 0 or more
  uint32_t step;         // advance per output frame, 1/256 samples
  uint32_t pos;          // current sample index
  WAV* wav;
};

constexpr int WAVE_VOICES = 32;
// The mixer's fixed-point end position (frames x 256) must fit in 32 bits.
constexpr uint32_t WAVE_MAX_FRAMES = 16777215;

void wave_init(unsigned rate, unsigned bits);
WAV* wave_load(const char* fname);
void wave_free(WAV* wav);

int wave_take_voice();
void wave_drop_voice(int voice);
void wave_start_voice(int voice);
void wave_stop_voice(int voice);
void wave_set_voice_pan(int voice, float pan);
void wave_set_voice_vol(int voice, float vol);
void wave_set_voice_pitch(int voice, float pitch);
void wave_set_voice_loop(int voice, int loop);

int wave_play(WAV* wav, float vol, float pitch, float pan, int loop);
int wave_just_play(WAV* wav);

int wave_output(void* buffer, unsigned frames);
int wave_output_stereo(void* interleaved_buffer, unsigned frames);

void wave_drop_all();
void wave_stop_wav(WAV* wav);
int wave_is_wav_playing(WAV* wav);
int wave_count_playing();

// A copy of one voice, taken under the lock (for tests and debug views).
VOICE wave_voice(int voice);
