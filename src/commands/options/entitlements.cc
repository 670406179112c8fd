/*
 * Binds the flags of the entitlement commands to their option structs; values are stored as typed,
 * and only the presence of --ecosystems and --ecosystem is demanded here.
 */
#include "commands/options/entitlements.h"

namespace zolva::options {

void ListEntitlementsOptions::AddFlags(cli::Command& cmd) {
  cmd.LocalFlags().StringVar(&Parent, "parent", "", "", "The name or id of the org to list an entitlements for.");
}

void CreateEntitlementsOptions::AddFlags(cli::Command& cmd) {
  auto& f = cmd.LocalFlags();
  f.StringVar(&Parent, "parent", "", "", "The name or id of the org to create an entitlement for.");
  f.StringSliceVar(&Ecosystems, "ecosystems", "", {}, "The language ecosystems to entitle to the parent org.");
  cmd.MarkFlagRequired("ecosystems");
  // Empty stands for "not chosen": the per-ecosystem default named in the help is not filled in
  // here, so a reader of Policy has to handle an empty string.
  f.StringVar(&Policy, "policy", "", "",
              "The policy to apply to the entitlement (zolvane, zolvane_and_upstream). Defaults to the ecosystem's "
              "default: zolvane_and_upstream for go and dotnet, zolvane otherwise.");
  // Repeats the initialiser of Source in the struct; change both together.
  f.StringVar(&Source, "source", "", "trial",
              "How this entitlement is being provisioned (trial, sfdc, aws_marketplace, console_admin, github_yaml, "
              "internal).");
  (void)f.MarkHidden("source");
}

void DeleteEntitlementsOptions::AddFlags(cli::Command& cmd) {
  auto& f = cmd.LocalFlags();
  f.StringVar(&Parent, "parent", "", "", "The name or id of the org to delete an entitlement from.");
  f.StringVar(&Ecosystem, "ecosystem", "", "", "The language ecosystem to remove the entitlement for.");
  cmd.MarkFlagRequired("ecosystem");
}

}  // namespace zolva::options
