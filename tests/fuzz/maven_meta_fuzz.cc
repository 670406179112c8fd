// The readers of metadata inside Java archives and wheels (pom.properties,
// pom.xml, MANIFEST.MF, METADATA) and the file-name source take any text;
// what they give is sanitised to the characters Maven coordinates hold.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "libraries/verify/maven.h"
#include "libraries/verify/wheel.h"

namespace {

using zolva::fuzz::Require;

bool clean(std::string_view s, std::string_view extra) {
  for (char c : s) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

void checkSanitised(const zolva::maven::MavenCoordinates& c) {
  const auto s = zolva::maven::sanitizeCoordinates(c);
  Require(clean(s.GroupID, ".-") && clean(s.ArtifactID, ".-_") && clean(s.Version, ".-_"),
          "sanitised coordinates hold only their kept characters");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto p = zolva::maven::readPomProperties(text); p.ok()) checkSanitised(*p);
  if (auto x = zolva::maven::readPomXML(text); x.ok()) checkSanitised(*x);
  checkSanitised(zolva::maven::parseManifest(text));
  (void)zolva::analyzer::parseMetadataFile(text);
  if (size < 4096) {
    if (auto f = zolva::maven::extractFromFilename(std::string(text) + ".jar")) {
      checkSanitised(*f);
      Require(!f->ArtifactID.empty() || !f->Version.empty(), "a file-name match names a version");
    }
  }
  return 0;
}
