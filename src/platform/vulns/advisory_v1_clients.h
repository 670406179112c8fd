// The first-generation security advisory documents bundle: the service and
// one collecting operation over the vulnerability metadata pages. It shares
// the platform connection: Close does nothing.
#pragma once

#include <memory>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/connection/connection.h"
#include "zolvane/platform/advisory/v1/advisory.platform.grpc.pb.h"

namespace zolva::platform::advisoryv1 {

class Clients {
 public:
  virtual ~Clients() = default;
  virtual ::zolvane::platform::advisory::SecurityAdvisory::StubInterface& SecurityAdvisory() = 0;
  // The connection is the platform client set's: this does nothing.
  virtual Status Close() = 0;

  // Every entry that matches `filter`, across every page (50 a page when the
  // filter names no size), or the first failure and no entries. A null
  // filter and a negative page size are refused before any call; the
  // filter itself is never changed.
  Result<std::vector<::zolvane::platform::advisory::VulnerabilityMetadata>> ListVulnerabilityMetadataAll(
      const Context& ctx, const ::zolvane::platform::advisory::VulnerabilityMetadataFilter* filter);

 protected:
  // The connection whose call wrapper the bundle's own calls go through;
  // none for a bundle over a bare channel.
  connection::ConnectionPtr conn_;
};

std::unique_ptr<Clients> NewClientsFromConnection(std::shared_ptr<grpc::ChannelInterface> conn);
// The same over our connection: the bundle's own calls go through its call
// wrapper (identity metadata, credential, retries, session id, call log).
std::unique_ptr<Clients> NewClientsFromConnection(const connection::ConnectionPtr& conn);

}  // namespace zolva::platform::advisoryv1
