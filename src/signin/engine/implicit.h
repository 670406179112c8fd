// The implicit sign-in: a command whose token has run out signs the user in
// on the spot (ambient CI credentials first, then the configured sign-in
// method), and the entry points that run it under the process-wide refresh
// lock. The program installs it as the frame's token-supply fallback at
// start-up.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "signin/engine/ambient.h"
#include "signin/engine/flows.h"

namespace zolva {
class Impl;
}

namespace zolva::signin {

// One implicit sign-in for the Impl's audience; on success a fresh token is
// in the cache. With `deferPerson` it stops with ErrNeedsPerson instead of
// waiting for a person.
Status openLoginBrowser(const Context& ctx, const Impl& impl, bool deferPerson = false);

// Under the refresh lock: succeeds at once when the audience's refresh token
// has more than 30 s left, fails with code 1001 when automatic sign-in is off.
Status loginForRefreshToken(const Context& ctx, const Impl& impl);
// The same without the re-check.
Status reloginForDownscope(const Context& ctx, const Impl& impl);

// Runs the implicit sign-in with `held` (the refresh lock) taken. A sign-in
// that needs a person runs with the lock let go, one such sign-in at a time
// in the process, and is skipped when `done` holds by then; the lock is
// taken again before this returns.
Status signInUnderRefreshLock(const Context& ctx, const Impl& impl, std::unique_lock<std::mutex>& held,
                              const std::function<bool()>& done);

// Whether automatic sign-in is allowed: the configuration was initialised
// and default.skip-auto-login is off.
bool autoLoginAllowed();

struct Startup {
  // Asked before the built-in GitHub Actions, Buildkite and Google providers.
  std::vector<AmbientProviderPtr> ambientProviders;
  PreferenceSaver savePreference;
};
// Registers the providers and the frame's implicit sign-in. Called once by
// the program at start-up.
void Install(Startup startup);

}  // namespace zolva::signin
