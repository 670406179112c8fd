// .yarn-metadata.json is read from the user's cache: any bytes give an
// entry with a validated name, version and integrity, or an error.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "libraries/verify/yarn_classic_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using zolva::fuzz::Require;
  auto m = zolva::analyzer::parseYarnMetadataText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!m.ok()) return 0;
  auto e = zolva::analyzer::entryFromMetadata(*m, "/cache/npm-x");
  if (e.ok()) Require(!e->Package.Name.empty() && !e->Package.Version.empty() && !e->Integrity.empty(), "an entry is whole");
  return 0;
}
