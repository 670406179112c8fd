// Where the trusted root comes from and whom the built-in checks expect.
// Process-wide; commands and tests replace them before verifying.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "sigstore/tuf_fetcher.h"

namespace zolva::sigstore {

inline constexpr std::string_view kPublicTufURL = "https://tuf-repo-cdn.sigstore.dev";
inline constexpr std::string_view kTrustedRootTarget = "trusted_root.json";
// Set from outside (tests run the program against a repository on
// 127.0.0.1): the TUF repository URL and a file holding its pinned root.
inline constexpr const char* kTufURLEnv = "ZOLVA_SIGSTORE_TUF_URL";
inline constexpr const char* kTufRootEnv = "ZOLVA_SIGSTORE_TUF_ROOT";

struct TrustSettings {
  std::string tuf_url = std::string(kPublicTufURL);
  // The pinned root.json of that repository; the public one is built in.
  std::string initial_root;
  // When set, the pinned root is read from this file at fetch time instead.
  std::string initial_root_file;
  // Empty: the folder "root" in ".sigstore" of the home directory (of the
  // temporary directory without a home).
  std::string cache_dir;
  // The signer VerifySignature expects.
  std::string default_identity;
  std::string default_issuer;
  // The platform's OIDC issuer: the attestation reader's default signers are
  // that issuer and subjects below it.
  std::string platform_issuer;
  // Receive info- and debug-level log lines (the caller's structured logger).
  std::function<void(std::string_view message, std::string_view key, std::string_view value)> log_info;
  std::function<void(std::string_view message)> log_debug;
  // Tests replace the downloads and the clock.
  std::shared_ptr<tuf::Fetcher> fetcher;
  std::function<int64_t()> now;
};

// The built-in values, with the repository and root the environment names.
TrustSettings DefaultTrustSettings();
TrustSettings CurrentTrustSettings();
void SetTrustSettings(TrustSettings settings);

// The cache folder the settings name, resolved.
std::string TrustedRootCacheDir(const TrustSettings& settings);
// An https URL, or plain http to a loopback address only.
zolva::Status CheckRepositoryURL(std::string_view url);
// The pinned root the settings name: the file's content, or the built-in.
zolva::Result<std::string> InitialRoot(const TrustSettings& settings);
// The host of the TUF repository URL, for messages.
std::string TufHost(const TrustSettings& settings);

}  // namespace zolva::sigstore
