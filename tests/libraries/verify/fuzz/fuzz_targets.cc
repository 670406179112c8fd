/*
 * Feeds arbitrary bytes to the registry readers and aborts when a result breaks one of their
 * promises, which a fuzzer reports as a crash. The targets view the raw input as text without
 * copying it, and they return 0 whether the readers accept or refuse it.
 */
#include "fuzz_targets.h"

#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "libraries/ecosystems/client.h"

namespace zolva::ecosystems::fuzz {

namespace {

std::string_view text(const uint8_t* data, size_t size) { return {reinterpret_cast<const char*>(data), size}; }

// Aborts in builds with NDEBUG too, where assert would do nothing.
void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

int FuzzSniffer(const uint8_t* data, size_t size) {
  int lines = 0;
  bool bundle = isSignatureBundleText(text(data, size), [&](const std::string&) { ++lines; });
  // Every verdict but PEP 740 provenance gives its reason.
  require(lines == 1 || (!bundle && lines == 0));
  return 0;
}

int FuzzPEP740(const uint8_t* data, size_t size) {
  auto steps = ReadPEP740(text(data, size));
  if (!steps.ok()) return 0;
  require(!steps->empty());
  for (size_t i = 0; i < steps->size(); ++i) {
    const PEP740Step& s = (*steps)[i];
    // Only the last step may be the fault that ends the walk.
    require(!s.error || i + 1 == steps->size());
    if (!s.error) {
      // Without exceptions, broken JSON gives a discarded value, which the next check catches.
      auto bundle = nlohmann::json::parse(s.bundle, nullptr, false);
      require(!bundle.is_discarded() && bundle.is_object() && bundle.size() == 3);
    }
  }
  return 0;
}

int FuzzStatement(const uint8_t* data, size_t size) {
  auto digests = slsaSubjectDigestsText(text(data, size));
  if (digests.ok()) {
    require(!digests->empty());
    for (const std::string& d : *digests) require(!d.empty());
  }
  (void)validateNpmSPDXText(text(data, size));
  return 0;
}

}  // namespace zolva::ecosystems::fuzz
