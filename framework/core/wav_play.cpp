// wav_play: the WAV loader and the 32-voice mixer (see wav_play.h).
#include "wav_play.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "log.h"

// Turns wave files into mono samples of the mixer's width and adds the playing voices into 16-bit
// buffers. wave_init has to run first: loading and playing refuse without it, and its rate and
// width decide the playback step and the conversion. wave_play ties a loaded WAV to a free voice
// and works out its gains and step; a mixer call then adds samples from the voice's position and
// stores how far it got. A playing voice has a non-null wav, which the mixer relies on. File
// reading and conversion run outside the lock, since no voice can know the new WAV yet.
static bool initialized = false;
static float sample_rate = 44100;
static unsigned sample_bits = 16;
static VOICE voices[WAVE_VOICES];
// Guards voices and keeps sample data alive while a mixer reads it.
static std::mutex wave_lock_;

// Checked before the lock is taken, so the negative result of a failed wave_take_voice or
// wave_play can be passed on and is ignored.
static bool valid_voice(int voice) {
  return voice >= 0 && voice < WAVE_VOICES;
}

// Little-endian whatever the host's byte order, and without alignment demands: bytes 0x44, 0xAC
// give 44100.
static uint16_t get_u16(const unsigned char* p) {
  return uint16_t(p[0] | p[1] << 8);
}

// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit.
static uint32_t get_u32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// malloc(0) may give null, which would read as a failure.
static void* alloc_bytes(size_t bytes) {
  return malloc(bytes ? bytes : 1);
}

// Averages the channels of each frame into one sample, in the file's width,
// so that the mono mixers play the whole sound at its own speed.
static void* mix_down(const void* data, uint32_t channels, uint32_t bits, uint32_t frames) {
  void* mono = alloc_bytes(size_t(frames) * bits / 8);
  if (!mono) return nullptr;
  for (uint32_t f = 0; f < frames; f++) {
    // Wider than the unsigned channels, so the division below stays signed: -300 and -100 average
    // to -200. In 32 bits the negative sum would be taken as a huge unsigned number.
    int64_t sum = 0;
    for (uint32_t c = 0; c < channels; c++) {
      size_t i = size_t(f) * channels + c;
      sum +=
          bits == 8 ? static_cast<const uint8_t*>(data)[i] : static_cast<const int16_t*>(data)[i];
    }
    if (bits == 8)
      static_cast<uint8_t*>(mono)[f] = uint8_t(sum / channels);
    else
      static_cast<int16_t*>(mono)[f] = int16_t(sum / channels);
  }
  return mono;
}

static void conversion_problem(const char* fname, uint32_t channels, uint32_t rate, uint32_t bits) {
  vok_print("'%s':\n", fname);
  vok_print("channels: %u\n", channels);
  vok_print("rate: %u\n", rate);
  vok_print("width: %u\n", bits);
  vok_print("Error: conversion problem\n");
}

// Reads the open file; every refusal has released what it allocated.
static WAV* load_from(FILE* f, const char* fname) {
  unsigned char h[44];
  size_t got = fread(h, 1, sizeof h, f);
  // The count comes first in these tests because h is uninitialised beyond the bytes read.
  if (got < 4 || memcmp(h, "RIFF", 4) != 0) {
    vok_print("Error: not a RIFF file\n");
    return nullptr;
  }
  if (got < 12 || memcmp(h + 8, "WAVE", 4) != 0) {
    vok_print("Error: RIFF file but not a wave file\n");
    return nullptr;
  }
  if (got < sizeof h) {
    vok_print("Error: '%s' ends inside its header (%zu of 44 bytes)\n", fname, got);
    return nullptr;
  }
  // The fields sit at fixed offsets, and the samples are read from byte 44, where the header read
  // stopped.
  uint32_t channels = get_u16(h + 22);
  uint32_t rate = get_u32(h + 24);
  uint32_t bits = get_u16(h + 34);
  uint32_t data_size = get_u32(h + 40);
  // Either one at zero would make the frame count below divide by zero.
  if (channels == 0 || bits == 0) {
    vok_print("Error: '%s' has %u channels of %u bits per sample\n", fname, channels, bits);
    return nullptr;
  }
  // Only 8 and 16 bits are read, and only into a mixer of one of those widths.
  bool up = bits == 8 && sample_bits == 16;
  bool down = bits == 16 && sample_bits == 8;
  if ((bits != 8 && bits != 16) || (bits != sample_bits && !up && !down)) {
    conversion_problem(fname, channels, rate, bits);
    return nullptr;
  }
  // Widened before the multiplication, which would wrap in 32 bits from 512 MiB on. 176400 bytes
  // of 16-bit stereo give 1411200 / 32 = 44100 frames; an incomplete last frame is not counted.
  uint64_t frames = uint64_t(data_size) * 8 / (channels * bits);
  // Past this check the count fits uint32_t, and twice the count fits the int used in the
  // conversion messages.
  if (frames > WAVE_MAX_FRAMES) {
    vok_print("Error: '%s' is too long (%llu frames, at most %u)\n", fname,
              static_cast<unsigned long long>(frames), WAVE_MAX_FRAMES);
    return nullptr;
  }
  // The bytes left are measured before allocating, so a header announcing more than the file holds
  // costs no memory.
  long here = ftell(f);
  if (here < 0 || fseek(f, 0, SEEK_END) != 0) {
    vok_print("Error: cannot read '%s'\n", fname);
    return nullptr;
  }
  long end = ftell(f);
  if (end < here || uint64_t(end - here) < data_size) {
    vok_print("Error: '%s' is truncated (%u data bytes announced, %ld present)\n", fname, data_size,
              end < here ? 0L : end - here);
    return nullptr;
  }
  fseek(f, here, SEEK_SET);
  void* data = alloc_bytes(data_size);
  if (!data) {
    vok_print("Error: no memory for the %u data bytes of '%s'\n", data_size, fname);
    return nullptr;
  }
  // With no data bytes both sides are 0, so an empty sound loads as a WAV of 0 frames.
  if (fread(data, 1, data_size, f) != data_size) {
    vok_print("Error: cannot read the %u data bytes of '%s'\n", data_size, fname);
    free(data);
    return nullptr;
  }
  if (channels > 1) {
    void* mono = mix_down(data, channels, bits, uint32_t(frames));
    // The channel data goes whether or not the mix succeeded; a null mono buffer is caught
    // together with a failed calloc below.
    free(data);
    data = mono;
  }
  WAV* wav = static_cast<WAV*>(calloc(1, sizeof(WAV)));
  if (!data || !wav) {
    vok_print("Error: no memory for '%s'\n", fname);
    free(data);
    free(wav);
    return nullptr;
  }
  wav->channels = channels;
  wav->rate = rate;
  wav->width = bits;
  wav->frames = uint32_t(frames);
  wav->data.buffer = data;

  if (up) {
    vok_print("Converting 8 -> 16 bits (%d bytes -> %d bytes)\n", int(wav->frames),
              int(2 * wav->frames));
    int16_t* wide = static_cast<int16_t*>(alloc_bytes(size_t(wav->frames) * 2));
    if (!wide) {
      vok_print("Error: no memory for '%s'\n", fname);
      free(data);
      free(wav);
      return nullptr;
    }
    const uint8_t* narrow = static_cast<const uint8_t*>(data);
    // Moves the unsigned midpoint to zero and fills the 16-bit range: 0 becomes -32768, 128
    // becomes 0 and 255 becomes 32512.
    for (uint32_t i = 0; i < wav->frames; i++) wide[i] = int16_t((narrow[i] - 128) * 256);
    free(data);
    wav->data.buffer16 = wide;
    wav->width = 16;
  } else if (down) {
    vok_print("Converting 16 -> 8 bits (%d bytes -> %d bytes)\n", int(2 * wav->frames),
              int(wav->frames));
    // In place: sample i is written at byte i, never beyond what was read.
    for (uint32_t i = 0; i < wav->frames; i++)
      wav->data.buffer8[i] = int8_t(wav->data.buffer16[i] >> 8);
    // The mixer picks the union member by width, so it must change along with the samples; the
    // buffer keeps its old size.
    wav->width = 8;
  } else if (bits == 8) {
    // The file's bytes are unsigned; the 8-bit samples kept are signed.
    for (uint32_t i = 0; i < wav->frames; i++)
      wav->data.buffer8[i] = int8_t(wav->data.buffer8[i] ^ 0x80);
  }
  return wav;
}

// Clears the voices but frees no WAV. Those loaded earlier stay playable, as the mixer reads each
// one's own width and set_pitch uses the new rate.
void wave_init(unsigned rate, unsigned bits) {
  std::lock_guard<std::mutex> hold(wave_lock_);
  initialized = true;
  sample_rate = float(rate);
  sample_bits = bits;
  for (VOICE& v : voices) v = VOICE{};
}

WAV* wave_load(const char* fname) {
  if (!initialized || !fname) return nullptr;
  FILE* f = fopen(fname, "rb");
  if (!f) {
    vok_print("Error: no file '%s'?\n", fname);
    return nullptr;
  }
  WAV* wav = load_from(f, fname);
  // load_from leaves the file open on every path, so this one close serves success and refusal
  // alike.
  fclose(f);
  return wav;
}

// Detaches the voices under the lock and frees afterwards: once no voice points to the WAV, a
// mixer cannot reach it. The caller's own pointer is dead after this.
void wave_free(WAV* wav) {
  if (!wav) return;
  {
    std::lock_guard<std::mutex> hold(wave_lock_);
    // A voice keeps no pointer to released data, so restarting it is harmless.
    for (VOICE& v : voices) {
      if (v.wav != wav) continue;
      v.taken = 0;
      v.playing = 0;
      v.wav = nullptr;
    }
  }
  free(wav->data.buffer);
  free(wav);
}

// Reserves the lowest free voice, or gives -1 when all are taken. It neither binds a WAV nor
// starts anything, and the voice keeps its earlier settings.
int wave_take_voice() {
  std::lock_guard<std::mutex> hold(wave_lock_);
  for (int i = 0; i < WAVE_VOICES; i++) {
    if (voices[i].taken) continue;
    voices[i].taken = 1;
    return i;
  }
  return -1;
}

// Ends the reservation only; a voice still playing is mixed on until it ends, is stopped or is
// reused by wave_play.
void wave_drop_voice(int voice) {
  if (!valid_voice(voice)) return;
  std::lock_guard<std::mutex> hold(wave_lock_);
  voices[voice].taken = 0;
}

void wave_start_voice(int voice) {
  if (!valid_voice(voice)) return;
  std::lock_guard<std::mutex> hold(wave_lock_);
  // Mixing goes on from the stored position. A voice without a WAV must stay silent, as the mixer
  // would follow its null pointer.
  if (voices[voice].wav) voices[voice].playing = 1;
}

void wave_stop_voice(int voice) {
  if (!valid_voice(voice)) return;
  std::lock_guard<std::mutex> hold(wave_lock_);
  voices[voice].playing = 0;
}

// Balance lowers the opposite side only, so the centre keeps both at full gain: volume 1 and pan
// 0.5 give right 256 and left 128.
static void update_gains(VOICE& v) {
  float right = 256 * v.vol * (v.pan < 0 ? 1 + v.pan : 1);
  float left = 256 * v.vol * (v.pan > 0 ? 1 - v.pan : 1);
  v.right = int32_t(right);
  v.left = int32_t(left);
}

// The clamps are written so that no NaN reaches the integer gains or step.
static void set_pan(VOICE& v, float pan) {
  if (pan > 1)
    pan = 1;
  else if (pan < -1)
    pan = -1;
  else if (std::isnan(pan))
    pan = 0;
  v.pan = pan;
  update_gains(v);
}

// The upper limit of 1 keeps gains within 256, so a sample times its gain, at most 32768 * 256,
// fits the mixer's 32 bits.
static void set_vol(VOICE& v, float vol) {
  if (!(vol > 0)) vol = 0;
  if (vol > 1) vol = 1;
  v.vol = vol;
  update_gains(v);
}

// Needs the WAV's rate, so without a WAV the call changes nothing. A 22050 Hz sound at pitch 1 in
// a 44100 Hz mixer gets step 128, half a sample per output frame.
static void set_pitch(VOICE& v, float pitch) {
  if (!v.wav) return;
  if (!(pitch > 0)) pitch = 0;
  v.pitch = pitch;
  double step = 256.0 * pitch * v.wav->rate / sample_rate;
  // Out of range (a rate of 0, an absurd pitch) would make the conversion undefined.
  if (!(step >= 0)) step = 0;
  if (step > 4294967295.0) step = 4294967295.0;
  v.step = uint32_t(step);
}

void wave_set_voice_pan(int voice, float pan) {
  if (!valid_voice(voice)) return;
  std::lock_guard<std::mutex> hold(wave_lock_);
  set_pan(voices[voice], pan);
}

void wave_set_voice_vol(int voice, float vol) {
  if (!valid_voice(voice)) return;
  std::lock_guard<std::mutex> hold(wave_lock_);
  set_vol(voices[voice], vol);
}

void wave_set_voice_pitch(int voice, float pitch) {
  if (!valid_voice(voice)) return;
  std::lock_guard<std::mutex> hold(wave_lock_);
  set_pitch(voices[voice], pitch);
}

void wave_set_voice_loop(int voice, int loop) {
  if (!valid_voice(voice)) return;
  std::lock_guard<std::mutex> hold(wave_lock_);
  // The field is one bit wide; storing 2 directly would leave 0.
  voices[voice].loop = loop != 0;
}

// Returns the voice's index, -1 when not initialised or when no voice is free, and -2 for a null
// WAV. The voice releases itself at its end, after which the same index may be given to another
// sound.
int wave_play(WAV* wav, float vol, float pitch, float pan, int loop) {
  if (!initialized) return -1;
  if (!wav) return -2;
  std::lock_guard<std::mutex> hold(wave_lock_);
  for (int i = 0; i < WAVE_VOICES; i++) {
    VOICE& v = voices[i];
    if (v.taken) continue;
    v.taken = 1;
    v.loop = loop != 0;
    // Set before set_pitch, which reads the rate through it.
    v.wav = wav;
    v.playing = 1;
    v.oneshot = 1;
    v.pos = 0;
    set_vol(v, vol);
    set_pitch(v, pitch);
    set_pan(v, pan);
    return i;
  }
  return -1;
}

int wave_just_play(WAV* wav) {
  return wave_play(wav, 1.0f, 1.0f, 0.0f, 0);
}

static int16_t clamp16(int32_t x) {
  return int16_t(x > 32767 ? 32767 : x < -32768 ? -32768 : x);
}

// Adds every playing voice into buffer, whose frames are `channels` samples
// apart (1 mono, 2 interleaved left and right).
static int mix_voices(int16_t* buffer, unsigned frames, int channels) {
  // No voice advances without a buffer.
  if (!buffer) return 0;
  std::lock_guard<std::mutex> hold(wave_lock_);
  int mixed = 0;
  for (VOICE& v : voices) {
    if (!v.playing) continue;
    mixed++;
    const WAV* w = v.wav;
    // 64 bits: a huge step must not wrap the position past the end.
    uint64_t p = uint64_t(v.pos) * 256;
    uint64_t end = uint64_t(w->frames) * 256;
    bool ended = false;
    for (unsigned k = 0; k < frames; k++) {
      if (p >= end) {  // started at or past the end: nothing to play
        ended = true;
        break;
      }
      // The low 8 bits are the fraction of a sample; dropping them picks the sample at or before
      // the position, without interpolation.
      size_t i = size_t(p >> 8);
      int32_t s = w->width == 16 ? w->data.buffer16[i] : w->data.buffer8[i] * 256;
      int16_t* out = buffer + size_t(k) * channels;
      // Adds to what the buffer already holds, so the caller decides what lies beneath. A sample
      // of 10000 at gain 128 adds 5000; the sum is clamped after each voice.
      out[0] = clamp16(out[0] + ((s * v.left) >> 8));
      if (channels == 2) out[1] = clamp16(out[1] + ((s * v.right) >> 8));
      p += v.step;
      if (p >= end) {
        if (v.loop) {
          // Keeps the overshoot so the loop stays in step: with 1000 frames, 256100 becomes 100.
          // The end cannot be 0 here, because an empty sample already left at the top.
          p %= end;
        } else {
          ended = true;
          break;
        }
      }
    }
    if (!ended) {
      v.pos = uint32_t(p >> 8);
      continue;
    }
    v.playing = 0;
    v.pos = w->frames;
    if (v.oneshot) {
      // Frees the slot from within the mixer, so the next wave_play can take it; a voice that is
      // not one-shot stays reserved, with its position at the end.
      v.taken = 0;
      v.oneshot = 0;
      v.pos = 0;
    }
  }
  return mixed;
}

int wave_output(void* buffer, unsigned frames) {
  return mix_voices(static_cast<int16_t*>(buffer), frames, 1);
}

int wave_output_stereo(void* interleaved_buffer, unsigned frames) {
  return mix_voices(static_cast<int16_t*>(interleaved_buffer), frames, 2);
}

// Silences and releases all voices, those from wave_take_voice included; the WAVs stay loaded.
void wave_drop_all() {
  std::lock_guard<std::mutex> hold(wave_lock_);
  for (VOICE& v : voices) {
    v.taken = 0;
    v.playing = 0;
  }
}

// Also releases voices that hold this WAV but are stopped. The WAV itself remains valid and can be
// played again.
void wave_stop_wav(WAV* wav) {
  if (!wav) return;
  std::lock_guard<std::mutex> hold(wave_lock_);
  for (VOICE& v : voices) {
    if (v.wav != wav) continue;
    v.taken = 0;
    v.playing = 0;
  }
}

int wave_is_wav_playing(WAV* wav) {
  std::lock_guard<std::mutex> hold(wave_lock_);
  for (const VOICE& v : voices)
    if (v.wav == wav && v.playing) return 1;
  return 0;
}

int wave_count_playing() {
  std::lock_guard<std::mutex> hold(wave_lock_);
  int n = 0;
  for (const VOICE& v : voices) n += v.playing;
  return n;
}

// An index out of range gives a zeroed voice. The copy's wav still points to the shared WAV, so it
// is valid only until wave_free.
VOICE wave_voice(int voice) {
  if (!valid_voice(voice)) return VOICE{};
  std::lock_guard<std::mutex> hold(wave_lock_);
  return voices[voice];
}
