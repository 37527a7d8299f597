// wrapper_music: the sound device and music over SDL_mixer. The device is fed
// by the core's mixaudio (music.h), which carries all of the program's own
// sound.
#include <SDL.h>
#include <SDL_mixer.h>

#include "log.h"
#include "music.h"
#include "wrapper.h"

static Mix_Music* music = nullptr;

// SDL_mixer's channel calls dereference its channel table, which exists only
// while the device is open (it is freed on close but its size is kept).
static bool device_open() {
  return Mix_QuerySpec(nullptr, nullptr, nullptr) != 0;
}

int wrapper_sound_init(unsigned samplerate, unsigned bufsize) {
  static bool init = false;
  if (samplerate == 0 && bufsize == 0 && init) return 2;
  unsigned rate = samplerate ? samplerate : 22050;
  if (bufsize == 0) bufsize = static_cast<unsigned>(rate / 22050.0 * 512);
  vok_log("stream setting %dhz, %d byte update\n", int(rate), int(bufsize));
  if (device_open()) Mix_Pause(-1);
  Mix_CloseAudio();
  // A device that cannot be had leaves the program running silently.
  bool opened = Mix_OpenAudio(int(rate), AUDIO_S16LSB, 2, int(bufsize)) == 0;
  if (!opened) {
    vok_log("Mix_OpenAudio: %s\n", Mix_GetError());
    // SDL keeps its audio subsystem marked as started even when no driver
    // could be had; only a restart lets a later open try the drivers again.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  music_stream_init(rate);
  if (opened) Mix_RegisterEffect(MIX_CHANNEL_POST, mixaudio, nullptr, nullptr);
  vok_log("START audio STREAM\n");
  if (opened) Mix_Resume(-1);
  init = true;
  return 1;
}

void wrapper_sound_exit() {
  // Closing the device stops the music but would leave its handle behind.
  if (music) Mix_FreeMusic(music);
  music = nullptr;
  if (!device_open()) return;
  Mix_Pause(-1);
  Mix_CloseAudio();
}

int wrapper_play_music_ex(const char* filename, int loops) {
  if (!filename) {
    if (music) Mix_FreeMusic(music);
    music = nullptr;
    return 0;
  }
  Mix_Music* next = Mix_LoadMUS(filename);
  if (!next) vok_log("Mix_LoadMUS: %s\n", SDL_GetError());
  Mix_PlayMusic(next, loops);
  if (music) Mix_FreeMusic(music);
  music = next;
  return 1;
}

int wrapper_play_music(const char* filename) {
  return wrapper_play_music_ex(filename, -1);
}

void wrapper_pause_music() {
  Mix_PauseMusic();
}

void wrapper_resume_music() {
  Mix_ResumeMusic();
}

void wrapper_music_volume(float volume) {
  Mix_VolumeMusic(static_cast<int>(128 * volume));
}

int wrapper_set_music_position(float seconds) {
  Mix_RewindMusic();
  Mix_SetMusicPosition(seconds);
  return 1;
}

int wrapper_is_other_music_playing() {
  return 0;
}

// Other platforms share the audio session with other apps; this one does not.
void wrapper_set_audio_for_background(int) {}

void wrapper_set_audio_for_ambient(int) {}
