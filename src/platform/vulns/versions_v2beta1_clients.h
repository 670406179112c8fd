// The versions bundle: the catalogue of tracked upstream projects, with a
// paginator over the projects. It shares the connection of the v2beta1
// client factory: Close does nothing. The bundle must outlive every walk.
#pragma once

#include <memory>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/connection/connection.h"
#include "primitives/iter/iter.h"
#include "zolvane/platform/versions/v2beta1/versions.grpc.pb.h"

namespace zolva::platform::versionsv2beta1 {

class Clients {
 public:
  virtual ~Clients() = default;
  virtual ::zolvane::platform::versions::v2beta1::VersionsService::StubInterface& VersionsService() = 0;
  // The connection is the factory's: this does nothing and never fails.
  virtual Status Close() = 0;

  // Every project of every page ("projects"); `request` may be null.
  iter::Seq<::zolvane::platform::versions::v2beta1::Project> ListProjectsIter(
      Context ctx, const ::zolvane::platform::versions::v2beta1::ListProjectsRequest* request);
  Result<std::vector<::zolvane::platform::versions::v2beta1::Project>> ListProjectsAll(
      Context ctx, const ::zolvane::platform::versions::v2beta1::ListProjectsRequest* request);

 protected:
  // The connection whose call wrapper the bundle's own calls go through;
  // none for a bundle over a bare channel.
  connection::ConnectionPtr conn_;
};

std::unique_ptr<Clients> NewClientsFromConnection(std::shared_ptr<grpc::ChannelInterface> conn);
// The same over our connection: the bundle's own calls go through its call
// wrapper (identity metadata, credential, retries, session id, call log).
std::unique_ptr<Clients> NewClientsFromConnection(const connection::ConnectionPtr& conn);

}  // namespace zolva::platform::versionsv2beta1
