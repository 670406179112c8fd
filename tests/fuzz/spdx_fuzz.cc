// SBOM documents and in-toto statements come from image registries: any
// bytes read or fail cleanly, as a document and as a statement.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "images/spdx/spdx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)zolva::spdx::ParseDocument(text);
  (void)zolva::spdx::ParseStatement(text);
  return 0;
}
