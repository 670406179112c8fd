// The Yarn Classic codec on any bytes: see CheckCodec. It writes back the
// lines it read as they stood, so its write without edits is the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "libraries/lockfile/yarn_classic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zolva;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  fuzz::CheckCodec(
      input, [] { return std::make_unique<jslockfile::YarnHandler>(); }, fuzz::Roundtrip::kExact);
  return 0;
}
