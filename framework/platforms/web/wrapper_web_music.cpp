// wrapper_web_music: the page's audio stream, SDL_OpenAudio's callback fed by
// the core's mixaudio (music.h), which carries all of the program's own
// sound; Emscripten's SDL_mixer has no post-mix effect to hang it on. The
// callback runs on the page's own thread between the program's passes, so
// the synthesizer's lock has nothing to keep apart. The browser holds the
// stream back until the page's first touch, click or key. There is no music
// player: the music calls do nothing.
#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "log.h"
#include "music.h"
#include "vok.h"
#include "wrapper.h"

static bool open_ = false;

static void fill(void*, Uint8* stream, int len) {
  memset(stream, 0, static_cast<size_t>(len));
  mixaudio(-1, stream, len, nullptr);
}

int wrapper_sound_init(unsigned samplerate, unsigned bufsize) {
  if (samplerate == 0 && bufsize == 0 && open_) return 2;
  unsigned rate = samplerate ? samplerate : 22050;
  if (bufsize == 0) bufsize = static_cast<unsigned>(rate / 22050.0 * 512);
  vok_log("stream setting %dhz, %d byte update\n", int(rate), int(bufsize));
  wrapper_sound_exit();
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(rate);
  want.format = AUDIO_S16LSB;
  want.channels = 2;
  want.samples = static_cast<Uint16>(bufsize);
  want.callback = fill;
  // A page that cannot have audio runs silently.
  open_ = SDL_OpenAudio(&want, nullptr) == 0;
  if (!open_) vok_error("%s: no sound: %s; running silent\n", vok_app_name(), SDL_GetError());
  music_stream_init(rate);
  vok_log("START audio STREAM\n");
  if (open_) SDL_PauseAudio(0);
  return 1;
}

// The page's stream runs on the main thread between passes: a close never
// waits on anything.
bool wrapper_sound_exit() {
  if (!open_) return true;
  SDL_PauseAudio(1);
  SDL_CloseAudio();
  open_ = false;
  return true;
}

// The browser keeps its stream; nothing goes away to reopen.
void wrapper_sound_watch() {}

int wrapper_play_music_ex(const char*, int) {
  return 0;
}
int wrapper_play_music(const char* filename) {
  return wrapper_play_music_ex(filename, -1);
}
void wrapper_pause_music() {}
void wrapper_resume_music() {}
void wrapper_music_volume(float) {}
int wrapper_set_music_position(float) {
  return 1;
}
int wrapper_is_other_music_playing() {
  return 0;
}
void wrapper_set_audio_for_background(int) {}
void wrapper_set_audio_for_ambient(int) {}
