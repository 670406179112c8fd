// What the starter sub-commands share: the family object the group's
// pre-run fills and the builders of the sub-commands kept in files of
// their own.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/sanitize.h"
#include "cli/command.h"
#include "platform/facade/facade.h"
#include "signin/engine/engine.h"

namespace zolva::commands::starter {

struct starterImpl {
  // The sign-in state of init; its Impl is the command's for every leaf.
  std::unique_ptr<signin::loginImpl> login;
  std::string orgName;  // --name of init

  Impl& impl() { return *login; }
};

// Server text on its way to the terminal.
inline std::string clean(std::string_view s) { return style::SanitizeStripNewlines(s); }

// The root organizations the identity can see, in the server's order; a
// failure as the remote-call error.
Result<std::vector<platform::facade::Group>> listRootOrgs(const Context& ctx, platform::facade::Clients& clients);

std::unique_ptr<cli::Command> starterInit(const std::shared_ptr<starterImpl>& s);

}  // namespace zolva::commands::starter
