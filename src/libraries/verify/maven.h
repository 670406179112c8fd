// Maven coordinates of a JAR, WAR or EAR: from pom.properties, pom.xml and
// the manifest inside the archive, then the file name, then the user's local
// Maven repository; each source fills only what is still unknown.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "libraries/verify/zip_members.h"

namespace zolva::maven {

struct MavenCoordinates {
  std::string GroupID, ArtifactID, Version;
  bool Complete() const { return !GroupID.empty() && !ArtifactID.empty() && !Version.empty(); }
  std::string String() const { return GroupID + ":" + ArtifactID + ":" + Version; }
  friend bool operator==(const MavenCoordinates&, const MavenCoordinates&) = default;
};

// The source that supplied each field: "pom.properties", "pom.xml",
// "MANIFEST.MF" or "filename".
struct CoordinateSource {
  std::string GroupID, ArtifactID, Version;
};

// Verbose lines; unset when the engine is quiet.
using Log = std::function<void(const std::string&)>;

inline constexpr int64_t kPomXMLLimit = 10LL << 20;
inline constexpr size_t kLineLimit = 64 * 1024;

bool looksLikeMavenArtifact(std::string_view name);

// The readers of one file's text.
Result<MavenCoordinates> readPomProperties(std::string_view text);
Result<MavenCoordinates> readPomXML(std::string_view text);
MavenCoordinates parseManifest(std::string_view text);
MavenCoordinates parseImplementationTitle(std::string_view value);

std::string inferGroupID(std::string_view artifact_id, const Log& log = {});
std::string lookupGroupID(std::string_view artifact_id);
std::string sanitizeGroupID(std::string_view s);
std::string sanitizeArtifactID(std::string_view s);
std::string sanitizeVersion(std::string_view s);
MavenCoordinates sanitizeCoordinates(const MavenCoordinates& c);

std::optional<MavenCoordinates> extractFromFilename(const std::string& path, const Log& log = {});
std::optional<MavenCoordinates> extractCoordinatesFromMavenPath(const std::string& file, const std::string& root);

// Whether a member of the archive is one the sources read, and how far.
int64_t memberLimit(std::string_view name);

struct Extracted {
  MavenCoordinates coords;
  CoordinateSource sources;
  std::vector<std::string> errors;
};
// The four sources over the archive's members, in their fixed order.
Extracted extract(const std::vector<zipmembers::Member>& members, const std::string& path, const Log& log = {});

Result<MavenCoordinates> searchLocalMavenRepository(const std::string& path, const Log& log = {});

// The whole extraction: complete coordinates, or the partial ones beside an
// error; no coordinates when the archive cannot be read.
struct Found {
  std::optional<MavenCoordinates> coords;
  Error err;
};
Found ExtractMavenCoordinates(const std::string& path, const Log& log = {});

}  // namespace zolva::maven
