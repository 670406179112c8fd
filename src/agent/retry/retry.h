// Up to three attempts of a call that failed for a transient reason (an
// overloaded or unreachable service, a time-out), 300 ms and then 600 ms
// apart; each transient failure is logged as a warning.
#pragma once

#include <chrono>
#include <functional>

#include "base/context.h"
#include "base/result.h"

namespace zolva::agent::retry {

inline constexpr int kMaxAttempts = 3;
inline constexpr std::chrono::milliseconds kFirstWait{300};

// The operation's last error, none on success, or the context's error when
// it ends during a wait.
Status OnTransient(const Context& ctx, const std::function<Status()>& op);

// gRPC DeadlineExceeded, ResourceExhausted, Aborted or Unavailable; a
// registry answer of 429, 500, 502, 503 or 504; a time-out.
bool IsTransient(const Error& err);

}  // namespace zolva::agent::retry
