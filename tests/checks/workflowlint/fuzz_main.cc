// libFuzzer driver (clang builds only).
#include <cstddef>
#include <cstdint>

#include "validate_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zolva::workflowlint::testing::FuzzWorkflowDocument(data, size);
  return 0;
}
