// Forwarded git requests on any bytes (method, path and query split at the
// first two line feeds): a recognised request names valid segments and one
// of the two services.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http_fields.h"

#include "develop/forwarding/binding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fw = zolva::forwarding;
  const auto [method, path, query] =
      zolva::fuzz::SplitRequestFields(std::string_view(reinterpret_cast<const char*>(data), size));
  auto r = fw::ParseGitRequest(method, path, query);
  if (!r) return 0;
  if (!fw::validSegment(r->owner) || !fw::validSegment(r->repo)) std::abort();
  if (r->operation != fw::kUploadPack && r->operation != fw::kReceivePack) std::abort();
  return 0;
}
