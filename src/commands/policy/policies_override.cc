// zolva policy override: waivers of one policy for one artifact (an image
// digest or a package URL), checked locally before anything is sent, listed
// with policy names, and revoked by id.
#include <memory>
#include <set>
#include <string>

#include "base/gotext.h"
#include "base/rpc_status.h"
#include "commands/families.h"
#include "commands/libraries/policy_purl.h"
#include "commands/policy/policy.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "cmdkit/group_picker.h"
#include "base/sanitize.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "policy/overrides.h"
#include "policy/records.h"
#include "primitives/uidp/uidp.h"

namespace zolva::commands::policy {

namespace {


// Shown in place of a table without rows. The words in angle brackets are for the user to fill in.
constexpr char kNoOverrides[] =
    "No policy overrides exist.\n\nTo waive a policy for an artifact, run: zolva policy override create --policy "
    "<name> --artifact-id <digest-or-purl> --reason <reason>\n";

std::string clean(std::string_view s) { return style::SanitizeStripNewlines(s); }

Status validateArtifactID(std::string_view artifact) {
  if (engine::isPurlArtifact(artifact)) return libraries::validatePolicyPurl(artifact, "artifact-id", "waive");
  Status digest = engine::parseImageDigest(artifact);
  if (digest.ok()) return OkStatus();
  // Names both accepted forms, because a value that is neither may have been meant as either. The
  // parser's own message follows at the end.
  return WrapText(digest.error(), "invalid --artifact-id " + gotext::Quote(artifact) +
                                      ": must be an image digest (sha256: followed by 64 hex chars) or a PURL "
                                      "(pkg:...): " + digest.error().Message());
}

// Explains two refusals in terms of what the user can do next: an override that already exists,
// and a missing capability. Both keep the service's message at the end, cleaned to one line.
// Errors with another code, or with no RPC status, go to zolverr::Proto.
Error transformOverrideCreateError(const Error& err) {
  std::optional<RpcStatus> status = FindRpcStatus(err);
  if (status && status->code == rpccode::kAlreadyExists)
    return NewError(
        "An override already exists for this policy and artifact.\n\nA policy and artifact can have at most one "
        "override. To change it, delete the\nexisting one first: zolva policy override list, then override delete "
        "<id>.\n\nOriginal error: " + style::SanitizeStripNewlines(status->message));
  if (status && status->code == rpccode::kPermissionDenied)
    return NewError(
        "You do not have permission to create policy overrides.\n\nCreating an override requires the "
        "policies.override.create capability,\nwhich is typically held by organization owners.\n\nOriginal error: " +
        style::SanitizeStripNewlines(status->message));
  return zolverr::Proto(err);
}

// The cobra-style refusal of any other count of arguments than one.
Status exactlyOneArg(cli::Command&, const cli::Args& args) {
  if (args.size() == 1) return OkStatus();
  // Without arguments this reads "accepts 1 arg(s), received 0".
  return Errorf("accepts {} arg(s), received {}", 1, args.size());
}

}  // namespace

// The policy line shows policyArgument, which createOverrideCommand fills with what the user
// typed, so a policy given by name is shown by name and one given by UIDP by UIDP. JSON output
// returns first and needs o.message to be set.
Status policyGateImpl::printOverride(std::string_view title, const engine::OverrideRecord& o,
                                     std::string_view policyArgument) {
  if (in().OutputFormat == "json") return in().PrintProtoJSON(*o.message);
  in().Println(title);
  in().Println("  Override ID: " + clean(o.id));
  in().Println("  Policy: " + clean(policyArgument));
  in().Println("  Artifact: " + clean(o.artifact));
  in().Println("  Reason: " + clean(o.reason));
  if (!o.createdBy.empty()) in().Println("  Created by: " + clean(o.createdBy));
  // createdAt is optional, so it is tested before it is dereferenced; without it the line is left
  // out.
  if (o.createdAt) in().Println("  Created at: " + *o.createdAt);
  in().Println(kChangeNote);
  return OkStatus();
}

// Runs from the cheapest check to the call that changes something: the artifact's form, then
// sign-in, the group, the policy, the match between the two, and the create call. Each step can
// return an error, and nothing is created unless they all pass.
Status policyGateImpl::createOverrideCommand(cli::Command& cmd, options::PolicyGateOverrideCreateOption& o) {
  const Context& ctx = cmd.GetContext();
  o.Group.Complete(cmd);
  // The value may come from either of two options. ArtifactID wins when both are set, and Digest
  // is used only when ArtifactID is empty.
  std::string artifact = o.ArtifactID.empty() ? o.Digest : o.ArtifactID;
  // Checked by hand after the two options are merged, since neither of them is required on its
  // own.
  if (artifact.empty()) return NewError("required flag \"artifact-id\" not set");
  ZOLVA_RETURN_IF_ERROR(validateArtifactID(artifact));
  ZOLVA_RETURN_IF_ERROR(in().LoadZolvaneClients(ctx));
  ZOLVA_ASSIGN_OR_RETURN(platform::facade::Group group, pickGroup(ctx, o.Group.Parent));
  ZOLVA_ASSIGN_OR_RETURN(engine::PolicyRecord policy,
                         resolvePolicyArgument(ctx, group.ID, o.Policy, o.ResourceType.ResourceType));
  // This needs the policy's resource type, so it can't join the check of the form above. It must
  // stay ahead of createOverride, so that a mismatch is refused before the request to create is
  // sent.
  ZOLVA_RETURN_IF_ERROR(engine::checkArtifactMatchesPolicy(artifact, policy.resourceType));
  Result<engine::OverrideRecord> created = engine::createOverride(ctx, api(), group.ID, policy.id, artifact, o.Reason);
  if (!created.ok()) return transformOverrideCreateError(created.error());
  return printOverride("Policy override created.", *created, o.Policy);
}

// Builds a map from policy id to name by listing the policies of each distinct root found in the
// override ids. Three overrides under roots a, a and b cause two listings. JSON output doesn't use
// the names, so it gets an empty map without any request.
Result<std::map<std::string, std::string>> policyGateImpl::overridePolicyNames(const Context& ctx,
                                                                               const engine::OverrideListing& list) {
  std::map<std::string, std::string> names;
  if (in().OutputFormat == "json") return names;
  std::set<std::string> seen;
  for (const engine::OverrideRecord& o : list.rows) {
    std::string root(uidp::Root(o.id));
    // The root is recorded before its policies are listed, so a root whose listing fails is not
    // tried again, and its warning appears once however many overrides it has.
    if (!seen.insert(root).second) continue;
    Result<std::vector<engine::PolicyRecord>> policies = engine::listOrgPolicyRecords(ctx, api(), root);
    // Tested ahead of the result. A cancelled run would otherwise be taken for a failed lookup and
    // go on to the next root with a warning.
    if (ctx.Done()) return ctx.Err();
    if (!policies.ok()) {
      in().Warnf("Warning: could not resolve policy names under {}, showing policy IDs: {}\n", root,
                 style::SanitizeStripNewlines(policies.error().Message()));
      // A missing name is no reason to withhold the list. The names of other roots are kept, and
      // printOverrideList shows ids for the policies of this one.
      continue;
    }
    for (const engine::PolicyRecord& p : *policies) names[p.id] = p.name;
  }
  return names;
}

// Names are a convenience here: a policy id without an entry in the map is printed as the id
// itself, so an incomplete map still gives a full table.
Status policyGateImpl::printOverrideList(const engine::OverrideListing& list,
                                         const std::map<std::string, std::string>& names) {
  if (list.rows.empty()) {
    in().StateInfo(kNoOverrides);
    return OkStatus();
  }
  if (in().OutputFormat == "json") return in().PrintProtoJSON(*list.message);
  auto t = table::CreateStandardTable({"OVERRIDE ID", "POLICY", "ARTIFACT", "REASON", "CREATED BY", "CREATED AT"},
                                      in().Out);
  for (const engine::OverrideRecord& o : list.rows) {
    // Uses find because the map is const and because the missing case needs its own answer.
    auto name = names.find(o.policyID);
    // An override without a creation time gets an empty cell, which keeps the row at six columns
    // to match the headers.
    t->Append({clean(o.id), clean(name == names.end() ? o.policyID : name->second), clean(o.artifact), clean(o.reason),
               clean(o.createdBy), o.createdAt.value_or("")});
  }
  t->Render();
  return OkStatus();
}

// The clients are loaded first, since the group's pre-run leaves them out and both the scope and
// the listing need them. The names come last because they are derived from the ids in the listing.
Status policyGateImpl::listOverridesCommand(cli::Command& cmd, options::PolicyGateOverrideListOption& o) {
  const Context& ctx = cmd.GetContext();
  ZOLVA_RETURN_IF_ERROR(in().LoadZolvaneClients(ctx));
  o.Group.Complete(cmd);
  ZOLVA_ASSIGN_OR_RETURN(platform::facade::Group org, resolveOrgScope(ctx, o.Group.Parent));
  ZOLVA_ASSIGN_OR_RETURN(engine::OverrideListing list, engine::listOverrides(ctx, api(), org.ID));
  ZOLVA_ASSIGN_OR_RETURN(auto names, overridePolicyNames(ctx, list));
  return printOverrideList(list, names);
}

// Works from the id alone, so no organization is resolved. An id that is not a valid UIDP is
// refused before the delete request; it is cleaned for the message, since at that point it can be
// any text.
Status policyGateImpl::deleteOverrideCommand(const Context& ctx, const std::string& id) {
  ZOLVA_RETURN_IF_ERROR(in().LoadZolvaneClients(ctx));
  if (!uidp::Valid(id)) return NewError(clean(id) + " is not a valid override ID");
  Status deleted = engine::deleteOverride(ctx, api(), id);
  // Uses the general translation, as the messages in transformOverrideCreateError speak of
  // creating an override.
  if (!deleted.ok()) return zolverr::Proto(deleted.error());
  in().Println("Policy override " + gotext::Quote(id) + " deleted.");
  in().Println(kChangeNote);
  return OkStatus();
}

// Builds the group with create, list and delete. The three run functions share one policyGateImpl,
// while create and list have their own options objects, so the flags of one don't reach the other.
// The closures hold these by shared_ptr, which keeps them alive after this function returns.
std::unique_ptr<cli::Command> PolicyGateOverride() {
  auto impl = std::make_shared<policyGateImpl>();
  auto cmd = GroupNode(reserved::Override, "Manage policy overrides.");
  cmd->long_help =
      "An override is an admin-granted waiver that flips a DENIED result to ALLOWED\n"
      "for one artifact. It changes neither the policy nor its binding: it records\n"
      "an attributable exception that the platform applies after evaluation.\n\n"
      "Each override names exactly one policy and one artifact. Creating one\n"
      "requires the policies.override.create capability, typically held by\n"
      "organization owners.";
  // Sign-in waits until an artifact passed its local checks.
  installGroupPreRun(*cmd, impl, /*withClients=*/false);

  auto co = std::make_shared<options::PolicyGateOverrideCreateOption>();
  auto create = std::make_unique<cli::Command>(
      reserved::Create.Use({"--policy POLICY", "--artifact-id ARTIFACT", "--reason REASON", "[--parent ORG]",
                            outputFragment()}),
      "Create a policy override.");
  create->aliases = reserved::Create.Aliases();
  create->disable_flags_in_use_line = true;
  create->long_help =
      "Flip the result of the policy named by --policy to ALLOWED for the artifact\n"
      "named by --artifact-id.\n\n"
      "The artifact's form follows from the policy's resource type: an image\n"
      "digest (sha256: and exactly 64 lower-case hex characters) for a Repo\n"
      "policy, a PURL such as pkg:npm/left-pad@1.3.0 for a library policy. A\n"
      "malformed value, a digest for a library policy and a PURL for an image\n"
      "policy are refused before any API call. --reason is required.\n\n"
      "An override matches exactly one artifact. For a multi-arch image, override\n"
      "the per-platform child digest that `zolva policy check` reports as\n"
      "enforced, not the index digest. A library override matches one exact\n"
      "version when the PURL carries one, else every version of the package.\n\n"
      "A policy is identified by name and resource type together, so\n"
      "--resource-type says which one is meant. Creating an override requires the\n"
      "separate capability policies.override.create.";
  create->example = R"(  # Waive a policy for an image digest
  zolva policy override create --policy no-eol --parent my-org \
    --artifact-id sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef \
    --reason "Approved in SEC-1234"

  # Waive the cooldown policy for one npm package version
  zolva policy override create --policy cooldown --resource-type Javascript --parent my-org \
    --artifact-id pkg:npm/left-pad@1.3.0 --reason "Approved in SEC-1235"

  # Waive a malware policy for one PyPI package version
  zolva policy override create --policy malware --resource-type Python --parent my-org \
    --artifact-id pkg:pypi/requests@2.32.3 --reason "False positive, SEC-1236")";
  // Positional arguments are refused, so a value typed without its flag is an error and is not
  // silently dropped.
  create->args = argrules::NoArgs;
  create->run = [impl, co](cli::Command& c, const cli::Args&) -> Status { return impl->createOverrideCommand(c, *co); };
  co->AddFlags(*create);
  // Hands the command to the group and leaves create null, so everything about it has to be set
  // above.
  cmd->AddCommand(std::move(create));

  // A separate object from the create options, bound to the list flags below and read by
  // listOverridesCommand. Its Group also supplies the organization part of the usage line.
  auto lo = std::make_shared<options::PolicyGateOverrideListOption>();
  auto list = std::make_unique<cli::Command>(reserved::List.Use({lo->Group.Use(), outputFragment()}),
                                             "List policy overrides.");
  list->aliases = reserved::List.Aliases();
  list->disable_flags_in_use_line = true;
  list->long_help =
      "List the active overrides of one organization (--parent, else the configured\n"
      "default group, else the single organization you can access, with a prompt\n"
      "when there are several): each with its id, the waived policy, the targeted\n"
      "artifact and the reason.";
  list->args = argrules::NoArgs;
  list->run = [impl, lo](cli::Command& c, const cli::Args&) -> Status { return impl->listOverridesCommand(c, *lo); };
  lo->AddFlags(*list);
  cmd->AddCommand(std::move(list));

  // Takes the id as a positional argument and has no options object and no AddFlags call, unlike
  // the two commands above.
  auto del = std::make_unique<cli::Command>(reserved::Delete.Use({"OVERRIDE_ID"}), "Delete a policy override.");
  del->aliases = reserved::Delete.Aliases();
  del->long_help =
      "Delete an override. The waiver is revoked at once, with no prompt and no\n"
      "--force flag: the artifact is again subject to the policy's result.\n\n"
      "The argument is the override's full UIDP, which is globally unique, so no\n"
      "--parent is needed; `zolva policy override list` shows it.";
  // The run function below reads args[0] without testing the size, so it depends on this check. If
  // the rule is relaxed, that access needs a guard of its own.
  del->args = exactlyOneArg;
  del->run = [impl](cli::Command& c, const cli::Args& args) -> Status {
    return impl->deleteOverrideCommand(c.GetContext(), args[0]);
  };
  cmd->AddCommand(std::move(del));
  return cmd;
}

}  // namespace zolva::commands::policy
