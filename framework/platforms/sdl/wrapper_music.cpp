// wrapper_music: the sound device and music over SDL_mixer. The device is fed
// by the core's mixaudio (music.h), which carries all of the program's own
// sound. A device that cannot be had leaves the program silent, and one that
// goes away while the program runs, or comes late, is opened when it can be
// (wrapper_sound_watch).
//
// A sound server that hangs holds the device's thread inside the server's
// library, and closing the device waits for that thread: every open and
// close after start-up therefore runs on a detached thread of the device's
// own, as its job, and the main thread only looks whether it has ended. While
// a job runs nothing else touches the device; a job that never ends is
// abandoned with the process. SDL_mixer frees its tables only once the
// device's thread is gone, and the callback's own data are static.
#include <SDL.h>
#include <SDL_mixer.h>
#include <dlfcn.h>
#include <pthread.h>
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
// There is no stream (it has gone, or never came): a new open is tried
// every RETRY_SECONDS.
static bool lost_ = false;
// The device is open and watched.
static bool open_ = false;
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
// How long the exit waits for the device to close before it leaves it.
constexpr double CLOSE_SECONDS = 1.0;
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

// Why the last open failed, read before anything else can overwrite it.
static char why_[256] = "";

// SDL keeps its audio subsystem marked as started even when no driver could
// be had, and only a restart lets a later open try the drivers again. Under
// SDL 2 each quit also lowers the count of the event system, which the
// audio started with it: the audio is quit only while it is up.
static void quit_audio() {
  if (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

static bool open_device() {
  // So that a failure reports the audio's own reason, not a stale error of
  // some earlier call.
  SDL_ClearError();
  if (Mix_OpenAudio(rate_, AUDIO_S16LSB, 2, bufsize_) != 0) {
    snprintf(why_, sizeof why_, "%s", Mix_GetError());
    quit_audio();
    return false;
  }
  Mix_RegisterEffect(MIX_CHANNEL_POST, mixaudio, nullptr, nullptr);
  Mix_RegisterEffect(MIX_CHANNEL_POST, count_buffer, nullptr, nullptr);
  status_from_sdl2_ = sdl2_status() && sdl2_status()() == SDL_AUDIO_PLAYING;
  buffers_seen_ = buffers_at_open_ = buffers_.load(std::memory_order_relaxed);
  moved_at_ = watched_at_ = now_seconds();
  return true;
}

static void close_device() {
  Mix_Pause(-1);
  Mix_CloseAudio();
  quit_audio();
}

// The device's job: 1 while none runs. Whatever the job wrote is the main
// thread's once it reads the 1.
static std::atomic<int> idle_{1};
static bool job_opened_ = false;

static void* open_job(void*) {
  job_opened_ = open_device();
  if (job_opened_) Mix_Resume(-1);
  idle_.store(1, std::memory_order_release);
  return nullptr;
}

static void* close_job(void*) {
  close_device();
  idle_.store(1, std::memory_order_release);
  return nullptr;
}

static bool device_idle() {
  return idle_.load(std::memory_order_acquire) == 1;
}

// The jobs run one after the other on one thread, started with the first:
// SDL 2 keeps its error text per thread, and frees it only for threads of
// its own making.
static pthread_mutex_t job_lock_ = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t job_posted_ = PTHREAD_COND_INITIALIZER;
static void* (*job_)(void*) = nullptr;
static bool worker_ = false;

static void* run_jobs(void*) {
  pthread_mutex_lock(&job_lock_);
  for (;;) {
    while (!job_) pthread_cond_wait(&job_posted_, &job_lock_);
    void* (*job)(void*) = job_;
    job_ = nullptr;
    pthread_mutex_unlock(&job_lock_);
    job(nullptr);
    pthread_mutex_lock(&job_lock_);
  }
  return nullptr;
}

static void start_job(void* (*job)(void*)) {
  idle_.store(0, std::memory_order_relaxed);
  pthread_mutex_lock(&job_lock_);
  if (!worker_) {
    pthread_t thread;
    worker_ = pthread_create(&thread, nullptr, run_jobs, nullptr) == 0;
    if (worker_) pthread_detach(thread);
  }
  if (worker_) {
    job_ = job;
    pthread_cond_signal(&job_posted_);
  }
  pthread_mutex_unlock(&job_lock_);
  if (!worker_) job(nullptr);
}

// Waits for the job to end, at most that long; whether it has.
static bool wait_idle(double seconds) {
  double until = now_seconds() + seconds;
  while (!device_idle() && now_seconds() < until) {
    timespec pause = {0, 2000000};
    nanosleep(&pause, nullptr);
  }
  return device_idle();
}

int wrapper_sound_init(unsigned samplerate, unsigned bufsize) {
  static bool init = false;
  if (samplerate == 0 && bufsize == 0 && init) return 2;
  unsigned rate = samplerate ? samplerate : 22050;
  if (bufsize == 0) bufsize = static_cast<unsigned>(rate / 22050.0 * 512);
  vok_log("stream setting %dhz, %d byte update\n", int(rate), int(bufsize));
  // A job still waiting on a server keeps the device; the watch opens it
  // once the job has ended.
  bool idle = wait_idle(CLOSE_SECONDS);
  if (idle) {
    if (device_open()) Mix_Pause(-1);
    Mix_CloseAudio();
  }
  name_stream();
  rate_ = int(rate);
  bufsize_ = int(bufsize);
  open_ = idle && open_device();
  // A device that cannot be had leaves the program running silently, and
  // trying again now and then.
  bool opened = open_;
  lost_ = !opened;
  retry_at_ = now_seconds() + RETRY_SECONDS;
  if (!opened) {
    if (!idle) snprintf(why_, sizeof why_, "the sound server does not answer");
    vok_log("Mix_OpenAudio: %s\n", why_);
    vok_error("%s: no sound: %s; running silent\n", vok_app_name(), why_);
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
  if (rate_ == 0 || !device_idle()) return;
  double now = now_seconds();
  if (lost_ && job_opened_) {
    // The job has opened it.
    job_opened_ = false;
    lost_ = false;
    open_ = true;
    vok_log("sound back\n");
    return;
  }
  if (lost_) {
    if (now < retry_at_) return;
    retry_at_ = now + RETRY_SECONDS;
    start_job(open_job);
    return;
  }
  if (!open_) return;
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
  open_ = false;
  lost_ = true;
  retry_at_ = now + RETRY_SECONDS;
  start_job(close_job);
}

bool wrapper_sound_exit() {
  rate_ = 0;
  lost_ = false;
  // A job that waits on a server is left to it: SDL's audio with it.
  if (!device_idle()) return false;
  job_opened_ = false;
  // Closing the device stops the music but would leave its handle behind.
  if (music) Mix_FreeMusic(music);
  music = nullptr;
  if (!open_) return true;
  open_ = false;
  start_job(close_job);
  return wait_idle(CLOSE_SECONDS);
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
