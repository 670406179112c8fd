#include "commands/images/repo_tags.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/rfc3339.h"
#include "frame/csv.h"
#include "frame/sanitize.h"
#include "frame/table.h"
#include "platform/facade/facade.h"

namespace zolva::commands::images {

namespace facade = platform::facade;
using ::zolva::images::ParentID;

namespace {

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

}  // namespace

std::string clean(const std::string& text) { return style::SanitizeStripNewlines(text); }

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

std::vector<const facade::Tag*> ByDigest(const RepoTags& r) {
  std::vector<const facade::Tag*> tags;
  for (const facade::Tag& t : r.tags) tags.push_back(&t);
  std::sort(tags.begin(), tags.end(), [](const facade::Tag* a, const facade::Tag* b) {
    if (a->Digest != b->Digest) return a->Digest < b->Digest;
    return a->Name < b->Name;
  });
  return tags;
}

Status RepoTagListing::Collect(const Context& ctx, facade::GroupsClient& groups, const std::vector<facade::Repo>& repos,
                               std::vector<std::vector<facade::Tag>> tags, const Keep& keep, bool activeTags) {
  for (const facade::Repo& repo : repos) {
    RepoTags& entry = byID_[repo.ID];
    entry.repo = &repo;
    if (activeTags) entry.activeTags.insert(repo.ActiveTags.begin(), repo.ActiveTags.end());
  }
  for (const facade::Repo& repo : repos) {
    ZOLVA_RETURN_IF_ERROR(::zolva::images::fetchAncestorNames(ctx, groups, ParentID(repo.ID), names_));
  }
  for (std::vector<facade::Tag>& list : tags) {
    for (facade::Tag& tag : list) {
      auto it = byID_.find(ParentID(tag.ID));
      if (it == byID_.end() || (keep && !keep(it->second, tag))) continue;
      it->second.tags.push_back(std::move(tag));
    }
  }
  ordered_.clear();
  for (const auto& [id, entry] : byID_) ordered_.push_back(&entry);
  std::sort(ordered_.begin(), ordered_.end(), [&](const RepoTags* a, const RepoTags* b) {
    const std::string& pa = ParentName(*a->repo);
    const std::string& pb = ParentName(*b->repo);
    if (pa != pb) return pa < pb;
    return a->repo->Name < b->repo->Name;
  });
  return OkStatus();
}

bool RepoTagListing::AnyTags() const {
  return std::any_of(ordered_.begin(), ordered_.end(), [](const RepoTags* r) { return !r->tags.empty(); });
}

const std::string& RepoTagListing::ParentName(const facade::Repo& repo) const {
  static const std::string none;
  auto it = names_.find(ParentID(repo.ID));
  return it == names_.end() ? none : it->second;
}

std::string RepoTagListing::GroupPath(const facade::Repo& repo) const {
  return ::zolva::images::resolveGroupPath(ParentID(repo.ID), names_);
}

void RepoTagListing::PrintCSV(const Impl& impl) const {
  csv::Writer w(*impl.Out);
  w.Write({"Organization", "Repo", "Tag", "Digest", "LastUpdated"});
  for (const RepoTags* r : ordered_) {
    for (const facade::Tag& t : r->tags) {
      w.Write({GroupPath(*r->repo), clean(r->repo->Name), clean(t.Name), clean(t.Digest),
               t.LastUpdated.set ? FormatRFC3339(t.LastUpdated) : "0001-01-01T00:00:00Z"});
    }
  }
}

Status RepoTagListing::PrintJSON(const Impl& impl) const {
  std::vector<const RepoTags*> byName = ordered_;
  std::stable_sort(byName.begin(), byName.end(),
                   [](const RepoTags* a, const RepoTags* b) { return a->repo->Name < b->repo->Name; });
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const RepoTags* r : byName) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["repo"] = repoJSON(r->repo);
    entry["tags"] = nlohmann::ordered_json::array();
    for (const facade::Tag& t : r->tags) entry["tags"].push_back(t);
    list.push_back(std::move(entry));
  }
  return impl.PrintJSON(list);
}

void RepoTagListing::PrintTable(const Impl& impl, const std::string& host, bool wide, bool showDeprecated) const {
  std::vector<std::string> headers = {"Pull URI", "LastUpdated"};
  if (wide) headers.insert(headers.end(), {"Digest", "Labels"});
  auto t = table::CreateStandardTable(headers, *impl.Out);
  for (const RepoTags* r : ordered_) {
    std::string bundles;
    for (const std::string& b : r->repo->Bundles) bundles += (bundles.empty() ? "" : ",") + clean(b);
    for (const facade::Tag& tag : r->tags) {
      if (tag.Deprecated && !showDeprecated) continue;
      table::Row row = {fmt::format("{}/{}/{}:{}", host, GroupPath(*r->repo), clean(r->repo->Name), clean(tag.Name)),
                        table::HumanTimeSince(tag.LastUpdated)};
      if (wide) row.insert(row.end(), {clean(tag.Digest), bundles});
      t->Append(std::move(row));
    }
  }
  t->Render();
}

void RepoTagListing::PrintTerse(const Impl& impl, const std::string& host) const {
  std::string text;
  for (const RepoTags* r : ordered_) {
    for (const facade::Tag& t : r->tags) {
      text += fmt::format("{}/{}/{}:{}@{}\n", host, clean(ParentName(*r->repo)), clean(r->repo->Name), clean(t.Name),
                          clean(t.Digest));
    }
  }
  impl.Print(text);
}

Status RepoTagListing::AddRepoNodes(pathtree::Tree& tree, const facade::Repo& repo, const std::string& host) const {
  ZOLVA_RETURN_IF_ERROR(::zolva::images::addGroupPath(tree, ParentID(repo.ID), host, names_));
  return tree.Add(repo.ID, clean(repo.Name), "");
}

}  // namespace zolva::commands::images
