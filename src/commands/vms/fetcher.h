// The one way the `vms` commands reach the registry: raw manifests by
// reference and layer streams by digest, with the default keychain's
// credentials over the process's one shared transport.
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "oci/io.h"
#include "oci/types.h"

namespace zolva::commands::vms {

class Fetcher {
 public:
  virtual ~Fetcher() = default;
  // `repository` is host/path; the stream is the layer as stored, checked
  // against the descriptor's digest when read to its end and refused once
  // it holds more than the descriptor's size; a size above the largest an
  // extraction writes (images::vm::kMaxBytes) is refused before the download.
  virtual Result<oci::ReaderPtr> FetchLayer(const Context& ctx, const std::string& repository,
                                            const oci::Descriptor& layer) = 0;
  // `reference` is host/path followed by ":tag" or "@digest".
  virtual Result<std::string> FetchManifest(const Context& ctx, const std::string& reference) = 0;
};

std::shared_ptr<Fetcher> NewRegistryFetcher();

}  // namespace zolva::commands::vms
