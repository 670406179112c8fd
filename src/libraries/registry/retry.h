// The retry every libraries registry client shares: a transport failure,
// 429 and any status from 500 are tried again, 3 attempts in all, waiting
// 0.5 s and then 1 s; other answers, a peer that gave no answer at all
// (base/idle_deadline.h), one whose certificate failed and an origin the
// run's verdict judged come back at once. A request whose last attempt got
// no response at all is reported to the run's verdict with the start of its
// first attempt, which judges its origin (ending the run's other requests
// to it at once) only by the origin's own silence (base/idle_deadline.h);
// otherwise the failure is that request's.
#pragma once

#include <chrono>

#include "base/context.h"
#include "base/result.h"
#include "platform/http/httplog.h"

namespace zolva::regerr {

struct RetryPolicy {
  int attempts = 3;
  std::chrono::milliseconds firstWait{500};  // doubles for each further attempt
};

// A persisting transient status ends as "transient HTTP <status>"; a
// context ended during a wait ends with the context's error.
Result<httplog::Response> DoWithRetry(const Context& ctx, const httplog::Client& client,
                                      const httplog::Request& request, const RetryPolicy& policy = {});

}  // namespace zolva::regerr
