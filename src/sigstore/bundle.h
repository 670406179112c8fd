// The Sigstore bundle in its protobuf JSON form (versions 0.1 to 0.3), as a
// small typed model. Bytes fields hold decoded bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zolva::sigstore {

inline constexpr std::string_view kBundleMediaTypePrefix = "application/vnd.dev.sigstore.bundle";
inline constexpr std::string_view kBundleMediaType01 = "application/vnd.dev.sigstore.bundle+json;version=0.1";
inline constexpr std::string_view kBundleMediaType02 = "application/vnd.dev.sigstore.bundle+json;version=0.2";
inline constexpr std::string_view kBundleMediaType03 = "application/vnd.dev.sigstore.bundle.v0.3+json";
inline constexpr std::string_view kInTotoPayloadType = "application/vnd.in-toto+json";

struct BundleVersion {
  int major = 0;
  int minor = 0;
  bool AtLeast(int maj, int min) const { return major > maj || (major == maj && minor >= min); }
};

// The HashAlgorithm names of the protobuf forms ("SHA2_256") and ours ("sha256").
zolva::Result<std::string> HashAlgorithmName(std::string_view enum_name);
std::string HashAlgorithmEnum(std::string_view name);

// The version named by a bundle media type, in either of its two spellings.
zolva::Result<BundleVersion> ParseBundleMediaType(std::string_view media_type);

struct MessageSignature {
  std::string digest_algorithm;  // "sha256", "sha384", "sha512"; empty when the bundle gives no digest
  std::string digest;
  std::string signature;
};

struct DsseSignature {
  std::string sig;
  std::string keyid;
};

struct DsseEnvelope {
  std::string payload_type;
  std::string payload;
  std::vector<DsseSignature> signatures;
};

struct InclusionProof {
  int64_t log_index = 0;
  std::string root_hash;
  int64_t tree_size = 0;
  std::vector<std::string> hashes;
  std::string checkpoint;  // the signed note text
};

struct TlogEntry {
  int64_t log_index = 0;
  std::string log_id;  // key id bytes
  std::string kind;
  std::string version;
  int64_t integrated_time = 0;
  std::optional<std::string> signed_entry_timestamp;  // inclusion promise
  std::optional<InclusionProof> inclusion_proof;
  std::string canonicalized_body;
};

struct VerificationMaterial {
  // Signing certificate first, then any intermediates the bundle carries.
  std::vector<std::string> certificates;  // DER
  bool is_public_key = false;
  std::string public_key_hint;
  std::vector<TlogEntry> tlog_entries;
  std::vector<std::string> rfc3161_timestamps;  // DER
};

struct Bundle {
  std::string media_type;
  BundleVersion version;
  VerificationMaterial material;
  std::optional<MessageSignature> message_signature;
  std::optional<DsseEnvelope> dsse_envelope;
};

// Parses and validates: the media type names a known version, exactly one
// content, verification material, and the log-entry rules of that version.
zolva::Result<Bundle> ParseBundle(std::string_view json);
// Validation alone, for bundles built in code.
Status ValidateBundle(const Bundle& bundle);

// Protobuf JSON of a bundle (the form ParseBundle reads).
std::string BundleToJSON(const Bundle& bundle);

}  // namespace zolva::sigstore
