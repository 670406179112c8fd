// Registry requests on any bytes (method, path and query split at the first
// two line feeds): the read rule never admits a write method, and a token
// query that passes is stable and carries only pull or catalog scopes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http_fields.h"

#include "base/form_query.h"
#include "develop/forwarding/registry_rules.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fw = zolva::forwarding;
  using zolva::fuzz::Require;
  const auto [method, path, query] =
      zolva::fuzz::SplitRequestFields(std::string_view(reinterpret_cast<const char*>(data), size));
  if (fw::ociAllows(method, path, query)) Require(method == "GET" || method == "HEAD");
  static const fw::Entry registry = *fw::Catalog::Default().Lookup(fw::Catalog::Default().RegistryHostname());
  zolva::Result<std::string> upstream = registry.TokenQuery("/token", query);
  if (!upstream.ok()) return 0;
  zolva::Result<std::string> again = registry.TokenQuery("/token", *upstream);
  Require(again.ok() && *again == *upstream);
  zolva::Result<zolva::QueryValues> pairs = zolva::ParseFormQuery(*upstream);
  Require(pairs.ok() && !pairs->values.count("offline_token"));
  if (auto it = pairs->values.find("scope"); it != pairs->values.end())
    for (const std::string& s : it->second) Require(fw::pullScope(s) || s == "registry:catalog:*");
  return 0;
}
