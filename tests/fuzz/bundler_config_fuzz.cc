// Bundler's user configuration: any bytes give a merge or a refusal, and an
// accepted merge settles when merged again.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "libraries/bundler/bundler_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using zolva::fuzz::Require;
  std::string existing(reinterpret_cast<const char*>(data), size);
  auto settings = zolva::bundler::bundlerSettings("https://libraries.test/ruby/", "id:tok");
  auto once = zolva::bundler::mergeBundlerConfig(existing, settings);
  if (!once.ok()) return 0;
  auto twice = zolva::bundler::mergeBundlerConfig(*once, settings);
  Require(twice.ok(), "a merged configuration merges again");
  Require(*twice == *once, "merging again changes nothing");
  return 0;
}
