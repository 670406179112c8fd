// Where the trusted root comes from and whom the built-in checks expect.
// Process-wide; commands and tests replace them before verifying.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "sigstore/tuf_fetcher.h"

namespace zolva::sigstore {

inline constexpr std::string_view kPublicTufURL = "https://tuf-repo-cdn.sigstore.dev";
inline constexpr std::string_view kTrustedRootTarget = "trusted_root.json";

struct TrustSettings {
  std::string tuf_url = std::string(kPublicTufURL);
  // The pinned root.json of that repository. The public one is supplied at
  // build time (see the sigstore CMakeLists); without it the fetch fails.
  std::string initial_root;
  // Empty: the folder "root" in ".sigstore" of the home directory (of the
  // temporary directory without a home).
  std::string cache_dir;
  // The signer VerifySignature expects.
  std::string default_identity;
  std::string default_issuer;
  // The platform's OIDC issuer: the attestation reader's default signers are
  // that issuer and subjects below it.
  std::string platform_issuer;
  // Receives info-level log lines (the caller's structured logger).
  std::function<void(std::string_view message, std::string_view key, std::string_view value)> log_info;
  // Tests replace the downloads and the clock.
  std::shared_ptr<tuf::Fetcher> fetcher;
  std::function<int64_t()> now;
};

// The built-in values.
TrustSettings DefaultTrustSettings();
TrustSettings CurrentTrustSettings();
void SetTrustSettings(TrustSettings settings);

// The cache folder the settings name, resolved.
std::string TrustedRootCacheDir(const TrustSettings& settings);
// The host of the TUF repository URL, for messages.
std::string TufHost(const TrustSettings& settings);

}  // namespace zolva::sigstore
