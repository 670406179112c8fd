// What the policy commands show of the policies API: plain records of the
// fields they print, each holding the message it was read from (printed as
// is for -o json, and sent back by the calls that take a record), and the
// operations that hand them out. The messages stay in the engine's .cc
// files, so a command includes no generated header.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "frame/json_value.h"
#include "policy/bindings.h"
#include "policy/decisions.h"
#include "policy/messages.h"
#include "policy/params.h"
#include "policy/rowkeys.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace zolva::platform::bundles {
class Clients;
}  // namespace zolva::platform::bundles

namespace zolva::policy {

// The message as received (or as built to be sent).
using MessagePtr = std::shared_ptr<const google::protobuf::Message>;

struct PolicyRecord {
  std::string id, name, description;
  std::string typeLabel;  // "SYSTEM", "CUSTOM" or empty
  bool system = false;
  std::string resourceType;   // policyResourceType
  std::string resourceLabel;  // policyResourceTypeLabel
  std::string schemaNames;    // formatSchemaNames
  bool parameterized = false;  // declares parameter schemas
  MessagePtr message;          // the pv1::Policy
};
PolicyRecord policyRecord(const pv1::Policy& p);

struct BindingRecord {
  std::string id, policy;
  std::string mode;        // modeDisplay
  std::string parameters;  // formatParamMap
  bool parameterized = false;  // carries parameter values
  MessagePtr message;          // the pv1::Binding
};
BindingRecord bindingRecord(const pv1::Binding& b);

struct OverrideRecord {
  std::string id, policyID, artifact, reason, createdBy;
  std::optional<std::string> createdAt;  // formatOverrideCreatedAt, when set
  MessagePtr message;                    // the pv1::Override
};
OverrideRecord overrideRecord(const pv1::Override& o);

// Policies.

// The policy `argument` names in `group` (see resolvePolicy).
Result<PolicyRecord> resolvePolicyRecord(const Context& ctx, platform::policiesv1::Clients& api,
                                         std::string_view group, std::string_view argument,
                                         const std::vector<std::string>& requested);
// Every policy of the organization root of `group`, in server order.
Result<std::vector<PolicyRecord>> listOrgPolicyRecords(const Context& ctx, platform::policiesv1::Clients& api,
                                                       std::string_view group);

// The organization's policies of one `--resource-type` value (all for an
// empty one), as a list message with total_count their number, and its rows
// in the listing's order. None of that type among some is an error.
struct PolicyListing {
  MessagePtr message;  // the pv1::PolicyList
  std::vector<PolicyRecord> rows;
};
Result<PolicyListing> listPoliciesOfType(const Context& ctx, platform::policiesv1::Clients& api,
                                         std::string_view org, std::string_view resourceType);

// The describe command's block of each parameter schema, cleaned, in order.
std::vector<std::string> renderParameterSchemas(const PolicyRecord& p);
// A ready-to-copy `zolva policy enable` line for the policy, cleaned.
std::string buildExampleCommand(const PolicyRecord& p, std::string_view orgName);

// The drafts of a manifest (one per resource type) for creation.
Result<std::vector<PolicyRecord>> customPoliciesFromManifest(std::string_view text);
// A parameterless draft from the flags of `custom create`.
PolicyRecord customPolicyFromFields(const std::string& name, const std::string& description,
                                    const std::string& expression, const std::string& resourceType);

// The replacement of `current`: a manifest's policy under its id, and
// whether its parameter schemas differ from the current ones.
struct PolicyReplacement {
  PolicyRecord policy;
  bool schemasChanged = false;
};
Result<PolicyReplacement> policyFromManifestFor(const PolicyRecord& current, std::string_view text,
                                                Error (*readError)(const Error&));
// `current` with the fields given (an empty text or none keeps the field).
PolicyRecord editedPolicy(const PolicyRecord& current, const std::string& name, const std::string& description,
                          const std::optional<std::string>& expression);

// The single calls, each the client's call unchanged: the remote status is the error.
Result<PolicyRecord> createPolicy(const Context& ctx, platform::policiesv1::Clients& api, const std::string& parent,
                                  const PolicyRecord& draft);
Result<PolicyRecord> updatePolicy(const Context& ctx, platform::policiesv1::Clients& api, const PolicyRecord& next);
Status deletePolicy(const Context& ctx, platform::policiesv1::Clients& api, const std::string& id);

// Bindings.

// What enabling a policy did: a binding made, one changed in place, or
// none because the existing one already has the mode, resources and values.
struct BindingOutcome {
  enum Change { kCreated, kUpdated, kUnchanged };
  Change change = kCreated;
  BindingRecord binding;  // the existing one when unchanged
};
// Binds `policy` to `group` with the `--mode` text, resources and `--param`
// values (coerced by its schema); an existing binding of the policy is
// updated unless already as asked. `policyArgument` is the name the user gave.
Result<BindingOutcome> enableBinding(const Context& ctx, platform::policiesv1::Clients& api, const std::string& group,
                                     const PolicyRecord& policy, std::string_view policyArgument,
                                     const std::optional<RawParams>& raw, std::string_view mode,
                                     const std::vector<std::string>& resources);
Status deleteBinding(const Context& ctx, platform::policiesv1::Clients& api, const std::string& id);

// The bindings under the organization of one `--resource-type` value (all
// for an empty one), each checked against its policy's current schema, and
// their rows in the listing's order.
struct BindingRow {
  BindingRecord binding;
  policyRowKey key;
  std::string status;  // its check's "OK", "INVALID" or "UNKNOWN"
};
struct BindingListing {
  MessagePtr message;                          // the pv1::BindingList
  std::vector<bindingValidation> validations;  // in the list's order
  std::vector<BindingRow> rows;
  // Why the policies of an organization could not be listed, by
  // organization; its bindings are listed with status "UNKNOWN".
  std::map<std::string, Error> policyLookupErrors;
};
Result<BindingListing> listBindingsOfType(const Context& ctx, platform::policiesv1::Clients& api,
                                          std::string_view org, std::string_view resourceType);
// bindingListJSON of the listing.
Result<JSONValue> bindingListingJSON(const BindingListing& listing);

// Decisions.

// The API's filter, from the command line's values already checked.
struct DecisionQuery {
  std::string scope;  // the UIDP the decisions descend from
  std::string policyID;
  std::optional<pv1::PolicyMode> mode;
  std::optional<pv1::Result> result;
  std::optional<int> sinceDays;  // counted back from today in UTC
  std::string artifactID;
};
struct DecisionListing {
  MessagePtr message;  // the pv1::DecisionList
  bool empty = true;
  std::vector<std::string> repoIDs;  // distinct, in list order
};
// listAllDecisions of the query.
Result<DecisionListing> listDecisions(const Context& ctx, platform::policiesv1::Clients& api,
                                      const DecisionQuery& query, int limit);
struct DecisionRow {
  std::string repository, artifact, pulledOn, policyName;
  std::string mode, result;              // as shown
  std::string reasonCell;                // formatDecisionReason
  std::vector<std::string> reasonLines;  // reasonLines
};
// In sortDecisionsForDisplay's order.
std::vector<DecisionRow> decisionRows(const DecisionListing& listing, const RepoNames& names);

// Overrides.

Result<OverrideRecord> createOverride(const Context& ctx, platform::policiesv1::Clients& api,
                                      const std::string& parent, const std::string& policyID,
                                      const std::string& artifact, const std::string& reason);
Status deleteOverride(const Context& ctx, platform::policiesv1::Clients& api, const std::string& id);
// listAllOverrides of `group`.
struct OverrideListing {
  MessagePtr message;  // the pv1::OverrideList
  std::vector<OverrideRecord> rows;
};
Result<OverrideListing> listOverrides(const Context& ctx, platform::policiesv1::Clients& api,
                                      std::string_view group);

// The registry's check of one image.

struct CheckRow {
  std::string policyName, mode, parameters, result;  // as shown
};
struct CheckReport {
  MessagePtr message;  // the registry's CheckPoliciesResponse
  std::vector<CheckRow> rows;
  bool failed = false;  // some policy denied the image or could not judge it
};
Result<CheckReport> checkImage(const Context& ctx, platform::bundles::Clients& v1, const std::string& repoID,
                               const std::string& digest);

}  // namespace zolva::policy
