// The pnpm lockfile codec on any bytes: see CheckCodec.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "libraries/lockfile/pnpm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zolva;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  fuzz::CheckCodec(
      input, [] { return std::make_unique<jslockfile::PnpmHandler>(); }, fuzz::Roundtrip::kExact);
  return 0;
}
