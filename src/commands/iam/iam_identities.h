// What the `iam identities` sub-commands share: the family object with the
// location and roles a sub-command resolved, the identity table, and the
// create, list, delete, describe and update steps.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "cli/command.h"
#include "frame/interactive.h"
#include "cmdkit/identity_listing.h"
#include "platform/facade/groups.h"
#include "platform/facade/identities.h"
#include "platform/facade/roles.h"

namespace zolva::commands::iam {

class identitiesImpl {
 public:
  std::unique_ptr<Interactive> in;
  std::optional<platform::facade::Group> parent;  // the location a sub-command works in, once resolved
  std::vector<platform::facade::Role> roles;      // bound at creation

  // A fresh context with clients before every sub-command.
  Status PreRun(cli::Command& cmd);

  // Creates the identity under `parent`, binds `roles`, writes the service
  // principal's association when it has one, then prints it. A failure
  // after the identity exists names it.
  Status Create(const Context& ctx, const platform::facade::Identity* identity);
  // The identity table: "No identities found" on the error stream for none.
  Status printTable(const std::vector<platform::facade::Identity>& identities, const IdentityRoles& bindings);
  // The identity's JSON form on one line.
  Status printJSON(const platform::facade::Identity& identity);
  // The identity by the output format (id, json, or the table with its bindings).
  Status printOne(const Context& ctx, const platform::facade::Identity& identity);
};

// The directory part of an identity id: everything before the last "/"
// ("/" when there is none).
std::string identityParent(const std::string& id);
// Server text on one line, safe for the terminal.
std::string cleanText(std::string_view text);

// The `create` command with its forms (iam_identities_create.cc).
std::unique_ptr<cli::Command> IdentitiesCreate(const std::shared_ptr<identitiesImpl>& impl);

}  // namespace zolva::commands::iam
