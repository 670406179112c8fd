/*
 * Implements the second-generation library bundle: three service stubs plus paged listings of
 * artifacts and their versions. A listing pairs the artifacts stub with a route built from conn_,
 * and hands iter::Paginate a function that fetches one page. That function calls through
 * CallUnder, which uses the connection's call wrapper when the route has a connection and the stub
 * directly when it has none. The All forms collect the matching Iter sequence, so both share one
 * fetch path.
 */
#include "platform/libraries/libraries_v2beta1_clients.h"

#include <grpcpp/channel.h>

#include "platform/libraries/call.h"

namespace zolva::platform::librariesv2beta1 {

namespace {

using libraries::CallUnder;

class Bundle : public Clients {
 public:
  // The stubs use `conn`, while `route` decides how the listings make their calls; it may be null.
  Bundle(const std::shared_ptr<grpc::ChannelInterface>& conn, connection::ConnectionPtr route)
      : artifacts_(v2::ArtifactsService::NewStub(conn)),
        request_groups_(v2::RequestGroupsService::NewStub(conn)),
        storage_usage_(v2::StorageUsageService::NewStub(conn)) {
    // conn_ belongs to the base class, so it cannot appear in the initializer list.
    conn_ = std::move(route);
  }

  v2::ArtifactsService::StubInterface& ArtifactsService() override { return *artifacts_; }
  v2::RequestGroupsService::StubInterface& RequestGroupsService() override { return *request_groups_; }
  v2::StorageUsageService::StubInterface& StorageUsageService() override { return *storage_usage_; }
  Status Close() override { return OkStatus(); }

  iter::Seq<v2::Artifact> ListArtifactsIter(Context ctx, const v2::ListArtifactsRequest* request) override {
    // The page function keeps this raw pointer, so the bundle must outlive the sequence returned
    // here.
    auto* stub = artifacts_.get();
    Route route = RouteOf<v2::ArtifactsService>(conn_, "ListArtifacts");
    return iter::Paginate<v2::ListArtifactsRequest, v2::Artifact>(
        std::move(ctx), request, "artifacts",
        [stub, route](const Context& c, const v2::ListArtifactsRequest& req) -> Result<iter::Page<v2::Artifact>> {
          v2::ListArtifactsResponse resp;
          // The inner lambda may capture by reference because the call finishes before CallUnder
          // returns. resp is read only after the error check.
          if (Error err = CallUnder(c, route, req, &resp,
                                    [&](grpc::ClientContext* cc) { return stub->ListArtifacts(cc, req, &resp); })) {
            return err;
          }
          iter::Page<v2::Artifact> page;
          page.items.assign(resp.artifacts().begin(), resp.artifacts().end());
          // The server's token goes to the paginator unchanged.
          page.next_token = resp.next_page_token();
          return page;
        });
  }

  Result<std::vector<v2::Artifact>> ListArtifactsAll(Context ctx, const v2::ListArtifactsRequest* request) override {
    return iter::All(ListArtifactsIter(std::move(ctx), request));
  }

  iter::Seq<v2::ArtifactVersion> ListArtifactVersionsIter(Context ctx,
                                                          const v2::ListArtifactVersionsRequest* request) override {
    // As in ListArtifactsIter, the sequence borrows the stub and must not outlive the bundle.
    auto* stub = artifacts_.get();
    Route route = RouteOf<v2::ArtifactsService>(conn_, "ListArtifactVersions");
    return iter::Paginate<v2::ListArtifactVersionsRequest, v2::ArtifactVersion>(
        std::move(ctx), request, "artifact_versions",
        [stub, route](const Context& c,
                      const v2::ListArtifactVersionsRequest& req) -> Result<iter::Page<v2::ArtifactVersion>> {
          v2::ListArtifactVersionsResponse resp;
          // The route names this method separately from ListArtifacts, so it has to match the stub
          // call made inside.
          if (Error err = CallUnder(c, route, req, &resp, [&](grpc::ClientContext* cc) {
                return stub->ListArtifactVersions(cc, req, &resp);
              })) {
            return err;
          }
          iter::Page<v2::ArtifactVersion> page;
          page.items.assign(resp.artifact_versions().begin(), resp.artifact_versions().end());
          page.next_token = resp.next_page_token();
          return page;
        });
  }

  Result<std::vector<v2::ArtifactVersion>> ListArtifactVersionsAll(
      Context ctx, const v2::ListArtifactVersionsRequest* request) override {
    return iter::All(ListArtifactVersionsIter(std::move(ctx), request));
  }

 private:
  std::unique_ptr<v2::ArtifactsService::StubInterface> artifacts_;
  std::unique_ptr<v2::RequestGroupsService::StubInterface> request_groups_;
  std::unique_ptr<v2::StorageUsageService::StubInterface> storage_usage_;
};

}  // namespace

std::unique_ptr<Clients> NewClientsFromConnection(std::shared_ptr<grpc::ChannelInterface> conn) {
  // With no connection to route through, the listings call their stub directly.
  return std::make_unique<Bundle>(conn, nullptr);
}

std::unique_ptr<Clients> NewClientsFromConnection(const connection::ConnectionPtr& conn) {
  // `conn` must not be null, as it is dereferenced here. Stubs and listings share its channel, but
  // calls made on the stubs from the accessors do not pass through CallUnder.
  return std::make_unique<Bundle>(conn->channel(), conn);
}

}  // namespace zolva::platform::librariesv2beta1
