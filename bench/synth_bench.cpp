// Render cost of the synthesizer, as a real-time factor: seconds of audio
// rendered per second of CPU ("realtime_x"), in device-sized buffers. The
// argument is the widest vector the renderer may use: 8 lanes (AVX2, where
// the CPU has it) or 4.
#include <benchmark/benchmark.h>

#include "sounds.h"
#include "synth.h"
#include "synth_effects.h"
#include "vok.h"

namespace {

constexpr unsigned kRate = 22050;
constexpr unsigned kFrames = 512;  // one device buffer at 22050 Hz
// ms: envelopes that outlast any run (about 28 hours of audio), so that every
// iteration renders the full load.
constexpr int kLong = 100000000;

void render_loop(benchmark::State& state) {
  state.counters["lanes"] = syn_vector_lanes(static_cast<int>(state.range(0)));
  const int sounding = synth_effects_active();
  SAMPLETYPE buf[kFrames];
  for (auto _ : state) {
    syn_update(&synraw, buf, kFrames);
    benchmark::DoNotOptimize(buf);
    benchmark::ClobberMemory();
  }
  if (synth_effects_active() != sounding) state.SkipWithError("a sound ended during the run");
  state.counters["realtime_x"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kFrames / kRate, benchmark::Counter::kIsRate);
  state.counters["stages"] = synraw.stages;
  state.counters["sounding"] = synth_effects_active();
}

void start_synth(int voices, int slots) {
  vok_settings.enable_synth = 1;
  syn_init(&synraw, kRate, 1.0f, 256);
  synth_effects_init(voices, slots);
}

// The application's busiest load: all eight slots sounding, four button pips
// and four grid-editor chirps, built by their own programs.
void BM_EightPipsAndChirps(benchmark::State& state) {
  start_synth(8, 8);
  synth_effects_lock();
  for (int n = 0; n < 4; n++) {
    sound_pip(n % 2 ? 0.5f : 1.0f, kLong);
    SYNTH_EFFECT_STATE* fx = sound_ringmod(0.5f + 0.4f * static_cast<float>(n), kLong);
    fx->i = 200;
    fx->a = 5.0f;
    fx->freq2 = static_cast<float>(n + 2) * fx->freq;
  }
  vok_ticks++;
  synth_effects_update();
  synth_effects_unlock();
  render_loop(state);
}
BENCHMARK(BM_EightPipsAndChirps)->Arg(8)->Arg(4);

// Every one of the 256 stages enabled: each 8-stage block holds a pip
// (3 stages) followed by a chirp (5 stages), run through the real programs.
void BM_AllStages(benchmark::State& state) {
  start_synth(32, 8);
  for (unsigned block = 0; block < 32; block++) {
    SYNTH_EFFECT_STATE pip = {};
    pip.base = block * 8;
    pip.scale = 0.9f;
    pip.pitch = 0.25f + 0.05f * static_cast<float>(block);
    pip.freq = 1046.528f;
    pip.a = 2.0f;
    pip.d = kLong;
    pip.duty = 0.5f;
    pip.filt = 10000.0f;
    pip_effect(&pip);
    SYNTH_EFFECT_STATE chirp = {};
    chirp.base = block * 8 + 3;
    chirp.scale = 1.0f;
    chirp.pitch = 0.5f + 0.05f * static_cast<float>(block);
    chirp.freq = 1500.0f;
    chirp.freq2 = 3000.0f;
    chirp.i = 200;
    chirp.a = 5.0f;
    chirp.d = kLong;
    chirp.duty = 0.5f;
    chirp.duty2 = 0.5f;
    chirp.filt = 10000.0f;
    ringmod_effect(&chirp);
  }
  synraw.stages = static_cast<uint32_t>(syn_find_last_used(&synraw) + 1);
  for (const SYNFUNC& s : synraw.stage) {
    if (s.type <= 0) {
      state.SkipWithError("a stage is not enabled");
      return;
    }
  }
  render_loop(state);
}
BENCHMARK(BM_AllStages)->Arg(8)->Arg(4);

}  // namespace
