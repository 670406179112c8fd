// zolva images overlays list: every overlay under an organization or folder
// with its configuration and its bindings, as indented text or one JSON
// document. Repository and scope names are looked up with one call per kind.
#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "base/gotext.h"
#include "commands/images/images_overlays.h"
#include "commands/options/options.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "cmdkit/group_picker.h"
#include "frame/sanitize.h"
#include "images/build/diff.h"
#include "platform/bundles/bundles.h"
#include "platform/facade/facade.h"
#include "platform/facade/internal/overlays_convert.h"
#include "platform/iam_v1_clients.h"
#include "platform/registry/registry_v1_clients.h"
#include "zolvane/platform/iam/v1/group.platform.grpc.pb.h"
#include "zolvane/platform/registry/v1/registry.platform.grpc.pb.h"
#include "zolvane/platform/registry/v2beta1/overlay_bindings.grpc.pb.h"
#include "zolvane/platform/registry/v2beta1/overlays.grpc.pb.h"

namespace zolva::commands::images {

namespace facade = platform::facade;
namespace regv1 = ::zolvane::platform::registry;
namespace iamv1 = ::zolvane::platform::iam;
using platform::connection::Call;

namespace {

using NameMap = std::map<std::string, std::string>;
using BindingsByOverlay = std::map<std::string, std::vector<v2b::OverlayBinding>>;

std::string clean(std::string_view text) { return style::SanitizeStripNewlines(text); }

std::string joined(const google::protobuf::RepeatedPtrField<std::string>& list, std::string_view sep) {
  std::string out;
  for (int i = 0; i < list.size(); ++i) out += (i ? std::string(sep) : "") + clean(list.Get(i));
  return out;
}

std::string scopeOf(const v2b::OverlayBinding& b) {
  size_t slash = b.uid().rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : b.uid().substr(0, slash);
}

// Every page of a listing: the request again with each next page token,
// the items of all responses in order.
template <class Item, class Req, class Resp, class Stub, class Items>
Result<std::vector<Item>> listAll(const Context& ctx, overlayClients& c, const std::string& method, Stub& stub,
                                  grpc::Status (Stub::*fn)(grpc::ClientContext*, const Req&, Resp*),
                                  const std::string& parent, Items items) {
  Req req;
  req.mutable_uidp()->set_descendants_of(parent);
  std::vector<Item> out;
  for (;;) {
    Resp resp;
    ZOLVA_RETURN_IF_ERROR(Call(ctx, c.conn(), method, stub, fn, req, &resp));
    const auto& page = items(resp);
    out.insert(out.end(), page.begin(), page.end());
    if (resp.next_page_token().empty()) return out;
    req.set_page_token(resp.next_page_token());
  }
}

Result<std::vector<v2b::Overlay>> listAllOverlays(const Context& ctx, overlayClients& c, const std::string& parent) {
  return listAll<v2b::Overlay>(ctx, c, c.overlayMethod("ListOverlays"), *c.overlayStub,
                               &v2b::OverlaysService::StubInterface::ListOverlays, parent,
                               [](const v2b::ListOverlaysResponse& r) -> const auto& { return r.overlays(); });
}

Result<std::vector<v2b::OverlayBinding>> listAllOverlayBindings(const Context& ctx, overlayClients& c,
                                                                const std::string& parent) {
  return listAll<v2b::OverlayBinding>(
      ctx, c, c.bindingMethod("ListOverlayBindings"), *c.bindingStub,
      &v2b::OverlayBindingsService::StubInterface::ListOverlayBindings, parent,
      [](const v2b::ListOverlayBindingsResponse& r) -> const auto& { return r.overlay_bindings(); });
}

Result<NameMap> resolveRepoNames(const Context& ctx, overlayClients& c, const std::set<std::string>& ids) {
  NameMap out;
  if (ids.empty()) return out;
  regv1::RepoFilter filter;
  for (const std::string& id : ids) filter.mutable_uidp()->add_ids(id);
  regv1::RepoList list;
  ZOLVA_RETURN_IF_ERROR(Call(ctx, c.conn(), "/" + std::string(regv1::Registry::service_full_name()) + "/ListRepos",
                             c.in.Clients->V1().Registry().Registry(), &regv1::Registry::StubInterface::ListRepos,
                             filter, &list));
  for (const auto& r : list.items()) out[r.id()] = r.name();
  return out;
}

Result<NameMap> resolveGroupNames(const Context& ctx, overlayClients& c, const std::set<std::string>& ids) {
  NameMap out;
  if (ids.empty()) return out;
  iamv1::GroupFilter filter;
  for (const std::string& id : ids) filter.mutable_uidp()->add_ids(id);
  iamv1::GroupList list;
  ZOLVA_RETURN_IF_ERROR(Call(ctx, c.conn(), "/" + std::string(iamv1::Groups::service_full_name()) + "/List",
                             c.in.Clients->V1().IAM().Groups(), &iamv1::Groups::StubInterface::List, filter, &list));
  for (const auto& g : list.items()) out[g.id()] = g.name();
  return out;
}

void renderOverlayConfigText(std::ostream& out, const v2b::CustomOverlay& config) {
  const auto& contents = config.contents();
  if (contents.packages_size() > 0) out << "  packages: " << joined(contents.packages(), ", ") << "\n";
  if (contents.runtime_repositories_size() > 0) {
    // The stored addresses may carry credentials: show them redacted.
    std::string repos;
    for (int i = 0; i < contents.runtime_repositories_size(); ++i)
      repos += (i ? ", " : "") + clean(build::RedactedRepositoryEntry(contents.runtime_repositories(i)));
    out << "  runtime_repositories: " << repos << "\n";
  }
  if (contents.runtime_keyring_size() > 0) out << fmt::format("  runtime_keyring: {} key(s)\n", contents.runtime_keyring_size());
  auto pairs = [](const google::protobuf::Map<std::string, std::string>& m) {
    std::map<std::string, std::string> sorted(m.begin(), m.end());
    std::string text;
    for (const auto& [k, v] : sorted) text += (text.empty() ? "" : ", ") + clean(k) + "=" + clean(v);
    return text;
  };
  if (!config.environment().empty()) out << "  environment: " << pairs(config.environment()) << "\n";
  if (!config.annotations().empty()) out << "  annotations: " << pairs(config.annotations()) << "\n";
  if (config.has_accounts()) {
    std::vector<std::string> parts;
    if (!config.accounts().run_as().empty()) parts.push_back("run_as=" + clean(config.accounts().run_as()));
    if (config.accounts().users_size() > 0) parts.push_back(fmt::format("users={}", config.accounts().users_size()));
    if (config.accounts().groups_size() > 0) parts.push_back(fmt::format("groups={}", config.accounts().groups_size()));
    if (!parts.empty()) out << "  accounts: " << fmt::format("{}", fmt::join(parts, " ")) << "\n";
  }
  if (config.certificates().additional_size() > 0)
    out << fmt::format("  certificates: {} additional\n", config.certificates().additional_size());
  std::optional<facade::CustomOverlay> record = facade::CustomOverlayFromV2Beta1(&config);
  if (record->GuardedEntrypoint) out << "  guarded_entrypoint: true\n";
  if (!record->FailMode.empty()) out << "  fail_mode: " << clean(record->FailMode) << "\n";
  if (!record->Preflight.empty()) {
    std::vector<std::string> checks;
    for (const auto& p : record->Preflight) checks.push_back(!p.TCP.empty() ? "tcp=" + clean(p.TCP) : "path=" + clean(p.Path));
    out << fmt::format("  preflight: {} check(s): {}\n", checks.size(), fmt::join(checks, ", "));
  }
  if (record->CommandOverride) {
    std::string text = record->CommandOverride->Mode.empty() ? "default" : clean(record->CommandOverride->Mode);
    std::vector<std::string> words;
    for (const auto& w : record->CommandOverride->Command) words.push_back(clean(w));
    if (!words.empty()) text += " " + fmt::format("{}", fmt::join(words, " "));
    out << "  command_override: " << text << "\n";
  }
}

void renderOverlaysListText(std::ostream& out, const std::vector<v2b::Overlay>& overlays, const BindingsByOverlay& bindings,
                            const NameMap& repoNames, const NameMap& scopeNames, const std::string& parent) {
  if (overlays.empty()) {
    out << "no overlays found under " << parent << "\n";
    return;
  }
  for (const v2b::Overlay& o : overlays) {
    out << fmt::format("overlay: {} (id: {})\n", clean(o.name()), o.uid());
    if (o.has_config()) renderOverlayConfigText(out, o.config());
    auto it = bindings.find(o.uid());
    if (it == bindings.end() || it->second.empty()) {
      out << "  (no bindings)\n";
      continue;
    }
    out << "  bindings:\n";
    for (const v2b::OverlayBinding& b : it->second) {
      if (b.all_repos()) {
        std::string scope = scopeOf(b);
        auto name = scopeNames.find(scope);
        if (name != scopeNames.end() && !name->second.empty())
          out << fmt::format("    - repo: all repos under {} (scope id: {})\n", clean(name->second), scope);
        else
          out << fmt::format("    - repo: all repos under {}\n", scope);
      } else {
        auto name = repoNames.find(b.repo());
        out << fmt::format("    - repo: {} (id: {})\n", clean(name == repoNames.end() ? "(unknown)" : name->second), b.repo());
      }
      out << fmt::format("      selector: {}\n", clean(describeTagSelector(b.has_tag_selector() ? &b.tag_selector() : nullptr)));
      out << fmt::format("      id:   {}\n", b.uid());
    }
  }
}

nlohmann::ordered_json tagSelectorJSONFromProto(const v2b::TagSelector* s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (!s) {
    j["kind"] = "";
    return j;
  }
  std::string kind = v2b::TagSelector::Kind_Name(s->kind());
  j["kind"] = kind.empty() ? std::to_string(static_cast<int>(s->kind())) : kind;
  if (s->kind() == v2b::TagSelector::KIND_EXACT && s->tags_size() > 0)
    j["tags"] = std::vector<std::string>(s->tags().begin(), s->tags().end());
  if (s->kind() == v2b::TagSelector::KIND_VARIANT) {
    std::string variant = v2b::TagSelector::VariantType_Name(s->variant_type());
    if (variant.empty()) variant = std::to_string(static_cast<int>(s->variant_type()));
    j["variant_type"] = variant;
  }
  return j;
}

Status renderOverlaysListJSON(std::ostream& out, const std::vector<v2b::Overlay>& overlays,
                              const BindingsByOverlay& bindings, const NameMap& repoNames, const NameMap& scopeNames) {
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (const v2b::Overlay& o : overlays) {
    nlohmann::ordered_json item{{"id", o.uid()}, {"name", o.name()}};
    // The record's JSON form writes runtime repository passwords redacted.
    if (o.has_config()) item["config"] = facade::customOverlayToJSON(*facade::CustomOverlayFromV2Beta1(&o.config()),
                                                                      facade::JSONStyle::Snake);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    if (auto it = bindings.find(o.uid()); it != bindings.end()) {
      for (const v2b::OverlayBinding& b : it->second) {
        auto repoName = repoNames.find(b.repo());
        nlohmann::ordered_json binding{
            {"id", b.uid()},
            {"repo", {{"id", b.repo()}, {"name", repoName == repoNames.end() ? "" : repoName->second}}},
            {"all_repos", b.all_repos()}};
        if (b.all_repos()) {
          nlohmann::ordered_json scope{{"id", scopeOf(b)}};
          if (auto name = scopeNames.find(scopeOf(b)); name != scopeNames.end() && !name->second.empty())
            scope["name"] = name->second;
          binding["scope"] = scope;
        }
        binding["selector"] = tagSelectorJSONFromProto(b.has_tag_selector() ? &b.tag_selector() : nullptr);
        list.push_back(std::move(binding));
      }
    }
    item["bindings"] = std::move(list);
    items.push_back(std::move(item));
  }
  nlohmann::ordered_json doc{{"overlays", std::move(items)}};
  // Go's encoder escapes <, > and & inside strings; readers rely on it.
  out << gotext::WebSafeJSON(doc.dump()) << "\n";
  if (!out) return NewError("writing the overlay listing failed");
  return OkStatus();
}

Status runOverlaysList(const Context& ctx, std::ostream& out, overlayClients& c, const std::string& parent,
                       const std::string& format) {
  Result<std::vector<v2b::Overlay>> overlays = listAllOverlays(ctx, c, parent);
  if (!overlays.ok()) return Wrapf(overlays.error(), "listing overlays");
  Result<std::vector<v2b::OverlayBinding>> all = listAllOverlayBindings(ctx, c, parent);
  if (!all.ok()) return Wrapf(all.error(), "listing overlay bindings");
  BindingsByOverlay bindings;
  std::set<std::string> repoIDs, scopeIDs;
  for (const v2b::OverlayBinding& b : *all) {
    bindings[b.overlay().uid()].push_back(b);
    if (!b.repo().empty()) repoIDs.insert(b.repo());
    if (b.all_repos()) scopeIDs.insert(scopeOf(b));
  }
  Result<NameMap> repoNames = resolveRepoNames(ctx, c, repoIDs);
  if (!repoNames.ok()) return Wrapf(repoNames.error(), "resolving repo names");
  Result<NameMap> scopeNames = resolveGroupNames(ctx, c, scopeIDs);
  if (!scopeNames.ok()) return Wrapf(scopeNames.error(), "resolving group names");
  std::sort(overlays->begin(), overlays->end(),
            [](const v2b::Overlay& a, const v2b::Overlay& b) { return a.name() < b.name(); });
  for (auto& [uid, list] : bindings)
    std::sort(list.begin(), list.end(),
              [](const v2b::OverlayBinding& a, const v2b::OverlayBinding& b) { return a.repo() < b.repo(); });
  if (format == "json") return renderOverlaysListJSON(out, *overlays, bindings, *repoNames, *scopeNames);
  renderOverlaysListText(out, *overlays, bindings, *repoNames, *scopeNames, parent);
  return OkStatus();
}

}  // namespace

std::unique_ptr<cli::Command> imagesOverlaysList() {
  struct Opts {
    options::GroupOption Group{.Parent = {}, .IncludeFolders = true};
    std::string Output;
  };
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
  cmd->pre_run = [o](cli::Command&, const cli::Args&) -> Status {
    if (o->Output != "text" && o->Output != "json")
      return Errorf("--output must be {} or {}, got {}", gotext::Quote("text"), gotext::Quote("json"),
                    gotext::Quote(o->Output));
    return OkStatus();
  };
  cmd->run = [o](cli::Command& c, const cli::Args&) -> Status {
    o->Group.Complete(c);
    auto in = std::make_unique<Interactive>(
        NewImplWithClientsOrDie(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr()));
    const Context& ctx = c.GetContext();
    ZOLVA_ASSIGN_OR_RETURN(facade::Group parent,
                           in->Group().ValidateOrSelect(
                               ctx, "Which organization or folder should overlays be listed under?", o->Group.Parent));
    overlayClients clients(*in);
    return runOverlaysList(ctx, *in->Out, clients, parent.ID, o->Output);
  };
  o->Group.AddFlags(*cmd, "Parent group name or UIDP to list overlays and bindings under.");
  // This command's own --output replaces the global one here.
  cmd->LocalFlags().StringVar(&o->Output, "output", "o", "text", "Output format: text or json.");
  return cmd;
}

}  // namespace zolva::commands::images
