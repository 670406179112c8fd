// The fixed errors that remediation refusals wrap, so callers can test the
// kind of a refusal with Is.
#pragma once

#include <string_view>

#include "base/error.h"

namespace zolva::jsremediate {

const Error& errNotRepresentable();        // "javascript remediation is not safely representable"
const Error& errPlanStale();               // "javascript remediation plan is stale"
const Error& errRuleConflict();            // "javascript remediation conflicts with an existing manifest rule"
const Error& errRootManifestRequired();    // "javascript remediation requires a root package.json"
const Error& errSyncUnverified();          // "javascript lockfile synchronization could not be verified"
const Error& errManagerVersionRequired();  // "package manager version is required"

// "<sentinel text>: <detail>", wrapping the sentinel.
Error sentinelError(const Error& sentinel, std::string_view detail);
// "<sentinel text>: <detail>: <cause text>", testable for both the
// sentinel and the cause.
Error sentinelCause(const Error& sentinel, std::string_view detail, const Error& cause);
template <class... Args>
Error sentinelf(const Error& sentinel, fmt::format_string<Args...> f, Args&&... args) {
  return sentinelError(sentinel, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
Error notRepresentable(fmt::format_string<Args...> f, Args&&... args) {
  return sentinelError(errNotRepresentable(), fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
Error ruleConflict(fmt::format_string<Args...> f, Args&&... args) {
  return sentinelError(errRuleConflict(), fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace zolva::jsremediate
