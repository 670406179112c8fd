// The self-update engine: where a release's build and its Sigstore bundle
// are published, their download, the check of the bundle against the
// Sigstore trusted root and the release signer, and the replacement of the
// program file. The build streams into a temporary file beside the program,
// which replaces it only once the check passes.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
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

// The build at `url` written to the open file `fd` (`path` in messages) as
// it arrives, counted: the download fails as soon as it passes `limit`
// bytes, or after `deadline` (or earlier with `ctx`). Answers the SHA-256
// of what was written, raw.
Result<std::string> DownloadTo(const Context& ctx, const std::string& url, int fd, const std::string& path,
                               size_t limit, std::chrono::milliseconds deadline);

// Succeeds when `bundle` (JSON) signs exactly the artifact of this SHA-256
// (raw), verifies against the Sigstore trusted root (fetched within
// kTrustedRootDeadline) and was made by `signer`.
Status VerifyRelease(const Context& ctx, const std::string& artifactSHA256, const std::string& bundle,
                     const sigstore::CertificateIdentity& signer);

// Replaces the file at `path` with what `stage` writes into a temporary
// file beside it (`tmp` its name), in one rename once `stage` succeeds; the
// file keeps its permission bits. A failure, an interrupt or a forced exit
// leaves no temporary file.
Status Install(const std::string& path, const std::function<Status(int fd, const std::string& tmp)>& stage);

}  // namespace zolva::selfupdate
