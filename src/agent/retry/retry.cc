#include "agent/retry/retry.h"

#include "base/idle_deadline.h"
#include "base/rpc_status.h"
#include "frame/logger.h"
#include "oci/errors.h"

namespace zolva::agent::retry {

bool IsTransient(const Error& err) {
  if (!err) return false;
  // A peer that went quiet (an unavailable call, to gRPC) would be waited
  // for as long again; one whose certificate failed is refused as surely.
  if (netidle::IsFinal(err)) return false;
  if (auto st = FindRpcStatus(err)) {
    switch (st->code) {
      case rpccode::kDeadlineExceeded:
      case rpccode::kResourceExhausted:
      case rpccode::kAborted:
      case rpccode::kUnavailable:
        return true;
      default:
        break;
    }
  }
  if (const oci::RegistryError* re = oci::RegistryErrorOf(err)) {
    int s = re->status();
    if (s == 429 || s == 500 || s == 502 || s == 503 || s == 504) return true;
  }
  return Is(err, DeadlineExceeded());
}

Status OnTransient(const Context& ctx, const std::function<Status()>& op) {
  auto wait = kFirstWait;
  Status last;
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    if (attempt > 1) {
      if (ctx.WaitFor(wait)) return ctx.Err();
      wait *= 2;
    }
    last = op();
    if (last.ok() || !IsTransient(last.error())) return last;
    logging::WarnContextf(ctx, "transient error (attempt {}/{}): {}", attempt, kMaxAttempts, last.error().Message());
  }
  return last;
}

}  // namespace zolva::agent::retry
