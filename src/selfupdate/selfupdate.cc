/*
 * Locates a release, downloads its build and bundle, checks the signature and replaces the program
 * file. The functions are separate steps for a caller to chain: ReleaseFor gives the URLs,
 * Download fetches the bundle into memory, and DownloadTo writes the build to a descriptor such as
 * the one Install hands its stage. The digest DownloadTo returns is the form VerifyRelease takes,
 * so a stage that does both keeps an unverified build from replacing the program.
 */
#include "selfupdate/selfupdate.h"

#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/exithook.h"
#include "base/file_hash.h"
#include "base/files.h"
#include "base/gotext.h"
#include "frame/endpoint_check.h"
#include "frame/release_endpoints.h"
#include "frame/version.h"
#include "sigstore/bundle.h"
#include "sigstore/bundle_verifier.h"
#include "sigstore/verify.h"

namespace zolva::selfupdate {

namespace {

std::string setting(const char* env, const char* fallback) { return endpoints::FromEnvironment(env, fallback); }

std::string replaceAll(std::string text, std::string_view from, const std::string& to) {
  // The search resumes after the inserted text, so a value that itself contains the placeholder is
  // not expanded again. An empty `from` would never end; the callers pass literals.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

Release ReleaseFor(const std::string& version, const std::string& platform) {
  // Splits at the first slash: "linux/amd64" gives "linux" and "amd64". With no slash, substr
  // takes the whole text as the system and the architecture stays empty.
  size_t slash = platform.find('/');
  std::string os = platform.substr(0, slash);
  std::string arch = slash == std::string::npos ? "" : platform.substr(slash + 1);
  std::string path = endpoints::kReleaseArtifactPath;
  path = replaceAll(path, "{version}", version);
  path = replaceAll(path, "{os}", os);
  path = replaceAll(path, "{arch}", arch);
  Release r;
  r.version = version;
  r.artifactURL = setting(endpoints::kReleaseDownloadEnv, endpoints::kReleaseDownload) + path;
  // Derived from the finished artifact URL, so a different download base moves the build and its
  // bundle together.
  r.bundleURL = r.artifactURL + endpoints::kReleaseBundleSuffix;
  return r;
}

Result<sigstore::CertificateIdentity> ReleaseSigner() {
  std::string issuer = setting(endpoints::kReleaseSignerIssuerEnv, endpoints::kReleaseSignerIssuer);
  const char* san = std::getenv(endpoints::kReleaseSignerSANEnv);
  // A variable that is set but empty counts as unset. The two SANs go into different parameters,
  // so one cannot simply be put in the other's place.
  if (san && *san) return sigstore::NewCertificateIdentity(issuer, "", san, "");
  return sigstore::NewCertificateIdentity(issuer, "", "", endpoints::kReleaseSignerSAN);
}

Result<std::string> Download(const Context& ctx, const std::string& url, size_t limit,
                             std::chrono::milliseconds deadline) {
  auto [bounded, cancel] = WithTimeout(ctx, deadline);
  Result<std::string> body = version::FetchDocument(bounded, url, limit);
  // Called before the result is looked at, so success and failure both release the bounded
  // context.
  cancel();
  return body;
}

Result<std::string> DownloadTo(const Context& ctx, const std::string& url, int fd, const std::string& path,
                               size_t limit, std::chrono::milliseconds deadline) {
  auto [bounded, cancel] = WithTimeout(ctx, deadline);
  Status got = version::FetchDocumentTo(bounded, url, limit,
                                        [&](std::string_view piece) { return files::WriteAll(fd, piece, path); });
  cancel();
  if (!got.ok()) return got.error();
  // What reached the file, through the descriptor it was written by.
  ZOLVA_ASSIGN_OR_RETURN(std::string hex, files::HashOpenFileHex(fd, path, "sha256"));
  // The hash arrives as 64 hex digits, while VerifyRelease expects the 32 raw bytes.
  return encoding::HexDecode(hex);
}

Status VerifyRelease(const Context& ctx, const std::string& artifactSHA256, const std::string& bundleJSON,
                     const sigstore::CertificateIdentity& signer) {
  // Parsed before the trusted root is fetched, so a malformed bundle fails without any network
  // traffic.
  ZOLVA_ASSIGN_OR_RETURN(sigstore::Bundle bundle, sigstore::ParseBundle(bundleJSON));
  auto [bounded, cancel] = WithTimeout(ctx, kTrustedRootDeadline);
  auto root = sigstore::FetchTrustedRoot(bounded);
  cancel();
  if (!root.ok()) return root.error();
  sigstore::VerifierConfig config;
  // The bundle must prove at least one log entry, one signed certificate timestamp and one
  // observed time. Sigstore's signing certificates live only minutes, so the observed time is what
  // shows that the signature was made while the certificate was valid.
  config.min_tlog_entries = 1;
  config.min_scts = 1;
  config.min_observer_timestamps = 1;
  ZOLVA_ASSIGN_OR_RETURN(sigstore::BundleVerifier verifier, sigstore::BundleVerifier::New(*root, config));
  // The digest ties the bundle to this very build, and the signer to who made it. Without the
  // first, a genuine bundle of another artifact would pass; without the second, anyone's signature
  // would.
  auto verified = verifier.Verify(bundle, sigstore::ArtifactPolicy::Digest("sha256", artifactSHA256), {signer});
  if (!verified.ok()) return verified.error();
  return OkStatus();
}

Status Install(const std::string& path, const std::function<Status(int fd, const std::string& tmp)>& stage) {
  // The atomic writer keeps the replaced file's permission bits and removes
  // its temporary file when `stage` fails; a forced exit meanwhile runs the
  // hook.
  return files::WriteFileAtomicWith(
      path,
      [&](int fd, const std::string& tmp) {
        exithook::Unregister unhook = exithook::Register(
            [tmp] { (void)files::RemoveConfined(tmp, files::Confinement::OwnTemporary()); }, exithook::Budget::kRemoval);
        Status s = stage(fd, tmp);
        // Runs whether the stage succeeded or failed: from here the temporary file is the atomic
        // writer's to rename or remove.
        unhook();
        return s;
      },
      0755, files::Confinement::UserOwn());
}

}  // namespace zolva::selfupdate
