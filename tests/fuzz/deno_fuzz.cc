// The deno.lock reader on any bytes. It only reads, so the properties are
// about what it reports: a second read of the same bytes gives the same
// answer, and every reported package has a name and a version cut at "_".
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "fuzz_check.h"
#include "libraries/lockfile/deno.h"

namespace {

std::vector<std::tuple<std::string, std::string, std::string, std::string, std::string>> sorted(
    const std::vector<zolva::jslockfile::Package>& pkgs) {
  std::vector<std::tuple<std::string, std::string, std::string, std::string, std::string>> out;
  for (const auto& p : pkgs) out.emplace_back(p.Name, p.RegistryName, p.Version, p.Integrity, p.Resolved);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zolva;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> skipped, skippedAgain;
  auto first = jslockfile::parseDenoPackages(input, &skipped);
  auto second = jslockfile::parseDenoPackages(input, &skippedAgain);
  fuzz::Require(first.ok() == second.ok(), "a second read gave another answer");
  if (!first.ok()) {
    fuzz::Require(first.error().Message() == second.error().Message(), "a second read refused differently");
    return 0;
  }
  fuzz::Require(sorted(*first) == sorted(*second) && skipped == skippedAgain, "a second read listed other packages");
  for (const auto& p : *first) {
    fuzz::Require(!p.Name.empty() && !p.Version.empty(), "a package without name or version");
    fuzz::Require(p.Version.find('_') == std::string::npos, "a version keeps its \"_\" suffix");
    fuzz::Require(p.RegistryName != p.Name, "a registry name equal to the name");
  }
  return 0;
}
