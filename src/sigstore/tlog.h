// Transparency-log checks: the signed entry timestamp (inclusion promise),
// Merkle inclusion proofs with their signed checkpoints, and the match of a
// log entry's body with the bundle it stands for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/types.h>

#include "base/result.h"
#include "sigstore/bundle.h"
#include "sigstore/trusted_root.h"

namespace zolva::sigstore {

// RFC 6962 hashes.
std::string MerkleLeafHash(std::string_view leaf);
std::string MerkleNodeHash(std::string_view left, std::string_view right);
// The root a proof leads to from `leaf_hash`, or an error when the proof's
// shape does not fit the index and tree size.
zolva::Result<std::string> RootFromInclusionProof(int64_t index, int64_t tree_size, std::string_view leaf_hash,
                                           const std::vector<std::string>& proof);

// The bytes a log signs as its entry timestamp.
zolva::Result<std::string> SignedEntryTimestampPayload(const TlogEntry& entry);

struct Checkpoint {
  std::string origin;
  int64_t size = 0;
  std::string root_hash;
};
// The first four bytes of SHA-256 over the log key's DER: how a signed note
// names the key that signed it.
std::string CheckpointKeyHint(std::string_view public_key_der);
// The signed-note key id of an Ed25519 key named `name`:
// SHA-256(name || "\n" || 0x01 || raw key).
std::string Ed25519CheckpointKeyID(std::string_view name, std::string_view raw_key);
// Parses a signed note and verifies the signature made with `log`'s key.
// Only signature lines whose key hint is the log's count.
zolva::Result<Checkpoint> VerifyCheckpoint(std::string_view note, const TransparencyLog& log);

// Entries of the newer log generation (hashedrekord and dsse "0.0.2"): no
// integrated time, no signed entry timestamp, an inclusion proof always.
bool IsNewerGenerationEntry(const TlogEntry& entry);

// Verifies one entry: its log is trusted, its promise and proof check out.
// `promise_verified` tells whether its integrated time may serve as an
// observer time.
struct TlogEntryCheck {
  bool promise_verified = false;
  int64_t integrated_time = 0;
  // When the log may be trusted; for entries without an integrated time the
  // caller checks its observer times against it.
  ValidityPeriod log_validity;
};
zolva::Result<TlogEntryCheck> VerifyTlogEntry(const TlogEntry& entry, const TrustedRoot& root);

// What a log entry must match: the signing certificate (DER) and the
// bundle's content. `message` replaces the bundle's message signature when
// given (it carries the artifact's digest when the bundle states none).
Status VerifyTlogBody(const TlogEntry& entry, const Bundle& bundle, std::string_view certificate_der,
                      const MessageSignature* message = nullptr);

}  // namespace zolva::sigstore
