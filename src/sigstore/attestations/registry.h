// What the attestation reader needs of an OCI registry. The registry client
// implements it, bound to the caller's credentials and transport; every
// call takes the caller's context.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace zolva::attestations {

struct Descriptor {
  std::string media_type;
  std::string artifact_type;
  std::string digest;  // "sha256:<hex>"
  int64_t size = 0;
  std::map<std::string, std::string> annotations;
};

struct Manifest {
  std::string media_type;
  std::vector<Descriptor> layers;
};

// An image named by digest: "registry/repository" and "algorithm:hex".
struct DigestReference {
  std::string repository;
  std::string digest;
  std::string String() const { return repository + "@" + digest; }
};

class Registry {
 public:
  virtual ~Registry() = default;

  // A digest reference unchanged; a tag resolved to the digest of the
  // manifest or index it names.
  virtual Result<DigestReference> ResolveDigest(const Context& ctx, const std::string& reference) = 0;

  // The manifest under a tag of `repository`; none when the registry
  // answers that the tag does not exist.
  virtual Result<std::optional<Manifest>> ManifestByTag(const Context& ctx, const std::string& repository,
                                                        const std::string& tag) = 0;
  virtual Result<Manifest> ManifestByDigest(const Context& ctx, const std::string& repository,
                                            const std::string& digest) = 0;

  // The referrers of `digest`, every page of the listing (following Link
  // headers, with the client's page cap), or the referrers tag schema where
  // the registry has no referrers API.
  virtual Result<std::vector<Descriptor>> Referrers(const Context& ctx, const std::string& repository,
                                                    const std::string& digest) = 0;

  // A layer's uncompressed content, reading at most `max_bytes` + 1 bytes so
  // the caller can tell an oversized layer; the content is checked against
  // its digest when read to the end.
  virtual Result<std::string> LayerContent(const Context& ctx, const std::string& repository, const Descriptor& layer,
                                           int64_t max_bytes) = 0;
};

}  // namespace zolva::attestations
