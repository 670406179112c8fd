/*
 * Joins repositories, their tags and their group names into one ordered listing, and writes it as
 * CSV, JSON, a table, terse lines or tree nodes. `Collect` has to succeed first: it fills a map of
 * entries by repository ID, fetches the group names, hands each kept tag to its repository and
 * then builds the sorted view that the printers walk. Entries point at the caller's repositories
 * instead of copying them, so those must stay in place while the listing is used.
 */
#include "commands/images/repo_tags.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/rfc3339.h"
#include "base/sanitize.h"
#include "frame/csv.h"
#include "frame/table.h"
#include "images/records_json.h"
#include "platform/facade/facade.h"

namespace zolva::commands::images {

namespace facade = platform::facade;
using ::zolva::images::ParentID;

std::string clean(const std::string& text) { return style::SanitizeStripNewlines(text); }

// Returns pointers into `r.tags`, valid only while that vector is unchanged. Tags that share a
// digest end up next to each other.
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
    // A repeated repository ID reuses its entry, and the later repository's pointer replaces the
    // earlier one. This pass finishes before tags are handed out, so `keep` can rely on `repo` and
    // `activeTags`.
    RepoTags& entry = byID_[repo.ID];
    entry.repo = &repo;
    if (activeTags) entry.activeTags.insert(repo.ActiveTags.begin(), repo.ActiveTags.end());
  }
  // A group whose name cannot be read stands as its id's segment: the pull
  // references stay addresses, and no repository is hidden by it.
  ::zolva::images::UnreadGroups unread;
  for (const facade::Repo& repo : repos) {
    // Names gather in `names_` over the whole loop. An error returned here leaves before tags are
    // assigned or `ordered_` is rebuilt.
    ZOLVA_RETURN_IF_ERROR(::zolva::images::fetchAncestorNames(ctx, groups, ParentID(repo.ID), names_, &unread));
  }
  for (std::vector<facade::Tag>& list : tags) {
    for (facade::Tag& tag : list) {
      auto it = byID_.find(ParentID(tag.ID));
      // Tags of repositories that were not listed are dropped, and an empty `keep` accepts the
      // rest. `keep` must see the tag before the move below.
      if (it == byID_.end() || (keep && !keep(it->second, tag))) continue;
      it->second.tags.push_back(std::move(tag));
    }
  }
  // Rebuilt from the map on each call. Pointers to map values stay valid when other entries are
  // added, so the view can refer to them directly.
  ordered_.clear();
  for (const auto& [id, entry] : byID_) ordered_.push_back(&entry);
  std::sort(ordered_.begin(), ordered_.end(), [&](const RepoTags* a, const RepoTags* b) {
    // A group without a known name compares as the empty string, so its repositories come first.
    const std::string& pa = ParentName(*a->repo);
    const std::string& pb = ParentName(*b->repo);
    if (pa != pb) return pa < pb;
    return a->repo->Name < b->repo->Name;
  });
  return OkStatus();
}

// Repositories without tags keep their entries, so a non-empty `ordered_` does not mean that there
// is something to print.
bool RepoTagListing::AnyTags() const {
  return std::any_of(ordered_.begin(), ordered_.end(), [](const RepoTags* r) { return !r->tags.empty(); });
}

const std::string& RepoTagListing::ParentName(const facade::Repo& repo) const {
  // Static, because the function returns a reference that has to outlive the call when no name is
  // found.
  static const std::string none;
  auto it = names_.find(ParentID(repo.ID));
  return it == names_.end() ? none : it->second;
}

std::string RepoTagListing::GroupPath(const facade::Repo& repo) const {
  return ::zolva::images::resolveGroupPath(ParentID(repo.ID), names_);
}

void RepoTagListing::PrintCSV(const Impl& impl) const {
  csv::Writer w(impl.Out);
  w.Write({"Organization", "Repo", "Tag", "Digest", "LastUpdated"});
  for (const RepoTags* r : ordered_) {
    for (const facade::Tag& t : r->tags) {
      w.Write({GroupPath(*r->repo), clean(r->repo->Name), clean(t.Name), clean(t.Digest),
               t.LastUpdated.set ? FormatRFC3339(t.LastUpdated) : "0001-01-01T00:00:00Z"});
    }
  }
}

Status RepoTagListing::PrintJSON(const Impl& impl) const {
  // Sorts a copy, which leaves the group order intact for the other printers. The stable sort
  // keeps that group order among repositories of the same name.
  std::vector<const RepoTags*> byName = ordered_;
  std::stable_sort(byName.begin(), byName.end(),
                   [](const RepoTags* a, const RepoTags* b) { return a->repo->Name < b->repo->Name; });
  JSONValue list = JSONValue::Array();
  for (const RepoTags* r : byName) {
    list.push_back(JSONValue::Object(
        {{"repo", ::zolva::images::RepoCamelJSON(r->repo)}, {"tags", ::zolva::images::TagsJSON(r->tags)}}));
  }
  return impl.PrintJSON(list);
}

void RepoTagListing::PrintTable(const Impl& impl, const std::string& host, bool wide, bool showDeprecated) const {
  std::vector<std::string> headers = {"Pull URI", "LastUpdated"};
  if (wide) headers.insert(headers.end(), {"Digest", "Labels"});
  auto t = table::CreateStandardTable(headers, impl.Out);
  for (const RepoTags* r : ordered_) {
    std::string bundles;
    // Bundles {"a", "b"} become "a,b". The text is built once per repository and repeated on each
    // of its rows under "Labels".
    for (const std::string& b : r->repo->Bundles) bundles += (bundles.empty() ? "" : ",") + clean(b);
    for (const facade::Tag& tag : r->tags) {
      // Only the table hides deprecated tags; the CSV, JSON and terse output list them regardless.
      if (tag.Deprecated && !showDeprecated) continue;
      table::Row row = {fmt::format("{}/{}/{}:{}", host, GroupPath(*r->repo), clean(r->repo->Name), clean(tag.Name)),
                        table::HumanTimeSince(tag.LastUpdated)};
      // Has to add the same two columns, in the same order, as the wide headers above.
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
      // Uses the immediate parent's name alone, unlike the table, which writes the full group
      // path.
      text += fmt::format("{}/{}/{}:{}@{}\n", host, clean(ParentName(*r->repo)), clean(r->repo->Name), clean(t.Name),
                          clean(t.Digest));
    }
  }
  impl.Printf("{}", style::KeepLines(text));
}

Status RepoTagListing::AddRepoNodes(pathtree::Tree& tree, const facade::Repo& repo, const std::string& host) const {
  // The group nodes go in before the repository's own node, and a failure there means that the
  // repository is not added.
  ZOLVA_RETURN_IF_ERROR(::zolva::images::addGroupPath(tree, ParentID(repo.ID), host, names_));
  return tree.Add(repo.ID, clean(repo.Name), "");
}

}  // namespace zolva::commands::images
