/*
 * Queries security advisories over the vulnerabilities v2 service and turns them into the facade's
 * own records, which can then be written as JSON. ListAdvisories takes one of two paths: a single
 * lookup when an ID is given, or a filtered, paged listing otherwise. Both pass every message they
 * receive through the same converter, so an advisory looks alike whichever way it was found. An
 * error on either path ends the query and no partial result is returned.
 */
#include "platform/facade/advisories.h"

#include "base/json.h"
#include "platform/call.h"
#include "platform/facade/facade.h"
#include "platform/facade/internal/uidp_convert.h"
#include "platform/factory/factory.h"
#include "platform/vulns/vulnerabilities_v2_clients.h"

namespace zolva::platform::facade {

namespace vulnsv2 = ::zolvane::platform::vulnerabilities::v2;

namespace {

// The event kind is a protobuf oneof, so at most one case is set. An event with no case set, or
// with one not listed here, falls to the default and becomes "unknown" instead of being dropped.
AdvisoryEvent eventFromV2(const vulnsv2::AdvisoryEvent& e) {
  AdvisoryEvent out;
  switch (e.type_case()) {
    case vulnsv2::AdvisoryEvent::kDetection: out.Type = "detected"; break;
    case vulnsv2::AdvisoryEvent::kTruePositiveDetermination: out.Type = "true-positive"; break;
    case vulnsv2::AdvisoryEvent::kFalsePositiveDetermination: out.Type = "false-positive"; break;
    case vulnsv2::AdvisoryEvent::kAnalysisNotPlanned: out.Type = "analysis-not-planned"; break;
    case vulnsv2::AdvisoryEvent::kFixNotPlanned: out.Type = "fix-not-planned"; break;
    case vulnsv2::AdvisoryEvent::kPendingUpstreamFix: out.Type = "pending-upstream"; break;
    case vulnsv2::AdvisoryEvent::kFixed:
      out.Type = "fixed";
      out.FixedVersion = e.fixed().fixed_version();
      break;
    case vulnsv2::AdvisoryEvent::kPatched:
      out.Type = "patched";
      out.PatchedVersions.assign(e.patched().patched_versions().begin(), e.patched().patched_versions().end());
      break;
    default: out.Type = "unknown"; break;
  }
  return out;
}

// Consumes the message: its strings are moved out, so the caller must not read `m` afterwards.
Advisory advisoryFromV2(vulnsv2::Advisory&& m) {
  Advisory a;
  a.ID = std::move(*m.mutable_uid());
  a.AdvisoryID = std::move(*m.mutable_advisory_id());
  a.ArtifactType = std::move(*m.mutable_artifact_type());
  a.ArtifactName = std::move(*m.mutable_artifact_name());
  for (std::string& alias : *m.mutable_aliases()) a.Aliases.push_back(std::move(alias));
  for (const vulnsv2::AdvisoryEvent& e : m.events()) a.Events.push_back(eventFromV2(e));
  return a;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const AdvisoryEvent& e) {
  // Starting from an explicit object makes an event with no members come out as {} and not null. A
  // fixed event with version 1.2 gives {"type":"fixed","fixed_version":"1.2"}.
  j = nlohmann::ordered_json::object();
  if (!e.Type.empty()) j["type"] = e.Type;
  if (!e.FixedVersion.empty()) j["fixed_version"] = e.FixedVersion;
  if (!e.PatchedVersions.empty()) j["patched_versions"] = e.PatchedVersions;
}

void to_json(nlohmann::ordered_json& j, const Advisory& a) {
  j = nlohmann::ordered_json::object();
  if (!a.ID.empty()) j["id"] = a.ID;
  if (!a.AdvisoryID.empty()) j["advisory_id"] = a.AdvisoryID;
  if (!a.ArtifactType.empty()) j["artifact_type"] = a.ArtifactType;
  if (!a.ArtifactName.empty()) j["artifact_name"] = a.ArtifactName;
  if (!a.Aliases.empty()) j["aliases"] = a.Aliases;
  if (!a.Events.empty()) j["events"] = a.Events;
}

Result<std::vector<Advisory>> Clients::ListAdvisories(const Context& ctx, const AdvisoryListOptions* options) {
  factory::v2::Clients* v2 = V2();
  if (!v2) return NewError("v2 client is not initialized");
  vulnerabilitiesv2::Clients& vulns = v2->Vulnerabilities();
  AdvisoryListOptions none;
  // Null options mean no filter. `none` is a named local so that the reference stays valid to the
  // end of the function.
  const AdvisoryListOptions& o = options ? *options : none;
  if (!o.ID.empty()) {
    vulnsv2::GetAdvisoryRequest req;
    req.set_uid(o.ID);
    ZOLVA_ASSIGN_OR_RETURN(vulnsv2::Advisory got,
                           (CallMethod<vulnsv2::AdvisoriesService, vulnsv2::Advisory>(
                               ctx, v2->Connection(), vulns.AdvisoriesService(), "GetAdvisory",
                               &vulnsv2::AdvisoriesService::StubInterface::GetAdvisory, req)));
    return std::vector<Advisory>{advisoryFromV2(std::move(got))};
  }
  vulnsv2::ListAdvisoriesRequest req;
  // Touched only when a filter was given, because mutable_uidp() alone would mark the submessage
  // as present.
  if (o.UIDP) FillUIDPFilter(*o.UIDP, *req.mutable_uidp());
  for (const std::string& s : o.AdvisoryIDs) req.add_advisory_ids(s);
  for (const std::string& s : o.ArtifactName) req.add_artifact_names(s);
  for (const std::string& s : o.ArtifactType) req.add_artifact_types(s);
  for (const std::string& s : o.Aliases) req.add_aliases(s);
  req.set_page_size(PageSize());
  std::vector<Advisory> out;
  Error failed;
  // The callback returns false to stop at the first error and keeps it in `failed`, which is
  // checked after the loop; advisories gathered before the error are then discarded.
  vulns.ListAdvisoriesIter(ctx, &req)([&](vulnsv2::Advisory item, const Error& err) {
    if (err) {
      failed = err;
      return false;
    }
    out.push_back(advisoryFromV2(std::move(item)));
    return true;
  });
  if (failed) return failed;
  return out;
}

}  // namespace zolva::platform::facade
