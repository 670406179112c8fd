// zolva iam identities: list, describe, update and delete identities, and
// the identity table every sub-command (create included) prints.
#include "commands/iam/iam_identities.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "base/gotext.h"
#include "base/taskgroup.h"
#include "commands/families.h"
#include "commands/iam/iam.h"
#include "commands/iam/iam_group_family.h"
#include "commands/iam/iam_role.h"
#include "commands/options/identities.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "cmdkit/group_picker.h"
#include "cmdkit/identity_picker.h"
#include "cmdkit/reference_shown.h"
#include "base/sanitize.h"
#include "frame/output.h"
#include "frame/style.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "platform/facade/facade.h"
#include "platform/facade/role_bindings.h"

namespace zolva::commands::iam {

namespace facade = platform::facade;
using facade::Identity;
using facade::RoleBinding;

// An id is a path whose last segment is the identity itself: "org/folder/abc" gives "org/folder".
// An id with no slash sits at the root and gives "/", not an empty string, so callers that need to
// tell the root apart test for the slash themselves, as locationShown does.
std::string identityParent(const std::string& id) {
  size_t slash = id.rfind('/');
  return slash == std::string::npos ? "/" : id.substr(0, slash);
}

// Line breaks go too, so a name or description that contains one still fills a single table cell
// or line of text.
std::string cleanText(std::string_view text) { return style::SanitizeStripNewlines(text); }

// ---- The family object.

Status identitiesImpl::PreRun(cli::Command& cmd) {
  in = std::make_unique<Interactive>(
      NewImplWithClientsOrDie(cmd.GetContext(), cmd.InOrStdin(), cmd.OutOrStdout(), cmd.ErrOrStderr()));
  // Every sub-command's pre_run and run dereferences `in`, so this hook has to finish before
  // either of them starts.
  return OkStatus();
}

namespace {

constexpr int kWrapWidth = 30;
// printTable appends its cells by position, so a change to this order or count needs the same
// change in its Append call.
std::vector<std::string> tableHeaders() { return {"ID", "Name", "Type", "Description", "Roles", "Last Seen"}; }

// The length is counted in bytes, not in characters shown: a cell of 30 bytes stays as it is and
// one of 31 is wrapped, while 20 two-byte characters count as 40 and go to WrapText as well.
// Callers clean the text first, because cleaning afterwards would strip the breaks the wrap puts
// in.
std::string softWrapped(std::string cell) {
  return cell.size() > static_cast<size_t>(kWrapWidth) ? table::WrapText(cell, kWrapWidth) : cell;
}

// The bindings of `identityID` among those listed below its location.
Result<IdentityRoles> bindingsOf(const Context& ctx, Impl& impl, const std::string& identityID) {
  // Lists the bindings from the identity's own location down, so the result can hold other
  // identities' bindings too; readers pick theirs out by id.
  return fetchIdentityRoles(ctx, impl, identityParent(identityID));
}

}  // namespace

// The bindings may cover more identities than are printed, since each row looks up its own by id.
// An empty list gives a note and no table, and counts as success.
Status identitiesImpl::printTable(const std::vector<Identity>& identities, const IdentityRoles& bindings) {
  if (identities.empty()) {
    in->Info("No identities found\n");
    return OkStatus();
  }
  // Plain rows with the soft wrap of the name and description applied here:
  // the same cells as the wrapping stringer gives, without a map a row.
  auto t = table::CreateStandardTable(tableHeaders(), in->Out);
  // The clock is read once, so that all rows measure "Last Seen" from the same moment and equal
  // times read alike.
  Time now = Now();
  for (const Identity& id : identities) {
    // The cells follow the order of tableHeaders. Lookups use the id as the server gave it; just
    // the displayed copy is cleaned.
    t->Append({cleanText(id.ID), softWrapped(cleanText(id.Name)), identityType(&id),
               softWrapped(cleanText(id.Description)), bindings.Cell(id.ID),
               table::HumanTimeFromNow(id.LastSeen, now)});
  }
  t->Render();
  return OkStatus();
}

// Marshalling comes first and its error is returned, so a failure prints nothing.
Status identitiesImpl::printJSON(const Identity& identity) {
  ZOLVA_ASSIGN_OR_RETURN(std::string text, identity.MarshalJSON());
  in->PrintJSONText(text);
  return OkStatus();
}

// Prints a single identity in the chosen format. The table form alone needs a further request, for
// the roles; "id" and "json" are answered from the identity in hand and cannot fail on a role
// listing.
Status identitiesImpl::printOne(const Context& ctx, const Identity& identity) {
  const std::string& format = in->OutputFormat;
  if (format == "id") {
    in->Println(identity.ID);
    return OkStatus();
  }
  if (format == "json") return printJSON(identity);
  if (format == "table" || format.empty()) {
    ZOLVA_ASSIGN_OR_RETURN(IdentityRoles bindings, bindingsOf(ctx, *in, identity.ID));
    // Goes through the listing's own table code as a list of one, so both outputs keep the same
    // columns.
    return printTable({identity}, bindings);
  }
  // Reached by a format that no branch above takes, "tree" for example.
  return formatNotImplemented(format);
}

namespace {

// ---- list

// Service principals only when asked for by kind.
std::vector<Identity> withoutServicePrincipals(std::vector<Identity> identities, const std::string& kind) {
  // With no kind given, `kind` is "" and service principals are dropped as well; they stay just
  // for the exact word "service_principal". Bindings are not filtered along with them, which is
  // harmless because rows look theirs up by id.
  if (kind != "service_principal") {
    std::erase_if(identities, [](const Identity& id) { return identityType(&id) == "service_principal"; });
  }
  return identities;
}

struct IdentitiesWithBindings {
  std::vector<Identity> identities;
  IdentityRoles bindings;
};

// The identities and every role binding below `parent`. The two listings
// are independent, so the bindings are listed on a second thread meanwhile;
// that thread makes its own binding client, and the identity client is made
// here, so no lazily made client is shared between them. A failed identity
// listing cancels the other and is the error returned, as when they ran one
// after the other; bindings that cannot be listed show as a note instead.
Result<IdentitiesWithBindings> listWithBindings(const Context& ctx, Impl& impl,
                                                const options::ListIdentitiesOptions& o, const std::string& parent) {
  // The derived context is for the bindings alone. The identity listing keeps `ctx`, so cancelling
  // one leaves the other untouched.
  auto [bindingsCtx, cancelBindings] = WithCancel(ctx);
  // Both results live outside the block below because the second thread writes `bindings` by
  // reference. It must not be read until Wait has returned.
  Result<IdentityRoles> bindings = IdentityRoles{};
  Result<std::vector<Identity>> identities = std::vector<Identity>{};
  Error notStarted;
  {
    // The limit of 1 suffices, since the identity listing runs on the calling thread and not as a
    // task.
    TaskGroup beside(bindingsCtx, 1);
    beside.Go([&](const Context& c) -> Error {
      // The outcome, error included, is stored in `bindings`, and the task itself reports success.
      // That keeps a failed listing distinct from a task that did not start, which Wait reports.
      bindings = fetchIdentityRoles(c, impl, parent);
      return Error();
    });
    identities = fetchIdentities(ctx, impl, parent, o.Name, o.Type, o.Expired, o.Recursive);
    // This has to come before Wait: otherwise a failed identity listing would still sit through
    // the whole binding listing before its error is shown.
    if (!identities.ok()) cancelBindings();
    // Only a listing that never started (its context already done) reports here.
    notStarted = beside.Wait();
  }
  // Ends the derived context on the successful path too, once nothing uses it any more.
  cancelBindings();
  // The order of these checks matters. After a failed identity listing the bindings were
  // cancelled, so their error would be a mere consequence and would hide the real cause.
  if (!identities.ok()) return identities.error();
  if (notStarted) return notStarted;
  if (!bindings.ok()) return bindings.error();
  return IdentitiesWithBindings{std::move(*identities), std::move(*bindings)};
}

// What printOne and the listing write, beside the default table.
const std::vector<std::string> kIdentityFormats = {"id", "json", "table"};

std::unique_ptr<cli::Command> list(const std::shared_ptr<identitiesImpl>& impl) {
  // The options are shared by the flags and both closures, which run after this function has
  // returned; the captured pointers keep them alive as long as the command.
  auto o = std::make_shared<options::ListIdentitiesOptions>();
  std::string kinds = gotext::Join(IdentityKinds(), "|");
  auto cmd = std::make_unique<cli::Command>(
      reserved::List.Use({o->Group.Use(), "[--name=NAME]", "[--relationship={" + kinds + "}]", "[--expired]",
                          "[--recursive]", outputFragment(kIdentityFormats)}),
      "List identities.");
  output::RefuseOtherFormats(*cmd, kIdentityFormats);
  cmd->aliases = reserved::List.Aliases();
  cmd->disable_flags_in_use_line = true;
  cmd->example = R"(  # List all identities.
  zolva iam identities list

  # List all static identities.
  zolva iam identities list --relationship=static

  # Filter identities by name.
  zolva iam identities list --name=my-identity

  # List expired identities
  zolva iam identities list --expired

  # List only identities directly in an organization, excluding nested locations
  zolva iam identities list --parent=my-org --recursive=false)";
  cmd->args = argrules::NoArgs;
  cmd->pre_run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    ZOLVA_RETURN_IF_ERROR(o->Validate());
    // No configured default here: without --parent every location is listed.
    if (o->Group.Parent.empty()) return OkStatus();
    // The location found here is kept on the family object, where the run step picks it up.
    // Without --parent it stays unset.
    ZOLVA_ASSIGN_OR_RETURN(
        impl->parent, impl->in->Group().ValidateOrSelect(c.GetContext(), "Select a location to list identities from.",
                                                         o->Group.Parent));
    return OkStatus();
  };
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    const Context& ctx = c.GetContext();
    // An unset parent becomes "", which asks for every location; this is not the "/" that
    // identityParent gives for the root.
    std::string parent = impl->parent ? impl->parent->ID : "";
    const std::string& format = impl->in->OutputFormat;
    // The table is the one form with a Roles column, so the other formats skip the binding listing
    // and its cost.
    if (format == "table" || format.empty()) {
      ZOLVA_ASSIGN_OR_RETURN(IdentitiesWithBindings listed, listWithBindings(ctx, *impl->in, *o, parent));
      return impl->printTable(withoutServicePrincipals(std::move(listed.identities), o->Type), listed.bindings);
    }
    ZOLVA_ASSIGN_OR_RETURN(std::vector<Identity> identities,
                           fetchIdentities(ctx, *impl->in, parent, o->Name, o->Type, o->Expired, o->Recursive));
    // The same filter as in the table branch, so every format shows the same set of identities.
    identities = withoutServicePrincipals(std::move(identities), o->Type);
    // One bare id to a line, with no heading and no note for an empty list, so scripts can read
    // the output directly.
    if (format == "id") {
      for (const Identity& id : identities) impl->in->Println(id.ID);
      return OkStatus();
    }
    if (format == "json") {
      ZOLVA_ASSIGN_OR_RETURN(std::string text, facade::MarshalIdentityListJSON(identities));
      impl->in->PrintJSONText(text);
      return OkStatus();
    }
    return formatNotImplemented(format);
  };
  o->AddFlags(*cmd);
  return cmd;
}

// ---- delete

std::string deletionMessage(const std::vector<Identity>& identities) {
  auto line = [](const Identity& id) {
    return fmt::format("{} ({}) [{}]", gotext::Quote(cleanText(id.Name)), identityType(&id), cleanText(id.ID));
  };
  // One identity gives a single sentence ending in a full stop; two or more give a heading and one
  // "  - " line each. Type and id stand beside the name, so that identities with like names can be
  // told apart before the user confirms.
  if (identities.size() == 1) return "Deleting identity " + line(identities.front()) + ".";
  std::string message = "Deleting identities:";
  for (const Identity& id : identities) message += "\n  - " + line(id);
  return message;
}

// `delete --expired` without a location reaches every location the caller
// can see; say so, with the count, before anything goes.
std::string everyLocationLine(size_t count) {
  // A count of 1 reads "1 expired identity", and 3 reads "3 expired identities".
  return fmt::format("This deletes {} expired {} across every location you can see.", count,
                     count == 1 ? "identity" : "identities");
}

// Works in two steps: first collect everything to be deleted, then confirm once and delete one by
// one. Nothing is deleted before the whole list has been fetched and confirmed.
std::unique_ptr<cli::Command> remove(const std::shared_ptr<identitiesImpl>& impl) {
  auto o = std::make_shared<options::DeleteIdentitiesOptions>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Delete.Use({"{IDENTITY_NAME | IDENTITY_ID | --expired [--parent=PARENT]}", "[--yes]"}),
      "Delete one or more identities.");
  cmd->aliases = reserved::Delete.Aliases();
  cmd->disable_flags_in_use_line = true;
  cmd->long_help = R"(Delete one or more identities.

Deleting a delegate stops every future exchange of its grants. Grants are
stateless, so ones already minted for it are not revoked; they expire within
60 minutes.)";
  cmd->example = R"(  # Delete an identity by name
  zolva iam identities delete my-identity

  # Delete all expired static identities in an organization
  zolva iam identities delete --expired --parent=my-org

  # Delete all expired static identities in every location, even with default.group set
  zolva iam identities delete --expired --parent="")";
  cmd->args = argrules::MaximumNArgs(1);
  cmd->pre_run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    // Refused here, before any lookup, since the run step reads args[0] whenever --expired is
    // absent.
    if (args.empty() && !o->Expired) {
      return argrules::InvalidArgument(
          "must supply an identity name or ID to delete, or --expired to delete all expired identities", c);
    }
    // The location matters for --expired alone; a single identity is found by its name or id. If
    // the parent is still empty after Complete, impl->parent stays unset and the run step treats
    // that as every location.
    if (o->Expired) {
      o->Group.Complete(c);
      if (!o->Group.Parent.empty()) {
        ZOLVA_ASSIGN_OR_RETURN(impl->parent, impl->in->Group().Validate(c.GetContext(), o->Group.Parent));
      }
    }
    // Must be set before the run step, where both the scope line and confirmChange depend on it.
    impl->in->SetAssumeYes(o->Interactive.AssumeYes);
    return OkStatus();
  };
  cmd->run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    const Context& ctx = c.GetContext();
    std::vector<Identity> doomed;
    if (o->Expired) {
      std::string parent = impl->parent ? impl->parent->ID : "";
      // The two empty strings are the name and kind filters, left open; the two true values ask
      // for expired identities and for nested locations. With parent "my-org" this also reaches
      // those in its folders.
      ZOLVA_ASSIGN_OR_RETURN(doomed, fetchIdentities(ctx, *impl->in, parent, "", "", true, true));
    } else {
      ZOLVA_ASSIGN_OR_RETURN(Identity one, impl->in->Identity().Validate(ctx, args[0]));
      doomed.push_back(std::move(one));
    }
    // Happens with --expired when nothing has expired. It counts as a quiet success, so a
    // scheduled clean-up does not fail for lack of work.
    if (doomed.empty()) {
      impl->in->Info("No identities to delete.\n");
      return declined();
    }
    std::string message = deletionMessage(doomed);
    // Tests the resolved location and not the flag's text, so a parent filled in by Complete does
    // not bring up this warning.
    if (o->Expired && !impl->parent) {
      std::string scope = everyLocationLine(doomed.size());
      // With --yes the scope is also written directly, so it appears whether or not confirmChange
      // shows its message.
      if (impl->in->AssumeYes()) impl->in->Infof("{}\n", scope);
      message = scope + "\n" + message;
    }
    ZOLVA_RETURN_IF_ERROR(confirmChange(*impl->in, message));
    // Deletion is not atomic: the first failure ends the loop, and identities already deleted stay
    // deleted. Each success is reported at once, so the output shows how far it got.
    for (const Identity& id : doomed) {
      ZOLVA_RETURN_IF_ERROR(impl->in->Clients->DeleteIdentity(ctx, id.ID));
      impl->in->Infof("Identity {} ({}) deleted.\n", gotext::Quote(cleanText(id.Name)), identityType(&id));
    }
    return OkStatus();
  };
  o->AddFlags(*cmd);
  return cmd;
}

// ---- describe

void describeRelationship(std::vector<std::string>& out, const Identity& id) {
  // The label is fixed text from this function; the value comes from the identity and is cleaned.
  auto add = [&](std::string label, std::string_view value) { out.push_back(label + " " + cleanText(value)); };
  // The branches run from the most telling mark to the least, and the first match returns. An
  // identity with none of these relationships adds no lines.
  if (id.AWSIdentity) {
    const auto& a = *id.AWSIdentity;
    out.push_back("Type: AWS");
    add("  Account:", a.AwsAccount);
    // For AWS the exact value is preferred and the pattern is the fallback, the reverse of `pair`
    // below. With neither set the line is left out.
    if (!a.UserID.empty())
      add("  User ID:", a.UserID);
    else if (!a.UserIDPattern.empty())
      add("  User ID Pattern:", a.UserIDPattern);
    if (!a.Arn.empty())
      add("  ARN:", a.Arn);
    else if (!a.ArnPattern.empty())
      add("  ARN Pattern:", a.ArnPattern);
    return;
  }
  if (!id.ServicePrincipal.empty()) {
    out.push_back(fmt::format("Type: Service Principal ({})", cleanText(id.ServicePrincipal)));
    return;
  }
  // A pull token also carries static keys, so this test has to precede the plain static one, which
  // would otherwise claim it.
  if (id.StaticKeys && isPullToken(id)) {
    out.push_back("Type: Pull token");
    out.push_back("  Expiration: " + FormatGoDefault(id.StaticKeys->Expiration));
    return;
  }
  if (id.StaticKeys) {
    const auto& s = *id.StaticKeys;
    out.push_back("Type: Static:");
    add("  Issuer:", s.Issuer);
    add("  Subject:", s.Subject);
    add("  IssuerKeys:", s.IssuerKeys);
    out.push_back("  Expiration: " + FormatGoDefault(s.Expiration));
    return;
  }
  // From here on ClaimMatch is set, and both remaining kinds read it.
  if (!id.ClaimMatch) return;
  const auto& cm = *id.ClaimMatch;
  // A delegate is a claim match with DelegationOnly set, so it must be told apart before the
  // general case.
  if (id.DelegationOnly) {
    out.push_back("Type: Delegate");
    add("  Issuer:", cm.Issuer);
    add("  Subject:", cm.Subject);
    add("  Audience:", cm.Audience);
    out.push_back("");
    out.push_back("Grants are stateless, so there is no per-grant list or revoke. Deleting the");
    out.push_back("delegate stops every future exchange; grants already minted for it expire");
    out.push_back("within 60 minutes.");
    return;
  }
  out.push_back("Type: Claim match");
  // Prints at most one line for each pair: the pattern if there is one, else the exact value, else
  // nothing. With SubjectPattern "^a" and an empty Subject, just the "Subject Pattern" line
  // appears.
  auto pair = [&](const char* patternLabel, const std::string& pattern, const char* exactLabel,
                  const std::string& exact) {
    if (!pattern.empty())
      add(patternLabel, pattern);
    else if (!exact.empty())
      add(exactLabel, exact);
  };
  pair("  Issuer Pattern:", cm.IssuerPattern, "  Issuer:", cm.Issuer);
  pair("  Subject Pattern:", cm.SubjectPattern, "  Subject:", cm.Subject);
  pair("  Audience Pattern:", cm.AudiencePattern, "  Audience:", cm.Audience);
  // The title is written only when there are entries under it. Entries come out in name order,
  // because the values are held in a std::map.
  auto claims = [&](const char* title, const std::map<std::string, std::string>& values) {
    if (values.empty()) return;
    out.push_back(title);
    for (const auto& [name, value] : values)
      out.push_back(fmt::format("    - {}: {}", cleanText(name), cleanText(value)));
  };
  claims("  Claims:", cm.Claims);
  claims("  Claim patterns:", cm.ClaimPatterns);
}

// Builds the whole description as a list of lines and makes no requests: the caller fetches the
// location and roles beforehand. Each field is cleaned before it is joined, so a line break inside
// one cannot split its line.
style::Trusted describeText(const Identity& id, const std::string& location, const IdentityRoles& roles) {
  const style::Trusted heading =
      style::New({style::Bold()}).Paint(fmt::format("Identity {}", gotext::Quote(cleanText(id.Name))));
  std::vector<std::string> lines;
  if (!id.Description.empty()) lines.push_back(cleanText(id.Description));
  lines.push_back("Last seen at: " + FormatGoDefault(id.LastSeen));
  lines.push_back("");
  lines.push_back("ID: " + cleanText(id.ID));
  if (!location.empty()) lines.push_back("Location: " + cleanText(location));
  lines.push_back("");
  // Takes the place of the role list when the bindings could not be read, so that a failure does
  // not look like an identity without roles.
  if (!roles.unread.empty()) {
    lines.push_back("Roles: " + roles.unread);
    lines.push_back("");
  }
  // Roles are gathered by group name. Bindings (b, viewer), (a, owner), (b, editor) print as "a:
  // owner" and then "b: viewer, editor": groups are sorted by the map, and roles keep the order
  // they were listed in.
  std::map<std::string, std::vector<std::string>> rolesByGroup;
  if (auto mine = roles.byIdentity.find(id.ID); mine != roles.byIdentity.end())
    for (const RoleBinding& b : mine->second) rolesByGroup[b.GroupName].push_back(b.RoleName);
  if (!rolesByGroup.empty()) {
    lines.push_back("Roles:");
    for (const auto& [group, names] : rolesByGroup) {
      std::vector<std::string> cleaned;
      for (const std::string& n : names) cleaned.push_back(cleanText(n));
      lines.push_back(fmt::format("  - {}: {}", cleanText(group), gotext::Join(cleaned, ", ")));
    }
    lines.push_back("");
  }
  describeRelationship(lines, id);
  lines.push_back("");
  return heading + "\n" + style::Trusted::Cleaned(gotext::Join(lines, "\n") + "\n");
}

// The identity's location, "NAME [ID]" ("" for an identity at the root),
// or its id and why it cannot be read.
Result<std::string> locationShown(const Context& ctx, Interactive& in, const std::string& identityID) {
  // The root has no location to look up, so no request is made and describeText leaves the line
  // out.
  if (identityID.find('/') == std::string::npos) return std::string();
  const std::string id = identityParent(identityID);
  // The error is kept as a value and not returned at once, so that ReferenceShown can still show
  // the id together with the reason.
  Result<facade::Group> group = in.Group().Validate(ctx, id);
  return ReferenceShown(
      ctx,
      group.ok() ? Result<std::string>(fmt::format("{} [{}]", group->Name, group->ID)) : Result<std::string>(group.error()),
      id,
      "location");
}

std::unique_ptr<cli::Command> describe(const std::shared_ptr<identitiesImpl>& impl) {
  // Filled in by pre_run and read by run; both closures share this one object.
  auto chosen = std::make_shared<Identity>();
  auto cmd = std::make_unique<cli::Command>(reserved::Describe.Use({"{IDENTITY_NAME | IDENTITY_ID}"}),
                                            "View the details of an identity.");
  output::RefuseOtherFormats(*cmd, {"json"});
  cmd->aliases = reserved::Describe.Aliases();
  for (const std::string& a : reserved::View.Aliases()) cmd->aliases.push_back(a);
  cmd->args = argrules::MaximumNArgs(1);
  cmd->pre_run = [impl, chosen](cli::Command& c, const cli::Args& args) -> Status {
    // A missing argument is passed on as "", which leads to the picker in place of a lookup.
    ZOLVA_ASSIGN_OR_RETURN(*chosen, impl->in->Identity().ValidateOrSelect(
                                        c.GetContext(), "Select an identity to describe.", args.empty() ? "" : args[0]));
    return OkStatus();
  };
  cmd->run = [impl, chosen](cli::Command& c, const cli::Args&) -> Status {
    const Context& ctx = c.GetContext();
    const std::string& format = impl->in->OutputFormat;
    // The JSON form is the identity's own: it names no location or role.
    if (format == "json") return impl->printJSON(*chosen);
    if (!format.empty()) return formatNotImplemented(format);
    // Location and roles are both fetched before anything is printed, so an error in either leaves
    // no half-written description.
    ZOLVA_ASSIGN_OR_RETURN(std::string location, locationShown(ctx, *impl->in, chosen->ID));
    ZOLVA_ASSIGN_OR_RETURN(IdentityRoles roles, bindingsOf(ctx, *impl->in, chosen->ID));
    impl->in->Print(describeText(*chosen, location, roles));
    return OkStatus();
  };
  return cmd;
}

// ---- update

void printPullTokenRefusal(Impl& out, const Identity& id) {
  // Explains the way round the refusal with ready-to-run commands; the id is filled into the first
  // one.
  out.Warnf("Pull tokens cannot be updated.\n\n");
  out.Info("Delete the identity and create a new pull token to modify expiration of the token.\n\n");
  out.Infof("\tzolva iam identities rm {}\n", cleanText(id.ID));
  out.Info("\tzolva auth configure-docker --pull-token --ttl=<duration>\n");
  out.Info("\n");
}

// Changes `id` as the flags say; refuses what the identity's kind cannot take.
Status applyUpdate(Identity& id, const options::UpdateIdentityOptions& o) {
  // This is set before the kind is checked, so `id` may be partly changed when an error is
  // returned. Callers should pass a copy and drop it on failure.
  if (o.HasDescription) id.Description = o.Description;
  if (!id.ServicePrincipal.empty() && !id.ClaimMatch && !id.AWSIdentity)
    return NewError("service principal identities cannot be changed");
  // Static keys take exact values only, so every pattern flag is an error. An empty issuer,
  // subject or keys flag means "leave as it is".
  if (id.StaticKeys && !id.ClaimMatch && !id.AWSIdentity) {
    if (!o.IssuerPattern.empty()) return NewError("issuer-pattern is not valid for static identities");
    if (!o.SubjectPattern.empty()) return NewError("subject-pattern is not valid for static identities");
    if (!o.AudiencePattern.empty()) return NewError("audience-pattern is not valid for static identities");
    auto& s = *id.StaticKeys;
    if (!o.Issuer.empty()) s.Issuer = o.Issuer;
    if (!o.Subject.empty()) s.Subject = o.Subject;
    if (!o.IssuerKeys.empty()) s.IssuerKeys = o.IssuerKeys;
    // Judged by whether the flag was given, not by its text: --audience="" empties the list, and a
    // value replaces the whole list with that one entry.
    if (o.HasAudience) s.Audiences = o.Audience.empty() ? std::vector<std::string>{} : std::vector{o.Audience};
    if (!o.Expiration.empty()) {
      ZOLVA_ASSIGN_OR_RETURN(s.Expiration, ParseDate(o.Expiration));
    }
    return OkStatus();
  }
  // An unlisted identity, known by its id alone, ends here with just its new description.
  if (!id.ClaimMatch) return OkStatus();
  if (!o.IssuerKeys.empty()) return NewError("issuer-keys is not valid for claim match identities");
  if (!o.Expiration.empty()) return NewError("expiration is not valid for claim match identities");
  auto& cm = *id.ClaimMatch;
  // Exact value and pattern exclude each other, so setting one clears the other; with neither
  // given both stay. For example, --subject-pattern='^\d{4}$' fills SubjectPattern and empties
  // Subject, while the issuer fields are left alone.
  auto exactOrPattern = [](const std::string& exact, const std::string& pattern, std::string& exactField,
                           std::string& patternField) {
    if (!exact.empty()) {
      exactField = exact;
      patternField.clear();
    }
    if (!pattern.empty()) {
      patternField = pattern;
      exactField.clear();
    }
  };
  exactOrPattern(o.Issuer, o.IssuerPattern, cm.Issuer, cm.IssuerPattern);
  exactOrPattern(o.Subject, o.SubjectPattern, cm.Subject, cm.SubjectPattern);
  // Audience goes by the "given" marks instead of exactOrPattern, so an explicitly empty value
  // takes effect and clears both fields.
  if (o.HasAudience) {
    cm.Audience = o.Audience;
    cm.AudiencePattern.clear();
  }
  if (o.HasAudiencePattern) {
    cm.AudiencePattern = o.AudiencePattern;
    cm.Audience.clear();
  }
  if (o.HasClaimPatterns) {
    // The parsed patterns replace the stored ones as a whole; they are not merged, so a claim left
    // out of the flag loses its pattern.
    ZOLVA_ASSIGN_OR_RETURN(cm.ClaimPatterns, options::parseClaimPatterns(
                                                 o.ClaimPatterns, "claim-pattern is not a valid regular expression: "));
  }
  return OkStatus();
}

// Names the parts of the identity the update covers. A relationship is named as a whole, not field
// by field: a new description and a new subject on a claim match give "description" and
// "claim_match". That is why `id` must be the full, already changed identity.
std::vector<std::string> buildIdentityUpdatePaths(const Identity& id, const options::UpdateIdentityOptions& o) {
  std::vector<std::string> paths;
  if (o.HasDescription) paths.push_back("description");
  if (!o.ChangesRelationship()) return paths;
  if (id.ClaimMatch)
    paths.push_back("claim_match");
  else if (id.StaticKeys)
    paths.push_back("static_keys");
  else if (id.AWSIdentity)
    paths.push_back("aws_identity");
  return paths;
}

// An identity the listing lacks is known by its id alone: its kind, and so
// which relationship a flag would change, is not known, and the picker's
// stand-in name must never reach the server. Only a description can be
// sent, with its mask; anything else is refused before any request.
Status refuseUnlistedUpdate(const Identity& id, const options::UpdateIdentityOptions& o) {
  // The description must be the sole change: a description given along with, say, a new expiration
  // is refused as a whole, not applied in part.
  if (o.HasDescription && !o.ChangesRelationship()) return OkStatus();
  return Errorf("identity {} is not among the identities you can list, so only its description can be updated",
                gotext::Quote(cleanText(id.ID)));
}

std::unique_ptr<cli::Command> update(const std::shared_ptr<identitiesImpl>& impl) {
  // Holds the parsed flags and the identity found by pre_run until run needs them; the closures'
  // shared pointer keeps both alive.
  struct State {
    options::UpdateIdentityOptions o;
    Identity identity;
  };
  auto st = std::make_shared<State>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Update.Use({"IDENTITY_NAME | IDENTITY_ID", "[--description=DESC]",
                            "[--identity-issuer=ISS | --identity-issuer-pattern=PAT]",
                            "[--subject=SUB | --subject-pattern=PAT]", "[--audience=AUD | --audience-pattern=PAT]",
                            "[--claim-pattern=claim:pattern,claim:pattern...]", "[--issuer-keys=KEYS]",
                            "[--expiration=yyyy-mm-dd]", outputFragment(kIdentityFormats)}),
      "Update an identity");
  // Refused before the identity is looked up, so a bad format changes nothing.
  output::RefuseOtherFormats(*cmd, kIdentityFormats);
  cmd->example = R"(  # Update the issuer of an identity.
  zolva iam identities update my-identity --identity-issuer=https://new-issuer.example.com

  # Update the subject to a pattern and update the audience of an identity.
  zolva iam identities update my-identity --subject-pattern='^\d{4}$' --audience=some-audience)";
  cmd->args = argrules::ExactArgs(1);
  cmd->pre_run = [impl, st](cli::Command& c, const cli::Args& args) -> Status {
    // Flags are checked before the lookup, so a bad combination costs no request.
    ZOLVA_RETURN_IF_ERROR(st->o.Validate());
    st->o.Complete(c);
    ZOLVA_ASSIGN_OR_RETURN(st->identity, impl->in->Identity().Validate(c.GetContext(), args[0]));
    if (interactive::IsUnlisted(st->identity)) {
      ZOLVA_RETURN_IF_ERROR(refuseUnlistedUpdate(st->identity, st->o));
      // Cleared after the check, so the copy that run sends carries an empty name and not the
      // picker's placeholder.
      st->identity.Name.clear();
    }
    return OkStatus();
  };
  cmd->run = [impl, st](cli::Command& c, const cli::Args&) -> Status {
    // Comes before applyUpdate, which would treat a pull token as any other static identity and
    // change it. The command ends with success, and no update is sent.
    if (isPullToken(st->identity)) {
      printPullTokenRefusal(*impl->in, st->identity);
      return OkStatus();
    }
    // applyUpdate can fail halfway, so it works on a copy and the identity that was looked up
    // stays whole.
    Identity changed = st->identity;
    ZOLVA_RETURN_IF_ERROR(applyUpdate(changed, st->o));
    // Built from the changed copy and the same flags, so the list of paths and the values sent
    // agree.
    std::vector<std::string> paths = buildIdentityUpdatePaths(changed, st->o);
    ZOLVA_ASSIGN_OR_RETURN(Identity updated, impl->in->Clients->UpdateIdentity(c.GetContext(), &changed, paths));
    // The server's answer, not the local change, is what the identity now is.
    return impl->printOne(c.GetContext(), updated);
  };
  st->o.AddFlags(*cmd);
  return cmd;
}

}  // namespace

// All sub-commands share one family object. The persistent hook gives it a fresh context before
// the chosen one runs, and that command's pre_run may then leave a location in it for its own run
// step.
std::unique_ptr<cli::Command> IAMIdentities() {
  auto impl = std::make_shared<identitiesImpl>();
  auto cmd = GroupNode(reserved::Identities, "Identity management.");
  cmd->disable_flags_in_use_line = true;
  cmd->persistent_pre_run = [impl](cli::Command& c, const cli::Args&) { return impl->PreRun(c); };
  cmd->AddCommand(IdentitiesCreate(impl));
  cmd->AddCommand(list(impl));
  cmd->AddCommand(remove(impl));
  cmd->AddCommand(describe(impl));
  cmd->AddCommand(update(impl));
  return cmd;
}

}  // namespace zolva::commands::iam
