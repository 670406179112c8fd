// The self-update engine: where a release's build and its Sigstore bundle
// are published, their download, the check of the bundle against the
// Sigstore trusted root and the release signer, and the replacement of the
// program file. Nothing is written before the check passes.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "sigstore/identity.h"

namespace zolva::selfupdate {

struct Release {
  std::string version;      // "0.2.388"
  std::string artifactURL;  // this platform's build
  std::string bundleURL;    // its Sigstore bundle
};

// The URLs of `version`'s build for `platform` ("linux/amd64").
Release ReleaseFor(const std::string& version, const std::string& platform);

// The release signer: built in, or what the environment names.
Result<sigstore::CertificateIdentity> ReleaseSigner();

// The largest build and bundle a download accepts.
inline constexpr size_t kMaxArtifactBytes = size_t{512} << 20;
inline constexpr size_t kMaxBundleBytes = size_t{4} << 20;

// How long each download may take in all, and the trusted root's fetch: a
// silent or stalled server fails the update with a timeout, before
// anything is written.
inline constexpr std::chrono::minutes kArtifactDeadline{10};
inline constexpr std::chrono::minutes kBundleDeadline{1};
inline constexpr std::chrono::minutes kTrustedRootDeadline{1};

// The document at `url` through the process's HTTP client: reading stops
// as soon as it passes `limit` bytes, and the whole exchange fails after
// `deadline` (or earlier with `ctx`).
Result<std::string> Download(const Context& ctx, const std::string& url, size_t limit,
                             std::chrono::milliseconds deadline);

// Succeeds when `bundle` (JSON) signs exactly `artifact`, verifies against
// the Sigstore trusted root (fetched within kTrustedRootDeadline) and was
// made by `signer`.
Status VerifyRelease(const Context& ctx, const std::string& artifact, const std::string& bundle,
                     const sigstore::CertificateIdentity& signer);

// Replaces the file at `path` with `artifact` in one rename; the file keeps
// its permission bits.
Status Install(const std::string& path, const std::string& artifact);

}  // namespace zolva::selfupdate
