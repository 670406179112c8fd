// What the account-association family shares with other IAM families: the
// family state with its read-modify-write step (identity creation writes
// service-principal bindings through it), and the deprecated provider
// commands that `iam groups` carries.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "cli/command.h"
#include "frame/interactive.h"
#include "platform/facade/account_associations.h"
#include "platform/facade/groups.h"

namespace zolva::commands::iam {

// One change to a location's association: what it does to the record, and
// the top-level fields it touches (the update names only these, so the
// server keeps every other part as it stands).
struct AssociationChange {
  std::vector<std::string> paths;
  std::function<void(platform::facade::AccountAssociation&)> apply;
};

class acctAssocImpl {
 public:
  Interactive& in() { return *interactive_; }
  void SetContext(std::unique_ptr<Interactive> ctx);
  platform::facade::AccountAssociationsClient& Associations();

  // Reads the location's association, applies `change` and writes the
  // result back: a create when there was none, an update of the touched
  // fields, or a delete when no provider part is left (then none is returned).
  Result<std::optional<platform::facade::AccountAssociation>> set(const Context& ctx, const AssociationChange& change);
  // Prints by the output format.
  Status print(const std::vector<platform::facade::AccountAssociation>& associations);

  // The family pre-run step: a fresh context with clients before every sub-command.
  Status PreRun(cli::Command& cmd);
  // The location from the argument, else the configured default group, else a pick under `title`.
  Status resolveLocation(const Context& ctx, const std::string& title, const cli::Args& args);

  platform::facade::Group location;

 private:
  std::unique_ptr<Interactive> interactive_;
  std::shared_ptr<platform::facade::AccountAssociationsClient> associations_;
};

std::unique_ptr<cli::Command> AccountAssociations();
// set-aws, remove-aws, check-aws, set-gcp, remove-gcp, check-gcp.
std::vector<std::unique_ptr<cli::Command>> DeprecatedAccountAssociationCommands();

}  // namespace zolva::commands::iam
