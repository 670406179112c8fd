// A project's .yarnrc.yml decides whether a package's registry is proven:
// any bytes are refused or read, and reading never depends on more than
// the first document.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "libraries/jsremediate/provenance.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using zolva::fuzz::Require;
  std::string text(reinterpret_cast<const char*>(data), size);
  auto cfg = zolva::jsremediate::decodeYarnRegistryConfig(text);
  if (cfg.ok()) {
    auto again = zolva::jsremediate::decodeYarnRegistryConfig(text);
    Require(again.ok() && again->npmRegistryServer == cfg->npmRegistryServer && again->uncertain == cfg->uncertain,
            "reading is deterministic");
  }
  (void)zolva::jsremediate::isAllowedImplicitRegistry(text);
  (void)zolva::jsremediate::validYarnBerryChecksum(text);
  return 0;
}
