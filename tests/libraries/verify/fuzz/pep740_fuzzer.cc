/*
 * Hands each input libFuzzer makes to the PEP 740 target.
 */
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return zolva::ecosystems::fuzz::FuzzPEP740(data, size);
}
