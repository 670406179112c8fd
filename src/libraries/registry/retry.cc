#include "libraries/registry/retry.h"

#include "base/idle_deadline.h"
#include "libraries/registry/status_error.h"

namespace zolva::regerr {

Result<httplog::Response> DoWithRetry(const Context& ctx, const httplog::Client& client,
                                      const httplog::Request& request, const RetryPolicy& policy) {
  Error last;
  std::chrono::milliseconds wait = policy.firstWait;
  const Clock::time_point began = Clock::now();
  for (int attempt = 1; attempt <= policy.attempts; ++attempt) {
    if (attempt > 1) {
      if (ctx.WaitFor(wait)) return ctx.Err();
      wait *= 2;
    }
    Result<httplog::Response> resp = client.Do(ctx, request, {attempt == policy.attempts, began});
    if (!resp.ok()) {
      if (ctx.Done()) return ctx.Err();
      // A peer that never answered is not asked again: it would be waited
      // for as long once more; nor one whose certificate failed, nor an
      // origin the run has judged.
      if (netidle::IsFinal(resp.error())) return resp.error();
      last = resp.error();
      continue;
    }
    if (resp->statusCode == 429 || resp->statusCode >= 500) {
      last = TransientStatus(resp->statusCode);
      continue;
    }
    return resp;
  }
  return last;
}

}  // namespace zolva::regerr
