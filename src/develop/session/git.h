// The develop argument and the git facts of a checkout (checkout/), as the
// session client names them, and what the client reads of them for the
// plane: the upload's base hint, the git identity, session labels and
// matches.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "checkout/checkout.h"
#include "develop/session/held.h"
#include "develop/session/session_fwd.h"

namespace zolva::develop {

namespace sv1 = ::zolvane::sandbox::runtime::session::v1;

using checkout::Git;
using checkout::IsGitHubRepository;
using checkout::kGitHubWebHost;
using checkout::Kind;
using checkout::NormalizeRepo;
using checkout::ParseRef;
using checkout::Ref;
using checkout::Remote;
using checkout::RemoteRepository;
using checkout::Repositories;
using checkout::String;

// Commits of HEAD's first-parent history the remote already holds (at most
// 64), so the plane can start an upload from history it has.
Held<sv1::WorkspaceBaseHint> BaseHint(const Git& git, const Context& ctx, const std::string& dir,
                                      const std::string& remote, const std::string& repository);
// The user's git name and e-mail that may be sent to the plane.
Held<sv1::GitIdentity> Identity(const Git& git, const Context& ctx, const std::string& dir);

// The name every tool shows a session under: "owner/display name" for a
// GitHub repository, the display name alone otherwise, the resource name
// when the session has no display name.
std::string Label(const sv1::Session& session);

// The sessions `ref` names, in the listing's order. For a handle a display
// name or label match hides every id match.
std::vector<sv1::Session> Match(const std::vector<sv1::Session>& sessions, const Ref& ref);

// The new display name of a rename: the requested name's last part, under
// the current name's owner part when it has one.
std::string RenameTarget(const std::string& current, const std::string& requested);

}  // namespace zolva::develop
