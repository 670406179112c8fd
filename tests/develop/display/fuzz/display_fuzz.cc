// libFuzzer target for the display: output, input, views, snapshots, menu.
#include "../fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zolva::display::FuzzDisplayOnce(data, size);
  return 0;
}
