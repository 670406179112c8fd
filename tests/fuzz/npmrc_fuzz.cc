// The .npmrc merge rewrites a project's own file: any bytes merge, the
// registry is written, and merging again settles at once (a blank last
// line without a break takes the first new line onto itself, so the
// fixpoint may be one merge later).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "libraries/npmrc/npmrc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using zolva::fuzz::Require;
  std::string existing(reinterpret_cast<const char*>(data), size);
  const std::vector<zolva::npmrc::Setting> settings{{"registry", "https://r/js/"}, {"//r/js/:_auth", "QQ=="}};
  const std::vector<std::string> remove{"//r/js/:_authToken", "//r/js/:username"};
  std::string once = zolva::npmrc::Merge(existing, settings, remove);
  Require(once.find("registry=https://r/js/") != std::string::npos, "the registry is written");
  std::string twice = zolva::npmrc::Merge(once, settings, remove);
  Require(zolva::npmrc::Merge(twice, settings, remove) == twice, "merging again changes nothing");
  return 0;
}
