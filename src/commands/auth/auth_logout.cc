// `auth logout`: removes cached tokens; purely local.
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "commands/auth/auth_family.h"
#include "commands/reserved/reserved.h"
#include "frame/impl.h"
#include "frame/logger.h"
#include "frame/zolverr.h"
#include "primitives/auth/token.h"

namespace zolva::commands::authfamily {

namespace {

// Whether the folder that holds every audience's tokens exists; looking
// creates nothing. A machine that never signed in has none, and then there
// is nothing to remove.
bool cacheRootExists() {
  Result<std::string> root = token::Root();
  if (!root.ok()) return true;  // let the removal report why it cannot find the cache
  struct stat st;
  return ::lstat(root->c_str(), &st) == 0 || errno != ENOENT;
}

Status removeAll(const Context& ctx) {
  logging::InfoContext(ctx, "removing all Zolvane tokens");
  if (!cacheRootExists()) return OkStatus();
  if (Status s = token::DeleteAll(); !s.ok()) return zolverr::New(s.error(), zolverr::kCodeToken, "failed to remove token");
  return OkStatus();
}

Status removeAudience(const Context& ctx, const std::string& audience) {
  logging::InfoContext(ctx, "removing Zolvane token and refresh token", "audience", audience);
  if (Status s = token::Delete(token::kOIDCToken, audience); !s.ok())
    return zolverr::New(s.error(), zolverr::kCodeToken, fmt::format("failed to remove access token for {}", audience));
  if (Status s = token::Delete(token::kRefreshToken, audience); !s.ok())
    return zolverr::New(s.error(), zolverr::kCodeToken, fmt::format("failed to remove refresh token for {}", audience));
  return OkStatus();
}

}  // namespace

std::unique_ptr<cli::Command> LogoutCmd() {
  auto cmd = std::make_unique<cli::Command>(reserved::Logout.Use({"[--audience=AUDIENCE]"}),
                                            "Logout from the Zolvane platform.");
  cmd->run = [](cli::Command& c, const cli::Args&) -> Status {
    Context ctx = c.GetContext();
    Impl impl = NewImpl(ctx, c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr());
    Status removed = c.Flags().Changed("audience") ? removeAudience(ctx, impl.Audience) : removeAll(ctx);
    ZOLVA_RETURN_IF_ERROR(removed);
    impl.Info("Logout successful.\n");
    return OkStatus();
  };
  return cmd;
}

}  // namespace zolva::commands::authfamily
