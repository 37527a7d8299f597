// music: the audio switches, the stream's start-up and mixaudio, and music playback.
#include "music.h"

#include "log.h"
#include "synth.h"
#include "synth_effects.h"
#include "vok.h"
#include "wav_play.h"
#include "wrapper.h"

// Sets up the audio stream, keeps the audio switches and mixes sound into each device buffer. The
// main-thread calls leave their choices in vok_settings, and mixaudio reads them afresh for every
// buffer, so a change is heard from a later buffer on. The synth and wave switches refuse to act
// until vok_init_audio_stream has stored a positive result. synthbuf is scratch space that
// mixaudio fills and reads under the effects lock.
static SAMPLETYPE synthbuf[MUSIC_SYNTH_FRAMES];
static int sample_rate_ = 8000;

int vok_init_audio_stream(unsigned samplerate, unsigned bufsize) {
  int result = wrapper_sound_init(samplerate, bufsize);
  vok_settings.stream_init_result = static_cast<int8_t>(result);
  return result;
}

int vok_enable_synth(char enable) {
  if (vok_settings.stream_init_result <= 0) return vok_settings.stream_init_result;
  // Under the lock the audio thread is outside the effect update and the
  // render while the slot table is emptied.
  synth_effects_lock();
  // Only a changed value resets the effects, so enabling the synthesizer twice leaves running
  // effects alone.
  if (static_cast<uint8_t>(enable) != vok_settings.enable_synth) synth_effects_init(-1, -1);
  vok_settings.enable_synth = static_cast<uint8_t>(enable);
  synth_effects_unlock();
  return 1;
}

int vok_enable_wave(char enable) {
  if (vok_settings.stream_init_result <= 0) return vok_settings.stream_init_result;
  // Logs the switch as it was before this call.
  vok_log("ENABLE WAV? %d\n", vok_settings.enable_wav.load());
  vok_settings.enable_wav = static_cast<uint8_t>(enable);
  return 1;
}

void vok_set_glitch_callback(VOK_GLITCH_CALLBACK callback) {
  vok_settings.callback_glitch = callback;
}

int music_load_ex(const char* filename, int loops) {
  vok_log("Load music '%s'\n", filename ? filename : "OFF");
  if (!filename) return wrapper_play_music(nullptr);
  return wrapper_play_music_ex(filename, loops < 0 ? -1 : loops);
}

int music_load(const char* filename) {
  return music_load_ex(filename, -1);
}

void music_pause(int set) {
  if (set)
    wrapper_pause_music();
  else
    wrapper_resume_music();
}

void music_volume(float volume) {
  wrapper_music_volume(volume);
}

void music_stream_init(unsigned rate) {
  sample_rate_ = int(rate);
  wave_init(rate, 16);
  syn_init(&synraw, rate, 1.0f, SYN_MAX_STAGES);
}

static int16_t saturate(int32_t x) {
  return int16_t(x > 32767 ? 32767 : x < -32768 ? -32768 : x);
}

void mixaudio(int, void* stream, int len, void*) {
  int16_t* out = static_cast<int16_t*>(stream);
  int frames = len / 2 / 2;
  if (!out || frames <= 0) return;
  // The pointer is read once, so the test and the call use the same hook even if it is replaced
  // meanwhile.
  if (VOK_GLITCH_CALLBACK hook = vok_settings.callback_glitch) hook(out, frames, sample_rate_);
  if (vok_settings.enable_wav) wave_output_stereo(out, unsigned(frames));
  if (!vok_settings.enable_synth) return;
  synth_effects_lock();
  // An exchange, so that a tick raised meanwhile is kept for the next buffer.
  if (vok_settings.synth_effects_state.exchange(0)) synth_effects_update();
  // A buffer of 100000 frames is rendered as 65536 and then 34464.
  for (int done = 0; done < frames;) {
    int n = frames - done < MUSIC_SYNTH_FRAMES ? frames - done : MUSIC_SYNTH_FRAMES;
    syn_update(&synraw, synthbuf, unsigned(n));
    for (int k = 0; k < n; k++) {
      // Widened to 32 bits so that the sum cannot wrap before saturate: 30000 + 10000 gives 40000,
      // stored as 32767.
      int32_t s = static_cast<int16_t>(synthbuf[k]);
      int16_t* frame = out + 2 * (done + k);
      frame[0] = saturate(frame[0] + s);
      frame[1] = saturate(frame[1] + s);
    }
    done += n;
  }
  synth_effects_unlock();
}
