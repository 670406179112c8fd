/*
 * Supplies access tokens for one audience out of the program's token cache, signing in first when
 * the cached token has no life left. The source that NewCommandTokenSource returns puts a memory
 * layer over the cache reader, so a call gets as far as the cache only when the remembered token
 * is absent or close to its expiry. The sign-in hands no token back: it fills the cache, and the
 * reader loads from there afterwards.
 */
#include "signin/tokens/command_token_source.h"

#include <fmt/format.h>

#include "base/gotext.h"
#include "cli/command.h"
#include "frame/config.h"
#include "frame/impl.h"
#include "primitives/auth/claims.h"
#include "primitives/auth/token.h"
#include "signin/engine/implicit.h"

namespace zolva::tokens {

namespace {

// With an expiry of 12:00:00 the remembered token is still handed out at 11:59:49, but from
// 11:59:50 on `inner` is asked.
constexpr auto kEarlyExpiry = std::chrono::seconds(10);

class reuseTokenSource final : public TokenSource {
 public:
  explicit reuseTokenSource(TokenSourcePtr inner) : inner_(std::move(inner)) {}

  Result<OAuthToken> Token() override {
    std::lock_guard<std::mutex> held(mu_);
    if (!last_.AccessToken.empty() && last_.Expiry - kEarlyExpiry > std::chrono::system_clock::now()) return last_;
    ZOLVA_ASSIGN_OR_RETURN(OAuthToken fresh, inner_->Token());
    last_ = fresh;
    return fresh;
  }

 private:
  TokenSourcePtr inner_;
  std::mutex mu_;
  OAuthToken last_;
};

}  // namespace

// Handed out by reference, so an assignment changes the sign-in for the whole process. No lock
// guards it: replace it before sources are in use on other threads.
AudienceSignIn& CommandSignIn() {
  // The implicit sign-in, without the refresh lock: a sign-in here may run
  // beside one of the frame's token supply.
  static AudienceSignIn signIn = [](const Context& ctx, Impl& impl) -> Status {
    return signin::openLoginBrowser(ctx, impl);
  };
  return signIn;
}

Result<OAuthToken> CommandTokenSource::Token() {
  if (token::RemainingLife(token::kOIDCToken, aud_, std::chrono::seconds(0)).count() == 0) {
    Context ctx = cmd_->GetContext();
    Impl impl = NewImpl(ctx, cmd_->InOrStdin(), cmd_->OutOrStdout(), cmd_->ErrOrStderr());
    impl.Audience = aud_;
    if (Status s = CommandSignIn()(ctx, impl); !s.ok())
      return Wrapf(s.error(), "failed to authenticate for {}", gotext::Quote(aud_));
  }
  auto tok = token::Load(token::kOIDCToken, aud_);
  if (!tok.ok()) return Wrap(tok.error(), "failed to load platform token");
  auto expiry = auth::ExtractExpiry(*tok);
  if (!expiry.ok()) return Wrap(expiry.error(), "failed to extract token expiry");
  return OAuthToken{*tok, *expiry};
}

TokenSourcePtr ReuseTokenSource(TokenSourcePtr inner) { return std::make_shared<reuseTokenSource>(std::move(inner)); }

// The source keeps a pointer to `cmd`, so the command must outlive it.
TokenSourcePtr NewCommandTokenSource(cli::Command& cmd, std::string audience) {
  if (audience.empty()) {
    config::Config c = config::Values();
    audience = c.Platform.Audience.empty() ? c.Platform.API : c.Platform.Audience;
  }
  return ReuseTokenSource(std::make_shared<CommandTokenSource>(cmd, std::move(audience)));
}

}  // namespace zolva::tokens
