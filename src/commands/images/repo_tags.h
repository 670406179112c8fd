// Repositories with their tags, as the tag listings (`images list`,
// `vms list`) gather and print them: grouped under the names of their
// groups, ordered by the parent group's name and then the repository's.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "frame/impl.h"
#include "images/grouppath.h"
#include "platform/facade/groups.h"
#include "platform/facade/repos.h"
#include "platform/facade/tags.h"
#include "primitives/pathtree/pathtree.h"

namespace zolva::commands::images {

struct RepoTags {
  const platform::facade::Repo* repo = nullptr;
  std::vector<platform::facade::Tag> tags;
  std::set<std::string> activeTags;
};

// The repository's tags ordered by digest, then name: the order of the trees.
std::vector<const platform::facade::Tag*> ByDigest(const RepoTags& r);

class RepoTagListing {
 public:
  // Whether a tag joins its repository's list.
  using Keep = std::function<bool(const RepoTags&, const platform::facade::Tag&)>;

  // One entry per repository (which must outlive the listing), the names
  // of their groups, and every kept tag whose repository was listed.
  Status Collect(const Context& ctx, platform::facade::GroupsClient& groups,
                 const std::vector<platform::facade::Repo>& repos, std::vector<std::vector<platform::facade::Tag>> tags,
                 const Keep& keep, bool activeTags = false);

  // Ordered by the parent group's name, then the repository's.
  const std::vector<const RepoTags*>& Ordered() const { return ordered_; }
  bool AnyTags() const;
  const ::zolva::images::NameMap& Names() const { return names_; }
  const std::string& ParentName(const platform::facade::Repo& repo) const;
  std::string GroupPath(const platform::facade::Repo& repo) const;

  // "Organization,Repo,Tag,Digest,LastUpdated" rows (RFC 4180).
  void PrintCSV(const Impl& impl) const;
  // The entries ordered by repository name, each {"repo", "tags"}.
  Status PrintJSON(const Impl& impl) const;
  // "Pull URI", "LastUpdated" (wide: "Digest", "Labels").
  void PrintTable(const Impl& impl, const std::string& host, bool wide, bool showDeprecated) const;
  // host/parent/repo:tag@digest lines.
  void PrintTerse(const Impl& impl, const std::string& host) const;
  // The group and repository nodes of one repository.
  Status AddRepoNodes(pathtree::Tree& tree, const platform::facade::Repo& repo, const std::string& host) const;

 private:
  std::map<std::string, RepoTags> byID_;
  std::vector<const RepoTags*> ordered_;
  ::zolva::images::NameMap names_;
};

// Server text cleaned for a terminal, line breaks removed.
std::string clean(const std::string& text);

}  // namespace zolva::commands::images
