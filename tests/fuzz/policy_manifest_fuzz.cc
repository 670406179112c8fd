// The custom policy manifest reader: any bytes convert or fail cleanly; a
// failure of the YAML reader keeps its "parse manifest: yaml:" prefix, which
// callers test; every converted policy carries what validation requires.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/warnings.h"
#include "fuzz_check.h"
#include "policy/manifest/manifest.h"
#include "policy/manifest/platform_policy.h"
#include "zolvane/platform/policies/v1/policies.platform.pb.h"

namespace pp = zolva::policy::platformpolicy;
using zolva::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = zolva::policy::manifest::Unmarshal(text);
  if (!manifest.ok()) {
    std::string message = manifest.error().Message();
    Require(message.rfind("parse manifest: ", 0) == 0, "a reader failure says what it parsed");
    // The same words may be the input's own text, earlier in the message.
    Require(!message.ends_with(" in type policy.Manifest"), "the record type name is cleaned away");
    return 0;
  }
  auto policies = pp::FromManifestAll(*manifest);
  if (!policies.ok()) {
    Require(!policies.error().Message().empty(), "a refusal has text");
    return 0;
  }
  Require(!policies->empty(), "a converted manifest gives at least one policy");
  for (const auto& p : *policies) {
    Require(!p.name().empty() && !p.expression().empty(), "name and expression are required");
    Require(!p.supported_resource_type().empty(), "every policy names its resource type");
    ZOLVA_DEPRECATED_FIELD(Require(p.supported_resource_types().empty(), "the repeated field is never sent");)
    Require(p.parameter_schemas_size() == static_cast<int>(manifest->Parameters.size()), "every parameter converts");
  }
  return 0;
}
