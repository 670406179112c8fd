#include "signin/engine/implicit.h"

#include <cstdlib>

#include "base/gotext.h"
#include "frame/config.h"
#include "frame/impl.h"
#include "frame/zolverr.h"
#include "primitives/auth/token.h"
#include "signin/engine/engine.h"
#include "ui/program.h"

namespace zolva::signin {

namespace {

// Serialises the sign-ins that wait for a person, so that two tasks never
// open two browsers; never taken while the refresh lock is held.
std::mutex& personSignInLock() {
  static std::mutex mu;
  return mu;
}

bool refreshTokenFresh(const Impl& impl) {
  return token::RemainingLife(token::kRefreshToken, impl.Audience, kRenewMargin).count() > 0;
}

Status runLocked(const Context& ctx, const Impl& impl, const std::function<bool()>& done) {
  std::unique_lock<std::mutex> held(tokenRefreshLock());
  if (done && done()) return OkStatus();
  if (!autoLoginAllowed()) return zolverr::Unauthenticated();
  return signInUnderRefreshLock(ctx, impl, held, done ? done : [] { return false; });
}

}  // namespace

bool autoLoginAllowed() { return config::Initialized() && !config::Values().Default.SkipAutoLogin; }

namespace {

// The sign-in record of an implicit sign-in: ambient credentials first, the
// configured sign-in method and mode, a person only when one can answer.
Result<loginImpl> implicitRecord(const Impl& impl) {
  loginImpl record(impl);
  config::Config c = config::Values();
  record.preferAmbient = true;
  record.stshttp1Downgrade = gotext::EnvSwitch("ZOLVA_AUTH_STS_HTTP1_DOWNGRADE");
  record.validate = gotext::EnvSwitch("ZOLVA_AUTH_VALIDATE");
  record.createRefreshToken = c.Default.UseRefreshToken;
  record.headless = c.Auth.Mode == "headless";
  record.silent = c.Output.Silent;
  record.interactive = impl.allowInteractive || ui::IsInteractive();
  record.implicit = true;
  ZOLVA_RETURN_IF_ERROR(record.setLoginDefaults("", "", ""));
  return record;
}

}  // namespace

Status openLoginBrowser(const Context& ctx, const Impl& impl, bool deferPerson) {
  Result<loginImpl> record = implicitRecord(impl);
  if (!record.ok()) return record.error();
  record->deferPerson = deferPerson;
  return record->ExchangeToken(ctx);
}

Status signInUnderRefreshLock(const Context& ctx, const Impl& impl, std::unique_lock<std::mutex>& held,
                              const std::function<bool()>& done) {
  Result<loginImpl> record = implicitRecord(impl);
  if (!record.ok()) return record.error();
  // First without a person: a refresh token or ambient credentials finish
  // here, under the lock, so that concurrent tasks exchange once.
  record->deferPerson = true;
  Status first = record->ExchangeToken(ctx);
  if (first.ok() || !Is(first.error(), ErrNeedsPerson())) return first;

  // A person must answer (browser or device code), which may take minutes:
  // let go of the refresh lock so that the process's other token refreshes
  // go on, and let one such sign-in run at a time.
  held.unlock();
  Status result;
  {
    std::lock_guard<std::mutex> person(personSignInLock());
    // The same record goes on, so what the first pass learnt (an assumed
    // identity and its notice) is not repeated.
    record->deferPerson = false;
    if (!done()) result = record->ExchangeToken(ctx);
  }
  held.lock();
  // Re-check under the lock: another task may have signed in meanwhile.
  if (done()) return OkStatus();
  return result;
}

Status loginForRefreshToken(const Context& ctx, const Impl& impl) {
  Impl copy = impl;
  return runLocked(ctx, copy, [&copy] { return refreshTokenFresh(copy); });
}

Status reloginForDownscope(const Context& ctx, const Impl& impl) {
  // No re-check: the cached refresh token was just rejected, however long
  // it claims to live.
  Impl copy = impl;
  std::unique_lock<std::mutex> held(tokenRefreshLock());
  if (!autoLoginAllowed()) return zolverr::Unauthenticated();
  return signInUnderRefreshLock(ctx, copy, held, [] { return false; });
}

void Install(Startup startup) {
  std::vector<AmbientProviderPtr> providers = std::move(startup.ambientProviders);
  providers.push_back(NewGitHubActionsProvider());
  providers.push_back(NewBuildkiteProvider());
  // Before the machine's own account: naming one to impersonate says which
  // identity the job means, and the metadata server may be its source.
  providers.push_back(NewGoogleImpersonationProvider());
  providers.push_back(NewGoogleWorkloadProvider());
  SetAmbientProviders(std::move(providers));
  if (startup.savePreference) SetPreferenceSaver(std::move(startup.savePreference));
  SetImplicitSignIn([](const Context& ctx, const Impl& impl, std::unique_lock<std::mutex>& held) {
    return signInUnderRefreshLock(ctx, impl, held, [&impl] {
      return token::RemainingLife(impl.tokenKind, impl.Audience, kRenewMargin).count() > 0;
    });
  });
}

}  // namespace zolva::signin
