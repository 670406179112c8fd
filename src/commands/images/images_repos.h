// The repository commands' options and family object.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/timefmt.h"
#include "cli/flag.h"
#include "commands/options/images.h"
#include "frame/interactive.h"
#include "platform/facade/repos.h"

namespace zolva::commands::images {

// The tier a text names (any case) and whether it names one; "UNKNOWN"
// and anything else are not recognised.
std::pair<platform::facade::CatalogTier, bool> catalogTierFromString(std::string_view text);

struct CatalogTierOption {
  platform::facade::CatalogTier CatalogTier;  // empty until a recognised tier is completed
  std::string catalogString;                  // --tier as typed

  Status Validate() const;
  void Complete();
  static std::string Use();
  static std::string Usage();
  void AddFlags(cli::FlagSet& flags, bool hidden);
};

struct CreateRepoOptions {
  options::GroupOption Group{.Parent = {}, .IncludeFolders = true};
  CatalogTierOption Tier;
  std::string Description, Source;

  void AddFlags(cli::Command& cmd);
  void Complete(cli::Command& cmd);
  std::string Use() const;
};

struct UpdateReposOptions {
  options::GroupOption Group;
  CatalogTierOption Tier;
  std::string Name, Bundles, Description, Source;
  Time SyncExpiration;  // unset: not given
  // The flags only administrators use, listed apart in the usage text.
  std::shared_ptr<cli::FlagSet> Admin = std::make_shared<cli::FlagSet>();

  void AddFlags(cli::Command& cmd);
  void Complete(cli::Command& cmd);
  // The usage text with the admin flags under "Admin Flags:".
  std::string customUsage(cli::Command& cmd) const;
};

struct RemoveRepoOptions {
  options::GroupOption Group;
  bool AllowMissing = false;

  void AddFlags(cli::Command& cmd);
};

// The family object of the repository commands.
struct reposImpl {
  std::unique_ptr<Interactive> in;
  std::string parentID;

  Status Create(const Context& ctx, platform::facade::Repo repo, const CreateRepoOptions& opts);
  Status List(const Context& ctx, const std::string& parent, const options::ListReposOptions& opts);
  Status printRepos(const Context& ctx, std::vector<platform::facade::Repo> repos);
  Status Update(const Context& ctx, platform::facade::Repo repo, const UpdateReposOptions& opts);
  Status Remove(const Context& ctx, const platform::facade::Repo& repo, const RemoveRepoOptions& opts);
  Status GetSyncStatus(const Context& ctx, const std::string& repoID);
};

std::unique_ptr<cli::Command> Sync();

}  // namespace zolva::commands::images
