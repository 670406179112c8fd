// Registry operations: manifests and indexes (the full Accept list, digest
// checked, raw bytes kept, platform choice), blobs streamed and checked,
// tags with Link pagination, referrers with the tag-schema fallback,
// legacy signature images, and pushes of blobs and manifests.
//
//   auto img = remote::Image(ref, {remote::WithContext(ctx),
//                                  remote::WithAuthFromKeychain(DefaultKeychain())});
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "oci/image.h"
#include "oci/keychain.h"
#include "oci/reference.h"
#include "oci/registry_transport.h"
#include "oci/transport.h"
#include "oci/types.h"

namespace zolva::oci::remote {

inline constexpr int64_t kDefaultMaxManifestBytes = 8 << 20;
inline constexpr int64_t kDefaultMaxConfigBytes = 64 << 20;
inline constexpr int kDefaultPageCap = 1000;

struct Settings {
  Context ctx = Context::Background();
  AuthenticatorPtr auth;  // wins over the keychain
  KeychainPtr keychain;   // neither: anonymous
  std::optional<Platform> platform;
  std::shared_ptr<Transport> transport;
  int page_cap = kDefaultPageCap;
  int page_size = 0;  // "n" of a tags listing; 0: the registry's choice
  int64_t max_manifest_bytes = kDefaultMaxManifestBytes;
  int64_t max_config_bytes = kDefaultMaxConfigBytes;
  int64_t max_blob_bytes = -1;  // beyond the declared size; -1: no cap
};

using Option = std::function<void(Settings&)>;
using Options = std::vector<Option>;

Option WithContext(Context ctx);
Option WithAuth(AuthenticatorPtr auth);
Option WithAuthFromKeychain(KeychainPtr keychain);
Option WithPlatform(Platform platform);
Option WithTransport(std::shared_ptr<Transport> transport);
Option WithPageCap(int pages);
Option WithPageSize(int n);
Option WithMaxManifestBytes(int64_t n);
Option WithMaxBlobBytes(int64_t n);

Settings Resolve(const Options& opts);

// A manifest or index exactly as the registry served it.
struct FetchedManifest {
  Reference ref;
  Descriptor descriptor;  // media type, digest and size of `manifest`
  std::string manifest;
};

Result<FetchedManifest> Get(const Reference& ref, const Options& opts = {});
Result<Descriptor> Head(const Reference& ref, const Options& opts = {});
// The reference as a digest reference (a HEAD, a GET when HEAD says
// nothing useful); a digest reference is returned unchanged.
Result<Reference> ResolveDigest(const Reference& ref, const Options& opts = {});

// An image; an index is resolved to the child of the chosen platform
// (WithPlatform, else linux/amd64).
Result<ImagePtr> Image(const Reference& ref, const Options& opts = {});
// The image of an already fetched manifest (no platform choice).
Result<ImagePtr> ImageFromFetched(const FetchedManifest& fetched, const Options& opts = {});
Result<ImageIndexPtr> Index(const Reference& ref, const Options& opts = {});
// One blob by digest reference and the size its descriptor declares, as a
// layer: its stream ends with an error once it holds more than that size
// (a registry that streams on never fills a disk), and a size above
// WithMaxBlobBytes is refused before anything is asked.
Result<LayerPtr> Layer(const Reference& digest_ref, int64_t size, const Options& opts = {});

// Every tag of the repository, following Link pagination (at most
// page_cap pages; a repeated link is an error).
Result<std::vector<std::string>> List(const Repository& repo, const Options& opts = {});

// The referrers of a digest as an index: the referrers API, or the
// "<alg>-<hex>" tag schema where the registry has no such API. An empty
// `artifact_type` asks for all.
Result<IndexManifest> Referrers(const Reference& digest_ref, const Options& opts = {},
                                const std::string& artifact_type = "");

// The tag of the referrers tag schema and of legacy signature images:
// "<alg>-<hex>" followed by `suffix` (".sig", ".att" or "").
Reference DigestTag(const Repository& repo, const Hash& digest, const std::string& suffix);

// One layer of a legacy signature image (".sig" or ".att").
struct SignatureLayer {
  Descriptor descriptor;
  std::string payload;
};
// The layers of the signature image at `tag`, each payload read up to
// `max_payload` bytes. A missing tag is the registry's 404 error
// (IsStatus(err, 404)).
Result<std::vector<SignatureLayer>> Signatures(const Reference& tag, const Options& opts = {},
                                               int64_t max_payload = 64 << 20);

// Uploads the blob unless the repository has it already.
Status WriteLayer(const Repository& repo, oci::Layer& layer, const Options& opts = {});
// Pushes the image: its layers, its config, then the manifest by tag or
// by digest.
Status Write(const Reference& ref, oci::Image& image, const Options& opts = {});
// Puts a raw manifest or index under a tag or digest.
Status Put(const Reference& ref, const std::string& raw, const std::string& media_type, const Options& opts = {});
// Points `tag` at an already fetched manifest.
Status Tag(const Reference& tag, const FetchedManifest& fetched, const Options& opts = {});

// The authenticated transport for plain requests to a repository's
// registry (for the registry's own extensions).
Result<std::shared_ptr<RegistryTransport>> NewRepositoryTransport(const Repository& repo,
                                                                  const std::vector<std::string>& actions,
                                                                  const Options& opts = {});

}  // namespace zolva::oci::remote
