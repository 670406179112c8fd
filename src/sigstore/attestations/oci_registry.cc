/*
 * Serves the Registry interface from the OCI client, translating in both directions. Each method
 * parses its repository or reference string, makes one remote request with the shared options plus
 * the caller's context, and converts the answer to this namespace's plain structs. Client types do
 * not leave the file, apart from the options passed to the factory. The object keeps no state
 * between calls beyond those options.
 */
#include "sigstore/attestations/oci_registry.h"

#include "oci/errors.h"
#include "oci/io.h"

namespace zolva::attestations {

namespace {

// The initializer follows the field order of Descriptor, so reordering that struct would silently
// swap the three strings. The digest becomes text here and is handed back as text to WithDigest
// later.
Descriptor fromOCI(const oci::Descriptor& d) {
  return Descriptor{d.media_type, d.artifact_type, d.digest.String(), d.size, d.annotations};
}

Manifest fromOCI(const oci::Manifest& m) {
  Manifest out{m.media_type, {}};
  for (const auto& layer : m.layers) out.layers.push_back(fromOCI(layer));
  return out;
}

class OCIRegistry : public Registry {
 public:
  explicit OCIRegistry(oci::remote::Options options) : options_(std::move(options)) {}

  Result<DigestReference> ResolveDigest(const Context& ctx, const std::string& reference) override {
    ZOLVA_ASSIGN_OR_RETURN(oci::Reference ref, oci::ParseReference(reference));
    ZOLVA_ASSIGN_OR_RETURN(oci::Reference resolved, oci::remote::ResolveDigest(ref, with(ctx)));
    // Context() is the repository part of the resolved reference, so the tag is gone and later
    // calls all address the same digest even if the tag moves.
    return DigestReference{resolved.Context().Name(), resolved.Digest()};
  }

  Result<std::optional<Manifest>> ManifestByTag(const Context& ctx, const std::string& repository,
                                                const std::string& tag) override {
    ZOLVA_ASSIGN_OR_RETURN(oci::Repository repo, oci::NewRepository(repository));
    auto fetched = oci::remote::Get(oci::WithTag(repo, tag), with(ctx));
    if (!fetched.ok()) {
      // Only a 404 means "no such tag", which the reader takes as an image without legacy
      // attestations. Any other failure, such as a refused login, must stay an error, or it would
      // pass for an image that has none.
      if (oci::IsStatus(fetched.error(), 404)) return std::optional<Manifest>();
      return fetched.error();
    }
    auto m = oci::ParseManifest(fetched->manifest);
    // The reference is put in front of the parse error because the parser sees only bytes and
    // cannot say which manifest was bad.
    if (!m.ok()) return Wrapf(m.error(), "{}", fetched->ref.String());
    return std::optional<Manifest>(fromOCI(*m));
  }

  Result<Manifest> ManifestByDigest(const Context& ctx, const std::string& repository,
                                    const std::string& digest) override {
    ZOLVA_ASSIGN_OR_RETURN(oci::Repository repo, oci::NewRepository(repository));
    // Unlike the lookup by tag, a 404 is an error here: the digest came from a referrers listing,
    // so its manifest is expected to exist.
    ZOLVA_ASSIGN_OR_RETURN(auto fetched, oci::remote::Get(oci::WithDigest(repo, digest), with(ctx)));
    auto m = oci::ParseManifest(fetched.manifest);
    if (!m.ok()) return Wrapf(m.error(), "{}", fetched.ref.String());
    return fromOCI(*m);
  }

  Result<std::vector<Descriptor>> Referrers(const Context& ctx, const std::string& repository,
                                            const std::string& digest) override {
    ZOLVA_ASSIGN_OR_RETURN(oci::Repository repo, oci::NewRepository(repository));
    ZOLVA_ASSIGN_OR_RETURN(oci::IndexManifest index, oci::remote::Referrers(oci::WithDigest(repo, digest), with(ctx)));
    std::vector<Descriptor> out;
    for (const auto& d : index.manifests) out.push_back(fromOCI(d));
    return out;
  }

  Result<std::string> LayerContent(const Context& ctx, const std::string& repository, const Descriptor& layer,
                                   int64_t max_bytes) override {
    ZOLVA_ASSIGN_OR_RETURN(oci::Repository repo, oci::NewRepository(repository));
    // The size passed on is the one the descriptor declares, which describes the blob as stored;
    // the max_bytes limit below applies to the uncompressed bytes.
    ZOLVA_ASSIGN_OR_RETURN(oci::LayerPtr blob, oci::remote::Layer(oci::WithDigest(repo, layer.digest), layer.size, with(ctx)));
    ZOLVA_ASSIGN_OR_RETURN(oci::ReaderPtr reader, blob->Uncompressed());
    // Up to one byte past the limit, so the caller can tell a layer is too
    // large; the digest is checked when the layer is read to its end.
    oci::ReaderPtr bounded = oci::LimitReader(std::move(reader), max_bytes + 1);
    // With max_bytes 100, a layer of 100 bytes comes back whole, while a larger one can yield 101
    // bytes, which the caller's "size > limit" test then refuses.
    return oci::ReadAll(*bounded, max_bytes + 1);
  }

 private:
  // Works on a copy, so contexts do not pile up in options_ and one call's context cannot reach
  // the next. The context is appended last so that it takes the place of one given in the shared
  // options.
  oci::remote::Options with(const Context& ctx) const {
    oci::remote::Options opts = options_;
    opts.push_back(oci::remote::WithContext(ctx));
    return opts;
  }

  oci::remote::Options options_;
};

}  // namespace

std::unique_ptr<Registry> NewOCIRegistry(oci::remote::Options options) {
  return std::make_unique<OCIRegistry>(std::move(options));
}

}  // namespace zolva::attestations
