/*
 * Reads manifests and layers from an OCI registry for the `vms` commands. Both calls parse their
 * reference first, so malformed text fails before any request, and both take the same context,
 * credentials and transport from options(). The object holds no state of its own.
 */
#include "commands/vms/fetcher.h"

#include "images/vm_layer.h"
#include "oci/keychain.h"
#include "oci/reference.h"
#include "oci/remote.h"
#include "oci/transport.h"

namespace zolva::commands::vms {

namespace {

class registryFetcher : public Fetcher {
 public:
  Result<oci::ReaderPtr> FetchLayer(const Context& ctx, const std::string& repository,
                                    const oci::Descriptor& layer) override {
    ZOLVA_ASSIGN_OR_RETURN(oci::Reference ref, oci::NewDigest(repository + "@" + layer.digest.String()));
    oci::remote::Options opts = options(ctx);
    // The size cap applies to layers alone, so it is added to this call's own copy of the options.
    opts.push_back(oci::remote::WithMaxBlobBytes(images::vm::kMaxBytes));
    ZOLVA_ASSIGN_OR_RETURN(oci::LayerPtr blob, oci::remote::Layer(ref, layer.size, opts));
    // Compressed() hands over the stored bytes without unpacking them, which is the form the
    // descriptor's digest covers.
    return blob->Compressed();
  }

  Result<std::string> FetchManifest(const Context& ctx, const std::string& reference) override {
    ZOLVA_ASSIGN_OR_RETURN(oci::Reference ref, oci::ParseReference(reference));
    ZOLVA_ASSIGN_OR_RETURN(oci::remote::FetchedManifest fetched, oci::remote::Get(ref, options(ctx)));
    return std::move(fetched.manifest);
  }

 private:
  static oci::remote::Options options(const Context& ctx) {
    return {oci::remote::WithContext(ctx), oci::remote::WithAuthFromKeychain(oci::DefaultKeychain()),
            oci::remote::WithTransport(oci::DefaultTransport())};
  }
};

}  // namespace

std::shared_ptr<Fetcher> NewRegistryFetcher() { return std::make_shared<registryFetcher>(); }

}  // namespace zolva::commands::vms
