// The description of one organization or folder that the describe
// sub-commands print: the group, the chain of groups above it, its quotas
// with the use of the identity-provider quota, and its account associations.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/sanitize.h"
#include "cmdkit/reference_shown.h"
#include "commands/iam/iam_group_family.h"
#include "frame/json_value.h"
#include "frame/style.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "platform/facade/account_associations.h"
#include "platform/facade/identity_providers.h"
#include "primitives/pathtree/pathtree.h"
#include "ui/progress.h"

namespace zolva::commands::iam {

namespace facade = platform::facade;

namespace {

// The slash separates a folder's own part from the IDs above it, so "ab" is an organization and
// "ab/cd" a folder.
bool isFolderID(const std::string& uidp) { return uidp.find('/') != std::string::npos; }

// Program text, styled.
style::Trusted title(std::string_view text) {
  return style::New({style::FG("#3443f4"), style::Bold()}).Paint(text);
}

// The described group with the chain above it, root first.
struct DescribeGroupRecord {
  std::string ID, Name, Description;
  std::map<std::string, std::int32_t> ResourceLimits;
  // The names from the organization down to the group, joined by " > ", for example "my-org > team
  // > staging". An organization has just its own name here. The JSON report prints it; the text
  // output draws the tree instead.
  std::string Hierarchy;
  bool Verified = false;
};

using Accounts = std::map<std::string, std::string>;

// What a describe looked up beside the group: a part that cannot be read
// is left empty, with why, and the rest is described.
struct Surroundings {
  Looked<std::vector<Group>> hierarchy;  // the group alone when unread
  Looked<Accounts> accounts;
};

// Members without a value are left out, so a reader must take a missing "verified" as false. A
// failed lookup gets an error member of its own beside the data, which tells "could not be read"
// from "there is none".
JSONValue reportJSON(const DescribeGroupRecord& g, const Surroundings& around) {
  JSONValue j = JSONValue::Object();
  j["id"] = g.ID;
  if (!g.Name.empty()) j["name"] = g.Name;
  if (!g.Description.empty()) j["description"] = g.Description;
  if (!g.ResourceLimits.empty()) j["resource_limits"] = JSONValue::ObjectOf(g.ResourceLimits);
  if (!g.Hierarchy.empty()) j["hierarchy"] = g.Hierarchy;
  if (!around.hierarchy.failure.empty()) j[std::string("hierarchy_") + kLookupErrorMember] = around.hierarchy.failure;
  if (g.Verified) j["verified"] = true;
  if (!around.accounts.value.empty()) j["account_associations"] = JSONValue::ObjectOf(around.accounts.value);
  if (!around.accounts.failure.empty())
    j[std::string("account_associations_") + kLookupErrorMember] = around.accounts.failure;
  return j;
}


}  // namespace

// An organization's groups are its descendants; a folder's are its
// ancestors (the folder and its organization among them). Shortest UIDP
// first, so each group comes after the groups above it.
// The platform's ancestor and descendant filters leave the group itself
// out; it is added so the lineage ends at it and the tree marks it.
Result<std::vector<Group>> getHierarchy(const Context& ctx, GroupsClient& groups, const Group& group) {
  // This must stay the ID of the given group: it picks the direction of the listing and decides
  // whether the group has to be added to it.
  const std::string& uidp = group.ID;
  facade::GroupListOptions opts;
  opts.UIDP = isFolderID(uidp) ? facade::UIDPFilter{.AncestorsOf = uidp} : facade::UIDPFilter{.DescendantsOf = uidp};
  auto listed = groups.ListGroups(ctx, &opts);
  if (!listed.ok()) return zolverr::Proto(listed.error());
  // Tested first so that the group is not entered twice should a listing contain it after all.
  if (std::none_of(listed->begin(), listed->end(), [&](const Group& g) { return g.ID == uidp; }))
    listed->push_back(group);
  // An ID begins with the ID of the group above it and is therefore longer: "ab", then "ab/cd",
  // then "ab/cd/ef". Length is thus enough to put parents first, and the stable sort keeps the
  // listed order among IDs of equal length.
  std::stable_sort(listed->begin(), listed->end(),
                   [](const Group& a, const Group& b) { return a.ID.size() < b.ID.size(); });
  return *listed;
}

// Relies on the order getHierarchy gives. For "ab/cd" the ancestors come first and the group last,
// so all their names are joined. For the organization "ab" the group comes first and the loop
// stops at its first descendant, leaving one name.
std::string groupLineage(const std::string& uidp, const std::vector<Group>& hierarchy, std::string_view separator) {
  std::vector<std::string> names;
  for (const Group& g : hierarchy) {
    // The slash keeps "ab" from passing as an ancestor of "abc/de", which merely starts with the
    // same letters.
    if (g.ID != uidp && !uidp.starts_with(g.ID + "/")) break;
    names.push_back(style::SanitizeStripNewlines(g.Name));
  }
  return gotext::Join(names, separator);
}

Result<std::map<std::string, std::string>> getAccountAssociations(const Context& ctx,
                                                                  facade::AccountAssociationsClient& client,
                                                                  const std::string& uidp) {
  auto got = client.GetAccountAssociation(ctx, uidp);
  if (!got.ok()) return zolverr::Proto(got.error());
  std::map<std::string, std::string> accounts;
  // Having no association is an ordinary answer and gives an empty map, not an error. The two
  // stars below unwrap first the result and then the optional, so both tests have to come before
  // them.
  if (!got->has_value()) return accounts;
  const facade::AccountAssociation& a = **got;
  if (a.Amazon) accounts["AWS"] = a.Amazon->Account;
  if (a.Google) accounts["GCP"] = fmt::format("{} [{}]", a.Google->ProjectID, a.Google->ProjectNumber);
  // For GitHub just the number of app installations is shown: three of them read "Apps=3".
  if (a.GitHub) accounts["GitHub"] = fmt::format("Apps={}", a.GitHub->AppInstallations.size());
  return accounts;
}

namespace {

// Without any limits nothing is printed, not even the heading. Of the limits just "idps" gets a
// line, since its use is counted here.
Status printQuotas(const Context& ctx, Interactive& in, const DescribeGroupRecord& g) {
  if (g.ResourceLimits.empty()) return OkStatus();
  in.Printf("\n{}\n", title("Resource Quotas:"));
  auto idps = g.ResourceLimits.find("idps");
  if (idps == g.ResourceLimits.end()) return OkStatus();
  facade::IdentityProviderListOptions opts;
  // Providers are counted over the whole subtree, so those of nested folders use up the quota of
  // the group described.
  opts.UIDP = facade::UIDPFilter{.DescendantsOf = g.ID};
  auto providers = facade::FacadeIdentityProviders(in.Clients)->ListIdentityProviders(ctx, &opts);
  if (!providers.ok()) {
    // A failure that can be described takes the place of the bar and the rest goes on. If
    // LookupFailure itself gives an error, that error ends the whole describe.
    ZOLVA_ASSIGN_OR_RETURN(std::string failure, LookupFailure(ctx, providers.error()));
    in.Printf(" - Identity Providers: {}\n", FailureNote("identity providers", failure));
    return OkStatus();
  }
  ui::progress::Model bar = ui::progress::New({ui::progress::WithGradient("#4445E7", "#EB47E4")});
  in.Printf(" - Identity Providers: {}\n", bar.Render(static_cast<long long>(providers->size()), idps->second));
  return OkStatus();
}

void printTree(Interactive& in, const DescribeGroupRecord& g, const Looked<std::vector<Group>>& hierarchy) {
  // With why the groups around it could not be read, when they could not.
  std::string note = hierarchy.failure.empty() ? "" : " " + FailureNote("hierarchy", hierarchy.failure);
  in.Printf("\n{}{}\n", title("Folder hierarchy:"), note);
  auto tree = pathtree::New();
  // Indents the tree under its heading.
  tree->SetPrefix(" ");
  bool folder = isFolderID(g.ID);
  // When the lookup failed the list holds just the group itself, so the tree still has one entry
  // and the heading carries the reason.
  for (const Group& h : hierarchy.value) {
    style::Trusted label = style::Trusted::Cleaned(style::SanitizeStripNewlines(h.Description));
    // An organization gets no marker, since it is the root of its own tree.
    if (folder && h.ID == g.ID) label += " " + style::New({style::FG("#f236f6")}).Paint(style::Trusted("<-- This folder"));
    (void)tree->Add(h.ID, style::SanitizeStripNewlines(h.Name), label);
  }
  in.Print(tree->String());
  in.Print("\n");
}

// A failure while the quotas are printed comes back through the last parameter. What was printed
// before it stays on the screen, and the tree and the associations are skipped.
void printText(const Context& ctx, Interactive& in, const DescribeGroupRecord& g, const Surroundings& around,
               Status& quotas) {
  bool folder = isFolderID(g.ID);
  in.Printf("{}{}\n", title(folder ? "Folder: " : "Organization: "),
            style::New({style::Bold()}).Paint(style::SanitizeStripNewlines(g.Name)));
  auto t = table::CreateStandardTable({}, in.Out);
  t->Append({"Id", style::SanitizeStripNewlines(g.ID)});
  if (!g.Description.empty()) t->Append({"Description", style::SanitizeStripNewlines(g.Description)});
  // Shown for organizations alone; a folder has no such row.
  if (!folder) t->Append({"Verified", g.Verified ? "✅" : "❌"});
  t->Render();
  quotas = printQuotas(ctx, in, g);
  if (!quotas.ok()) return;
  printTree(in, g, around.hierarchy);
  const Looked<Accounts>& accounts = around.accounts;
  // With neither associations nor a failure the section is dropped. A failure alone still prints
  // the heading, with the reason beside it.
  if (accounts.value.empty() && accounts.failure.empty()) return;
  std::string note = accounts.failure.empty() ? "" : " " + FailureNote("account associations", accounts.failure);
  in.Printf("{}{}\n", title("Account Associations:"), note);
  for (const auto& [label, text] : accounts.value) in.Printf(" - {} {}\n", label, text);
  in.Print("\n");
}

}  // namespace

// Looks up the surroundings first and formats last, so the JSON and the text output rest on the
// same data. The identity providers are the exception: they are asked for while the text is
// printed, and JSON reports the limits without their use.
Status DescribeGroup(const Context& ctx, Interactive& in, GroupsClient& groups, const Group& group) {
  Surroundings around;
  ZOLVA_ASSIGN_OR_RETURN(around.hierarchy, LookedUp(ctx, getHierarchy(ctx, groups, group)));
  // The lineage and the tree below both expect the group to be in the list, so it stands in alone
  // when the others could not be read.
  if (!around.hierarchy.failure.empty()) around.hierarchy.value = {group};
  DescribeGroupRecord g{group.ID,          group.Name, group.Description, group.ResourceLimits,
                        groupLineage(group.ID, around.hierarchy.value, " > "), group.Verified};
  auto associations = facade::FacadeAccountAssociations(in.Clients);
  ZOLVA_ASSIGN_OR_RETURN(around.accounts, LookedUp(ctx, getAccountAssociations(ctx, *associations, group.ID)));
  if (in.OutputFormat == "json") return in.PrintJSON(reportJSON(g, around));
  if (!in.OutputFormat.empty()) return Errorf("format option {} is not supported", gotext::Quote(in.OutputFormat));
  Status quotas;
  printText(ctx, in, g, around, quotas);
  return quotas;
}

}  // namespace zolva::commands::iam
