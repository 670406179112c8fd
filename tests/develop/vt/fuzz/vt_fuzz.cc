// libFuzzer target for the emulator's parser and handlers.
#include "../fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zolva::vt::FuzzEmulatorOnce(data, size);
  return 0;
}
