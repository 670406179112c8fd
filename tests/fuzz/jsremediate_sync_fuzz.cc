// What the apply step reads from the project on any bytes: as an .npmrc,
// an accepted file sanitises to bytes that sanitise to themselves and never
// carry a line break inside a value; as JSON, an accepted document encodes
// in member order to a text that encodes to itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/canonical_json_rfc8785.h"
#include "fuzz_check.h"
#include "libraries/jsremediate/sync_command.h"

namespace {

const std::string kRegistry = "https://libraries.zolvane.dev/javascript";

void checkNpmrc(const std::string& input) {
  using namespace zolva;
  auto first = jsremediate::sanitizeNpmrc(input, kRegistry);
  if (!first.ok()) return;
  size_t lines = 0;
  for (char c : first->bytes) lines += c == '\n';
  fuzz::Require(lines == 2, "a sanitised .npmrc holds the registry and one credential line");
  auto second = jsremediate::sanitizeNpmrc(first->bytes, kRegistry);
  fuzz::Require(second.ok() && second->bytes == first->bytes, "a sanitised .npmrc sanitises to itself");
}

void checkJSON(const std::string& input) {
  using namespace zolva;
  auto first = canonicaljson::EncodeMemberOrdered(input);
  if (!first.ok()) return;
  auto second = canonicaljson::EncodeMemberOrdered(*first);
  fuzz::Require(second.ok() && *second == *first, "the member-ordered form is a fixed point");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  checkNpmrc(input);
  checkJSON(input);
  return 0;
}
