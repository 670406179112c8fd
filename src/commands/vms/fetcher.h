// The one way the `vms` commands reach the registry: raw manifests by
// reference and layer streams by digest, with the default keychain's
// credentials over the process's one shared transport.
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "oci/io.h"

namespace zolva::commands::vms {

class Fetcher {
 public:
  virtual ~Fetcher() = default;
  // `repository` is host/path; the stream is the layer as stored, checked
  // against `digest` when read to its end.
  virtual Result<oci::ReaderPtr> FetchLayer(const Context& ctx, const std::string& repository,
                                            const std::string& digest) = 0;
  // `reference` is host/path followed by ":tag" or "@digest".
  virtual Result<std::string> FetchManifest(const Context& ctx, const std::string& reference) = 0;
};

std::shared_ptr<Fetcher> NewRegistryFetcher();

}  // namespace zolva::commands::vms
