/*
 * Holds the process-wide trust settings behind a mutex and derives from them the cache folder, the
 * pinned root and the host name for messages. The slot starts from the built-in values and the
 * environment when it is first used. Readers get a copy, so a verification that has taken its
 * settings is not affected by a later replacement.
 */
#include "sigstore/settings.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "base/files.h"
#include "base/gotext.h"
#include "base/url.h"

namespace zolva::sigstore {

namespace {

#include "sigstore_public_root.inc"

// Deployment values of the platform; a build may override them.
#ifndef ZOLVA_PLATFORM_OIDC_ISSUER
#define ZOLVA_PLATFORM_OIDC_ISSUER "https://issuer.zolvane.dev"
#endif
#ifndef ZOLVA_LIBRARY_SIGNER_UIDP
#define ZOLVA_LIBRARY_SIGNER_UIDP "0000000000000000000000000000000000000000/0000000000000000"
#endif

std::mutex& settingsMutex() {
  static std::mutex mu;
  return mu;
}

// Call only with settingsMutex held, since the reference gives direct access to the shared value.
// Later changes to the environment do not reach it.
TrustSettings& settingsSlot() {
  static TrustSettings s = DefaultTrustSettings();
  return s;
}

}  // namespace

TrustSettings DefaultTrustSettings() {
  TrustSettings s;
  s.initial_root = std::string(kPublicRoot);
  s.platform_issuer = ZOLVA_PLATFORM_OIDC_ISSUER;
  s.default_issuer = ZOLVA_PLATFORM_OIDC_ISSUER;
  // Joined by the preprocessor's string concatenation, so an override of either macro must be a
  // string literal.
  s.default_identity = ZOLVA_PLATFORM_OIDC_ISSUER "/" ZOLVA_LIBRARY_SIGNER_UIDP;
  // Set but empty is the user's value too: refused where it is read, never
  // the public repository.
  if (const char* url = std::getenv(kTufURLEnv)) s.tuf_url = url;
  // Unlike the URL, an empty value here is ignored and the built-in root stays in use.
  if (const char* root = std::getenv(kTufRootEnv); root && *root) s.initial_root_file = root;
  return s;
}

TrustSettings CurrentTrustSettings() {
  std::lock_guard<std::mutex> lock(settingsMutex());
  return settingsSlot();
}

// Replaces every field, so to change one, start from CurrentTrustSettings and pass the altered
// copy.
void SetTrustSettings(TrustSettings settings) {
  std::lock_guard<std::mutex> lock(settingsMutex());
  settingsSlot() = std::move(settings);
}

std::string TrustedRootCacheDir(const TrustSettings& s) {
  // An explicit folder is used as it stands; the suffix below is added only to a derived base, as
  // in "/home/u/.sigstore/root".
  if (!s.cache_dir.empty()) return s.cache_dir;
  const char* home = std::getenv("HOME");
  std::string base;
  if (home && *home) {
    base = home;
  } else {
    std::error_code ec;
    base = std::filesystem::temp_directory_path(ec).string();
    if (ec || base.empty()) base = "/tmp";
  }
  return base + "/.sigstore/root";
}

Status CheckRepositoryURL(std::string_view raw) {
  auto url = ParseURL(raw);
  if (!url.ok()) return Wrap(url.error(), "TUF repository URL");
  if (url->scheme == "https" && !url->Hostname().empty()) return OkStatus();
  if (url->scheme == "http") {
    const std::string host = url->Hostname();
    if (host == "127.0.0.1" || host == "::1" || host == "localhost") return OkStatus();
    return Errorf("TUF repository URL {}: plain http is accepted for loopback addresses only", gotext::Quote(raw));
  }
  return Errorf("TUF repository URL {}: want an https URL", gotext::Quote(raw));
}

Result<std::string> InitialRoot(const TrustSettings& s) {
  if (s.initial_root_file.empty()) return s.initial_root;
  auto bytes = files::ReadBounded(s.initial_root_file, files::kMaxSettingsFileBytes, files::Confinement::UserOwn());
  // A file that cannot be read is an error and never falls back to the built-in root.
  if (!bytes.ok()) return Wrapf(bytes.error(), "reading the pinned TUF root {}", s.initial_root_file);
  return bytes;
}

std::string TufHost(const TrustSettings& s) {
  std::string_view url = s.tuf_url;
  if (auto p = url.find("://"); p != std::string_view::npos) url.remove_prefix(p + 3);
  if (auto p = url.find_first_of("/?#"); p != std::string_view::npos) url = url.substr(0, p);
  if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  // A bracketed IPv6 address has colons of its own, so it is left whole, along with any port.
  if (!url.empty() && url.front() != '[') {
    if (auto colon = url.rfind(':'); colon != std::string_view::npos) url = url.substr(0, colon);
  }
  return std::string(url);
}

}  // namespace zolva::sigstore
