// The fixed errors that remediation refusals wrap, so callers can test the
// kind of a refusal with Is.
#pragma once

#include "base/error.h"

namespace zolva::jsremediate {

const Error& errNotRepresentable();        // "javascript remediation is not safely representable"
const Error& errPlanStale();               // "javascript remediation plan is stale"
const Error& errRuleConflict();            // "javascript remediation conflicts with an existing manifest rule"
const Error& errRootManifestRequired();    // "javascript remediation requires a root package.json"
const Error& errSyncUnverified();          // "javascript lockfile synchronization could not be verified"
const Error& errManagerVersionRequired();  // "package manager version is required"

}  // namespace zolva::jsremediate
