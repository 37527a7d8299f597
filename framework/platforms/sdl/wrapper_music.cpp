// wrapper_music: the sound device and music over SDL_mixer. The device is fed
// by the core's mixaudio (music.h), which carries all of the program's own
// sound. A device that cannot be had leaves the program silent, and one that
// goes away while the program runs is opened again (wrapper_sound_watch).
#include <SDL.h>
#include <SDL_mixer.h>
#include <dlfcn.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log.h"
#include "music.h"
#include "vok.h"
#include "wrapper.h"

static Mix_Music* music = nullptr;

// SDL_mixer's channel calls dereference its channel table, which exists only
// while the device is open (it is freed on close but its size is kept).
static bool device_open() {
  return Mix_QuerySpec(nullptr, nullptr, nullptr) != 0;
}

// The stream as last asked for, for reopening it when the device goes.
static int rate_ = 0;
static int bufsize_ = 0;
// Device buffers mixed so far: the watch on the main thread sees the
// stream stall by this count standing still.
static std::atomic<unsigned> buffers_{0};
// The stream was open and has gone; a new open is tried now and then.
static bool lost_ = false;
// Monotonic seconds: when the buffer count last moved or the watch last
// ran, and when the next reopen is due.
static double moved_at_ = 0;
static double watched_at_ = 0;
static double retry_at_ = 0;
static unsigned buffers_seen_ = 0;
static unsigned buffers_at_open_ = 0;

// A stream that gives no buffer this long while it plays is gone.
constexpr double STALL_SECONDS = 1.0;
constexpr double RETRY_SECONDS = 2.0;
// Buffers after which a stream counts as started.
constexpr unsigned STARTED_BUFFERS = 16;
// A watch that comes later than this after the last one has not seen the
// stream all the while (the process was stopped, or the main thread busy):
// the stall is counted afresh.
constexpr double WATCH_GAP_SECONDS = 0.25;

static double now_seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// libsdl1.2-compat keeps calling back and reporting its stream as playing
// after SDL 2 underneath has lost the device; SDL 2's own status of the
// stream (the one of its classic interface, which libsdl1.2-compat opens)
// tells. Null under the classic SDL 1.2.
using SDL2_STATUS = int (*)();
static SDL2_STATUS sdl2_status() {
  static SDL2_STATUS status = [] {
    void* sdl2 = dlopen("libSDL2-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
    return sdl2 ? reinterpret_cast<SDL2_STATUS>(dlsym(sdl2, "SDL_GetAudioStatus")) : nullptr;
  }();
  return status;
}
// SDL 2's status follows the stream: it played once the stream was open.
static bool status_from_sdl2_ = false;

static SDL_audiostatus audio_status() {
  if (status_from_sdl2_) return static_cast<SDL_audiostatus>(sdl2_status()());
  return SDL_GetAudioStatus();
}

static void count_buffer(int, void*, int, void*) {
  buffers_.fetch_add(1, std::memory_order_relaxed);
}

// The sound server shows the stream under the program's name and icon,
// unless the user has given it others. The name is the one SDL hands to
// libpulse itself (the classic SDL 1.2 the window's, SDL 2 under
// libsdl1.2-compat its hint), which no PULSE_PROP_* or PULSE_PROP replaces,
// only PULSE_PROP_OVERRIDE_application.name. The icon comes from
// PULSE_PROP_application.icon_name, which libpulse reads before PULSE_PROP
// and keeps, so it is left out when the user's PULSE_PROP names one. Every
// PipeWire stream (SDL 2's own PipeWire driver) adds PIPEWIRE_PROPS.
static void name_stream() {
  const char* name = vok_app_name();
  setenv("SDL_AUDIO_DEVICE_APP_NAME", name, 0);
  const char* props_set = getenv("PULSE_PROP");
  if (!props_set || !strstr(props_set, "application.icon_name"))
    setenv("PULSE_PROP_application.icon_name", name, 0);
  char props[128];
  snprintf(props, sizeof props, "{ application.icon-name = \"%s\" }", name);
  setenv("PIPEWIRE_PROPS", props, 0);
}

static bool open_device() {
  // So that a failure reports the audio's own reason, not a stale error of
  // some earlier call.
  SDL_ClearError();
  if (Mix_OpenAudio(rate_, AUDIO_S16LSB, 2, bufsize_) != 0) {
    // SDL keeps its audio subsystem marked as started even when no driver
    // could be had; only a restart lets a later open try the drivers again.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  Mix_RegisterEffect(MIX_CHANNEL_POST, mixaudio, nullptr, nullptr);
  Mix_RegisterEffect(MIX_CHANNEL_POST, count_buffer, nullptr, nullptr);
  status_from_sdl2_ = sdl2_status() && sdl2_status()() == SDL_AUDIO_PLAYING;
  buffers_seen_ = buffers_at_open_ = buffers_.load(std::memory_order_relaxed);
  moved_at_ = watched_at_ = now_seconds();
  return true;
}

int wrapper_sound_init(unsigned samplerate, unsigned bufsize) {
  static bool init = false;
  if (samplerate == 0 && bufsize == 0 && init) return 2;
  unsigned rate = samplerate ? samplerate : 22050;
  if (bufsize == 0) bufsize = static_cast<unsigned>(rate / 22050.0 * 512);
  vok_log("stream setting %dhz, %d byte update\n", int(rate), int(bufsize));
  if (device_open()) Mix_Pause(-1);
  Mix_CloseAudio();
  name_stream();
  rate_ = int(rate);
  bufsize_ = int(bufsize);
  lost_ = false;
  // A device that cannot be had leaves the program running silently.
  bool opened = open_device();
  if (!opened) {
    vok_log("Mix_OpenAudio: %s\n", Mix_GetError());
    fprintf(stderr, "%s: no sound: %s; running silent\n", vok_app_name(), Mix_GetError());
  }
  music_stream_init(rate);
  vok_log("START audio STREAM\n");
  if (opened) Mix_Resume(-1);
  init = true;
  return 1;
}

// A sound server that ends or restarts (an upgrade, a headset that switches
// profiles) takes the device with it: the library marks it stopped, or the
// buffers just stop coming. The stream is then opened again every so often
// until a server takes it; the effect slots and the synthesizer are left as
// they are, so the sounds carry on where they were.
void wrapper_sound_watch() {
  if (rate_ == 0) return;
  double now = now_seconds();
  if (lost_) {
    if (now < retry_at_) return;
    retry_at_ = now + RETRY_SECONDS;
    if (!open_device()) return;
    lost_ = false;
    Mix_Resume(-1);
    vok_log("sound back\n");
    return;
  }
  if (!device_open()) return;
  unsigned buffers = buffers_.load(std::memory_order_relaxed);
  // A stream that is still starting may wait for its server a while.
  if (buffers - buffers_at_open_ < STARTED_BUFFERS || buffers != buffers_seen_ ||
      now - watched_at_ > WATCH_GAP_SECONDS) {
    buffers_seen_ = buffers;
    moved_at_ = now;
  }
  watched_at_ = now;
  SDL_audiostatus status = audio_status();
  if (status == SDL_AUDIO_PAUSED) moved_at_ = now;
  bool stopped = status == SDL_AUDIO_STOPPED;
  if (!stopped && now - moved_at_ < STALL_SECONDS) return;
  vok_log("sound lost (%s): trying to reopen it every %.0f s\n",
          stopped ? "the device stopped" : "no buffer for a second", RETRY_SECONDS);
  Mix_Pause(-1);
  Mix_CloseAudio();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  lost_ = true;
  retry_at_ = now + RETRY_SECONDS;
}

void wrapper_sound_exit() {
  // Closing the device stops the music but would leave its handle behind.
  if (music) Mix_FreeMusic(music);
  music = nullptr;
  rate_ = 0;
  lost_ = false;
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
