// What outside repositories answer the inventory generators: AQL and
// Cloudsmith JSON, directory pages, Maven metadata and distribution file
// names. Any bytes are read without a crash; every link found ends as
// asked and holds no quote, and every Python record has a name of its
// normalised alphabet. The streaming AQL reader answers exactly what
// decoding the whole document first and reading it field by field gives.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "fuzz_check.h"
#include "libraries/inventory/inventory.h"
#include "libraries/inventory/json_fields.h"

namespace {

using zolva::fuzz::Require;

// An empty name passes, and testing for it first keeps front() and back() off an empty string. For
// example "my-lib2" passes, while "my_lib" and "-lib" fail.
bool normalised(const std::string& name) {
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return name.empty() || (name.front() != '-' && name.back() != '-');
}

// The answer decoded whole, then read in the typed decoder's order.
zolva::Result<std::vector<zolva::inventory::JFrogAQLGenerator::AQLResult>> documentAQL(std::string_view body) {
  namespace inv = zolva::inventory;
  // With exceptions off, bad JSON comes back as a discarded value rather than a throw.
  const nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded()) return zolva::NewError("invalid JSON");
  ZOLVA_RETURN_IF_ERROR(inv::requireObject(doc, "AQLResponse"));
  std::vector<inv::JFrogAQLGenerator::AQLResult> out;
  if (doc.is_null()) return out;
  // The range is checked and then thrown away, because a wrong type in it has to fail here as it
  // does in the streaming reader.
  if (auto range = doc.find("range"); range != doc.end()) {
    ZOLVA_RETURN_IF_ERROR(inv::requireObject(*range, "AQLResponse.range"));
    for (const char* k : {"start_pos", "end_pos", "total"}) ZOLVA_RETURN_IF_ERROR(inv::readInteger(*range, k));
  }
  auto results = doc.find("results");
  // A missing or null list is an empty answer, not an error.
  if (results == doc.end() || results->is_null()) return out;
  if (!results->is_array()) return zolva::Errorf("json: cannot unmarshal {} into AQLResponse.results", results->type_name());
  for (const nlohmann::json& item : *results) {
    ZOLVA_RETURN_IF_ERROR(inv::requireObject(item, "AQLResult"));
    inv::JFrogAQLGenerator::AQLResult r;
    std::string ignored;
    // The order of these reads matters: compareAQL compares messages, so an item with both a bad
    // repo and a bad size must report the repo first.
    ZOLVA_RETURN_IF_ERROR(inv::readString(item, "repo", r.repo));
    ZOLVA_RETURN_IF_ERROR(inv::readString(item, "path", r.path));
    ZOLVA_RETURN_IF_ERROR(inv::readString(item, "name", r.name));
    ZOLVA_RETURN_IF_ERROR(inv::readString(item, "type", r.type));
    // Fields that are not kept are still read, so that a wrong type in them is an error.
    for (const char* k : {"created", "modified", "actual_md5", "actual_sha1", "originalPath"})
      ZOLVA_RETURN_IF_ERROR(inv::readString(item, k, ignored));
    ZOLVA_RETURN_IF_ERROR(inv::readInteger(item, "size"));
    ZOLVA_RETURN_IF_ERROR(inv::readInteger(item, "depth"));
    out.push_back(std::move(r));
  }
  return out;
}

void compareAQL(std::string_view input) {
  auto got = zolva::inventory::parseAQLResponse(input);
  auto want = documentAQL(input);
  // Agreement on success comes first, because the code below takes errors or values from both
  // results on the strength of it.
  Require(got.ok() == want.ok(), "the streaming AQL reader fails exactly when the document reader does");
  if (!got.ok()) {
    Require(got.error().Message() == want.error().Message(), "the same AQL failure");
    return;
  }
  // Equal sizes make the index valid for both lists below.
  Require(got->size() == want->size(), "the same number of AQL results");
  for (size_t i = 0; i < got->size(); ++i) {
    const auto &a = (*got)[i], &b = (*want)[i];
    Require(a.repo == b.repo && a.path == b.path && a.name == b.name && a.type == b.type, "the same AQL result");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace inv = zolva::inventory;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  compareAQL(input);
  (void)inv::parseCloudsmithPackages(input);
  inv::Record meta;
  if (inv::extractArtifactFromMetadata(input, meta)) {
    Require(!meta["groupId"].empty() && !meta["version"].empty(), "a metadata record names group and version");
  }
  for (const char* suffix : {".jar", ".whl", ".tar.gz"}) {
    for (const std::string& link : inv::extractLinks(input, suffix)) {
      // The length test comes first and keeps the subtraction from wrapping. For "a.jar", 5 - 4 =
      // 1, so compare looks at ".jar" from index 1; a bare ".jar" fails the check.
      Require(link.size() > std::string_view(suffix).size() && link.find('"') == std::string::npos &&
                  link.compare(link.size() - std::string_view(suffix).size(), std::string::npos, suffix) == 0,
              "a link ends in its suffix and holds no quote");
      // Jar links are tried too, and a link refused as a Python package is a valid outcome.
      auto info = inv::extractPythonPackageInfo(link);
      if (info.ok()) Require(normalised((*info)["name"]), "Python names are normalised");
    }
  }
  (void)inv::extractArtifactsFromDirectoryListing(input, "/org/example/lib/1.0");
  // Splits at the last slash: "a/b/c.jar" gives the folder "a/b" and the file "c.jar". Input
  // without a slash skips this reader.
  const size_t slash = input.rfind('/');
  if (slash != std::string_view::npos) {
    (void)inv::parseMavenCoordinatesFromPath(std::string(input.substr(0, slash)), std::string(input.substr(slash + 1)));
  }
  return 0;
}
