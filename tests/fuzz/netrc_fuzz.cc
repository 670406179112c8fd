// A user's .netrc: any bytes give entries or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "libraries/credentials/netrc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)zolva::libcredentials::ParseNetrc(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
