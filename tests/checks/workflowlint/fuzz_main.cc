// libFuzzer driver (clang builds only).
#include <cstddef>
#include <cstdint>

#include <google/protobuf/stubs/logging.h>

#include "validate_fuzz.h"

// The protobuf runtime logs every invalid UTF-8 string it decodes; the
// fuzzer feeds it many.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  google::protobuf::SetLogHandler(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zolva::workflowlint::testing::FuzzWorkflowDocument(data, size);
  return 0;
}
