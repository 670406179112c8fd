// What outside repositories answer the inventory generators: AQL and
// Cloudsmith JSON, directory pages, Maven metadata and distribution file
// names. Any bytes are read without a crash; every link found ends as
// asked and holds no quote, and every Python record has a name of its
// normalised alphabet.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "libraries/inventory/inventory.h"

namespace {

using zolva::fuzz::Require;

bool normalised(const std::string& name) {
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return name.empty() || (name.front() != '-' && name.back() != '-');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace inv = zolva::inventory;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)inv::parseAQLResponse(input);
  (void)inv::parseCloudsmithPackages(input);
  inv::Record meta;
  if (inv::extractArtifactFromMetadata(input, meta)) {
    Require(!meta["groupId"].empty() && !meta["version"].empty(), "a metadata record names group and version");
  }
  for (const char* suffix : {".jar", ".whl", ".tar.gz"}) {
    for (const std::string& link : inv::extractLinks(input, suffix)) {
      Require(link.size() > std::string_view(suffix).size() && link.find('"') == std::string::npos &&
                  link.compare(link.size() - std::string_view(suffix).size(), std::string::npos, suffix) == 0,
              "a link ends in its suffix and holds no quote");
      auto info = inv::extractPythonPackageInfo(link);
      if (info.ok()) Require(normalised((*info)["name"]), "Python names are normalised");
    }
  }
  (void)inv::extractArtifactsFromDirectoryListing(input, "/org/example/lib/1.0");
  const size_t slash = input.rfind('/');
  if (slash != std::string_view::npos) {
    (void)inv::parseMavenCoordinatesFromPath(std::string(input.substr(0, slash)), std::string(input.substr(slash + 1)));
  }
  return 0;
}
