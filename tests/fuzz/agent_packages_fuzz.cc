// The package databases read from image layers (apk, dpkg, Python
// metadata, package.json, rpm headers, os-release): any bytes give a list,
// possibly empty, of packages with a name, a version and a package URL
// that parses.
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/analysis/sbom.h"
#include "base/purl.h"
#include "fuzz_check.h"

namespace {

void checkPackage(const zolva::agent::analysis::Package& p) {
  zolva::fuzz::Require(!p.Name.empty() && !p.Version.empty(), "a package has a name and a version");
  zolva::fuzz::Require(zolva::purl::Parse(p.PURL).ok(), "the package URL parses");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zolva::agent::analysis;
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  Distro d = ParseOSRelease(text);
  switch (data[0] % 5) {
    case 0:
      for (const auto& p : ParseApkInstalled(text, d)) checkPackage(p);
      break;
    case 1:
      for (const auto& p : ParseDpkgStatus(text, d)) checkPackage(p);
      break;
    case 2:
      if (auto p = ParsePythonMetadata(text)) checkPackage(*p);
      break;
    case 3:
      if (auto p = ParsePackageJSON(text)) checkPackage(*p);
      break;
    default:
      if (auto p = ParseRpmHeader(text, d)) checkPackage(*p);
      break;
  }
  return 0;
}
