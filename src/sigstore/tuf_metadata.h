// TUF metadata: the four top-level roles, their signatures over the
// canonical JSON of "signed", thresholds, versions and expiry.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/types.h>

#include "base/result.h"

namespace zolva::sigstore::tuf {

struct Key {
  std::string keytype;
  std::string scheme;
  std::shared_ptr<EVP_PKEY> public_key;
};

struct Role {
  std::vector<std::string> keyids;
  int threshold = 1;
};

// A document as signed: the canonical bytes of "signed" and the signatures.
struct Signed {
  std::string type;  // "root", "timestamp", "snapshot", "targets"
  int64_t version = 0;
  int64_t expires = 0;  // seconds since 1970
  std::string canonical;
  std::vector<std::pair<std::string, std::string>> signatures;  // keyid, signature bytes
};

struct MetaFile {
  int64_t version = 0;
  std::optional<int64_t> length;
  std::map<std::string, std::string> hashes;  // algorithm → digest bytes
};

struct TargetFile {
  int64_t length = 0;
  std::map<std::string, std::string> hashes;
};

struct RootMetadata {
  Signed signed_part;
  bool consistent_snapshot = false;
  std::map<std::string, Key> keys;
  std::map<std::string, Role> roles;
};

struct TimestampMetadata {
  Signed signed_part;
  MetaFile snapshot;
};

struct SnapshotMetadata {
  Signed signed_part;
  std::map<std::string, MetaFile> meta;
};

struct TargetsMetadata {
  Signed signed_part;
  std::map<std::string, TargetFile> targets;
};

zolva::Result<RootMetadata> ParseRoot(std::string_view bytes);
zolva::Result<TimestampMetadata> ParseTimestamp(std::string_view bytes);
zolva::Result<SnapshotMetadata> ParseSnapshot(std::string_view bytes);
zolva::Result<TargetsMetadata> ParseTargets(std::string_view bytes);

// At least the role's threshold of distinct keys of `root` signed `doc`.
Status VerifyRole(const Signed& doc, const RootMetadata& root, const std::string& role);

// Length (when given) and every known hash of `data` match.
Status CheckHashes(std::string_view data, std::optional<int64_t> length,
                   const std::map<std::string, std::string>& hashes, bool require_hash);

}  // namespace zolva::sigstore::tuf
