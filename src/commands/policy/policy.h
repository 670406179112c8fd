// The `policy` family: pull-time policies of the platform's registries,
// their bindings to an organization, and the shared state every command of
// the family builds in its pre-run.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "cli/command.h"
#include "commands/policy/policy_gate.h"
#include "commands/options/policy.h"
#include "frame/interactive.h"
#include "platform/facade/groups.h"
#include "platform/policies/clients.h"
#include "policy/bindings.h"

namespace zolva::commands::policy {

namespace pv1 = ::zolvane::platform::policies::v1;
namespace engine = ::zolva::policy;

inline constexpr char kChangeNote[] = "Note: This change may take a few moments to become effective for new pulls.";

// The family's state: the command's Interactive, filled by the pre-run.
class policyGateImpl {
 public:
  Interactive& in() { return *interactive_; }
  // The standard pre-run: Impl with its clients, formats table and json.
  Status PreRun(cli::Command& cmd);
  platform::policiesv1::Clients& api();

  // The organization (folders not offered) `parent` names, or one picked.
  Result<platform::facade::Group> resolveOrgScope(const Context& ctx, std::string_view parent);
  // An organization or folder, prompting "Which group?".
  Result<platform::facade::Group> pickGroup(const Context& ctx, std::string_view parent);

  Status ListPolicies(const Context& ctx, std::string_view org, std::string_view resourceType);
  Status printPolicyList(const pv1::PolicyList& list);
  Status describePolicy(const pv1::Policy& p, std::string_view orgName);

  // Binding creation, shared by `binding create` and `enable`.
  Status createBinding(cli::Command& cmd, options::PolicyGateBindingCreateOption& o);
  // Binding deletion, shared by `binding delete` and `disable`.
  Status deleteBinding(cli::Command& cmd, options::PolicyGateBindingDeleteOption& o, const cli::Args& args);
  Status listBindingsCommand(cli::Command& cmd, options::PolicyGateBindingListOption& o);
  Status printBinding(std::string_view title, const pv1::Binding& b);

 private:
  std::unique_ptr<Interactive> interactive_;
};

// The standard pre-run as the persistent pre-run of a sub-group, whose
// commands share `impl`.
void installGroupPreRun(cli::Command& cmd, const std::shared_ptr<policyGateImpl>& impl);

// "[--output=json|table]".
std::string outputFragment();

std::unique_ptr<cli::Command> PolicyGateList();
std::unique_ptr<cli::Command> PolicyGateDescribe();
std::unique_ptr<cli::Command> PolicyGateBinding();
std::unique_ptr<cli::Command> PolicyGateEnable();
std::unique_ptr<cli::Command> PolicyGateDisable();

// The two commands `enable` and `disable` are built from.
std::unique_ptr<cli::Command> bindingCreateCommand(const std::shared_ptr<policyGateImpl>& impl);
std::unique_ptr<cli::Command> bindingDeleteCommand(const std::shared_ptr<policyGateImpl>& impl);

// Replaces a "no binding found" error by the not-enabled text and its hints.
Error transformBindingError(const Error& err, std::string_view policyArgument);

// Text rendering of a policy description (pure, for the describe command).
std::string renderParameterSchema(const pv1::ParameterSchema& s);
std::string buildExampleCommand(const pv1::Policy& p, std::string_view orgName);

}  // namespace zolva::commands::policy
