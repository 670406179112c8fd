// The identity files `iam identities create -f` reads: any bytes read or
// fail cleanly, and what reads writes a form that reads back to itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "platform/facade/identities.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto identity = zolva::platform::facade::UnmarshalIdentityJSON(bytes);
  if (!identity.ok()) return 0;
  auto written = identity->MarshalJSON();
  zolva::fuzz::Require(written.ok(), "a read identity writes");
  auto again = zolva::platform::facade::UnmarshalIdentityJSON(*written);
  zolva::fuzz::Require(again.ok(), "the written form reads back");
  auto rewritten = again->MarshalJSON();
  zolva::fuzz::Require(rewritten.ok() && *rewritten == *written, "the written form is stable");
  return 0;
}
