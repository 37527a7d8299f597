// The WAV loader against files written here, and the voice mixer against
// the samples it must produce.
#include "wav_play.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"

namespace {

// Builds WAV files byte by byte in a temporary directory, loads them with wave_load, and compares
// the samples, the log text and the mixer's output with values worked out by hand. A Header
// carries the fields a test may falsify; wav_bytes joins it with raw data, write stores the result
// and load leaves the log in log_. The mixer is global state, so SetUp calls wave_init(22050, 16)
// before each fixture test, and a test of the 8-bit mixer calls it again before loading, because
// the loader converts to the mixer's width.
struct Header {
  const char* riff = "RIFF";
  const char* wave = "WAVE";
  uint16_t channels = 1;
  uint32_t rate = 22050;
  uint16_t bits = 16;
  int64_t data_size = -1;  // -1: the real size of the data
};

// RIFF numbers are little-endian, so the low byte goes first: 0x1234 becomes 34 12.
void put16(std::vector<unsigned char>& b, uint16_t v) {
  b.push_back(v & 0xFF);
  b.push_back(v >> 8);
}

void put32(std::vector<unsigned char>& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back((v >> (8 * i)) & 0xFF);
}

std::vector<unsigned char> wav_bytes(const Header& h, const std::vector<unsigned char>& data) {
  std::vector<unsigned char> b;
  // Exactly four characters are copied, without the terminator, so a replacement tag must have at
  // least four.
  b.insert(b.end(), h.riff, h.riff + 4);
  // 36 is what follows this field before the samples: 4 for the WAVE tag, 8 + 16 for the format
  // chunk and 8 for the data chunk's header. It counts the real data even when data_size claims
  // something else.
  put32(b, uint32_t(36 + data.size()));
  b.insert(b.end(), h.wave, h.wave + 4);
  b.insert(b.end(), {'f', 'm', 't', ' '});
  put32(b, 16);
  // Format tag 1 is plain PCM.
  put16(b, 1);
  put16(b, h.channels);
  put32(b, h.rate);
  put32(b, h.rate * h.channels * h.bits / 8);
  put16(b, uint16_t(h.channels * h.bits / 8));
  put16(b, h.bits);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  // The field is 64 bits wide so that a claim such as 0xFFFFFFF0 stays positive and is not taken
  // for the -1 that asks for the real size.
  put32(b, h.data_size < 0 ? uint32_t(data.size()) : uint32_t(h.data_size));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

std::vector<unsigned char> samples16(const std::vector<int16_t>& s) {
  std::vector<unsigned char> b;
  for (int16_t v : s) put16(b, uint16_t(v));
  return b;
}

class WavTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the template must be a writable array.
    char tmpl[] = "/tmp/wav_play_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    wave_init(22050, 16);
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so the files have to go first.
    for (const std::string& f : files_) unlink(f.c_str());
    rmdir(dir_.c_str());
  }
  std::string write(const std::vector<unsigned char>& bytes) {
    // The count of files written so far is the name, so it stays unique as long as each path is
    // added to files_.
    std::string path = dir_ + "/" + std::to_string(files_.size()) + ".wav";
    FILE* f = fopen(path.c_str(), "wb");
    // An empty vector may hand out a null pointer; the file is still created, with no bytes in it.
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    files_.push_back(path);
    return path;
  }
  // Loads and keeps the log; the sample is freed by the test.
  WAV* load(const std::string& path) {
    LogCapture capture;
    WAV* wav = wave_load(path.c_str());
    log_ = capture.text();
    return wav;
  }
  WAV* load16(const std::vector<int16_t>& s, uint32_t rate = 22050) {
    Header h;
    h.rate = rate;
    return load(write(wav_bytes(h, samples16(s))));
  }
  std::string dir_;
  std::vector<std::string> files_;
  std::string log_;
};

// Sample i is 100 x (i + 1), so no sample is 0 and silence can't pass for data. Above 327 samples
// the values would no longer fit 16 bits.
std::vector<int16_t> ramp(int n) {
  std::vector<int16_t> s(n);
  for (int i = 0; i < n; i++) s[i] = int16_t(100 * (i + 1));
  return s;
}

// Runs before any wave_init of this process.
TEST(WavBeforeInit, LoadsNothingAndCountsNothing) {
  // The empty log tells this apart from a missing file after wave_init, which logs an error.
  EXPECT_EQ(log_of([&] { EXPECT_EQ(wave_load("/nonexistent.wav"), nullptr); }), "");
  EXPECT_EQ(wave_count_playing(), 0);
}

TEST_F(WavTest, LoadsA16BitMonoFile) {
  WAV* wav = load16({1, -2, 32767, -32768}, 11025);
  ASSERT_NE(wav, nullptr);
  EXPECT_EQ(wav->channels, 1u);
  EXPECT_EQ(wav->rate, 11025u);
  EXPECT_EQ(wav->width, 16u);
  EXPECT_EQ(wav->frames, 4u);
  EXPECT_EQ(std::vector<int16_t>(wav->data.buffer16, wav->data.buffer16 + 4),
            (std::vector<int16_t>{1, -2, 32767, -32768}));
  EXPECT_EQ(log_, "");
  wave_free(wav);
}

TEST_F(WavTest, Converts8BitSamplesTo16Bits) {
  Header h;
  h.bits = 8;
  // 8-bit WAV samples are unsigned around 0x80: 0xFF becomes (255 - 128) x 256 = 32512, and 0x00
  // becomes -128 x 256 = -32768.
  WAV* wav = load(write(wav_bytes(h, {0x80, 0xFF, 0x00})));
  ASSERT_NE(wav, nullptr);
  EXPECT_EQ(log_, "Converting 8 -> 16 bits (3 bytes -> 6 bytes)\n");
  EXPECT_EQ(wav->width, 16u);
  EXPECT_EQ(wav->frames, 3u);
  EXPECT_EQ(wav->data.buffer16[0], 0);
  EXPECT_EQ(wav->data.buffer16[1], 32512);
  EXPECT_EQ(wav->data.buffer16[2], -32768);
  wave_free(wav);
}

TEST_F(WavTest, Converts16BitSamplesToTheirHighByteForAn8BitMixer) {
  wave_init(22050, 8);
  // Taking the high byte rounds down, not towards zero: -2 is 0xFFFE, whose high byte 0xFF reads
  // as -1.
  WAV* wav = load(write(wav_bytes(Header{}, samples16({0x1234, -2, -32768}))));
  ASSERT_NE(wav, nullptr);
  EXPECT_EQ(log_, "Converting 16 -> 8 bits (6 bytes -> 3 bytes)\n");
  EXPECT_EQ(wav->width, 8u);
  EXPECT_EQ(wav->data.buffer8[0], 0x12);
  EXPECT_EQ(wav->data.buffer8[1], -1);
  EXPECT_EQ(wav->data.buffer8[2], -128);
  // The 8-bit data still plays, at the 16-bit scale.
  int v = wave_just_play(wav);
  std::vector<int16_t> out(2, 0);
  wave_output(out.data(), 2);
  EXPECT_EQ(out, (std::vector<int16_t>{0x1200, -256}));
  wave_drop_voice(v);
  wave_free(wav);
}

TEST_F(WavTest, Keeps8BitSamplesSignedForAn8BitMixer) {
  wave_init(22050, 8);
  Header h;
  h.bits = 8;
  WAV* wav = load(write(wav_bytes(h, {0x80, 0xFF, 0x00})));
  ASSERT_NE(wav, nullptr);
  EXPECT_EQ(log_, "");
  EXPECT_EQ(wav->width, 8u);
  EXPECT_EQ(std::vector<int8_t>(wav->data.buffer8, wav->data.buffer8 + 3),
            (std::vector<int8_t>{0, 127, -128}));
  wave_free(wav);
}

TEST_F(WavTest, MixesSeveralChannelsDownToOne) {
  Header h;
  h.channels = 2;
  // Each frame becomes the average of its channels, rounded towards zero: (-5 - 8) / 2 gives -6.
  // The sample's channels field still reports the file's 2, although the buffer holds one value
  // per frame.
  WAV* wav = load(write(wav_bytes(h, samples16({1000, 3000, -5, -8, 7, 7}))));
  ASSERT_NE(wav, nullptr);
  EXPECT_EQ(wav->channels, 2u);
  EXPECT_EQ(wav->frames, 3u);
  EXPECT_EQ(std::vector<int16_t>(wav->data.buffer16, wav->data.buffer16 + 3),
            (std::vector<int16_t>{2000, -6, 7}));
  wave_free(wav);
}

TEST_F(WavTest, RefusesBadFilesWithAMessage) {
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    const char* message;
  };
  Header not_riff, not_wave, no_channels, no_bits, wide, huge_claim, too_long;
  not_riff.riff = "RIFX";
  not_wave.wave = "AVI ";
  no_channels.channels = 0;
  no_bits.bits = 0;
  wide.bits = 24;
  huge_claim.data_size = 0xFFFFFFF0;
  huge_claim.channels = 2000;  // few frames, so only the file's size refuses it
  // At 2 bytes a frame this claims one frame over the limit. The data is missing too, so the
  // expected message also fixes that the length is refused before the truncation is noticed.
  too_long.data_size = 2 * (WAVE_MAX_FRAMES + 1);
  // 44 bytes of header and 16 of samples: the cut at 30 falls inside the format chunk, and
  // dropping 3 bytes leaves 13 of the 16.
  std::vector<unsigned char> good = wav_bytes(Header{}, samples16(ramp(8)));
  const Case cases[] = {
      {"empty file", {}, "Error: not a RIFF file\n"},
      {"not RIFF", wav_bytes(not_riff, samples16({1})), "Error: not a RIFF file\n"},
      {"not WAVE", wav_bytes(not_wave, samples16({1})), "Error: RIFF file but not a wave file\n"},
      {"header cut", std::vector<unsigned char>(good.begin(), good.begin() + 30),
       "ends inside its header"},
      {"0 channels", wav_bytes(no_channels, samples16({1})), "0 channels"},
      {"0 bits", wav_bytes(no_bits, samples16({1})), "of 0 bits"},
      {"24 bits", wav_bytes(wide, {1, 2, 3}), "width: 24\nError: conversion problem\n"},
      {"data past the end", wav_bytes(huge_claim, samples16({1})), "is truncated"},
      {"data cut", std::vector<unsigned char>(good.begin(), good.end() - 3), "is truncated"},
      {"too many frames", wav_bytes(too_long, samples16({1})), "is too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(load(write(c.bytes)), nullptr);
    EXPECT_NE(log_.find(c.message), std::string::npos) << log_;
  }
  EXPECT_EQ(load(dir_ + "/missing.wav"), nullptr);
  EXPECT_EQ(log_, "Error: no file '" + dir_ + "/missing.wav'?\n");
}

TEST_F(WavTest, PlaysASampleAtItsOwnRateUnchangedAndFreesTheVoice) {
  std::vector<int16_t> s = {1000, -1000, 32767, -32768, 5};
  WAV* wav = load16(s);
  int v = wave_just_play(wav);
  ASSERT_EQ(v, 0);
  // Gains and steps are in 256ths: 256 is full volume, or one sample per output frame.
  EXPECT_EQ(wave_voice(v).left, 256);
  EXPECT_EQ(wave_voice(v).right, 256);
  EXPECT_EQ(wave_voice(v).step, 256u);
  std::vector<int16_t> out(2 * 8, 0);
  // The result counts the voice although it ends within this call; the last 3 of the 8 frames stay
  // silent.
  EXPECT_EQ(wave_output_stereo(out.data(), 8), 1);
  for (int k = 0; k < 8; k++) {
    int16_t want = k < 5 ? s[k] : 0;
    EXPECT_EQ(out[2 * k], want) << k;
    EXPECT_EQ(out[2 * k + 1], want) << k;
  }
  VOICE after = wave_voice(v);
  EXPECT_FALSE(after.playing);
  EXPECT_FALSE(after.taken);
  EXPECT_EQ(after.pos, 0u);
  EXPECT_EQ(wave_count_playing(), 0);
  EXPECT_EQ(wave_is_wav_playing(wav), 0);
  wave_free(wav);
}

TEST_F(WavTest, GainsFollowVolumeAndBalance) {
  WAV* wav = load16(ramp(4));
  // Volume is limited to 0..1 and balance to -1..1 before the gains are formed, and balance only
  // lowers the opposite side. Volume 3 with balance 0.25 therefore gives left 256 x 0.75 = 192 and
  // right 256, while 0.5 with -0.5 gives 128 and 64.
  struct Case {
    float vol, pan;
    int left, right;
    float stored_pan;
  } cases[] = {
      {0.5f, -0.5f, 128, 64, -0.5f}, {1, 2, 0, 256, 1},           {1, -7, 256, 0, -1},
      {0.5f, 0, 128, 128, 0},        {3, 0.25f, 192, 256, 0.25f}, {-1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "vol " << c.vol << " pan " << c.pan);
    int v = wave_play(wav, c.vol, 1, c.pan, 0);
    ASSERT_GE(v, 0);
    EXPECT_EQ(wave_voice(v).left, c.left);
    EXPECT_EQ(wave_voice(v).right, c.right);
    EXPECT_FLOAT_EQ(wave_voice(v).pan, c.stored_pan);
    wave_drop_voice(v);
    wave_stop_voice(v);
  }
  // Volume after balance recomputes both gains from the stored balance.
  int v = wave_play(wav, 1, 1, 0.5f, 0);
  wave_set_voice_vol(v, 0.5f);
  EXPECT_EQ(wave_voice(v).left, 64);
  EXPECT_EQ(wave_voice(v).right, 128);
  std::vector<int16_t> out(2, 0);
  wave_output_stereo(out.data(), 1);
  EXPECT_EQ(out, (std::vector<int16_t>{25, 50}));  // 100 x 64 >> 8, 100 x 128 >> 8
  wave_free(wav);
}

TEST_F(WavTest, PitchSetsTheStepFromTheRates) {
  // The step is 256 x file rate / mixer rate x pitch, with the fraction dropped: 8000 Hz gives 256
  // x 8000 / 22050 = 92.9, so 92. A negative pitch counts as 0.
  struct Case {
    uint32_t file_rate;
    float pitch;
    uint32_t step;
  } cases[] = {
      {22050, 1, 256}, {22050, 2, 512}, {22050, 0.5f, 128}, {22050, -1, 0},
      {11025, 1, 128}, {44100, 1, 512}, {8000, 1, 92},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.file_rate << " Hz, pitch " << c.pitch);
    WAV* wav = load16(ramp(4), c.file_rate);
    int v = wave_play(wav, 1, c.pitch, 0, 0);
    EXPECT_EQ(wave_voice(v).step, c.step);
    wave_free(wav);
  }
  // A voice without a sample keeps its pitch.
  wave_init(22050, 16);
  int v = wave_take_voice();
  wave_set_voice_pitch(v, 3);
  EXPECT_EQ(wave_voice(v).step, 0u);
  EXPECT_FLOAT_EQ(wave_voice(v).pitch, 0);
}

TEST_F(WavTest, DoubleSpeedEndsHalfwayOrWrapsWhenLooping) {
  WAV* wav = load16(ramp(100));
  for (int loop = 0; loop < 2; loop++) {
    SCOPED_TRACE(loop ? "looping" : "once");
    int v = wave_play(wav, 1, 2, 0, loop);
    // At two samples a frame, 60 frames need 120 samples of the 100 there are: the end comes after
    // 50 frames, and a looping voice stops at 120 - 100 = 20.
    std::vector<int16_t> out(60, 0);
    wave_output(out.data(), 60);
    for (int k = 0; k < 50; k++) ASSERT_EQ(out[k], 100 * (2 * k + 1)) << k;
    for (int k = 50; k < 60; k++) {
      int16_t want = loop ? int16_t(100 * (2 * (k - 50) + 1)) : 0;
      ASSERT_EQ(out[k], want) << k;
    }
    EXPECT_EQ(wave_voice(v).playing, unsigned(loop));
    if (loop) {
      EXPECT_EQ(wave_voice(v).pos, 20u);
    }
    wave_drop_all();
  }
  wave_free(wav);
}

TEST_F(WavTest, AStepLongerThanALoopingSampleWrapsModuloItsLength) {
  WAV* wav = load16(ramp(3));
  int v = wave_play(wav, 1, 7, 0, 1);  // 7 samples per frame over 3: 0, 1, 2, 0...
  std::vector<int16_t> out(4, 0);
  wave_output(out.data(), 4);
  // Subtracting the length once would not be enough: 7 - 3 = 4 is still past the end, while 7
  // modulo 3 is 1.
  EXPECT_EQ(out, (std::vector<int16_t>{100, 200, 300, 100}));
  EXPECT_TRUE(wave_voice(v).playing);
  wave_free(wav);
}

TEST_F(WavTest, AVoiceThatIsNotAOneShotStaysTakenAtTheEnd) {
  WAV* wav = load16(ramp(3));
  int v = wave_just_play(wav);
  std::vector<int16_t> out(4, 0);
  wave_output(out.data(), 4);
  // The freed voice still holds the sample; taken again and restarted it is
  // an ordinary voice.
  ASSERT_EQ(wave_take_voice(), v);
  wave_start_voice(v);
  wave_output(out.data(), 4);
  VOICE ended = wave_voice(v);
  EXPECT_TRUE(ended.taken);
  EXPECT_FALSE(ended.playing);
  // The position stays at the end, where a finished one-shot goes back to 0; wave_start_voice does
  // not rewind it.
  EXPECT_EQ(ended.pos, 3u);
  // Restarted at its end, it ends at once without a sound.
  wave_start_voice(v);
  std::vector<int16_t> silent(4, 0);
  EXPECT_EQ(wave_output(silent.data(), 4), 1);
  EXPECT_EQ(silent, std::vector<int16_t>(4, 0));
  EXPECT_FALSE(wave_voice(v).playing);
  wave_free(wav);
}

TEST_F(WavTest, MixingSaturates) {
  WAV* wav = load16({10000, -10000, 32767});
  wave_just_play(wav);
  wave_just_play(wav);
  // The mixer adds to what the buffer holds, which is why other tests pass it zeros. Here 30000 +
  // 2 x 10000 is held at 32767, and -30000 - 2 x 10000 at -32768.
  std::vector<int16_t> out = {30000, 30000, -30000, -30000, 1, 1};
  EXPECT_EQ(wave_output_stereo(out.data(), 3), 2);
  EXPECT_EQ(out, (std::vector<int16_t>{32767, 32767, -32768, -32768, 32767, 32767}));
  wave_free(wav);
}

TEST_F(WavTest, FreeingASampleSilencesItsVoicesForGood) {
  WAV* wav = load16(ramp(50));
  // Looping, so that the voice would still be playing if wave_free left it alone.
  int v = wave_play(wav, 1, 1, 0, 1);
  wave_free(wav);
  EXPECT_FALSE(wave_voice(v).taken);
  EXPECT_FALSE(wave_voice(v).playing);
  // The voice must not start again on the released data.
  EXPECT_EQ(wave_take_voice(), v);
  wave_start_voice(v);
  std::vector<int16_t> out(4, 0);
  EXPECT_EQ(wave_output(out.data(), 4), 0);
  EXPECT_EQ(out, std::vector<int16_t>(4, 0));
}

TEST_F(WavTest, VoiceTableLimitsAndBadArguments) {
  WAV* wav = load16(ramp(10));
  // -2 means no sample, -1 below that no voice is free.
  EXPECT_EQ(wave_play(nullptr, 1, 1, 0, 0), -2);
  // The voices loop so that none can end, and the lowest free one is handed out first.
  for (int i = 0; i < WAVE_VOICES; i++) EXPECT_EQ(wave_play(wav, 1, 1, 0, 1), i);
  EXPECT_EQ(wave_play(wav, 1, 1, 0, 1), -1);
  EXPECT_EQ(wave_take_voice(), -1);
  EXPECT_EQ(wave_count_playing(), WAVE_VOICES);
  EXPECT_EQ(wave_output(nullptr, 4), 0);
  int16_t unused[2] = {7, 7};
  EXPECT_EQ(wave_output_stereo(unused, 0), WAVE_VOICES);  // counted, nothing mixed
  EXPECT_EQ(unused[0], 7);
  // The nearest indexes outside the table on both sides and one far off; each call must leave the
  // playing voices as they are.
  for (int bad : {-1, WAVE_VOICES, 1000}) {
    wave_stop_voice(bad);
    wave_drop_voice(bad);
    wave_set_voice_pan(bad, 1);
    wave_set_voice_vol(bad, 0);
    wave_set_voice_pitch(bad, 2);
    wave_set_voice_loop(bad, 0);
    wave_start_voice(bad);
  }
  EXPECT_EQ(wave_count_playing(), WAVE_VOICES);
  wave_stop_voice(3);
  EXPECT_EQ(wave_count_playing(), WAVE_VOICES - 1);
  wave_stop_wav(wav);
  EXPECT_EQ(wave_count_playing(), 0);
  // Voice 0 can be taken again only because stopping a one-shot voice also releases it.
  EXPECT_EQ(wave_take_voice(), 0);
  wave_free(wav);
}

}  // namespace
