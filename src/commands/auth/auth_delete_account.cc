// `auth delete-account`: asks, deletes the signed-in user's own account on
// the platform, then removes the audience's cached tokens.
#include <filesystem>

#include <fmt/format.h>

#include "base/sanitize.h"
#include "commands/auth/auth_family.h"
#include "commands/options/options.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/interactive.h"
#include "frame/logger.h"
#include "frame/zolverr.h"
#include "platform/bundles/calls.h"
#include "primitives/auth/claims.h"
#include "primitives/auth/token.h"

namespace zolva::commands::authfamily {

namespace {

// Asks, finds out from the cached access token who the user is, deletes that account remotely and
// then clears the local tokens. Needs in.OIDCClients to be loaded, as it is dereferenced for the
// remote call.
Status deleteAccount(const Context& ctx, Interactive& in) {
  in.Warnf("WARNING: Deleting your account will remove access to all organizations on the Zolvane Platform.\n");
  in.Warnf(
      "To regain access, you will need to register again through your organization's identity provider, or accept "
      "an invitation.\n");
  ZOLVA_ASSIGN_OR_RETURN(bool yes, in.ConfirmationPromptCustom("", "Do you want to permanently DELETE your account?",
                                                               "n", 3));
  // Declining is no failure: it ends with exit code 0, before a token is read or the platform is
  // called.
  if (!yes) return zolverr::Exit(0);

  const std::string& audience = in.Audience;
  auto tok = token::Load(token::kOIDCToken, audience);
  // The cause goes to the debug log, and the user gets a short message that names the audience.
  if (!tok.ok()) {
    logging::DebugContextf(ctx, "failed to load access token for {}: {}", audience, tok.error().Message());
    return Errorf("failed to load access token for {}", audience);
  }
  auto subject = auth::ExtractIssuerAndSubject(*tok);
  if (!subject.ok()) {
    logging::DebugContextf(ctx, "failed to get identity UID from current token: {}", subject.error().Message());
    return NewError("failed to get identity UID from current token");
  }
  // The pair holds issuer and subject; the second part is the ID to delete. `shown` is for the
  // final message alone: with subject `u1` and an empty email claim it stays `u1`, and a non-empty
  // email replaces it.
  std::string id = subject->second;
  std::string shown = id;
  if (auto email = auth::ExtractEmail(*tok); email.ok()) {
    if (!email->first.empty()) shown = email->first;
  } else {
    // An unreadable email costs only the nicer name, so the deletion goes on.
    logging::DebugContextf(ctx, "failed to get email from current token: {}", email.error().Message());
  }

  // The remote deletion comes before the local one: if it fails, the cached tokens are still there
  // for another try.
  Status deleted = platform::bundles::DeleteAccount(ctx, *in.OIDCClients, id);
  if (!deleted.ok()) return zolverr::Proto(deleted.error());
  // The claims are the issuer's text: cleaned before they reach the terminal.
  in.Infof("Successfully deleted {} user account.\n", style::SanitizeStripNewlines(shown));

  // From here on the account is gone, so a token that cannot be removed is reported but does not
  // turn the command into a failure. The refresh token is tried even if the access token could not
  // be deleted.
  bool removed = true;
  if (Status s = token::Delete(token::kOIDCToken, audience); !s.ok()) {
    logging::DebugContextf(ctx, "failed to delete access token for {}: {}", audience, s.error().Message());
    removed = false;
  }
  if (Status s = token::Delete(token::kRefreshToken, audience); !s.ok()) {
    logging::DebugContextf(ctx, "failed to delete refresh token for {}: {}", audience, s.error().Message());
    removed = false;
  }
  if (removed) {
    in.Info("Local tokens removed.\n");
  } else if (auto path = token::Path(token::kOIDCToken, audience); path.ok()) {
    // Names the folder that holds the token file, since either of the two tokens may be the one
    // left behind.
    in.Infof("One or more tokens failed to remove. Manually remove from {}",
             std::filesystem::path(*path).parent_path().string());
  }
  return OkStatus();
}

}  // namespace

// Builds the command; its run loads the platform clients first, because deleteAccount uses them.
std::unique_ptr<cli::Command> DeleteAccountCmd() {
  auto yes = std::make_shared<options::InteractiveOptions>();
  auto cmd = std::make_unique<cli::Command>("delete-account", "Permanently delete your user account.");
  cmd->args = argrules::NoArgs;
  yes->AddFlags(*cmd);
  cmd->run = [yes](cli::Command& c, const cli::Args&) -> Status {
    Context ctx = c.GetContext();
    Interactive in(NewImplWithClientsOrDie(ctx, c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr()));
    // Set before deleteAccount, whose prompt comes first and has to know about the flag.
    in.SetAssumeYes(yes->AssumeYes);
    return deleteAccount(ctx, in);
  };
  return cmd;
}

}  // namespace zolva::commands::authfamily
