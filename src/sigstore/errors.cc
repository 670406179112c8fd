/*
 * Defines one accessor per failure kind, each handing out a reference to a single Error that lives
 * as long as the process.
 */
#include "sigstore/errors.h"

namespace zolva::sigstore {

// The function-local static is built on the first call, which C++ makes thread-safe, so these
// accessors also work during the static initialisation of other files.
#define ZOLVA_SIGSTORE_SENTINEL(name, text) \
  const Error& name() {                     \
    static const Error e = NewError(text);  \
    return e;                               \
  }

ZOLVA_SIGSTORE_SENTINEL(ErrSignature, "signature does not verify")
ZOLVA_SIGSTORE_SENTINEL(ErrArtifactMismatch, "artifact does not match the bundle")
ZOLVA_SIGSTORE_SENTINEL(ErrCertificate, "certificate does not chain to a trusted authority")
ZOLVA_SIGSTORE_SENTINEL(ErrSCT, "signed certificate timestamps do not verify")
ZOLVA_SIGSTORE_SENTINEL(ErrIdentity, "certificate identity does not match")
ZOLVA_SIGSTORE_SENTINEL(ErrTlog, "transparency log entry does not verify")
ZOLVA_SIGSTORE_SENTINEL(ErrTlogBodyMismatch, "transparency log entry does not match the bundle")
ZOLVA_SIGSTORE_SENTINEL(ErrTimestamp, "timestamp does not verify")
ZOLVA_SIGSTORE_SENTINEL(ErrThreshold, "too few verified")

#undef ZOLVA_SIGSTORE_SENTINEL

}  // namespace zolva::sigstore
