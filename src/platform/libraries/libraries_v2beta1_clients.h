// The second-generation library services behind one interface, with paged
// sequences over the two artifact listings. Built over a connection the
// caller owns (the v2beta1 umbrella): the bundle never closes it.
#pragma once

#include <memory>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/connection/connection.h"
#include "primitives/iter/iter.h"
#include "zolvane/platform/libraries/v2beta1/artifacts.grpc.pb.h"
#include "zolvane/platform/libraries/v2beta1/request_groups.grpc.pb.h"
#include "zolvane/platform/libraries/v2beta1/storage_usage.grpc.pb.h"

namespace zolva::platform::librariesv2beta1 {

namespace v2 = ::zolvane::platform::libraries::v2beta1;

class Clients {
 public:
  virtual ~Clients() = default;
  virtual v2::ArtifactsService::StubInterface& ArtifactsService() = 0;
  virtual v2::RequestGroupsService::StubInterface& RequestGroupsService() = 0;
  virtual v2::StorageUsageService::StubInterface& StorageUsageService() = 0;
  // The connection is the caller's: this does nothing and never fails.
  virtual Status Close() = 0;

  // Every artifact the request matches, page by page ("artifacts"). The
  // request may be null and is copied; a page token in it is ignored.
  virtual iter::Seq<v2::Artifact> ListArtifactsIter(Context ctx, const v2::ListArtifactsRequest* request) = 0;
  virtual Result<std::vector<v2::Artifact>> ListArtifactsAll(Context ctx,
                                                             const v2::ListArtifactsRequest* request) = 0;
  // Every version of one artifact, page by page ("artifact_versions").
  virtual iter::Seq<v2::ArtifactVersion> ListArtifactVersionsIter(
      Context ctx, const v2::ListArtifactVersionsRequest* request) = 0;
  virtual Result<std::vector<v2::ArtifactVersion>> ListArtifactVersionsAll(
      Context ctx, const v2::ListArtifactVersionsRequest* request) = 0;

 protected:
  // The connection whose call wrapper the bundle's own calls go through;
  // none for a bundle over a bare channel.
  connection::ConnectionPtr conn_;
};

// Makes every stub over `conn`; no network work, never fails.
std::unique_ptr<Clients> NewClientsFromConnection(std::shared_ptr<grpc::ChannelInterface> conn);
// The same over our connection: the bundle's own calls go through its call
// wrapper (identity metadata, credential, retries, session id, call log).
std::unique_ptr<Clients> NewClientsFromConnection(const connection::ConnectionPtr& conn);

}  // namespace zolva::platform::librariesv2beta1
