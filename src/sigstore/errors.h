// The kinds of verification failure, as sentinel errors: each check wraps
// its own so callers (and tests) can tell why a bundle was refused.
#pragma once

#include "base/error.h"

namespace zolva::sigstore {

const Error& ErrSignature();            // "signature does not verify"
const Error& ErrArtifactMismatch();     // "artifact does not match the bundle"
const Error& ErrCertificate();          // "certificate does not chain to a trusted authority"
const Error& ErrSCT();                  // "signed certificate timestamps do not verify"
const Error& ErrIdentity();             // "certificate identity does not match"
const Error& ErrTlog();                 // "transparency log entry does not verify"
const Error& ErrTlogBodyMismatch();     // "transparency log entry does not match the bundle"
const Error& ErrTimestamp();            // "timestamp does not verify"
const Error& ErrThreshold();            // "too few verified"

}  // namespace zolva::sigstore
