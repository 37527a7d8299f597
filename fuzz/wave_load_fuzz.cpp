// Any bytes as a WAV file, loaded, then played into a stereo buffer at a
// pitch and with looping taken from the file's first bytes, and released.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_quiet.h"
#include "wav_play.h"

static std::string path;

static void remove_file() {
  unlink(path.c_str());
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_stdout();
  char templ[] = "/tmp/vok-fuzz-wav.XXXXXX";
  int fd = mkstemp(templ);
  if (fd < 0) abort();
  close(fd);
  path = templ;
  atexit(remove_file);
  wave_init(22050, 16);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f || fwrite(data, 1, size, f) != size) abort();
  fclose(f);
  WAV* wav = wave_load(path.c_str());
  if (!wav) return 0;
  if (wav->frames > WAVE_MAX_FRAMES || (wav->frames > 0 && !wav->data.buffer)) abort();
  float pitch = size > 0 ? float(data[0]) / 16 : 1;
  int loop = size > 1 ? data[1] & 1 : 0;
  int voice = wave_play(wav, 1, pitch, size > 2 ? float(int8_t(data[2])) / 64 : 0, loop);
  int16_t out[2 * 512];
  for (int i = 0; i < 4; i++) wave_output_stereo(out, 512);
  if (voice >= 0) wave_stop_voice(voice);
  wave_free(wav);
  return 0;
}
