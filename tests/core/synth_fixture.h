// Test fixture for the synthesizer: a fresh one at 22050 Hz with all 256
// stages for every test, the reference render in sample order that the
// planned and vector renders must match bit for bit, and the graphs the
// render tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "synth.h"

inline constexpr unsigned kRate = 22050;

class SynthTest : public ::testing::Test {
 protected:
  void SetUp() override { syn_init(&syn, kRate, 1.0f, 256); }

  std::vector<int16_t> render(unsigned count) {
    std::vector<SAMPLETYPE> buf(count);
    syn_update(&syn, buf.data(), count);
    return std::vector<int16_t>(buf.begin(), buf.end());
  }
  int16_t render1() { return render(1)[0]; }
  const SYNFUNC& st(unsigned i) { return syn.stage[i]; }

  SYN syn;
};

// The renderer runs a graph whose stages only read earlier stages (or ramps,
// values and idle stages) one stage at a time over a span of samples, and any
// other graph one sample at a time. Both must give the same bits. The
// reference mode forces the second way, and keeps no plan from one render to
// the next.
inline void render_reference(SYN* syn, SAMPLETYPE* buf, unsigned count) {
  syn_reference_mode(1);
  syn_update(syn, buf, count);
  syn_reference_mode(0);
}

inline unsigned beat_stage = 0;
inline void beat_restart(SYN* syn) {
  syn_reset(syn, beat_stage);
  syn_vol(syn, syn->vol == 1.0f ? 0.5f : 1.0f);
}

// Stage records agree word for word, where a NaN matches any NaN: which of
// two NaN operands an operation passes on follows the compiler's choice of
// operand order, and no rendered sample depends on it.
inline bool same_stages(const SYNFUNC* a, const SYNFUNC* b, unsigned count) {
  static_assert(sizeof(SYNFUNC) % sizeof(uint32_t) == 0);
  const auto is_nan = [](uint32_t w) {
    return (w & 0x7f800000u) == 0x7f800000u && (w & 0x7fffffu);
  };
  const auto* wa = reinterpret_cast<const unsigned char*>(a);
  const auto* wb = reinterpret_cast<const unsigned char*>(b);
  for (size_t k = 0; k < count * sizeof(SYNFUNC); k += sizeof(uint32_t)) {
    uint32_t x, y;
    std::memcpy(&x, wa + k, sizeof(x));
    std::memcpy(&y, wb + k, sizeof(y));
    if (x != y && !(is_nan(x) && is_nan(y))) return false;
  }
  return true;
}

// Chirps in blocks of 8 stages from stage 0: a ramp sweeps a triangle that
// sets a pulse's amplitude, through a lowpass into a mixing envelope at
// stage 4 of the block (defined, not reset).
inline void add_chirps(SYN* syn, unsigned blocks, float sweep_ms, float decay_ms, float sustain) {
  for (unsigned b = 0; b < blocks; b++) {
    const unsigned base = b * 8;
    const float f = static_cast<float>(b);
    syn_ramp_freq(syn, base, 300.0f + 50.0f * f, 900.0f, sweep_ms);
    syn_osc_triangle(syn, base + 1, 500.0f);
    syn_osc_in_freq(syn, base + 1, static_cast<int>(base));
    syn_osc_pulse(syn, base + 2, 120.0f + f);
    syn_osc_in_amp(syn, base + 2, static_cast<int>(base + 1));
    syn_filt_lowpass(syn, base + 3, 4000.0f);
    syn_filt_in(syn, base + 3, static_cast<int>(base + 2));
    syn_adsr(syn, base + 4, 1.0f, decay_ms, sustain, 5.0f);
    syn_adsr_in(syn, base + 4, static_cast<int>(base + 3));
    syn_mix(syn, base + 4, 1);
  }
}
