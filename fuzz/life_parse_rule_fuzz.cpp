// Any bytes as a rule string, then a step under whatever rule they made.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_quiet.h"
#include "life.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_stdout();
  life_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string rule(reinterpret_cast<const char*>(data), size);
  if (life_parse_rule(rule.c_str()) != 0) abort();
  life_step_cells();
  // The engine only ever writes 0 and 1.
  for (int x = 0; x < LIFE_W; x++)
    for (int y = 0; y < LIFE_H; y++)
      if (life_cell(x, y) > 1) abort();
  return 0;
}
