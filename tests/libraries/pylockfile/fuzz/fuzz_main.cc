// libFuzzer entry: one binary per reader, chosen by FUZZ_READER.
#include "fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto reader = zolva::pylockfile::fuzz::ReaderByName(FUZZ_READER);
  return zolva::pylockfile::fuzz::FuzzReader(reader, data, size);
}
