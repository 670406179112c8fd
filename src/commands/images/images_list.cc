// zolva images list: the tagged images the caller can pull, as a tree of
// registry, groups, repositories, digests and tags, as pull references, CSV,
// terse references, tag identifiers or JSON.
#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "base/gotext.h"
#include "base/taskgroup.h"
#include "commands/images/images.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/config.h"
#include "frame/csv.h"
#include "frame/logger.h"
#include "frame/output.h"
#include "frame/platform/group_picker.h"
#include "frame/sanitize.h"
#include "frame/spinnerctx.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "images/grouppath.h"
#include "platform/facade/facade.h"
#include "sdk/auth/token.h"
#include "sdk/pathtree/pathtree.h"
#include "sdk/tokens/narrowed.h"

namespace zolva::commands::images {

namespace facade = platform::facade;
using ::zolva::images::NameMap;

namespace {

// Tag listings of different repositories that may run at once.
constexpr int kTagListLimit = 10;

// One repository with its tags.
struct repoTags {
  const facade::Repo* repo = nullptr;
  std::vector<facade::Tag> tags;
  std::set<std::string> activeTags;  // with --active-only
};

// ---- The camel-case view of a repository.

nlohmann::ordered_json syncConfigJSON(const facade::SyncConfig& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (!s.Source.empty()) j["source"] = s.Source;
  if (s.UniqueTags) j["uniqueTags"] = true;
  if (s.Expiration && s.Expiration->set) j["expiration"] = facade::JSONTime(*s.Expiration);
  if (!s.Google.empty()) j["google"] = s.Google;
  if (!s.Amazon.empty()) j["amazon"] = s.Amazon;
  if (!s.Azure.empty()) j["azure"] = s.Azure;
  if (s.SyncApks) j["syncApks"] = true;
  if (!s.KestilOverlay.empty()) j["kestilOverlay"] = s.KestilOverlay;
  if (s.GracePeriod) j["gracePeriod"] = true;
  return j;
}

nlohmann::ordered_json repoJSON(const facade::Repo* r) {
  if (!r) return nullptr;
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  auto putText = [&](const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
  };
  auto putList = [&](const char* key, const std::vector<std::string>& v) {
    if (!v.empty()) j[key] = v;
  };
  putText("id", r->ID);
  putText("name", r->Name);
  putText("description", r->Description);
  if (r->CatalogTier != "UNKNOWN") putText("catalogTier", r->CatalogTier);
  putList("bundles", r->Bundles);
  putText("readme", r->Readme);
  putList("aliases", r->Aliases);
  putList("activeTags", r->ActiveTags);
  if (r->SyncConfig) j["syncConfig"] = syncConfigJSON(*r->SyncConfig);
  if (r->CustomOverlay && !facade::customOverlayIsEmpty(&*r->CustomOverlay)) {
    j["customOverlay"] = facade::customOverlayToJSON(*r->CustomOverlay, facade::JSONStyle::Camel);
  }
  if (r->CreateTime && r->CreateTime->set) j["createTime"] = facade::JSONTime(*r->CreateTime);
  return j;
}

// ---- Output.

std::string clean(const std::string& text) { return style::SanitizeStripNewlines(text); }

class imagesListImpl {
 public:
  imagesListImpl(Interactive& impl, const options::ListImagesOptions& opts) : impl_(impl), opts_(opts) {}

  Status List(const Context& ctx, const std::string& parentID) {
    facade::Clients& clients = *impl_.Clients;
    ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::Repo> repos, listRepos(ctx, clients, parentID, opts_.Repos));
    if (repos.empty()) return NewError("no images found");
    ZOLVA_ASSIGN_OR_RETURN(std::vector<std::vector<facade::Tag>> tagLists, listTags(ctx, clients, repos));

    std::map<std::string, repoTags> byID;
    for (const facade::Repo& repo : repos) {
      repoTags& entry = byID[repo.ID];
      entry.repo = &repo;
      if (opts_.ActiveOnly) entry.activeTags.insert(repo.ActiveTags.begin(), repo.ActiveTags.end());
    }
    std::shared_ptr<facade::GroupsClient> groups = facade::FacadeGroups(impl_.Clients);
    for (const facade::Repo& repo : repos) {
      ZOLVA_RETURN_IF_ERROR(::zolva::images::fetchAncestorNames(ctx, *groups, ::zolva::images::ParentID(repo.ID),
                                                                 names_));
    }
    for (std::vector<facade::Tag>& list : tagLists) {
      for (facade::Tag& tag : list) {
        auto it = byID.find(::zolva::images::ParentID(tag.ID));
        if (it == byID.end()) continue;
        if (opts_.ActiveOnly && !it->second.activeTags.count(tag.Name)) continue;
        it->second.tags.push_back(std::move(tag));
      }
    }
    std::vector<const repoTags*> ordered;
    for (const auto& [id, entry] : byID) ordered.push_back(&entry);
    std::sort(ordered.begin(), ordered.end(), [&](const repoTags* a, const repoTags* b) {
      const std::string& pa = parentName(*a->repo);
      const std::string& pb = parentName(*b->repo);
      if (pa != pb) return pa < pb;
      return a->repo->Name < b->repo->Name;
    });
    return print(ordered);
  }

 private:
  Result<std::vector<std::vector<facade::Tag>>> listTags(const Context& ctx, facade::Clients& clients,
                                                           const std::vector<facade::Repo>& repos) {
    Time since;
    if (opts_.UpdatedWithin.count() != 0) {
      since = TimeFromSys(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) -
                          opts_.UpdatedWithin);
    }
    std::mutex mu;
    std::vector<std::vector<facade::Tag>> lists;
    TaskGroup group(ctx, kTagListLimit);
    for (const facade::Repo& repo : repos) {
      group.Go([&, id = repo.ID](const Context& c) -> Error {
        facade::TagListOptions o;
        o.UIDP = facade::UIDPFilter{.ChildrenOf = id};
        o.UpdatedSince = since;
        o.ExcludeReferrers = !opts_.ShowReferrers;
        o.ExcludeDates = !opts_.ShowDates;
        o.ExcludeEpochs = !opts_.ShowEpochs;
        o.ExcludeVCSSnapshots = !opts_.ShowVCSSnapshots;
        Result<std::vector<facade::Tag>> tags = clients.ListTags(c, &o);
        if (!tags.ok()) {
          logging::DebugContext(c, "ListTags failed", "repoID", id, "error", tags.error());
          return zolverr::Proto(tags.error());
        }
        std::lock_guard<std::mutex> held(mu);
        lists.push_back(std::move(*tags));
        return Error();
      });
    }
    if (Error err = group.Wait()) return err;
    return lists;
  }

  const std::string& parentName(const facade::Repo& repo) {
    static const std::string none;
    auto it = names_.find(::zolva::images::ParentID(repo.ID));
    return it == names_.end() ? none : it->second;
  }

  std::string groupPath(const facade::Repo& repo) {
    return ::zolva::images::resolveGroupPath(::zolva::images::ParentID(repo.ID), names_);
  }

  Status print(const std::vector<const repoTags*>& ordered) {
    const std::string& format = impl_.OutputFormat;
    std::string host = registryHost();
    if (format == "id") {
      std::vector<const std::string*> ids;
      for (const repoTags* r : ordered)
        for (const facade::Tag& t : r->tags) ids.push_back(&t.ID);
      std::sort(ids.begin(), ids.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
      // One write for the whole listing: it can run to many thousands of lines.
      std::string text;
      for (const std::string* id : ids) text.append(*id).append("\n");
      impl_.Print(text);
      return OkStatus();
    }
    if (format == "csv") {
      csv::Writer w(*impl_.Out);
      w.Write({"Organization", "Repo", "Tag", "Digest", "LastUpdated"});
      for (const repoTags* r : ordered) {
        for (const facade::Tag& t : r->tags) {
          w.Write({groupPath(*r->repo), clean(r->repo->Name), clean(t.Name), clean(t.Digest),
                   t.LastUpdated.set ? FormatRFC3339(t.LastUpdated) : "0001-01-01T00:00:00Z"});
        }
      }
      return OkStatus();
    }
    if (format == "json") {
      std::vector<const repoTags*> byName = ordered;
      std::stable_sort(byName.begin(), byName.end(),
                       [](const repoTags* a, const repoTags* b) { return a->repo->Name < b->repo->Name; });
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      for (const repoTags* r : byName) {
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        entry["repo"] = repoJSON(r->repo);
        entry["tags"] = nlohmann::ordered_json::array();
        for (const facade::Tag& t : r->tags) entry["tags"].push_back(t);
        list.push_back(std::move(entry));
      }
      return impl_.PrintJSON(list);
    }
    if (format == "tree" || format.empty()) return printTree(ordered, host);
    if (format == "table" || format == "wide") return printTable(ordered, host, format == "wide");
    if (format == "terse") {
      std::string text;
      for (const repoTags* r : ordered) {
        for (const facade::Tag& t : r->tags) {
          text += fmt::format("{}/{}/{}:{}@{}\n", host, clean(parentName(*r->repo)), clean(r->repo->Name),
                              clean(t.Name), clean(t.Digest));
        }
      }
      impl_.Print(text);
      return OkStatus();
    }
    return Errorf("format option {} is not implemented", gotext::Quote(format));
  }

  Status printTree(const std::vector<const repoTags*>& ordered, const std::string& host) {
    std::unique_ptr<pathtree::Tree> tree = pathtree::New();
    tree->Mode = pathtree::kModeValue;
    for (const repoTags* r : ordered) {
      const facade::Repo& repo = *r->repo;
      ZOLVA_RETURN_IF_ERROR(::zolva::images::addGroupPath(*tree, ::zolva::images::ParentID(repo.ID), host, names_));
      ZOLVA_RETURN_IF_ERROR(tree->Add(repo.ID, clean(repo.Name), ""));
      std::vector<const facade::Tag*> tags;
      for (const facade::Tag& t : r->tags) tags.push_back(&t);
      std::sort(tags.begin(), tags.end(), [](const facade::Tag* a, const facade::Tag* b) {
        if (a->Digest != b->Digest) return a->Digest < b->Digest;
        return a->Name < b->Name;
      });
      for (const facade::Tag* t : tags) {
        // The digest and name become key segments: a "/" in either would
        // split them, so they are cleaned like any other shown text.
        std::string key = repo.ID + "/" + clean(t->Digest) + "/" + clean(t->Name);
        ZOLVA_RETURN_IF_ERROR(tree->Add(key, clean(t->Name), ""));
      }
    }
    impl_.Print(tree->String());
    return OkStatus();
  }

  Status printTable(const std::vector<const repoTags*>& ordered, const std::string& host, bool wide) {
    std::vector<std::string> headers = {"Pull URI", "LastUpdated"};
    if (wide) headers.insert(headers.end(), {"Digest", "Labels"});
    auto t = table::CreateStandardTable(headers, *impl_.Out);
    for (const repoTags* r : ordered) {
      std::string bundles;
      for (const std::string& b : r->repo->Bundles) bundles += (bundles.empty() ? "" : ",") + clean(b);
      for (const facade::Tag& tag : r->tags) {
        if (tag.Deprecated && !wide) continue;
        table::Row row = {fmt::format("{}/{}/{}:{}", host, groupPath(*r->repo), clean(r->repo->Name), clean(tag.Name)),
                          table::HumanTimeSince(tag.LastUpdated)};
        if (wide) row.insert(row.end(), {clean(tag.Digest), bundles});
        t->Append(std::move(row));
      }
    }
    t->Render();
    return OkStatus();
  }

  Interactive& impl_;
  const options::ListImagesOptions& opts_;
  NameMap names_;
};

}  // namespace

std::string registryHost() { return ::zolva::images::RegistryHost(config::Values().Platform.Registry); }

Result<ListTarget> resolveListTarget(cli::Command& cmd, const Impl& base, options::ListReposOptions& opts) {
  const Context& ctx = cmd.GetContext();
  ListTarget target;
  if (opts.Public) {
    if (!opts.Group.Parent.empty()) {
      return zolverr::InvalidArgument("cannot specify a parent when listing public repos", cmd.UseLine());
    }
    Impl puller = base;
    Result<std::string> token = tokens::getPublicPullerToken(ctx, puller);
    if (!token.ok()) return token.error();
    target.impl = std::make_unique<Interactive>(
        NewImplWithClientsOrDie(ctx, *base.In, *base.Out, *base.Err, {WithTokenKind(::zolva::token::kPublicPuller)}));
    target.impl->OutputFormat = base.OutputFormat;
    return target;
  }
  target.impl = std::make_unique<Interactive>(base);
  target.impl->LoadZolvaneClientsOrDie(ctx);
  opts.Group.Complete(cmd);
  if (!opts.Group.Parent.empty()) {
    ZOLVA_ASSIGN_OR_RETURN(facade::Group group, target.impl->Group().Validate(ctx, opts.Group.Parent));
    target.parentID = group.ID;
  }
  return target;
}

Result<std::vector<facade::Repo>> listRepos(const Context& ctx, facade::Clients& clients, const std::string& parentID,
                                            const options::ListReposOptions& opts) {
  auto under = [&](const std::string& id) {
    facade::RepoListOptions o;
    o.Name = opts.Repo;
    o.UIDP = opts.Recursive ? facade::UIDPFilter{.DescendantsOf = id} : facade::UIDPFilter{.ChildrenOf = id};
    return o;
  };
  if (!parentID.empty()) {
    facade::RepoListOptions o = under(parentID);
    Result<std::vector<facade::Repo>> repos = clients.ListRepos(ctx, &o);
    if (!repos.ok()) return zolverr::Proto(repos.error());
    return repos;
  }
  facade::GroupListOptions roots;
  roots.UIDP = facade::UIDPFilter{.InRoot = true};
  Result<std::vector<facade::Group>> orgs = clients.ListGroups(ctx, &roots);
  if (!orgs.ok()) return zolverr::Proto(orgs.error());
  std::vector<facade::Repo> all;
  for (const facade::Group& org : *orgs) {
    facade::RepoListOptions o = under(org.ID);
    Result<std::vector<facade::Repo>> repos = clients.ListRepos(ctx, &o);
    if (!repos.ok()) return zolverr::Proto(repos.error());
    all.insert(all.end(), std::make_move_iterator(repos->begin()), std::make_move_iterator(repos->end()));
  }
  return all;
}

std::unique_ptr<cli::Command> ImagesList() {
  struct State {
    options::ListImagesOptions opts;
    std::unique_ptr<Impl> impl;
  };
  auto s = std::make_shared<State>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::List.Use({"[--repo=REPO_NAME]", "[--public | --parent=PARENT_NAME|PARENT_ID]",
                          "[--updated-within=DURATION]", "[--show-dates]", "[--show-epochs]", "[--show-referrers]",
                          "[--show-vcs-snapshots]", "[--active-only]",
                          output::OutputOptions::Use({"", "table", "tree", "wide", "id", "json", "csv", "terse"})}),
      "List tagged images from Zolvane registries.");
  cmd->aliases = reserved::List.Aliases();
  cmd->args = argrules::NoArgs;
  cmd->pre_run = [s](cli::Command& c, const cli::Args&) -> Status {
    s->impl = std::make_unique<Impl>(NewImpl(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr()));
    return OkStatus();
  };
  cmd->run = [s](cli::Command& c, const cli::Args&) -> Status {
    ZOLVA_ASSIGN_OR_RETURN(ListTarget target, resolveListTarget(c, *s->impl, s->opts.Repos));
    spinnerctx::StopFunc stop = spinnerctx::StartWithDelay(c.GetContext(), spinnerctx::kDefaultDelay);
    imagesListImpl list(*target.impl, s->opts);
    Status listed = list.List(c.GetContext(), target.parentID);
    stop();
    return listed;
  };
  s->opts.AddFlags(*cmd);
  return cmd;
}

}  // namespace zolva::commands::images
