#include "commands/options/policy.h"

#include "cli/command.h"
#include "policy/resource_types.h"

namespace zolva::options {

void AddPlainParentFlag(GroupOption& group, cli::Command& cmd, std::string usage) {
  cmd.LocalFlags().StringVar(&group.Parent, "parent", "", "", std::move(usage));
}

void PolicyResourceTypeOption::AddResourceTypeFlag(cli::Command& cmd) {
  cmd.LocalFlags().StringVar(&ResourceType, "resource-type", "", "",
                             "Resource type used to disambiguate a policy referenced by name (shorthand: Repo, "
                             "Python, Java, Javascript; or a full type). Ignored when the policy is given by UIDP.");
}

void PolicyResourceTypeOption::AddResourceTypeFilterFlag(cli::Command& cmd) {
  cmd.LocalFlags().StringVar(&ResourceType, "resource-type", "", "",
                             "Only list entries for this resource type (shorthand: Repo, Python, Java, Javascript; "
                             "or a full type).");
}

void PolicyGateListOption::AddFlags(cli::Command& cmd) {
  Group.AddFlags(cmd, "The name or id of the organization.");
  ResourceType.AddResourceTypeFilterFlag(cmd);
}

void PolicyGateDescribeOption::AddFlags(cli::Command& cmd) {
  AddPlainParentFlag(Group, cmd, "The name or id of the organization to scope the lookup to.");
  cmd.LocalFlags().StringVar(&Policy, "policy", "", "", "The name or UIDP of the policy to describe.");
  cmd.MarkFlagRequired("policy");
  ResourceType.AddResourceTypeFlag(cmd);
}

void PolicyGateBindingCreateOption::AddFlags(cli::Command& cmd) {
  auto& f = cmd.LocalFlags();
  AddPlainParentFlag(Group, cmd, "The name or id of the organization to scope the binding to.");
  f.StringVar(&Policy, "policy", "", "", "The name or UIDP of the policy to bind.");
  cmd.MarkFlagRequired("policy");
  f.StringVar(&Mode, "mode", "", "", "The policy mode (ENFORCE or DRY_RUN).");
  cmd.MarkFlagRequired("mode");
  f.StringSliceVar(&Resources, "resources", "", {policy::ResourceTypeKey(policy::RepoResourceType())},
                   "The resource types this binding applies to.");
  f.StringArrayVar(&Parameters, "param", "", {}, "Parameter value as key=value. Repeatable.");
}

void PolicyGateBindingListOption::AddFlags(cli::Command& cmd) {
  AddPlainParentFlag(Group, cmd, "The name or id of the organization to list bindings for.");
  ResourceType.AddResourceTypeFilterFlag(cmd);
}

void PolicyGateBindingDeleteOption::AddFlags(cli::Command& cmd) {
  AddPlainParentFlag(Group, cmd, "The name or id of the organization (required when deleting by policy).");
  cmd.LocalFlags().StringVar(&Policy, "policy", "", "", "The name or id of the policy to disable.");
}

}  // namespace zolva::options
