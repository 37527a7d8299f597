// The two threads of the program at full tilt: the run loop's logic ticks on
// this thread start sounds, fill their parameters and play, retune and free
// WAV samples, while a second thread calls the audio callback back to back as
// the device would. Built with ThreadSanitizer, any access the two make
// without ordering is reported; in any build a sound program that sees its
// record before the starter has filled it is counted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "fake_clock.h"
#include "music.h"
#include "synth.h"
#include "synth_effects.h"
#include "vok.h"
#include "wav_play.h"

namespace {

constexpr float kFilled = 1234.5f;
std::atomic<int> programs_run{0};
std::atomic<int> half_filled{0};

// A pip-like graph: a pulse through an envelope. It stops, releases or
// goes on according to the parameters its starter wrote.
int checked_program(SYNTH_EFFECT_STATE* fx) {
  programs_run++;
  if (fx->value != kFilled || fx->k != 77) half_filled++;
  unsigned b = fx->base;
  if (fx->state++ == 0) {
    syn_osc_pulse(&synraw, b, fx->freq);
    syn_adsr(&synraw, b + 1, 1, 5, 0.5f, 20);
    syn_adsr_in(&synraw, b + 1, int(b));
    syn_mix(&synraw, b + 1, 1);
    syn_reset(&synraw, b + 1);
  }
  if (fx->state < fx->i) return SYNTH_EFFECT_CONT;
  return fx->j ? SYNTH_EFFECT_STOP : SYNTH_EFFECT_RELEASE;
}

std::string wav_path;
WAV* wavs[3];
int tick_count = 0;

void start_sound() {
  SYNTH_EFFECT_STATE* fx = synth_effect(checked_program);
  // Filled field by field, as the application's starters do.
  fx->freq = 200.0f + 10 * (tick_count % 50);
  fx->i = 1 + tick_count % 7;
  fx->j = tick_count % 3 == 0;
  fx->value = kFilled;
  fx->k = 77;
}

void stress_update() {
  tick_count++;
  start_sound();
  if (tick_count % 2) start_sound();
  if (tick_count % 40 == 1) growl(32.704f, 300);
  // Samples come and go while their voices are being mixed.
  WAV*& w = wavs[tick_count % 3];
  if (!w) {
    w = wave_load(wav_path.c_str());
  } else if (tick_count % 5 == 0) {
    wave_free(w);
    w = nullptr;
  } else {
    int v = wave_play(w, 0.5f, 1.0f + (tick_count % 4) * 0.5f, -0.5f, tick_count % 2);
    wave_set_voice_pan(v, 0.25f);
    wave_set_voice_pitch(v, 0.75f);
    if (tick_count % 7 == 0) wave_stop_wav(w);
    if (tick_count % 11 == 0) wave_drop_all();
  }
}

STATE stress_state = {nullptr, stress_update, nullptr, nullptr};

void write_wav(const std::string& path) {
  std::vector<unsigned char> b = {'R',  'I',  'F', 'F', 0,    0,    0, 0, 'W', 'A', 'V', 'E',
                                  'f',  'm',  't', ' ', 16,   0,    0, 0, 1,   0,   1,   0,
                                  0x22, 0x56, 0,   0,   0x44, 0xAC, 0, 0, 2,   0,   16,  0,
                                  'd',  'a',  't', 'a', 0x40, 0x1F, 0, 0};  // 22050 Hz, 8000 bytes
  for (int i = 0; i < 4000; i++) {
    int16_t v = int16_t((i % 40 - 20) * 800);
    b.push_back(uint16_t(v) & 0xFF);
    b.push_back(uint16_t(v) >> 8);
  }
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(b.data(), 1, b.size(), f);
  fclose(f);
}

TEST(AudioThreads, SoundsStartedInTicksWhileTheCallbackRuns) {
  wav_path = "/tmp/audio_threads_test." + std::to_string(getpid()) + ".wav";
  write_wav(wav_path);
  // The run loop's clock in sixtieths of a second: one logic tick per pass.
  fake_clock::use(60);
  vok_disable_render(1);
  // The stream as start-up leaves it, without a device: the second thread
  // stands in for the device's callback thread.
  syn_init(&synraw, 22050, 1.0f, SYN_MAX_STAGES);
  wave_init(22050, 16);
  synth_effects_init(8, 8);
  vok_settings.stream_init_result = 1;
  ASSERT_EQ(vok_enable_synth(1), 1);
  ASSERT_EQ(vok_enable_wave(1), 1);
  state_set(&stress_state);

  std::atomic<bool> stop{false};
  std::atomic<int> buffers{0};
  std::atomic<int> loudest{0};
  std::thread audio([&] {
    std::vector<int16_t> buf(2 * 512);
    while (!stop) {
      std::fill(buf.begin(), buf.end(), 0);
      mixaudio(0, buf.data(), int(buf.size() * sizeof(int16_t)), nullptr);
      for (int16_t s : buf) loudest = std::max(loudest.load(), std::abs(int(s)));
      buffers++;
    }
  });
  for (int pass = 0; pass < 3000; pass++) {
    fake_clock::now++;
    vok_pass(0);
    // Now and then the device keeps up with every tick.
    if (pass % 3 == 0) std::this_thread::yield();
  }
  // The switches, too, are flipped while the callback runs.
  vok_enable_wave(0);
  vok_enable_synth(0);
  vok_enable_synth(1);
  stop = true;
  audio.join();

  for (WAV*& w : wavs) {
    wave_free(w);
    w = nullptr;
  }
  unlink(wav_path.c_str());
  fake_clock::leave();
  EXPECT_EQ(tick_count, 3000);
  EXPECT_GT(buffers.load(), 0);
  EXPECT_GT(programs_run.load(), 0);
  EXPECT_GT(loudest.load(), 0);
  EXPECT_EQ(half_filled.load(), 0);
}

}  // namespace
