// zolva libraries entitlements: an organization's entitlements to the
// library ecosystems: list, create (several ecosystems at once) and delete.
// --parent is a plain flag without a configured default.
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/rpc_status.h"
#include "commands/families.h"
#include "commands/libraries/libraries_entitlements.h"
#include "commands/libraries/libraries.h"
#include "commands/libraries/libraries_policy.h"
#include "commands/libraries/libraries_policy_impl.h"
#include "commands/options/entitlements.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "cmdkit/group_picker.h"
#include "frame/json_value.h"
#include "frame/logger.h"
#include "base/sanitize.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "libraries/ecosystem_table/libraries_ecosystems.h"
#include "libraries/ecosystem_table/libraries_enums.h"
#include "platform/facade/libraries.h"

namespace zolva::commands::libraries {

namespace {

namespace v1enum = ::zolva::libraries::v1enum;
using facade::Entitlement;

struct entitlementsImpl {
  libraryPolicyImpl family;
  facade::Group group;

  Interactive& in() { return family.in(); }
  Status choose(cli::Command& c, const char* question, const std::string& parent, const char* logLine) {
    ZOLVA_ASSIGN_OR_RETURN(group, in().Group().ValidateOrSelect(c.GetContext(), question, parent));
    logging::DebugContextf(c.GetContext(), logLine, group.Name);
    return OkStatus();
  }
  std::string orgName() const { return style::SanitizeStripNewlines(group.Name); }
  Result<std::vector<Entitlement>> list(const Context& ctx) {
    auto got = facade::ListEntitlements(family.api(), ctx, group.ID, {});
    if (!got.ok()) return zolverr::Proto(got.error());
    return got;
  }
};

Status invalidEcosystem(const std::string& name) { return Errorf("invalid ecosystem: {}", gotext::Quote(name)); }

std::unique_ptr<cli::Command> entitlementsSubcommand(const reserved::Usage& word, std::vector<std::string> fragments,
                                                     std::string short_help) {
  auto cmd = policySubcommand(word, fragments, std::move(short_help));
  cmd->args = argrules::NoArgs;
  return cmd;
}

Status printTable(entitlementsImpl& s, const std::vector<Entitlement>& list) {
  auto t = table::CreateStandardTable({"ID", "Ecosystem", "Policy"}, s.in().Out);
  for (const Entitlement& e : list)
    t->Append({style::SanitizeStripNewlines(e.ID), ecosystemName(e.EcosystemValue),
               v1enum::EntitlementPolicyName(e.PolicyValue)});
  t->Render();
  return OkStatus();
}

std::unique_ptr<cli::Command> listCommand(const std::shared_ptr<entitlementsImpl>& s) {
  auto o = std::make_shared<options::ListEntitlementsOptions>();
  auto cmd = entitlementsSubcommand(reserved::List, {"--parent=PARENT", policyOutputFragment()},
                                    "List entitlements of an organization.");
  cmd->run = [s, o](cli::Command& c, const cli::Args&) -> Status {
    ZOLVA_RETURN_IF_ERROR(s->choose(c, "Which org or folder would you like to list entitlements from?", o->Parent,
                                    "validated flags, listing entitlements in {}"));
    ZOLVA_ASSIGN_OR_RETURN(std::vector<Entitlement> list, s->list(c.GetContext()));
    if (s->in().OutputFormat == "json") {
      JSONValue doc;  // null without entitlements
      for (const Entitlement& e : list) {
        JSONValue one = JSONValue::Object();
        if (!e.ID.empty()) one["id"] = e.ID;
        if (e.EcosystemValue != 0) one["ecosystem"] = e.EcosystemValue;
        if (e.PolicyValue != 0) one["policy"] = e.PolicyValue;
        if (e.SourceValue != 0) one["source"] = e.SourceValue;
        doc.push_back(std::move(one));
      }
      return s->in().PrintJSON(doc);
    }
    s->in().Printf("Ecosystem Library Entitlements for {} ({})\n\n", s->orgName(), s->group.ID);
    return printTable(*s, list);
  };
  o->AddFlags(*cmd);
  return cmd;
}

std::unique_ptr<cli::Command> createCommand(const std::shared_ptr<entitlementsImpl>& s) {
  auto o = std::make_shared<options::CreateEntitlementsOptions>();
  auto cmd = entitlementsSubcommand(reserved::Create,
                                    {"--parent=PARENT", "--ecosystems=LANGUAGE1,LANGUAGE2,...", policyOutputFragment()},
                                    "Create ecosystem library entitlements for an organization.");
  cmd->run = [s, o](cli::Command& c, const cli::Args&) -> Status {
    const Context& ctx = c.GetContext();
    ZOLVA_RETURN_IF_ERROR(s->choose(c, "Which org would you like to create entitlements for?", o->Parent,
                                    "validated flags, creating entitlements in {}"));
    if (o->Ecosystems.empty()) return NewError("at least one ecosystem is required");
    ZOLVA_ASSIGN_OR_RETURN(int policy, parsePolicy(o->Policy));
    ZOLVA_ASSIGN_OR_RETURN(int source, parseSource(o->Source));
    std::vector<int> resolved;
    for (const std::string& name : o->Ecosystems) {
      int e;
      if (!resolveEntitlementEcosystem(name, &e)) return invalidEcosystem(name);
      if (v1enum::IsVelmisEcosystem(e))
        return Errorf("ecosystem {} is not available for self-service provisioning; contact Zolvane to enable it",
                      gotext::Quote(name));
      resolved.push_back(e);
    }
    std::vector<std::string> failures;
    for (size_t i = 0; i < resolved.size(); ++i) {
      const std::string& name = o->Ecosystems[i];
      auto made = facade::CreateEntitlement(s->family.api(), ctx, s->group.ID, v1enum::EcosystemName(resolved[i]),
                                            v1enum::EntitlementPolicyName(policy),
                                            v1enum::EntitlementSourceName(source));
      if (!made.ok()) {
        failures.push_back(fmt::format("ecosystem {}: {}", name, zolverr::Proto(made.error()).Message()));
        continue;
      }
      s->family.notice(fmt::format("Created entitlement for ecosystem {} in org {} ({})", gotext::ToUpper(name),
                                   s->orgName(), s->group.ID));
    }
    if (failures.empty()) return OkStatus();
    return NewError(gotext::Join(failures, "\n"));
  };
  o->AddFlags(*cmd);
  return cmd;
}

std::unique_ptr<cli::Command> deleteCommand(const std::shared_ptr<entitlementsImpl>& s) {
  auto o = std::make_shared<options::DeleteEntitlementsOptions>();
  auto cmd = entitlementsSubcommand(reserved::Delete, {"--parent=PARENT", "--ecosystem=LANGUAGE"},
                                    "Delete an ecosystem library entitlement from an organization.");
  cmd->run = [s, o](cli::Command& c, const cli::Args&) -> Status {
    const Context& ctx = c.GetContext();
    ZOLVA_RETURN_IF_ERROR(s->choose(c, "Which org would you like to delete an entitlement from?", o->Parent,
                                    "validated flags, deleting entitlement from {}"));
    if (o->Ecosystem.empty()) return NewError("ecosystem is required");
    int wanted;
    if (!resolveEntitlementEcosystem(o->Ecosystem, &wanted)) return invalidEcosystem(o->Ecosystem);
    ZOLVA_ASSIGN_OR_RETURN(std::vector<Entitlement> list, s->list(ctx));
    const Entitlement* found = nullptr;
    for (const Entitlement& e : list)
      if (e.EcosystemValue == wanted) {
        found = &e;
        break;
      }
    if (!found)
      return NewRpcError(RpcStatus{rpccode::kNotFound, fmt::format("no entitlement found for ecosystem {} in org {}",
                                                                   o->Ecosystem, s->orgName())});
    Status deleted = facade::DeleteEntitlement(s->family.api(), ctx, found->ID);
    if (!deleted.ok()) return zolverr::Proto(deleted.error());
    s->family.notice(fmt::format("Deleted entitlement for ecosystem {} from org {} ({})", gotext::ToUpper(o->Ecosystem),
                                 s->orgName(), s->group.ID));
    return OkStatus();
  };
  o->AddFlags(*cmd);
  return cmd;
}

template <class Parse>
bool lookupPrefixed(std::string_view text, std::string_view prefix, Parse parse, int* out) {
  std::string name = gotext::ToUpper(gotext::TrimSpace(text));
  if (name.rfind(prefix, 0) != 0) name = std::string(prefix) + name;
  return parse(name, out);
}

}  // namespace

bool resolveEntitlementEcosystem(std::string_view name, int* out) {
  if (zolva::libraries::LookupLibraryEcosystem(name, out)) return true;
  int e;
  if (!v1enum::ParseEcosystemName(gotext::ToUpper(name), &e) || e == v1enum::kEcosystemUnknown) return false;
  if (!zolva::libraries::LibraryEcosystemVisible(v1enum::BaseEcosystem(e))) return false;
  *out = e;
  return true;
}

Result<int> parsePolicy(std::string_view text) {
  if (text.empty()) return v1enum::kEntitlementPolicyUnknown;
  int p;
  if (!lookupPrefixed(text, "POLICY_", v1enum::ParseEntitlementPolicyName, &p))
    return Errorf("invalid policy {}: must be one of zolvane, zolvane_and_upstream", gotext::Quote(text));
  return p;
}

Result<int> parseSource(std::string_view text) {
  if (text.empty()) return v1enum::kEntitlementSourceTrial;
  int src;
  if (!lookupPrefixed(text, "SOURCE_", v1enum::ParseEntitlementSourceName, &src) ||
      src == v1enum::kEntitlementSourceUnknown)
    return Errorf(
        "invalid source {}: must be one of trial, sfdc, aws_marketplace, console_admin, github_yaml, internal",
        gotext::Quote(text));
  return src;
}

std::unique_ptr<cli::Command> LibraryEntitlements() {
  auto s = std::make_shared<entitlementsImpl>();
  auto cmd = GroupNode(reserved::Entitlements, "Manage entitlements to language ecosystem libraries.");
  cmd->persistent_pre_run = [s](cli::Command& c, const cli::Args&) -> Status {
    s->family.PreRun(c);
    return OkStatus();
  };
  cmd->AddCommand(listCommand(s));
  cmd->AddCommand(createCommand(s));
  cmd->AddCommand(deleteCommand(s));
  return cmd;
}

}  // namespace zolva::commands::libraries
