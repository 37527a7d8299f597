// The audio stream on SDL's disk audio driver (the device writes what it
// plays to a file), the switches, music, and the post-mix callback fed by
// hand with the device closed.
#include "music.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fake_clock.h"
#include "log_capture.h"
#include "synth.h"
#include "synth_effects.h"
#include "vok.h"
#include "wav_play.h"
#include "wrapper.h"

namespace {

std::string temp_path(const char* name) {
  return std::string("/tmp/music_test.") + std::to_string(getpid()) + "." + name;
}

// Opens the stream on the disk driver, writing to `out`.
int open_stream(const std::string& out, unsigned rate = 22050, unsigned bufsize = 0) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "5", 1);
  return vok_init_audio_stream(rate, bufsize);
}

std::vector<int16_t> read_samples(const std::string& path) {
  std::vector<int16_t> s;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return s;
  int16_t buf[4096];
  size_t n;
  while ((n = fread(buf, sizeof buf[0], 4096, f)) > 0) s.insert(s.end(), buf, buf + n);
  fclose(f);
  return s;
}

// Waits until the device has written at least `samples` samples in all.
std::vector<int16_t> wait_for(const std::string& path, size_t samples) {
  std::vector<int16_t> s;
  for (int i = 0; i < 2000; i++) {
    s = read_samples(path);
    if (s.size() >= samples) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return s;
}

int peak(const std::vector<int16_t>& s, size_t from, size_t to) {
  int p = 0;
  for (size_t i = from; i < to && i < s.size(); i++) p = std::max(p, std::abs(int(s[i])));
  return p;
}

// A mono 16-bit WAV of `frames` samples of a 1 kHz square wave.
std::string write_tone(const std::string& path, int frames) {
  std::vector<unsigned char> b = {'R', 'I', 'F', 'F', 0,  0, 0, 0, 'W', 'A', 'V', 'E',
                                  'f', 'm', 't', ' ', 16, 0, 0, 0, 1,   0,   1,   0};
  auto put32 = [&b](uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back((v >> (8 * i)) & 0xFF);
  };
  put32(22050);
  put32(44100);
  b.insert(b.end(), {2, 0, 16, 0, 'd', 'a', 't', 'a'});
  put32(uint32_t(2 * frames));
  for (int i = 0; i < frames; i++) {
    int16_t v = (i / 11) % 2 ? 12000 : -12000;
    b.push_back(uint16_t(v) & 0xFF);
    b.push_back(uint16_t(v) >> 8);
  }
  uint32_t riff = uint32_t(b.size() - 8);
  for (int i = 0; i < 4; i++) b[4 + i] = (riff >> (8 * i)) & 0xFF;
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(b.data(), 1, b.size(), f);
  fclose(f);
  return path;
}

std::string captured(std::function<void()> run) {
  LogCapture capture;
  run();
  return capture.text();
}

// Every line of `lines` appears in `log`, in this order.
void expect_in_order(const std::string& log, const std::vector<std::string>& lines) {
  size_t at = 0;
  for (const std::string& l : lines) {
    size_t found = log.find(l, at);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << l << "\n" << log;
    if (found != std::string::npos) at = found + l.size();
  }
}

int ran_ = 0;
int counting_program(SYNTH_EFFECT_STATE* fx) {
  ran_++;
  // The graph built here must be heard from the first sample of the buffer.
  syn_math_val(&synraw, fx->base, 0.5f);
  syn_mix(&synraw, fx->base, 1);
  return SYNTH_EFFECT_CONT;
}

int sleeping_program(SYNTH_EFFECT_STATE*) {
  return SYNTH_EFFECT_CONT;
}

// One logic tick as the run loop announces it.
void tick() {
  synth_effects_lock();
  vok_ticks++;
  vok_settings.synth_effects_state++;
  synth_effects_unlock();
}

TEST(AudioSwitches, RefuseWhileTheStreamIsNotOpen) {
  for (int8_t result : {int8_t(0), int8_t(-1)}) {
    vok_settings.stream_init_result = result;
    vok_settings.enable_synth = 0;
    vok_settings.enable_wav = 0;
    std::string log = captured([&] {
      EXPECT_EQ(vok_enable_synth(1), result);
      EXPECT_EQ(vok_enable_wave(1), result);
    });
    EXPECT_EQ(log, "");
    EXPECT_EQ(vok_settings.enable_synth, 0);
    EXPECT_EQ(vok_settings.enable_wav, 0);
  }
}

TEST(AudioStream, OpensOnTheDeviceAndStaysSilentWithNothingSounding) {
  std::string out = temp_path("stream.raw");
  std::string log = captured([&] { EXPECT_EQ(open_stream(out), 1); });
  expect_in_order(log, {"stream setting 22050hz, 512 byte update\n", "syn_init sample rate 22050\n",
                        "START audio STREAM\n"});
  EXPECT_EQ(vok_settings.stream_init_result, 1);
  // Once open, a default open changes nothing.
  EXPECT_EQ(captured([] { EXPECT_EQ(wrapper_sound_init(0, 0), 2); }), "");

  vok_enable_synth(0);
  synth_effects_init(8, 8);
  EXPECT_EQ(vok_enable_synth(1), 1);
  // The device gets exactly the mixer's silence.
  std::vector<int16_t> quiet = wait_for(out, 2 * 22050 / 4);
  ASSERT_GE(quiet.size(), size_t(2 * 22050 / 4));
  EXPECT_EQ(peak(quiet, 0, quiet.size()), 0);
  wrapper_sound_exit();
  unlink(out.c_str());
}

// The run loop's clock follows the stream: the glitch hook counts the frames
// the device has asked for, so logic time is stream time.
void count_frames(int16_t*, int frames, int) {
  fake_clock::now += unsigned(frames);
}

// The 50 ms window (its first frame) whose level first jumps well above the
// 200 ms before it, searching from frame `from`.
size_t level_jump(const std::vector<int16_t>& left, size_t from) {
  const size_t w = 22050 / 20;
  std::vector<double> level;
  for (size_t i = 0; i + w <= left.size(); i += w) {
    double sum = 0;
    for (size_t j = i; j < i + w; j++) sum += double(left[j]) * left[j];
    level.push_back(std::sqrt(sum / w));
  }
  for (size_t k = std::max<size_t>(from / w, 4); k < level.size(); k++) {
    double before = (level[k - 4] + level[k - 3] + level[k - 2] + level[k - 1]) / 4;
    if (level[k] > 1.45 * before) return k * w;
  }
  return left.size();
}

TEST(AudioStream, TheDefaultStateGrowlsAtHalfASecondAndAtThreeSeconds) {
  std::string out = temp_path("growls.raw");
  fake_clock::now = 0;
  vok_set_glitch_callback(count_frames);
  open_stream(out);
  vok_enable_synth(0);
  synth_effects_init(8, 8);
  vok_enable_synth(1);
  fake_clock::use(22050);
  fake_clock::yield_sleeps = true;
  vok_disable_render(1);
  state_set(&vok_state);
  captured([] {
    while (fake_clock::seconds() < 3.6) vok_pass(0);
  });
  wrapper_sound_exit();
  fake_clock::leave();
  vok_set_glitch_callback(nullptr);

  std::vector<int16_t> s = read_samples(out);
  unlink(out.c_str());
  ASSERT_GE(s.size(), size_t(2 * 3.5 * 22050));
  std::vector<int16_t> left, right;
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    left.push_back(s[i]);
    right.push_back(s[i + 1]);
  }
  // The synthesizer is mono: both channels carry the same samples.
  EXPECT_EQ(left, right);
  size_t first =
      size_t(std::find_if(left.begin(), left.end(), [](int16_t v) { return v; }) - left.begin());
  // A growl never starts early; it may start a few buffers late when the
  // machine is so busy that the ticking thread misses its moment.
  EXPECT_GE(first / 22050.0, 0.485) << "silence until the first growl";
  EXPECT_LE(first / 22050.0, 0.62);
  EXPECT_GT(peak(left, first, first + 22050 / 4), 3000);
  size_t second = level_jump(left, first + 22050);
  // The window found starts at most one window before the growl.
  EXPECT_GE(second / 22050.0, 2.95);
  EXPECT_LE(second / 22050.0, 3.15);
  EXPECT_GT(peak(left, second, second + 22050 / 4), 3000);
}

TEST(AudioStream, SwitchingTheSynthesizerEmptiesTheSlotTableOnlyOnAChange) {
  std::string out = temp_path("slots.raw");
  open_stream(out);
  vok_enable_synth(0);
  synth_effects_init(8, 8);
  EXPECT_EQ(vok_enable_synth(1), 1);
  auto fill = [] {
    return captured([] {
      synth_effects_lock();
      for (int i = 0; i < 9; i++) synth_effect(sleeping_program);
      synth_effects_unlock();
    });
  };
  // No tick is announced, so the eight sleepers keep their slots.
  EXPECT_NE(fill().find("NO EFFECTS FREE!"), std::string::npos);
  EXPECT_EQ(vok_enable_synth(1), 1);
  EXPECT_NE(fill().find("NO EFFECTS FREE!"), std::string::npos);
  EXPECT_EQ(vok_enable_synth(0), 1);
  EXPECT_EQ(vok_settings.enable_synth, 0);
  EXPECT_EQ(vok_enable_synth(1), 1);
  synth_effects_lock();
  std::string log = captured([] {
    for (int i = 0; i < 8; i++) synth_effect(sleeping_program);
  });
  synth_effects_unlock();
  EXPECT_EQ(log.find("NO EFFECTS FREE!"), std::string::npos) << log;
  EXPECT_EQ(vok_enable_wave(1), 1);
  EXPECT_EQ(vok_settings.enable_wav, 1);
  EXPECT_NE(captured([] { vok_enable_wave(0); }).find("ENABLE WAV? 1\n"), std::string::npos);
  wrapper_sound_exit();
  unlink(out.c_str());
}

TEST(AudioStream, AFailedDeviceLeavesTheProgramRunningSilently) {
  std::string out = temp_path("after.raw");
  open_stream(out);
  wrapper_sound_exit();
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  capture_errors();
  std::string log = captured([] { EXPECT_EQ(vok_init_audio_stream(22050, 512), 1); });
  std::string errors = captured_errors();
  // The audio's own reason, in the log and in one line on standard error.
  size_t at = log.find("Mix_OpenAudio: ");
  ASSERT_NE(at, std::string::npos) << log;
  std::string reason = log.substr(at + 15, log.find('\n', at) - at - 15);
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(errors, "unnamed: no sound: " + reason + "; running silent\n");
  EXPECT_NE(log.find("START audio STREAM"), std::string::npos);
  EXPECT_EQ(vok_enable_synth(1), 1);
  // Music and shut-down go on without a device.
  captured([] { music_load("/nonexistent.ogg"); });
  music_pause(1);
  music_pause(0);
  wrapper_sound_exit();
  wrapper_sound_exit();
  // A device that works again is opened again.
  EXPECT_EQ(open_stream(out, 22050, 256), 1);
  EXPECT_GE(wait_for(out, 2048).size(), 2048u);
  wrapper_sound_exit();
  unlink(out.c_str());
}

std::string read_text(const std::string& path) {
  std::string text;
  if (FILE* in = fopen(path.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0) text.append(buf, n);
    fclose(in);
  }
  return text;
}

// The log of `run` in a file of our own, so that the audio thread can read
// it while it runs.
std::string logged_to(const std::string& path, std::function<void()> run) {
  fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  FILE* f = fopen(path.c_str(), "w");
  dup2(fileno(f), STDOUT_FILENO);
  run();
  log_written();
  dup2(saved, STDOUT_FILENO);
  close(saved);
  fclose(f);
  return read_text(path);
}

bool file_holds(const std::string& path, const char* text) {
  return read_text(path).find(text) != std::string::npos;
}

// Holds the audio thread in its callback, as a device that has stopped
// taking sound does, until the stream is reported lost.
std::atomic<bool> stall_{false};
std::string stall_log_;
void stalling_hook(int16_t*, int, int) {
  while (stall_ && !file_holds(stall_log_, "sound lost")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stall_ = false;
}

// A device that stops is reopened, the log says so once each way, and the
// sound that was playing carries on in its slot.
TEST(AudioStream, AStalledStreamIsOpenedAgainAndItsSoundsCarryOn) {
  std::string out = temp_path("stall.raw");
  stall_log_ = temp_path("stall.log");
  captured([&] {
    open_stream(out);
    vok_enable_synth(0);
    synth_effects_init(8, 8);
    vok_enable_synth(1);
  });
  synth_effects_lock();
  SYNTH_EFFECT_STATE* fx = synth_effect(counting_program);
  ran_ = 0;
  synth_effects_unlock();
  // The program's runs so far; the audio thread counts them under the lock.
  auto runs = [] {
    synth_effects_lock();
    int n = ran_;
    synth_effects_unlock();
    return n;
  };
  auto serviced = [&](int n) {
    for (int i = 0; i < 4000 && runs() < n; i++) {
      tick();
      wrapper_sound_watch();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return runs() >= n;
  };
  // Long enough for the stream to count as started.
  ASSERT_TRUE(serviced(20));
  std::string log = logged_to(stall_log_, [&] {
    vok_set_glitch_callback(stalling_hook);
    stall_ = true;
    for (int i = 0; i < 20000 && !file_holds(stall_log_, "sound back"); i++) {
      wrapper_sound_watch();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stall_ = false;
    vok_set_glitch_callback(nullptr);
    EXPECT_TRUE(serviced(runs() + 3));
  });
  expect_in_order(log, {"] sound lost (no buffer for a second): trying to reopen it every 2 s\n",
                        "] sound back\n"});
  EXPECT_EQ(log.find("sound", log.find("sound back") + 1), std::string::npos) << log;
  // The same slot runs the same program on the same stages.
  EXPECT_EQ(fx->func, counting_program);
  EXPECT_TRUE(syn_check_active(&synraw, fx->base, 1)) << log;
  wrapper_sound_exit();
  unlink(out.c_str());
  unlink(stall_log_.c_str());
}

TEST(AudioStream, PlaysMusicRepeatingPausingAndOff) {
  std::string out = temp_path("music.raw");
  std::string tone = write_tone(temp_path("tone.wav"), 2205);  // 0.1 s
  open_stream(out);
  vok_enable_synth(0);
  std::string log = captured([&] { EXPECT_EQ(music_load_ex(tone.c_str(), -5), 1); });
  EXPECT_NE(log.find("Load music '" + tone + "'\n"), std::string::npos) << log;
  // Long after the 0.1 s of the file the music still plays: it repeats.
  std::vector<int16_t> s = wait_for(out, 2 * 22050);
  EXPECT_GT(peak(s, 2 * 22050 * 3 / 4, s.size()), 3000);

  music_pause(1);
  size_t at = read_samples(out).size();
  s = wait_for(out, at + 2 * 22050 / 2);
  EXPECT_EQ(peak(s, at + 2 * 4096, s.size()), 0);
  music_pause(0);
  at = s.size();
  s = wait_for(out, at + 2 * 22050 / 2);
  EXPECT_GT(peak(s, at + 2 * 4096, s.size()), 3000);

  log = captured([] { EXPECT_EQ(music_load_ex(nullptr, 0), 0); });
  EXPECT_NE(log.find("Load music 'OFF'\n"), std::string::npos) << log;
  at = read_samples(out).size();
  s = wait_for(out, at + 2 * 22050 / 2);
  EXPECT_EQ(peak(s, at + 2 * 4096, s.size()), 0);

  // A file that cannot be loaded replaces the music all the same.
  music_load(tone.c_str());
  log = captured([] { EXPECT_EQ(music_load("/nonexistent.ogg"), 1); });
  EXPECT_NE(log.find("Mix_LoadMUS: "), std::string::npos) << log;
  at = read_samples(out).size();
  s = wait_for(out, at + 2 * 22050 / 2);
  EXPECT_EQ(peak(s, at + 2 * 4096, s.size()), 0);
  wrapper_sound_exit();
  unlink(out.c_str());
  unlink(tone.c_str());
}

// The callback called directly, with no device thread running.
class MixaudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wrapper_sound_exit();
    syn_init(&synraw, 22050, 1.0f, SYN_MAX_STAGES);
    wave_init(22050, 16);
    synth_effects_init(8, 8);
    vok_settings.stream_init_result = 1;
    vok_settings.enable_synth = 1;
    vok_settings.enable_wav = 0;
    vok_settings.synth_effects_state = 0;
    vok_settings.callback_glitch = nullptr;
  }
  void TearDown() override { vok_settings.callback_glitch = nullptr; }
  // Makes the synthesizer render `value` in every sample.
  void synth_constant(int value) {
    syn_math_val(&synraw, 0, (value + 0.5f) / 32767);
    syn_mix(&synraw, 0, 1);
  }
  void mix(std::vector<int16_t>& buf) {
    mixaudio(0, buf.data(), int(buf.size() * sizeof(int16_t)), nullptr);
  }
};

TEST_F(MixaudioTest, PassesTheDeviceBufferThroughWhenNothingSounds) {
  std::vector<int16_t> buf = {1, -2, 32767, -32768, 300, 400};
  for (uint8_t synth : {0, 1}) {
    vok_settings.enable_synth = synth;
    std::vector<int16_t> copy = buf;
    mix(copy);
    EXPECT_EQ(copy, buf);
  }
}

TEST_F(MixaudioTest, AddsTheSynthesizerToBothChannelsWithSaturation) {
  struct Case {
    int synth;
    int16_t left, right;
    int16_t want_left, want_right;
  } cases[] = {
      {10000, 30000, 0, 32767, 10000},
      {-10000, -30000, 22767, -32768, 12767},
      {32767, 32767, -32768, 32767, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.synth);
    synth_constant(c.synth);
    std::vector<int16_t> buf = {c.left, c.right, 0, 0};
    mix(buf);
    EXPECT_EQ(
        buf, (std::vector<int16_t>{c.want_left, c.want_right, int16_t(c.synth), int16_t(c.synth)}));
  }
}

TEST_F(MixaudioTest, RendersBuffersLongerThanTheScratchBuffer) {
  synth_constant(1234);
  std::vector<int16_t> buf(2 * (MUSIC_SYNTH_FRAMES + 100), 0);
  mix(buf);
  EXPECT_EQ(buf, std::vector<int16_t>(buf.size(), 1234));
}

TEST_F(MixaudioTest, RunsTheEffectsOncePerBufferWithTicksPending) {
  ran_ = 0;
  synth_effects_lock();
  synth_effect(counting_program);
  synth_effects_unlock();
  std::vector<int16_t> buf(8, 0);
  mix(buf);
  EXPECT_EQ(ran_, 0);  // no tick announced yet
  EXPECT_EQ(buf, std::vector<int16_t>(8, 0));
  tick();
  tick();
  mix(buf);
  EXPECT_EQ(ran_, 1);
  EXPECT_EQ(vok_settings.synth_effects_state, 0);
  EXPECT_EQ(buf, std::vector<int16_t>(8, 16383));  // from the first sample on
  mix(buf);
  EXPECT_EQ(ran_, 1);
  tick();
  mix(buf);
  EXPECT_EQ(ran_, 2);
  // Switched off, the synthesizer neither renders nor takes the pending tick.
  vok_settings.enable_synth = 0;
  tick();
  std::vector<int16_t> silent(8, 0);
  mix(silent);
  EXPECT_EQ(ran_, 2);
  EXPECT_EQ(vok_settings.synth_effects_state, 1);
  EXPECT_EQ(silent, std::vector<int16_t>(8, 0));
}

int16_t* hook_buffer_ = nullptr;
int hook_frames_ = 0, hook_rate_ = 0;
void glitch(int16_t* buffer, int frames, int rate) {
  hook_buffer_ = buffer;
  hook_frames_ = frames;
  hook_rate_ = rate;
  for (int i = 0; i < 2 * frames; i++) buffer[i] = 100;
}

TEST_F(MixaudioTest, TheGlitchHookSeesTheBufferBeforeTheMix) {
  std::string out = temp_path("rate.raw");
  open_stream(out, 11025, 256);  // the rate the hook is told
  wrapper_sound_exit();
  unlink(out.c_str());
  SetUp();
  synth_constant(5);
  vok_set_glitch_callback(glitch);
  std::vector<int16_t> buf(2 * 3, 0);
  mix(buf);
  EXPECT_EQ(hook_buffer_, buf.data());
  EXPECT_EQ(hook_frames_, 3);
  EXPECT_EQ(hook_rate_, 11025);
  EXPECT_EQ(buf, std::vector<int16_t>(6, 105));
  vok_set_glitch_callback(nullptr);
  hook_frames_ = 0;
  mix(buf);
  EXPECT_EQ(hook_frames_, 0);
}

TEST_F(MixaudioTest, MixesWavVoicesOnlyWhileEnabled) {
  int16_t samples[4] = {1000, 2000, 3000, 4000};
  WAV wav = {1, 22050, 16, 4, {samples}};
  vok_settings.enable_synth = 0;
  wave_play(&wav, 1, 1, 0, 1);
  std::vector<int16_t> buf(4, 0);
  mix(buf);
  EXPECT_EQ(buf, std::vector<int16_t>(4, 0));
  vok_settings.enable_wav = 1;
  mix(buf);
  EXPECT_EQ(buf, (std::vector<int16_t>{1000, 1000, 2000, 2000}));
  wave_drop_all();
}

}  // namespace
