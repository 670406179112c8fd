// The OpenVEX feed readers take a server's bytes: any input is refused or
// read, and what is read keeps the promises its callers rely on (valid
// locations, sorted fixes without repeats, the ID among the aliases).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>

#include "fuzz_check.h"
#include "libraries/jsvex/feed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using zolva::fuzz::Require;
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto index = zolva::jsvex::decodeIndex(body);
  if (index.ok())
    for (const auto& [name, location] : *index) Require(zolva::jsvex::validLocation(location), "locations are valid");
  auto fixes = zolva::jsvex::decodeDocument(body, "lodash");
  if (fixes.ok()) {
    for (size_t i = 0; i < fixes->size(); ++i) {
      const auto& f = (*fixes)[i];
      Require(!f.FixedVersion.empty(), "fixes name a version");
      Require(std::find(f.Vulnerability.Aliases.begin(), f.Vulnerability.Aliases.end(), f.Vulnerability.ID) !=
                  f.Vulnerability.Aliases.end(),
              "the ID is an alias");
      if (i > 0) {
        const auto& p = (*fixes)[i - 1];
        Require(std::tie(p.PackageName, p.FixedVersion, p.Vulnerability.ID) <
                    std::tie(f.PackageName, f.FixedVersion, f.Vulnerability.ID),
                "fixes are sorted without repeats");
      }
    }
  }
  return 0;
}
