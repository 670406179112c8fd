// libFuzzer target (built only with clang).
#include "fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return zolva::lockfileprobe::FuzzStrictJSON(data, size);
}
