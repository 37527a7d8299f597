// Tests of the application's sounds: the stage layout each program builds,
// and pitch, level and timing measured from the rendered samples.
#include "sounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "effects_fixture.h"
#include "synth.h"
#include "vok.h"

namespace {

// Checks the application's sounds in two ways: by reading the synthesizer stages a program sets up
// and by measuring the samples it renders. A starter returns an effect state whose fields a test
// may still edit, because the stages are built from them in a later tick(). syn_update() then
// renders from the shared synraw, so a test that runs several sounds in a row starts it afresh
// with syn_init() between them. Envelope and oscillator values read from synraw are live and move
// on with each tick and render.
constexpr double kRate = 22050.0;
constexpr unsigned kBuffer = 512;  // frames per device buffer at 22050 Hz

// Frequency from the rising zero crossings in [from, to), interpolated
// between samples.
double measured_hz(const std::vector<int16_t>& s, size_t from, size_t to) {
  std::vector<double> at;
  // Starts at 1 at the earliest because the loop reads s[k - 1]; an end beyond the samples is cut
  // to their size.
  for (size_t k = std::max<size_t>(from, 1); k < std::min(to, s.size()); k++) {
    if (s[k - 1] < 0 && s[k] >= 0) {
      // The crossing's place on the line between the two samples: -100 followed by 300 crosses a
      // quarter of a sample after k - 1.
      at.push_back(static_cast<double>(k - 1) + -s[k - 1] / static_cast<double>(s[k] - s[k - 1]));
    }
  }
  // 0 means no pitch could be measured, so callers that take a minimum have to skip it.
  if (at.size() < 3) return 0.0;
  // n crossings span n - 1 periods: crossings at 10, 31 and 52 give 2 * 22050 / 42 = 1050 Hz.
  return static_cast<double>(at.size() - 1) * kRate / (at.back() - at.front());
}

// Rounds down to whole samples: 12 ms is 264.6 samples and gives 264.
size_t ms(double t) {
  return static_cast<size_t>(t * kRate / 1000.0);
}

class SoundsTest : public EffectsFixture {
 protected:
  // What the audio callback does with one buffer: the effect update for the
  // pending tick, then the render.
  std::vector<int16_t> play(size_t count) {
    std::vector<int16_t> out;
    std::vector<SAMPLETYPE> buf(kBuffer);
    // Renders whole buffers, so one tick passes per 512 frames, about 23 ms, and timing set in
    // ticks has that grain.
    while (out.size() < count) {
      tick();
      syn_update(&synraw, buf.data(), kBuffer);
      out.insert(out.end(), buf.begin(), buf.end());
    }
    // The samples cut off here were rendered all the same: after play(ms(40)), 882 samples, the
    // synthesizer stands at 1024.
    out.resize(count);
    return out;
  }
  static const SYNFUNC* block(const SYNTH_EFFECT_STATE* fx) { return &synraw.stage[fx->base]; }
};

int peak(const std::vector<int16_t>& s) {
  int p = 0;
  // Widened to int, so that -32768 counts as 32768, which an int16_t cannot hold.
  for (int16_t v : s) p = std::max(p, std::abs(static_cast<int>(v)));
  return p;
}

// The stage kinds each program builds from its base ('-' = stage not used),
// and which one is heard.
struct Layout {
  const char* name;
  SYNTH_EFFECT_STATE* (*start)();
  const char* kinds;
  // Counted from the effect's base; it is also where the envelope is expected, which need not be
  // the last stage.
  int mix_at;
};
const Layout kLayouts[] = {
    {"pip", [] { return sound_pip(1.0f, 10); }, "TLA", 2},
    {"pip pulse",
     [] {
       auto fx = sound_pip(1.0f, 10);
       fx->j = 1;
       return fx;
     },
     "PLA", 2},
    {"pip glide",
     [] {
       // The glide's ramp takes slot 1, which moves the filter and the envelope up by one.
       auto fx = sound_pip(1.0f, 10);
       fx->freq2 = 2000.0f;
       return fx;
     },
     "TRLA", 3},
    {"pip glide highpass",
     [] {
       auto fx = sound_pip(1.0f, 10);
       fx->freq2 = 2000.0f;
       fx->filt_high = 200.0f;
       return fx;
     },
     "TRLHA", 4},
    {"ringmod as the grid editor plays it",
     [] {
       auto fx = sound_ringmod(1.3f, 10);
       fx->i = 200;
       fx->a = 5.0f;
       fx->freq2 = 3.0f * fx->freq;
       return fx;
     },
     "RTTLA", 4},
    {"ringmod duty sweep",
     [] {
       auto fx = sound_ringmod(1.0f, 10);
       fx->ramp_start = 0.2f;
       fx->ramp_end = 0.8f;
       return fx;
     },
     "RRTTLA", 5},
    {"ringmod pulse, second modulator, no filter",
     [] {
       auto fx = sound_ringmod(1.0f, 10);
       fx->k = 1;
       fx->j = 30;
       // Without a cutoff the L stage is gone, but an extra oscillator fills its slot, so the
       // envelope stays at 4.
       fx->filt = 0.0f;
       return fx;
     },
     "RTPTA", 4},
    {"fm", [] { return sound_fm(5.0f, 440.0f, 100.0f); }, "TTA", 2},
    {"fm ramp and filters",
     [] {
       auto fx = sound_fm(5.0f, 440.0f, 100.0f);
       fx->ramp_start = 3.0f;
       fx->ramp_end = 9.0f;
       fx->filt_high = 100.0f;
       fx->filt = 5000.0f;
       return fx;
     },
     "RTTHLA", 5},
    {"noise", [] { return sound_noise(4000.0f, 100); }, "-NLA", 3},
    {"noise glide, gate, highpass",
     [] {
       auto fx = sound_noise(4000.0f, 100);
       // The glide's ramp fills the slot that steady noise leaves unused, so the noise stage is at
       // base + 1 in both rows.
       fx->freq2 = 8000.0f;
       fx->j = 10;
       fx->k = 1;
       fx->i = 1;
       return fx;
     },
     "RNPHA", 4},
    {"thump", [] { return sound_thump(400.0f); }, "NLA", 2},
    {"thump pulsed",
     [] {
       auto fx = sound_thump(400.0f);
       // The added pulse stage comes after the envelope, which remains the stage that is heard.
       fx->i = 8;
       return fx;
     },
     "NLAP", 2},
    {"warble", [] { return sound_warble(nullptr); }, "TTA", 2},
};

TEST_F(SoundsTest, StageLayouts) {
  for (const Layout& l : kLayouts) {
    // Stages left by the previous row would otherwise show up in the slots this row expects to be
    // unused.
    syn_init(&synraw, 22050, 1.0f, 256);
    synth_effects_init(8, 8);
    synth_effects_lock();
    SYNTH_EFFECT_STATE* fx = l.start();
    synth_effects_unlock();
    tick();
    const SYNFUNC* s = block(fx);
    const int n = static_cast<int>(std::string(l.kinds).size());
    // Goes past the end of kinds on purpose: for "TLA", stages 3 to 7 must be unused and unmixed
    // too.
    for (int i = 0; i < 8; i++) {
      const char kind = i < n ? l.kinds[i] : '-';
      if (kind == '-') {
        EXPECT_LE(s[i].type, 0) << l.name << " stage " << i;
      } else {
        EXPECT_EQ(s[i].type, kind) << l.name << " stage " << i;
      }
      // Only one stage may reach the output; a mixed oscillator or filter would be heard without
      // its envelope.
      EXPECT_EQ(s[i].mix, i == l.mix_at ? 1 : 0) << l.name << " stage " << i;
    }
    // The envelope reads the stage just before it and was started.
    EXPECT_EQ(s[l.mix_at].adsr_in.signal, static_cast<int>(fx->base) + l.mix_at - 1) << l.name;
    EXPECT_EQ(s[l.mix_at].adsr.step, 'a') << l.name;
  }
}

TEST_F(SoundsTest, PipWiring) {
  SYNTH_EFFECT_STATE* fx = sound_pip(1.0f, 10);
  fx->freq2 = 2000.0f;
  fx->filt_high = 200.0f;
  tick();
  const SYNFUNC* s = block(fx);
  const int b = static_cast<int>(fx->base);
  // Stage inputs are absolute indexes into synraw.stage, hence the base added to each expected
  // value.
  EXPECT_EQ(s[0].osc_in.freq, b + 1);
  EXPECT_EQ(s[0].osc.amp, 0.9f);
  // Ramp ends are in cycles per sample, not Hz: 1046.528 / 22050 is about 0.0475.
  EXPECT_FLOAT_EQ(s[1].ramp.start, 1046.528f / 22050.0f);
  EXPECT_FLOAT_EQ(s[1].ramp.end, 2000.0f / 22050.0f);
  // The lowpass reads the oscillator at slot 0, passing over the ramp at slot 1, which only
  // carries the frequency.
  EXPECT_EQ(s[2].filt_in.signal, b);
  EXPECT_EQ(s[3].filt_in.signal, b + 2);
}

TEST_F(SoundsTest, PipPitchAndLevel) {
  struct Case {
    float pitch;
    int length;
    float scale;  // 0: the starter's 0.9
    double hz;
  };
  const Case cases[] = {
      {1.0f, 10, 0.0f, 1046.528},
      {0.5f, 10, 0.0f, 523.264},
      {0.25f, 10, 0.0f, 261.632},
      {2.0f, 500, 0.5f, 2093.056},
  };
  for (const Case& c : cases) {
    syn_init(&synraw, 22050, 1.0f, 256);
    SYNTH_EFFECT_STATE* fx = sound_pip(c.pitch, c.length);
    if (c.scale > 0.0f) fx->scale = c.scale;
    const double scale = fx->scale;
    // The extra 50 ms leave a tail in which the silence after the sound can be checked.
    const std::vector<int16_t> s = play(ms(c.length + 50));
    const size_t sounding = ms(c.length + 2);
    EXPECT_NEAR(measured_hz(s, 0, sounding), c.hz, c.hz * 0.001) << c.pitch;
    EXPECT_LE(peak(s), static_cast<int>(scale * 32767.0) + 1) << c.pitch;
    // The lower bound is loose because the samples need not fall on the wave's crests. At scale
    // 0.5 the peak has to lie between 13106 and 16384.
    EXPECT_GE(peak(s), static_cast<int>(0.8 * scale * 32767.0)) << c.pitch;
    // Still sounding in the last millisecond of the decay, silent right after it.
    const std::vector<int16_t> last(s.begin() + ms(c.length + 1), s.begin() + ms(c.length + 2));
    EXPECT_GT(peak(last), 0) << c.pitch;
    // Starts about two samples after the nominal end, to allow for rounding in the envelope's
    // length.
    for (size_t k = ms(c.length + 2.1); k < s.size(); k++)
      ASSERT_EQ(s[k], 0) << c.pitch << " " << k;
    EXPECT_EQ(synth_effects_active(), 0);
  }
}

TEST_F(SoundsTest, PipReachesFullLevelAfter2ms) {
  SYNTH_EFFECT_STATE* fx = sound_pip(1.0f, 10);
  tick();
  const unsigned env = fx->base + 2;
  std::vector<SAMPLETYPE> buf(1);
  // 2 ms are 44.1 samples, so the attack is still running after 44 and ends with the 45th.
  // Rendering one sample at a time lets the step be read after each.
  for (int k = 1; k <= 44; k++) {
    syn_update(&synraw, buf.data(), 1);
    ASSERT_EQ(synraw.stage[env].adsr.step, 'a') << k;
  }
  syn_update(&synraw, buf.data(), 1);
  EXPECT_EQ(synraw.stage[env].adsr.level, 1.0f);
  EXPECT_EQ(synraw.stage[env].adsr.step, 'd');
}

TEST_F(SoundsTest, PipWaitsForItsDelay) {
  SYNTH_EFFECT_STATE* fx = sound_pip(1.0f, 10);
  fx->delay = 3;
  for (int n = 1; n <= 3; n++) {
    tick();
    EXPECT_LE(block(fx)[0].type, 0) << n;
    EXPECT_EQ(fx->func, pip_effect) << n;
  }
  tick();
  EXPECT_EQ(block(fx)[0].type, SYN_TRIANGLE);
  // The program is done once its stages are built; the sound then plays on in the synthesizer
  // without it.
  EXPECT_EQ(fx->func, nullptr);
}

TEST_F(SoundsTest, PipGlide) {
  SYNTH_EFFECT_STATE* fx = sound_pip(1.0f, 300);
  fx->freq2 = 2093.056f;
  const std::vector<int16_t> s = play(ms(310));
  // Linear in frequency over a + d + r = 302 ms.
  const double early = measured_hz(s, ms(5), ms(25));
  const double middle = measured_hz(s, ms(141), ms(161));
  const double late = measured_hz(s, ms(270), ms(290));
  // In a linear glide a window's mean frequency is that at its centre, here 15 ms. The middle
  // window centres on 151 of 302 ms, so 1.5 times the start, 1569.8 Hz.
  EXPECT_NEAR(early, 1046.528 * (1.0 + 15.0 / 302.0), 10.0);
  EXPECT_NEAR(middle, 1046.528 * (1.0 + 151.0 / 302.0), 10.0);
  EXPECT_NEAR(late, 1046.528 * (1.0 + 280.0 / 302.0), 10.0);
}

TEST_F(SoundsTest, RingmodGridEditorChirp) {
  SYNTH_EFFECT_STATE* fx = sound_ringmod(1.0f, 10);
  fx->i = 200;
  fx->a = 5.0f;
  fx->freq2 = 3000.0f;
  const std::vector<int16_t> s = play(ms(40));
  const SYNFUNC* st = block(fx);
  const int b = static_cast<int>(fx->base);
  EXPECT_EQ(st[1].osc_in.freq, b);     // the glide drives the carrier
  EXPECT_EQ(st[2].osc_in.amp, b + 1);  // the carrier is the modulator's amplitude
  EXPECT_EQ(st[3].filt_in.signal, b + 2);
  // An oscillator's own frequency is in Hz, unlike the ramp end checked next.
  EXPECT_FLOAT_EQ(st[2].osc.freq, 200.0f);
  EXPECT_FLOAT_EQ(st[0].ramp.end, 3000.0f / 22050.0f);
  // Heard for a + d = 15 ms, then silent.
  EXPECT_GT(peak(std::vector<int16_t>(s.begin() + ms(2), s.begin() + ms(14))), 3000);
  for (size_t k = ms(15.5); k < s.size(); k++) ASSERT_EQ(s[k], 0) << k;
}

TEST_F(SoundsTest, RingmodDefaultsWrittenBack) {
  SYNTH_EFFECT_STATE* fx = sound_ringmod(1.0f, 0);
  fx->freq = 0.0f;
  tick();
  // Defaults are written into the effect state itself, so a, d and the frequencies can be read
  // back after the tick.
  EXPECT_EQ(fx->a, 2.0f);
  EXPECT_EQ(fx->d, 15.0f);
  EXPECT_EQ(fx->freq, 1500.0f);
  EXPECT_EQ(fx->freq2, 1500.0f);
}

TEST_F(SoundsTest, RingmodDutySweep) {
  SYNTH_EFFECT_STATE* fx = sound_ringmod(1.0f, 10);
  fx->ramp_start = 0.2f;
  fx->ramp_end = 0.8f;
  tick();
  // With both ramps present the order is R, R, T, T, L, A, which puts the carrier third.
  const unsigned carrier = fx->base + 2;
  EXPECT_EQ(synraw.stage[carrier].osc_in.duty, static_cast<int>(fx->base));
  std::vector<SAMPLETYPE> buf(ms(12) + 2);
  syn_update(&synraw, buf.data(), 1);
  EXPECT_NEAR(synraw.stage[carrier].osc.duty, 0.2f, 0.01f);
  syn_update(&synraw, buf.data(), static_cast<unsigned>(ms(6)));
  // 133 of about 264.6 samples have passed, so the duty is near 0.2 + 0.6 * 133 / 264.6 = 0.50.
  EXPECT_NEAR(synraw.stage[carrier].osc.duty, 0.5f, 0.01f);
  // Runs well past the 12 ms sweep to show that the duty holds its end value.
  syn_update(&synraw, buf.data(), static_cast<unsigned>(buf.size()));
  EXPECT_FLOAT_EQ(synraw.stage[carrier].osc.duty, 0.8f);
}

TEST_F(SoundsTest, FmWithoutDepthIsItsCarrier) {
  sound_fm(5.0f, 440.0f, 0.0f);
  const std::vector<int16_t> s = play(ms(400));
  EXPECT_NEAR(measured_hz(s, ms(20), ms(400)), 440.0, 2.0);
  // With depth the pitch swings around 440 Hz at 5 Hz, by +-300 Hz.
  syn_init(&synraw, 22050, 1.0f, 256);
  sound_fm(5.0f, 440.0f, 300.0f);
  const std::vector<int16_t> w = play(ms(400));
  double lo = 1e9, hi = 0.0;
  // Windows of 20 ms are short against the 200 ms swing, so each sees nearly one pitch, and
  // together they cover almost two swings.
  for (double t = 10.0; t < 380.0; t += 10.0) {
    const double hz = measured_hz(w, ms(t), ms(t + 20.0));
    // Near the lowest pitch, 140 Hz, a window holds under three periods and may yield 0, which
    // would make the check on lo pass for nothing.
    if (hz > 0.0) {
      lo = std::min(lo, hz);
      hi = std::max(hi, hz);
    }
  }
  EXPECT_LT(lo, 250.0);
  EXPECT_GT(hi, 630.0);
}

TEST_F(SoundsTest, ThumpEchoes) {
  SYNTH_EFFECT_STATE* fx = sound_thump(400.0f);
  fx->k = 3;
  const unsigned b = fx->base;
  std::vector<int> heard;
  std::vector<float> amps;
  int released = 0;
  std::vector<SAMPLETYPE> buf(kBuffer);
  // The limit ends the loop if the effect never lets go; released then stays 0 and the last check
  // fails.
  for (int t = 1; t <= 60 && !released; t++) {
    tick();
    const SYNFUNC& env = synraw.stage[b + 2];
    // Attack at level 0 marks an envelope started in this very tick, since nothing has been
    // rendered since.
    if (env.adsr.step == 'a' && env.adsr.level == 0.0f) {
      heard.push_back(t);
      amps.push_back(synraw.stage[b].osc.amp);
    }
    // A quarter of the frequency, then twice it from tick 4 on.
    if (t == 3 || t == 4) {
      EXPECT_FLOAT_EQ(synraw.stage[b].osc.freq, t == 3 ? 100.0f : 800.0f);
    }
    if (!fx->func) released = t;
    // Has to follow the checks: rendering lifts the level off 0, so the same start is not counted
    // again in the next tick.
    syn_update(&synraw, buf.data(), kBuffer);
  }
  EXPECT_EQ(heard, (std::vector<int>{1, 15, 29}));
  ASSERT_EQ(amps.size(), 3u);
  EXPECT_NEAR(amps[0], 0.9f, 1e-6);
  EXPECT_NEAR(amps[1] / amps[0], 0.3f, 1e-6);
  EXPECT_NEAR(amps[2] / amps[0], 0.09f, 1e-6);
  // One more echo interval of 14 ticks after the last start at 29.
  EXPECT_EQ(released, 43);
}

TEST_F(SoundsTest, ThumpWithoutEchoReleasesAtItsDelay) {
  SYNTH_EFFECT_STATE* fx = sound_thump(400.0f);
  for (int t = 1; t <= 3; t++) {
    tick();
    EXPECT_EQ(fx->func, thump_fx) << t;
  }
  tick();
  EXPECT_EQ(fx->func, nullptr);
  // The noise is heard through the 1 kHz lowpass for about a quarter second.
  const std::vector<int16_t> s = play(ms(300));
  // The four ticks above rendered nothing, so the thump begins at the first sample played here.
  EXPECT_GT(peak(std::vector<int16_t>(s.begin(), s.begin() + ms(100))), 1000);
  EXPECT_EQ(peak(std::vector<int16_t>(s.begin() + ms(260), s.end())), 0);
}

TEST_F(SoundsTest, WarbleMelodyAndRelease) {
  SYNTH_EFFECT_STATE* fx = sound_warble(nullptr);
  const unsigned b = fx->base;
  std::vector<float> freqs;
  int released = 0;
  for (int t = 1; t <= 40 && !released; t++) {
    tick();
    freqs.push_back(synraw.stage[b].osc.freq);
    if (!fx->func) released = t;
  }
  // 0 is refused, so the first tick keeps 1 Hz.
  ASSERT_GE(freqs.size(), 5u);
  EXPECT_EQ(freqs[0], 1.0f);
  EXPECT_EQ(freqs[1], 3349.0f);
  // From the second tick the note falls by 747 Hz a tick: 3349, 2602, 1855, 1108.
  EXPECT_EQ(freqs[2], 2602.0f);
  EXPECT_EQ(freqs[3], 1855.0f);
  EXPECT_EQ(freqs[4], 1108.0f);
  EXPECT_EQ(released, 30);
  // Letting go of the effect also ends the envelope's hold, without which the note would sustain.
  EXPECT_EQ(synraw.stage[b + 2].hold, 0);
}

void warble_to_440(SYNTH_EFFECT_STATE* fx) {
  // The callback sets i as the note in Hz, and the tick that calls it already uses the new values.
  fx->i = 440;
  fx->scale = 0.5f;
}

TEST_F(SoundsTest, WarbleCallbackSetsTheNote) {
  SYNTH_EFFECT_STATE* fx = sound_warble(warble_to_440);
  tick();
  const SYNFUNC* s = block(fx);
  EXPECT_EQ(s[0].osc.freq, 440.0f);
  // The amplitude here and the offset of the next stage are each half the callback's scale of 0.5.
  EXPECT_EQ(s[0].osc.amp, 0.25f);
  EXPECT_EQ(s[1].osc.off, 0.25f);
  EXPECT_EQ(s[2].hold, 1);  // sustains until released
}

}  // namespace
