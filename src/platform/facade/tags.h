// Image tags: the facade's record of a tag and the two tag operations, on
// the registry v2 TagsService. Remote errors come back unchanged.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/timefmt.h"
#include "platform/facade/groups.h"

namespace zolva::platform::facade {

struct Tag {
  std::string ID;  // UIDP; everything before its last "/" is the repository's
  std::string Name;
  std::string Digest;
  Time LastUpdated;  // the zero time when the server sent none
  bool Deprecated = false;
  std::vector<std::string> Bundles;
};

// "id", "name", "digest" (when set), "lastUpdated" (always), "deprecated"
// (when true), "bundles" (when any).
void to_json(nlohmann::ordered_json& j, const Tag& tag);

struct TagListOptions {
  std::string ID;  // one tag by identifier; the other fields are then ignored
  std::optional<UIDPFilter> UIDP;
  std::string Name;
  std::string Digest;
  Time UpdatedSince;  // the zero time: no bound
  bool ExcludeReferrers = false;
  bool ExcludeDates = false;
  bool ExcludeEpochs = false;
  bool ExcludeVCSSnapshots = false;
};

// The RFC 3339 text of a time as the JSON forms write it: fraction as
// needed, the zero time as midnight UTC of January 1 of year 1.
std::string JSONTime(const Time& t);

}  // namespace zolva::platform::facade
