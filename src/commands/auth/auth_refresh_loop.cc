#include "commands/auth/auth_refresh_loop.h"

#include <algorithm>
#include <limits>

#include "frame/logger.h"
#include "frame/zolverr.h"
#include "primitives/auth/token.h"
#include "signin/engine/engine.h"

namespace zolva::commands::authlogin {

namespace {

constexpr std::chrono::seconds kMargin{120};
constexpr std::chrono::seconds kIdleWait{60};
// The least wait after a refresh: a token that lives two minutes or less
// would otherwise be due again at once, and the loop would spin.
constexpr std::chrono::seconds kRefreshFloor{10};

bool hasCachedAccessToken(const std::string& audience) {
  return token::Load(token::kOIDCToken, audience).ok();
}

// Refresh-only runs leave alone the audiences nobody signed in to.
bool skipped(const signin::loginImpl& l, const std::string& audience) {
  return l.refreshOnly && !hasCachedAccessToken(audience);
}

// A context with the values of `ctx` that is never cancelled, so the final
// refresh completes after the loop was told to stop.
Context uncancellable(const Context& ctx) {
  return logging::WithLogger(Context::Background(), logging::FromContext(ctx));
}

Status finalRefresh(const Context& ctx, signin::loginImpl& l) {
  Context last = uncancellable(ctx);
  for (const std::string& audience : std::vector<std::string>(l.audiences)) {
    if (skipped(l, audience)) continue;
    l.Audience = audience;
    ZOLVA_RETURN_IF_ERROR(l.ExchangeToken(last));
  }
  if (l.showsProgress()) l.Info("Received SIGTERM, shutting down.\n");
  return zolverr::Exit(0);
}

// One pass over the audiences; true when every exchange succeeded.
bool refreshAll(const Context& ctx, signin::loginImpl& l) {
  resolveAudiences(ctx, l);
  const std::vector<std::string> audiences = l.audiences;
  bool clean = true;
  for (size_t i = 0; i < audiences.size(); ++i) {
    const std::string& audience = audiences[i];
    if (skipped(l, audience)) continue;
    l.Audience = audience;
    Status s = l.ExchangeToken(ctx);
    if (!s.ok()) {
      clean = false;
      if (l.showsProgress())
        l.Infof("Failed refreshing token for {} ({}/{}): {}\n", audience, i + 1, audiences.size(), s.error().Message());
    } else if (l.showsProgress()) {
      l.Infof("Successfully re-exchanged token for {} ({}/{}).\n", audience, i + 1, audiences.size());
    }
  }
  return clean;
}

}  // namespace

void resolveAudiences(const Context& ctx, signin::loginImpl& l) {
  if (!l.refreshAll) return;
  Result<std::vector<std::string>> cached = token::ListAudiences();
  if (!cached.ok()) {
    logging::FromContext(ctx).Warnf("failed to list cached audiences for --refresh-all: {}", cached.error().Message());
    return;
  }
  l.audiences = *cached;
}

std::chrono::nanoseconds minRemainingLife(const signin::loginImpl& l, std::chrono::nanoseconds margin) {
  bool counted = false;
  std::chrono::nanoseconds least = std::chrono::nanoseconds::max();
  for (const std::string& audience : l.audiences) {
    if (skipped(l, audience)) continue;
    counted = true;
    least = std::min(least, token::RemainingLife(token::kOIDCToken, audience, margin));
  }
  return counted ? least : std::chrono::nanoseconds(kIdleWait);
}

std::chrono::nanoseconds nextWait(const signin::loginImpl& l) {
  return std::max<std::chrono::nanoseconds>(minRemainingLife(l, kMargin), kRefreshFloor);
}

Status refreshLoop(const Context& ctx, signin::loginImpl& l) {
  resolveAudiences(ctx, l);
  std::chrono::nanoseconds wait = minRemainingLife(l, kMargin);
  while (true) {
    if (ctx.WaitFor(wait)) return finalRefresh(ctx, l);
    bool clean = refreshAll(ctx, l);
    wait = clean ? nextWait(l) : std::chrono::nanoseconds(kIdleWait);
  }
}

}  // namespace zolva::commands::authlogin
