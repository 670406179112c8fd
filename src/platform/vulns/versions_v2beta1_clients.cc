/*
 * Builds a client bundle around one gRPC stub and offers the paged project listing as a sequence
 * or as a vector. The listing code sits in the base class and reaches the stub through the virtual
 * accessor, while conn_, set or left null by the chosen factory, supplies the route for its calls.
 */
#include "platform/vulns/versions_v2beta1_clients.h"

#include <grpcpp/channel.h>

#include "platform/call.h"

namespace zolva::platform::versionsv2beta1 {

namespace versions = ::zolvane::platform::versions::v2beta1;

namespace {

class Bundle : public Clients {
 public:
  Bundle(const std::shared_ptr<grpc::ChannelInterface>& conn, connection::ConnectionPtr route)
      : versions_(versions::VersionsService::NewStub(conn)) {
    // conn_ is a member of the base class, so it cannot stand in the initializer list and is
    // assigned here.
    conn_ = std::move(route);
  }

  versions::VersionsService::StubInterface& VersionsService() override { return *versions_; }
  Status Close() override { return OkStatus(); }

 private:
  std::unique_ptr<versions::VersionsService::StubInterface> versions_;
};

}  // namespace

iter::Seq<versions::Project> Clients::ListProjectsIter(Context ctx, const versions::ListProjectsRequest* request) {
  // The stub and the route are picked when the sequence is made, not as it is walked.
  return platform::PagedList<versions::Project>(
      std::move(ctx), request, "projects", RouteOf<versions::VersionsService>(conn_, "ListProjects"), VersionsService(),
      &versions::VersionsService::StubInterface::ListProjects,
      [](versions::ListProjectsResponse& r) { return r.mutable_projects(); });
}

Result<std::vector<versions::Project>> Clients::ListProjectsAll(Context ctx,
                                                               const versions::ListProjectsRequest* request) {
  return iter::All(ListProjectsIter(std::move(ctx), request));
}

std::unique_ptr<Clients> NewClientsFromConnection(std::shared_ptr<grpc::ChannelInterface> conn) {
  return std::make_unique<Bundle>(conn, nullptr);
}

std::unique_ptr<Clients> NewClientsFromConnection(const connection::ConnectionPtr& conn) {
  // `conn` must not be null, since it is dereferenced for the channel.
  return std::make_unique<Bundle>(conn->channel(), conn);
}

}  // namespace zolva::platform::versionsv2beta1
