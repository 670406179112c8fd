// The `policy` family: pull-time policies of the platform's registries,
// their bindings to an organization, and the shared state every command of
// the family builds in its pre-run.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/rpc_status.h"
#include "cli/command.h"
#include "commands/policy/policy_gate.h"
#include "commands/options/policy.h"
#include "frame/interactive.h"
#include "platform/facade/groups.h"
#include "policy/bindings.h"
#include "policy/params.h"
#include "policy/decisions.h"
#include "policy/records.h"
#include "policy/validate.h"

namespace zolva::oci {
class Reference;
}  // namespace zolva::oci

namespace zolva::commands::policy {

namespace engine = ::zolva::policy;

inline constexpr char kNotEntitled[] =
    "You are not entitled to use Policies.\n\nTo enable this feature, contact your Customer Success Team.";
inline constexpr char kChangeNote[] = "Note: This change may take a few moments to become effective for new pulls.";

// The family's state: the command's Interactive, filled by the pre-run.
class policyGateImpl {
 public:
  Interactive& in() { return *interactive_; }
  // The standard pre-run: Impl with its clients, formats table and json.
  // Without clients, the command loads them itself once its local checks passed.
  Status PreRun(cli::Command& cmd, bool withClients = true);
  platform::policiesv1::Clients& api();

  // The organization (folders not offered) `parent` names, or one picked.
  Result<platform::facade::Group> resolveOrgScope(const Context& ctx, std::string_view parent,
                                                  std::string_view prompt = "Which organization?");
  // An organization or folder, prompting "Which group?".
  Result<platform::facade::Group> pickGroup(const Context& ctx, std::string_view parent);

  // The policy `argument` (a name or UIDP) names in `group`, a name narrowed
  // by the `--resource-type` value when one is given.
  Result<engine::PolicyRecord> resolvePolicyArgument(const Context& ctx, std::string_view group, std::string_view argument,
                                            std::string_view resourceType);

  Status ListPolicies(const Context& ctx, std::string_view org, std::string_view resourceType);
  Status describePolicy(const engine::PolicyRecord& p, std::string_view orgName);

  // Binding creation, shared by `binding create` and `enable`.
  Status createBinding(cli::Command& cmd, options::PolicyGateBindingCreateOption& o);
  // Binding deletion, shared by `binding delete` and `disable`.
  Status deleteBinding(cli::Command& cmd, options::PolicyGateBindingDeleteOption& o, const cli::Args& args);
  Status listBindingsCommand(cli::Command& cmd, options::PolicyGateBindingListOption& o);
  Status printBinding(std::string_view title, const engine::BindingRecord& b);

  // policy check.
  Status checkCommand(const Context& ctx, const std::string& argument);
  Result<std::string> resolveDigest(const Context& ctx, const std::string& repoID, const oci::Reference& ref);
  Status CheckImage(const Context& ctx, const std::string& repoID, const std::string& digest);
  Status printCheckResults(const engine::CheckReport& report);

  // policy decision list.
  Status listDecisionsCommand(cli::Command& cmd, options::PolicyGateDecisionListOption& o);
  // The repositories' names; when they cannot be listed, each id with why.
  Result<engine::RepoNames> resolveRepoNames(const Context& ctx, const engine::DecisionListing& list);
  Status printDecisionList(const engine::RepoNames& names, const engine::DecisionListing& list,
                           const std::vector<std::string>& filters, bool details, bool ids);

  // policy override.
  Status createOverrideCommand(cli::Command& cmd, options::PolicyGateOverrideCreateOption& o);
  Status listOverridesCommand(cli::Command& cmd, options::PolicyGateOverrideListOption& o);
  Status deleteOverrideCommand(const Context& ctx, const std::string& id);
  Status printOverride(std::string_view title, const engine::OverrideRecord& o, std::string_view policyArgument);
  // The policies' names; an organization whose policies cannot be listed is
  // warned of and its ids stand in. An interrupt ends it.
  Result<std::map<std::string, std::string>> overridePolicyNames(const Context& ctx,
                                                                 const engine::OverrideListing& list);
  Status printOverrideList(const engine::OverrideListing& list, const std::map<std::string, std::string>& names);

  // policy custom.
  Status printPolicyMutation(std::string_view verb, const engine::PolicyRecord& p);
  Status createCustomPolicies(const Context& ctx, const std::string& parent,
                              const std::vector<engine::PolicyRecord>& list);
  Status validatePolicyManifest(const Context& ctx, const std::string& path);
  Status validatePolicyExpression(const Context& ctx, const std::string& path, const std::vector<std::string>& types);
  Status reportValidation(const engine::PolicyValidation& v);
  // The custom policy `argument` names; a system one is refused for `verb`.
  Result<engine::PolicyRecord> resolveCustomPolicy(const Context& ctx, const std::string& org, const std::string& argument,
                                          const std::string& resourceType, std::string_view verb);
  Status updateCustomPolicy(cli::Command& cmd, options::PolicyGateCustomUpdateOption& o);
  Status deleteCustomPolicy(const Context& ctx, const std::string& org, const std::string& policyArgument,
                            const std::string& resourceType);

 private:
  std::unique_ptr<Interactive> interactive_;
};

// The standard pre-run as the persistent pre-run of a sub-group, whose
// commands share `impl`.
// Without clients, its commands sign in themselves after their local checks.
void installGroupPreRun(cli::Command& cmd, const std::shared_ptr<policyGateImpl>& impl, bool withClients = true);

// "[--output=json|table]".
std::string outputFragment();

std::unique_ptr<cli::Command> PolicyGateList();
std::unique_ptr<cli::Command> PolicyGateDescribe();
std::unique_ptr<cli::Command> PolicyGateBinding();
std::unique_ptr<cli::Command> PolicyGateEnable();
std::unique_ptr<cli::Command> PolicyGateDisable();
std::unique_ptr<cli::Command> PolicyGateDecision();
std::unique_ptr<cli::Command> PolicyGateOverride();
std::unique_ptr<cli::Command> PolicyGateCustom();
// `check`; with `preset` the state is used as the caller prepared it.
std::unique_ptr<cli::Command> policyGateCheckCmd(const std::shared_ptr<policyGateImpl>& impl, bool preset);
std::unique_ptr<cli::Command> PolicyGateCustomValidate(const std::shared_ptr<policyGateImpl>& impl);
std::unique_ptr<cli::Command> PolicyGateCustomCreate(const std::shared_ptr<policyGateImpl>& impl);
std::unique_ptr<cli::Command> PolicyGateCustomUpdate(const std::shared_ptr<policyGateImpl>& impl);
std::unique_ptr<cli::Command> PolicyGateCustomDelete(const std::shared_ptr<policyGateImpl>& impl);

// Refusals of CreatePolicy, UpdatePolicy and DeletePolicy as the user reads them.
Error notEntitledOrProto(const Error& err);
// A manifest read failure, with the hint for a raw Rego file given as --file.
Error manifestReadError(const Error& err);
// "read <path>: <reason>" on failure.
Result<std::string> readPolicyFile(const std::string& path);

// The two commands `enable` and `disable` are built from.
std::unique_ptr<cli::Command> bindingCreateCommand(const std::shared_ptr<policyGateImpl>& impl);
std::unique_ptr<cli::Command> bindingDeleteCommand(const std::shared_ptr<policyGateImpl>& impl);

// Replaces a "no binding found" error by the not-enabled text and its hints.
Error transformBindingError(const Error& err, std::string_view policyArgument);

}  // namespace zolva::commands::policy
