// Forwarded git requests on any bytes (method, path and query split at the
// first two line feeds): a recognised request names valid segments and one
// of the two services.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "develop/forwarding/binding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fw = zolva::forwarding;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t a = in.find('\n');
  std::string_view method = in.substr(0, a), rest = a == std::string_view::npos ? "" : in.substr(a + 1);
  size_t b = rest.find('\n');
  std::string_view path = rest.substr(0, b), query = b == std::string_view::npos ? "" : rest.substr(b + 1);
  auto r = fw::ParseGitRequest(method, path, query);
  if (!r) return 0;
  if (!fw::validSegment(r->owner) || !fw::validSegment(r->repo)) std::abort();
  if (r->operation != fw::kUploadPack && r->operation != fw::kReceivePack) std::abort();
  return 0;
}
