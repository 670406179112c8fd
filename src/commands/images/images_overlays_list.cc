// zolva images overlays list: every overlay under an organization or folder
// with its configuration and its bindings, as indented text or one JSON
// document. Repository and scope names are looked up with one call per kind.
#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include "base/gotext.h"
#include "commands/images/images_overlays.h"
#include "commands/options/options.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/interactive.h"
#include "frame/output.h"
#include "cmdkit/group_picker.h"
#include "cmdkit/reference_shown.h"
#include "cmdkit/v1_groups_client.h"
#include "base/sanitize.h"
#include "images/build/diff.h"
#include "images/records_json.h"
#include "platform/facade/facade.h"

namespace zolva::commands::images {

namespace facade = platform::facade;

namespace {

using NameMap = std::map<std::string, std::string>;

// The names of one kind of reference by id, or why they could not be
// looked up.
using Names = Looked<NameMap>;
// Every overlay's bindings, or, when they could not be listed, why (each
// overlay then shown without them).
struct BindingsByOverlay {
  // Keyed by overlay UID. An overlay that has no binding gets no entry, so readers use find and
  // treat a miss as an empty list.
  std::map<std::string, std::vector<facade::OverlayBinding>> of;
  std::string failure;  // LookupFailure's words, "" when listed
};

// Names and configuration values come from stored records. Passing them through here keeps a line
// break inside a value from splitting a row of the indented text. The JSON form writes its strings
// without this step.
std::string clean(std::string_view text) { return style::SanitizeStripNewlines(text); }

// Cleans the entries as it joins them, with the separator only between them: {"a", "b"} and ", "
// give "a, b", and an empty list gives "".
std::string joined(const std::vector<std::string>& list, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) out += (i ? std::string(sep) : "") + clean(list[i]);
  return out;
}

// A binding's scope is its UID without the last segment: "org/folder/b1" gives "org/folder". A UID
// with no slash, or with its only slash in front, gives "/".
std::string scopeOf(const facade::OverlayBinding& b) {
  size_t slash = b.UID.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : b.UID.substr(0, slash);
}

// The names of a listing's records by id; a listing that fails leaves the
// reason in their place, and only an interrupt ends the command.
template <typename Record>
Result<Names> namesOf(const Context& ctx, Result<std::vector<Record>> listed) {
  // Errors that LookedUp passes on leave the function here. Other failures arrive as words in
  // got.failure, and the caller goes on with them.
  ZOLVA_ASSIGN_OR_RETURN(Looked<std::vector<Record>> got, LookedUp(ctx, std::move(listed)));
  Names out{{}, std::move(got.failure)};
  // If two records share an id, the later one's name is kept.
  for (const Record& r : got.value) out.value[r.ID] = r.Name;
  return out;
}

// With no ids it returns before making a call, so a listing without repo bindings costs no request
// and carries no lookup failure. The set has already removed duplicates, so an id used by many
// bindings is asked for once.
Result<Names> resolveRepoNames(const Context& ctx, facade::Clients& clients, const std::set<std::string>& ids) {
  if (ids.empty()) return Names{};
  facade::RepoListOptions options{.UIDP = facade::UIDPFilter{.IDs = {ids.begin(), ids.end()}}};
  return namesOf(ctx, facade::ListReposOnV1(ctx, clients, &options));
}

// The scopes' names, from the first-generation groups service.
Result<Names> resolveGroupNames(const Context& ctx, const std::shared_ptr<facade::Clients>& clients,
                                const std::set<std::string>& ids) {
  if (ids.empty()) return Names{};
  // This shared_ptr constructor points at the V1 clients but shares ownership of the whole
  // facade::Clients object. The V1 part therefore stays alive as long as the groups client holds
  // the pointer, and is not deleted on its own.
  v1GroupsClient groups(std::shared_ptr<platform::bundles::Clients>(clients, &clients->V1()));
  facade::GroupListOptions options{.UIDP = facade::UIDPFilter{.IDs = {ids.begin(), ids.end()}}};
  return namesOf(ctx, groups.ListGroups(ctx, &options));
}

// A setting that is empty or off gets no line, so a configuration with nothing set prints nothing
// under its overlay's heading.
void renderOverlayConfigText(const printable::Writer& out, const facade::CustomOverlay& config) {
  // An absent Contents becomes an empty one here, so the three checks that follow need no test for
  // a missing value.
  const facade::ImageContents contents = config.Contents.value_or(facade::ImageContents{});
  if (!contents.Packages.empty()) out << "  packages: " << joined(contents.Packages, ", ") << "\n";
  if (!contents.RuntimeRepositories.empty()) {
    // The stored addresses may carry credentials: show them redacted.
    std::string repos;
    // Redaction runs on the entry as stored, and clean only on its result. The separator goes
    // before entries after the first.
    for (size_t i = 0; i < contents.RuntimeRepositories.size(); ++i)
      repos += (i ? ", " : "") + clean(build::RedactedRepositoryEntry(contents.RuntimeRepositories[i]));
    out << "  runtime_repositories: " << repos << "\n";
  }
  // Only the number of keys is shown, not the entries themselves.
  if (!contents.RuntimeKeyring.empty()) out.Printf("  runtime_keyring: {} key(s)\n", contents.RuntimeKeyring.size());
  // The map iterates in key order, so the output is stable: B=2 and A=1 print as "A=1, B=2". An
  // empty text marks the first pair reliably, because any pair adds at least the "=".
  auto pairs = [](const std::map<std::string, std::string>& sorted) {
    std::string text;
    for (const auto& [k, v] : sorted) text += (text.empty() ? "" : ", ") + clean(k) + "=" + clean(v);
    return text;
  };
  if (!config.Environment.empty()) out << "  environment: " << pairs(config.Environment) << "\n";
  if (!config.Annotations.empty()) out << "  annotations: " << pairs(config.Annotations) << "\n";
  // Collects only the parts that are set, for example "run_as=app users=2". If Accounts is present
  // but all three are empty, the line is left out.
  if (config.Accounts) {
    std::vector<std::string> parts;
    if (!config.Accounts->RunAs.empty()) parts.push_back("run_as=" + clean(config.Accounts->RunAs));
    if (!config.Accounts->Users.empty()) parts.push_back(fmt::format("users={}", config.Accounts->Users.size()));
    if (!config.Accounts->Groups.empty()) parts.push_back(fmt::format("groups={}", config.Accounts->Groups.size()));
    if (!parts.empty()) out << "  accounts: " << fmt::format("{}", fmt::join(parts, " ")) << "\n";
  }
  if (config.Certificates && !config.Certificates->Additional.empty())
    out.Printf("  certificates: {} additional\n", config.Certificates->Additional.size());

  if (config.GuardedEntrypoint) out << "  guarded_entrypoint: true\n";
  if (!config.FailMode.empty()) out << "  fail_mode: " << clean(config.FailMode) << "\n";
  // A check with a TCP value is shown as tcp= and its Path is ignored. Without one it is shown as
  // path=, even when Path is empty.
  if (!config.Preflight.empty()) {
    std::vector<std::string> checks;
    for (const auto& p : config.Preflight) checks.push_back(!p.TCP.empty() ? "tcp=" + clean(p.TCP) : "path=" + clean(p.Path));
    out.Printf("  preflight: {} check(s): {}\n", checks.size(), gotext::Join(checks, ", "));
  }
  // An override that is present gets a line even when it is empty. No mode with the command {"sh",
  // "-c"} prints "default sh -c", and no mode with no command prints just "default". The words are
  // joined by spaces without quoting, so the line is for reading and does not show where an
  // argument with spaces ends.
  if (config.CommandOverride) {
    std::string text = config.CommandOverride->Mode.empty() ? "default" : clean(config.CommandOverride->Mode);
    std::vector<std::string> words;
    for (const auto& w : config.CommandOverride->Command) words.push_back(clean(w));
    if (!words.empty()) text += " " + fmt::format("{}", fmt::join(words, " "));
    out << "  command_override: " << text << "\n";
  }
}

// Prints in the order it is given, since runOverlaysList has already sorted the overlays and their
// bindings. The parent id is used only in the message for an empty result.
void renderOverlaysListText(const printable::Writer& out, const std::vector<facade::Overlay>& overlays, const BindingsByOverlay& bindings,
                            const Names& repoNames, const Names& scopeNames, const std::string& parent) {
  if (overlays.empty()) {
    out << "no overlays found under " << parent << "\n";
    return;
  }
  for (const facade::Overlay& o : overlays) {
    out.Printf("overlay: {} (id: {})\n", clean(o.Name), o.UID);
    if (o.Config) renderOverlayConfigText(out, *o.Config);
    // This test has to come before the lookup in bindings.of. After a failed listing the map has
    // no entry for the overlay, and the code below would report "(no bindings)" as if that were
    // known.
    if (!bindings.failure.empty()) {
      out << "  bindings: " << FailureNote("overlay bindings", bindings.failure) << "\n";
      continue;
    }
    auto it = bindings.of.find(o.UID);
    if (it == bindings.of.end() || it->second.empty()) {
      out << "  (no bindings)\n";
      continue;
    }
    out << "  bindings:\n";
    for (const facade::OverlayBinding& b : it->second) {
      // A binding to all repos is described by its scope, in three steps: the name with the id if
      // a non-empty name was found, else the id with the reason the lookup failed, else the id
      // alone.
      if (b.AllRepos) {
        std::string scope = scopeOf(b);
        auto name = scopeNames.value.find(scope);
        if (name != scopeNames.value.end() && !name->second.empty())
          out.Printf("    - repo: all repos under {} (scope id: {})\n", clean(name->second), scope);
        else if (!scopeNames.failure.empty())
          out.Printf("    - repo: all repos under {} {}\n", scope, FailureNote("group", scopeNames.failure));
        else
          out.Printf("    - repo: all repos under {}\n", scope);
      } else {
        // An id that a successful lookup did not return shows "(unknown)", while a failed lookup
        // shows its reason instead. The id is printed in either case, so the binding can still be
        // identified.
        auto name = repoNames.value.find(b.Repo);
        std::string shown = name != repoNames.value.end() ? name->second
                            : repoNames.failure.empty()   ? "(unknown)"
                                                         : FailureNote("repo", repoNames.failure);
        out.Printf("    - repo: {} (id: {})\n", clean(shown), b.Repo);
      }
      // The selector is optional. Its address is taken only when it is present, and null stands
      // for a binding without one.
      out.Printf("      selector: {}\n", clean(describeTagSelector(b.Selector ? &*b.Selector : nullptr)));
      out.Printf("      id:   {}\n", b.UID);
    }
  }
}

// The "kind" member is written in all cases, as "" when there is no selector, so readers can test
// it without checking that it exists. Tags appear only for a KIND_EXACT selector that has some,
// and variant_type only for KIND_VARIANT.
JSONValue tagSelectorJSON(const facade::TagSelector* s) {
  JSONValue j = JSONValue::Object();
  if (!s) {
    j["kind"] = "";
    return j;
  }
  j["kind"] = s->Kind;
  if (s->Kind == "KIND_EXACT" && !s->Tags.empty()) j["tags"] = s->Tags;
  if (s->Kind == "KIND_VARIANT") j["variant_type"] = s->VariantType;
  return j;
}

// A reference's JSON object: its id, its name when known, and why it could
// not be read when its kind's lookup failed.
JSONValue referenceJSON(const std::string& id, const Names& names, bool emptyName) {
  JSONValue j = JSONValue::Object({{"id", id}});
  auto name = names.value.find(id);
  // emptyName decides what an unknown name looks like. For a repo it is true and gives {"id":
  // "r1", "name": ""}, while for a scope it is false and the "name" member is left out.
  if (name != names.value.end() && !name->second.empty()) j["name"] = name->second;
  else if (emptyName) j["name"] = "";
  // The reason is added only when this id has no entry, so a name that was found does not carry an
  // error beside it.
  if (name == names.value.end() && !names.failure.empty()) j[kLookupErrorMember] = names.failure;
  return j;
}

Status renderOverlaysListJSON(const printable::Writer& out, const std::vector<facade::Overlay>& overlays,
                              const BindingsByOverlay& bindings, const Names& repoNames, const Names& scopeNames) {
  JSONValue items = JSONValue::Array();
  for (const facade::Overlay& o : overlays) {
    JSONValue item = JSONValue::Object({{"id", o.UID}, {"name", o.Name}});
    // The record's JSON form writes runtime repository passwords redacted.
    if (o.Config) item["config"] = ::zolva::images::CustomOverlayJSON(*o.Config);
    JSONValue list = JSONValue::Array();
    if (auto it = bindings.of.find(o.UID); it != bindings.of.end()) {
      for (const facade::OverlayBinding& b : it->second) {
        // A binding to every repository names none to look up.
        Names none;
        // When Repo is empty the empty Names is passed, which keeps a failed repo lookup from
        // being reported on a binding that needed no lookup.
        JSONValue binding = JSONValue::Object({{"id", b.UID},
                                               {"repo", referenceJSON(b.Repo, b.Repo.empty() ? none : repoNames, true)},
                                               {"all_repos", b.AllRepos}});
        if (b.AllRepos) binding["scope"] = referenceJSON(scopeOf(b), scopeNames, false);
        binding["selector"] = tagSelectorJSON(b.Selector ? &*b.Selector : nullptr);
        list.push_back(std::move(binding));
      }
    }
    // The array is written even when it is empty, so a query such as .bindings[] works on all
    // overlays. The extra member set below tells a failed listing apart from an overlay that has
    // no bindings.
    item["bindings"] = std::move(list);
    if (!bindings.failure.empty()) item[std::string("bindings_") + kLookupErrorMember] = bindings.failure;
    items.push_back(std::move(item));
  }
  JSONValue doc = JSONValue::Object({{"overlays", std::move(items)}});
  std::string text, error;
  // The whole document is turned into text before any of it is written, so an encoding error
  // leaves no partial JSON on the output.
  if (!doc.DumpStrict(-1, text, error)) return NewError(error);
  // Go's encoder escapes <, > and & inside strings; readers rely on it.
  if (!printable::WriteJSON(out, gotext::WebSafeJSON(text))) return NewError("writing the overlay listing failed");
  return OkStatus();
}

// Lists overlays, then bindings, then looks up the names the bindings refer to, and only then
// sorts and renders. A failure to list the overlays ends the command, while a failed binding or
// name lookup is normally carried along as text and shown where the data would have been.
Status runOverlaysList(const Context& ctx, const Impl& in, const std::string& parent, const std::string& format) {
  const std::shared_ptr<facade::Clients>& clients = in.Clients;
  Result<std::vector<facade::Overlay>> overlays = facade::ListOverlays(ctx, *clients, parent);
  if (!overlays.ok()) return Wrapf(overlays.error(), "listing overlays");
  // Bindings that cannot be listed never hide the overlays themselves.
  ZOLVA_ASSIGN_OR_RETURN(Looked<std::vector<facade::OverlayBinding>> all,
                         LookedUp(ctx, facade::ListOverlayBindings(ctx, *clients, parent)));
  BindingsByOverlay bindings{{}, std::move(all.failure)};
  // Sets, so that many bindings to one repo or scope lead to a single id in the request. Scopes
  // are collected only for all-repos bindings, the only ones whose scope is displayed.
  std::set<std::string> repoIDs, scopeIDs;
  for (const facade::OverlayBinding& b : all.value) {
    bindings.of[b.OverlayUID].push_back(b);
    if (!b.Repo.empty()) repoIDs.insert(b.Repo);
    if (b.AllRepos) scopeIDs.insert(scopeOf(b));
  }
  Result<Names> repoNames = resolveRepoNames(ctx, *clients, repoIDs);
  if (!repoNames.ok()) return Wrapf(repoNames.error(), "resolving repo names");
  Result<Names> scopeNames = resolveGroupNames(ctx, clients, scopeIDs);
  if (!scopeNames.ok()) return Wrapf(scopeNames.error(), "resolving group names");
  // std::sort does not keep the order of equal elements, so overlays with the same name may appear
  // in either order.
  std::sort(overlays->begin(), overlays->end(),
            [](const facade::Overlay& a, const facade::Overlay& b) { return a.Name < b.Name; });
  // Sorted by repo id and not by the name shown. Bindings with an empty Repo come first.
  for (auto& [uid, list] : bindings.of)
    std::sort(list.begin(), list.end(),
              [](const facade::OverlayBinding& a, const facade::OverlayBinding& b) { return a.Repo < b.Repo; });
  // JSON returns before the warning because the document carries the failure itself, in a member
  // of the overlays. The text form gives it both as a warning and under the overlays.
  if (format == "json") return renderOverlaysListJSON(in.Out, *overlays, bindings, *repoNames, *scopeNames);
  if (!bindings.failure.empty())
    in.Warnf("Warning: listing overlay bindings failed ({}); the overlays are shown without them.\n",
             bindings.failure);
  renderOverlaysListText(in.Out, *overlays, bindings, *repoNames, *scopeNames, parent);
  return OkStatus();
}

}  // namespace

std::unique_ptr<cli::Command> imagesOverlaysList() {
  struct Opts {
    options::GroupOption Group{.Parent = {}, .IncludeFolders = true};
    std::string Output;
  };
  // The flags write into this object through plain pointers after this function has returned. The
  // pre_run and run closures hold the shared_ptr, which keeps it alive as long as the command.
  auto o = std::make_shared<Opts>();
  auto cmd = std::make_unique<cli::Command>(reserved::List.Use(), "List Bespora overlays and their bindings.");
  cmd->aliases = reserved::List.Aliases();
  cmd->args = argrules::NoArgs;
  cmd->long_help =
      "List the Bespora overlays under an organization or folder, with each overlay's\n"
      "configuration and the repos and tags it is attached to.\n\n"
      "--output json gives the binding and overlay UIDs in machine-readable form.";
  cmd->example =
      "  # Overlays under an organization\n  zolva images overlays list --parent my-org\n\n"
      "  # Every binding UID\n  zolva images overlays list -o json | jq -r '.overlays[].bindings[].id'";
  // Checks the format before run creates clients or asks for a parent, so a mistyped --output
  // fails without either.
  cmd->pre_run = [o](cli::Command&, const cli::Args&) -> Status {
    if (o->Output != "text" && o->Output != "json")
      return Errorf("--output must be {} or {}, got {}", gotext::Quote("text"), gotext::Quote("json"),
                    gotext::Quote(o->Output));
    return OkStatus();
  };
  cmd->run = [o](cli::Command& c, const cli::Args&) -> Status {
    // Must come before o->Group.Parent is read below.
    o->Group.Complete(c);
    // Held here until the command returns, because runOverlaysList keeps a reference to its
    // Clients and writes to its Out.
    auto in = std::make_unique<Interactive>(
        NewImplWithClientsOrDie(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr()));
    const Context& ctx = c.GetContext();
    ZOLVA_ASSIGN_OR_RETURN(facade::Group parent,
                           in->Group().ValidateOrSelect(
                               ctx, "Which organization or folder should overlays be listed under?", o->Group.Parent));
    return runOverlaysList(ctx, *in, parent.ID, o->Output);
  };
  o->Group.AddFlags(*cmd, "Parent group name or UIDP to list overlays and bindings under.");
  // This command's own --output replaces the global one here.
  output::OwnFormatFlag(cmd->LocalFlags(), &o->Output, "text", "Output format: text or json.");
  return cmd;
}

}  // namespace zolva::commands::images
