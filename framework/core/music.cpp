// music: the framework's audio switches and music playback over the
// platform's sound services (see music.h).
#include "music.h"

#include "log.h"
#include "synth_effects.h"
#include "vok.h"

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
  if (static_cast<uint8_t>(enable) != vok_settings.enable_synth) synth_effects_init(-1, -1);
  vok_settings.enable_synth = static_cast<uint8_t>(enable);
  synth_effects_unlock();
  return 1;
}

int vok_enable_wave(char enable) {
  if (vok_settings.stream_init_result <= 0) return vok_settings.stream_init_result;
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
