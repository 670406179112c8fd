// Security advisories of the platform: the facade's record of an advisory
// and its events, and the query of ListAdvisories (vulnerabilities v2).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/facade/groups.h"

namespace zolva::platform::facade {

struct AdvisoryEvent {
  // "detected", "true-positive", "false-positive", "analysis-not-planned",
  // "fix-not-planned", "pending-upstream", "fixed", "patched" or "unknown".
  std::string Type;
  std::string FixedVersion;                  // for "fixed"
  std::vector<std::string> PatchedVersions;  // for "patched"
};

struct Advisory {
  std::string ID;          // the record's uid
  std::string AdvisoryID;  // the public identifier
  std::string ArtifactType;
  std::string ArtifactName;
  std::vector<std::string> Aliases;
  std::vector<AdvisoryEvent> Events;  // in the service's order
};

// Every member left out when empty.
void to_json(nlohmann::ordered_json& j, const AdvisoryEvent& e);
void to_json(nlohmann::ordered_json& j, const Advisory& a);

struct AdvisoryListOptions {
  std::string ID;  // exactly this record; the other fields are then ignored
  std::optional<UIDPFilter> UIDP;
  std::vector<std::string> ArtifactName;
  std::vector<std::string> ArtifactType;
  std::vector<std::string> Aliases;
  std::vector<std::string> AdvisoryIDs;
};

}  // namespace zolva::platform::facade
