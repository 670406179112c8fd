// Whether a published skill carries a Sigstore bundle, stored as an OCI
// referrer of its manifest, signed by exactly one expected identity. Every
// verdict about the skill is a Result; only what stops the check from
// running (arguments, digest, registry, size limits) is an error.
//
// Inside this namespace `Result` is the verdict; the error-or-value
// template is written zolva::Result.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/context.h"
#include "base/result.h"
#include "oci/reference.h"
#include "oci/remote.h"
#include "sigstore/bundle.h"
#include "sigstore/bundle_verifier.h"
#include "sigstore/trusted_root.h"

namespace zolva::skills::verify {

inline constexpr char kBundleMediaType[] = "application/vnd.dev.sigstore.bundle.v0.3+json";
inline constexpr char kOCIManifestMediaType[] = "application/vnd.oci.image.manifest.v1+json";
inline constexpr char kCosignSignPredicate[] = "https://sigstore.dev/cosign/sign/v1";
inline constexpr int64_t kMaxBundleBytes = 4194304;
inline constexpr int64_t kMaxBundleBudget = 16777216;
// A referrers index this long is a full page: possibly more exist.
inline constexpr size_t kReferrersPage = 100;

struct Identity {
  std::string Issuer, SAN;
};

using SignatureStatus = std::string;
inline constexpr char kVerified[] = "verified";
inline constexpr char kFailed[] = "failed";
inline constexpr char kUnsigned[] = "unsigned";
inline constexpr char kSkipped[] = "skipped";

struct Result {
  SignatureStatus Status;
  std::string Digest, Issuer, Identity;
  std::optional<int64_t> LogIndex;
  std::string Reason;
};
// The keys in order, the empty ones left out.
nlohmann::ordered_json ToJSON(const Result& r);
void to_json(nlohmann::ordered_json& j, const Result& r);  // j = ToJSON(r)

// "malformed bundle": wrapped by every failure showing one candidate unusable.
const Error& ErrMalformedBundle();

// The signing bindings of the platform's own organizations.
const std::map<std::string, std::string>& ProdBindings();

// The expected signer of a production skill for the organization whose
// SKILLS binding is `bindingUIDP`.
zolva::Result<Identity> ProdIdentity(std::string_view bindingUIDP);

class Verifier {
 public:
  explicit Verifier(std::shared_ptr<const sigstore::TrustedRoot> trusted, bool requireSCT = false)
      : trusted_(std::move(trusted)), requireSCT_(requireSCT) {}

  int64_t maxBundleBytes = kMaxBundleBytes;
  int64_t maxBundleBudget = kMaxBundleBudget;

  zolva::Result<Result> Verify(const Context& ctx, const oci::Reference& digestRef, const Identity& id,
                               oci::remote::Options opts) const;
  // A detached message-signature bundle over `artifact`.
  zolva::Result<Result> VerifyBlob(std::string_view artifact, std::string_view bundleJSON,
                                   const Identity& id) const;

 private:
  Status checkArguments(const Identity& id) const;
  zolva::Result<sigstore::BundleVerifier> bundleVerifier() const;

  std::shared_ptr<const sigstore::TrustedRoot> trusted_;
  bool requireSCT_ = false;
};

// The pieces, for tests.
zolva::Result<std::vector<oci::Descriptor>> discoverBundles(const oci::Reference& digestRef,
                                                            const oci::remote::Options& opts);
struct FetchedBundle {
  sigstore::Bundle bundle;
  int64_t bytesRead = 0;
};
// On error `bytesRead` still counts what was read.
zolva::Result<FetchedBundle> fetchBundle(const oci::Reference& ref, int64_t limit, const oci::remote::Options& opts,
                                         int64_t& bytesRead);
std::string failedReason(const std::string& digest, const Identity& id, const std::vector<std::string>& reasons);

}  // namespace zolva::skills::verify
