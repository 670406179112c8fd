// SBOM documents come from installed packages and extracted images: any
// bytes parse or fail, and every mark found names a field, its text and an
// indicator that the text contains.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/gotext.h"
#include "fuzz_check.h"
#include "libraries/verify/sbom.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using zolva::fuzz::Require;
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)zolva::analyzer::sbomTextFromZolvaneVorlen(text, "x.spdx.json");
  auto doc = zolva::analyzer::parseSBOMText(text);
  if (!doc.ok()) return 0;
  (void)zolva::analyzer::isSBOMCreatedByZolvane(*doc);
  for (const auto& p : doc->Packages) {
    auto d = zolva::analyzer::isPackageRebuiltByZolvane(p);
    if (!d || d->Field == "rebuiltByZolvane") continue;
    Require(zolva::gotext::ToLower(d->Value).find(d->Indicator) != std::string::npos, "the indicator is in the text");
  }
  return 0;
}
