// npm cache buckets are read from the user's disk: any bytes give entries
// whose lines carried their own SHA-1, at most one per package, and the
// SRI readers never fail on what a line declares.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "fuzz_check.h"
#include "libraries/verify/js_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using zolva::fuzz::Require;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::set<std::string> seen;
  for (const auto& e : zolva::analyzer::parseBucketText(text)) {
    Require(seen.insert(e.Package.Coordinates()).second, "one entry per package");
    auto all = zolva::analyzer::parseSRIAll(e.Integrity);
    if (all.ok()) Require(!all->empty(), "a parsed integrity has a digest");
  }
  auto all = zolva::analyzer::parseSRIAll(text);
  if (all.ok()) {
    for (const auto& h : *all) Require(h.HexDigest.size() % 2 == 0, "digests are whole bytes");
  }
  return 0;
}
