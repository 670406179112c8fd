// Package URLs come from SBOMs of any image and from policy entries: any
// bytes parse or fail cleanly, the canonical form of what parses reads back
// to itself, and the comparison key of any text is its own key.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/purl.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string key = zolva::purl::canonicalPurl(text);
  zolva::fuzz::Require(zolva::purl::canonicalPurl(key) == key, "the comparison key is stable");
  zolva::Result<zolva::purl::PackageURL> p = zolva::purl::Parse(text);
  if (!p.ok()) return 0;
  std::string canonical = p->String();
  zolva::Result<zolva::purl::PackageURL> again = zolva::purl::Parse(canonical);
  zolva::fuzz::Require(again.ok(), "the canonical form parses");
  zolva::fuzz::Require(again->String() == canonical, "the canonical form is stable");
  return 0;
}
