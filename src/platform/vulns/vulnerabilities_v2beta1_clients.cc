/*
 * Puts one advisories stub behind the bundle interface and builds the paged advisory listing on
 * top of it. The base class asks the subclass for the stub and reads conn_ for the route, so the
 * two factories share all the code and differ only in the route they store.
 */
#include "platform/vulns/vulnerabilities_v2beta1_clients.h"

#include <grpcpp/channel.h>

#include "platform/call.h"

namespace zolva::platform::vulnerabilitiesv2beta1 {

namespace v2beta1 = ::zolvane::platform::vulnerabilities::v2beta1;

namespace {

class Bundle : public Clients {
 public:
  Bundle(const std::shared_ptr<grpc::ChannelInterface>& conn, connection::ConnectionPtr route)
      : advisories_(v2beta1::AdvisoriesService::NewStub(conn)) {
    // This assignment must stay in the constructor: the list method reads conn_ without checking
    // whether it was ever filled.
    conn_ = std::move(route);
  }

  v2beta1::AdvisoriesService::StubInterface& AdvisoriesService() override { return *advisories_; }
  Status Close() override { return OkStatus(); }

 private:
  std::unique_ptr<v2beta1::AdvisoriesService::StubInterface> advisories_;
};

}  // namespace

iter::Seq<v2beta1::Advisory> Clients::ListAdvisoriesIter(Context ctx, const v2beta1::ListAdvisoriesRequest* request) {
  return platform::PagedList<v2beta1::Advisory>(
      std::move(ctx), request, "advisories", RouteOf<v2beta1::AdvisoriesService>(conn_, "ListAdvisories"),
      AdvisoriesService(), &v2beta1::AdvisoriesService::StubInterface::ListAdvisories,
      [](v2beta1::ListAdvisoriesResponse& r) { return r.mutable_advisories(); });
}

Result<std::vector<v2beta1::Advisory>> Clients::ListAdvisoriesAll(Context ctx,
                                                                  const v2beta1::ListAdvisoriesRequest* request) {
  // The sequence is drained before returning, so the caller gets a plain vector with no tie to the
  // stub.
  return iter::All(ListAdvisoriesIter(std::move(ctx), request));
}

std::unique_ptr<Clients> NewClientsFromConnection(std::shared_ptr<grpc::ChannelInterface> conn) {
  // With a null route, only the bare channel is known to the bundle.
  return std::make_unique<Bundle>(conn, nullptr);
}

std::unique_ptr<Clients> NewClientsFromConnection(const connection::ConnectionPtr& conn) {
  return std::make_unique<Bundle>(conn->channel(), conn);
}

}  // namespace zolva::platform::vulnerabilitiesv2beta1
