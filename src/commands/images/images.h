// The images family: the group and the sub-commands built in this folder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "cli/command.h"
#include "commands/options/images.h"
#include "frame/interactive.h"
#include "platform/facade/repos.h"

namespace zolva::commands::images {

std::unique_ptr<cli::Command> Images();
std::unique_ptr<cli::Command> ImagesList();
std::unique_ptr<cli::Command> Repos();
std::unique_ptr<cli::Command> ImagesTags();
std::unique_ptr<cli::Command> ImagesChangelog();
std::unique_ptr<cli::Command> Advisories();
std::unique_ptr<cli::Command> ImagesDiff();
std::unique_ptr<cli::Command> ImagesHistory();
std::unique_ptr<cli::Command> ImagesCatalog();
std::unique_ptr<cli::Command> ImagesOverlays();
std::unique_ptr<cli::Command> ImagesDiscover();

// An Interactive whose clients carry the public puller's token, for the
// public registry's images.
Result<std::unique_ptr<Interactive>> publicPullerImpl(const Context& ctx, const Impl& base);

// What `images list` and `images repos list` share: the credentials and
// parent step (the public registry's puller token, or the caller's clients
// and the resolved --parent), and the repository selection.
struct ListTarget {
  std::unique_ptr<Interactive> impl;  // with its clients loaded
  std::string parentID;               // empty: every organization, or the public registry
};
Result<ListTarget> resolveListTarget(cli::Command& cmd, const Impl& base, options::ListReposOptions& opts);
Result<std::vector<platform::facade::Repo>> listRepos(const Context& ctx, platform::facade::Clients& clients,
                                                      const std::string& parentID,
                                                      const options::ListReposOptions& opts);

// The registry host the listings show (platform.registry without its scheme).
std::string registryHost();

// The known refusals of the registry as readable messages; other remote
// errors as the remote-call error.
Error transformRegistryError(const Error& err);

}  // namespace zolva::commands::images
