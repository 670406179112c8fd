// The security advisory documents bundle (v2): the service with a paginator
// over vulnerability metadata. It shares the connection of the v2 client
// factory: Close does nothing. The bundle must outlive every walk.
#pragma once

#include <memory>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/connection/connection.h"
#include "primitives/iter/iter.h"
#include "zolvane/platform/advisory/v2/advisory.grpc.pb.h"

namespace zolva::platform::advisoryv2 {

class Clients {
 public:
  virtual ~Clients() = default;
  virtual ::zolvane::platform::advisory::v2::SecurityAdvisoryService::StubInterface& SecurityAdvisoryService() = 0;
  // The connection is the factory's: this does nothing and never fails.
  virtual Status Close() = 0;

  // Every entry of every page ("vulnerability_metadata"); `request` may be null.
  iter::Seq<::zolvane::platform::advisory::v2::VulnerabilityMetadata> ListVulnerabilityMetadataIter(
      Context ctx, const ::zolvane::platform::advisory::v2::ListVulnerabilityMetadataRequest* request);
  Result<std::vector<::zolvane::platform::advisory::v2::VulnerabilityMetadata>> ListVulnerabilityMetadataAll(
      Context ctx, const ::zolvane::platform::advisory::v2::ListVulnerabilityMetadataRequest* request);

 protected:
  // The connection whose call wrapper the bundle's own calls go through;
  // none for a bundle over a bare channel.
  connection::ConnectionPtr conn_;
};

std::unique_ptr<Clients> NewClientsFromConnection(std::shared_ptr<grpc::ChannelInterface> conn);
// The same over our connection: the bundle's own calls go through its call
// wrapper (identity metadata, credential, retries, session id, call log).
std::unique_ptr<Clients> NewClientsFromConnection(const connection::ConnectionPtr& conn);

}  // namespace zolva::platform::advisoryv2
