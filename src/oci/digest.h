// Content digests ("sha256:<hex>") and the streaming check of a blob
// against its digest and size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "oci/io.h"

namespace zolva::oci {

struct Hash {
  std::string algorithm;  // "sha256" or "sha512"
  std::string hex;        // lowercase
  std::string String() const { return algorithm + ":" + hex; }
  bool empty() const { return hex.empty(); }
  friend bool operator==(const Hash&, const Hash&) = default;
};

// Parses "algorithm:hex" (sha256 with 64 digits, sha512 with 128).
Result<Hash> NewHash(std::string_view text);

// The SHA-256 of `data`.
Hash SHA256(std::string_view data);

// Incremental hashing of a stream with one of the supported algorithms.
class Hasher {
 public:
  explicit Hasher(std::string_view algorithm = "sha256");
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  void Update(std::string_view data);
  Hash Finish();

 private:
  std::string algorithm_;
  void* ctx_;
};

// The content read did not match the digest (or size) it was asked for.
class DigestMismatchError : public ErrorNode {
 public:
  DigestMismatchError(Hash want, Hash got) : want_(std::move(want)), got_(std::move(got)) {}
  std::string Message() const override;
  const Hash& want() const { return want_; }
  const Hash& got() const { return got_; }

 private:
  Hash want_, got_;
};

// Wraps a blob stream: hashes what passes and, at the end of the stream,
// fails when the digest differs or when the size differs from `size`
// (when size >= 0). More bytes than `size` fail as soon as they arrive.
ReaderPtr VerifyingReader(ReaderPtr inner, Hash want, int64_t size);

}  // namespace zolva::oci
