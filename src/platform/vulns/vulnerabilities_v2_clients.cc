/*
 * Groups two gRPC stubs over one channel and offers each service's list method as a sequence or as
 * a vector. The base class holds the listing code and gets the stubs through virtual accessors;
 * conn_, which the factories set or leave null, gives the route. Count reports take one extra
 * step, in which a page size is filled in before the walk is set up.
 */
#include "platform/vulns/vulnerabilities_v2_clients.h"

#include <grpcpp/channel.h>

#include "platform/call.h"

namespace zolva::platform::vulnerabilitiesv2 {

namespace v2 = ::zolvane::platform::vulnerabilities::v2;

namespace {

class Bundle : public Clients {
 public:
  Bundle(const std::shared_ptr<grpc::ChannelInterface>& conn, connection::ConnectionPtr route)
      : advisories_(v2::AdvisoriesService::NewStub(conn)), reports_(v2::VulnReportsService::NewStub(conn)) {
    // The base class declares conn_, so it is assigned in the body; the initializer list can only
    // name this class's own members and its bases.
    conn_ = std::move(route);
  }

  v2::AdvisoriesService::StubInterface& AdvisoriesService() override { return *advisories_; }
  v2::VulnReportsService::StubInterface& VulnReportsService() override { return *reports_; }
  Status Close() override { return OkStatus(); }

 private:
  std::unique_ptr<v2::AdvisoriesService::StubInterface> advisories_;
  std::unique_ptr<v2::VulnReportsService::StubInterface> reports_;
};

}  // namespace

iter::Seq<v2::Advisory> Clients::ListAdvisoriesIter(Context ctx, const v2::ListAdvisoriesRequest* request) {
  // A null `request` is passed on as it is, since nothing in it needs a default here.
  return platform::PagedList<v2::Advisory>(std::move(ctx), request, "advisories",
                                           RouteOf<v2::AdvisoriesService>(conn_, "ListAdvisories"), AdvisoriesService(),
                                           &v2::AdvisoriesService::StubInterface::ListAdvisories,
                                           [](v2::ListAdvisoriesResponse& r) { return r.mutable_advisories(); });
}

Result<std::vector<v2::Advisory>> Clients::ListAdvisoriesAll(Context ctx, const v2::ListAdvisoriesRequest* request) {
  return iter::All(ListAdvisoriesIter(std::move(ctx), request));
}

iter::Seq<v2::VulnCountReport> Clients::ListVulnCountReportsIter(Context ctx,
                                                                 const v2::ListVulnCountReportsRequest* request) {
  // Paginate copies the request at once, so the local copy may go after.
  v2::ListVulnCountReportsRequest sized = request ? *request : v2::ListVulnCountReportsRequest();
  // Zero is what protobuf reports for a size that was not set. A null request or a size of 0 thus
  // asks for 1500, while a size of 200 stays 200.
  if (sized.page_size() == 0) sized.set_page_size(kVulnCountReportsPageSize);
  return platform::PagedList<v2::VulnCountReport>(
      std::move(ctx), &sized, "vuln_count_reports", RouteOf<v2::VulnReportsService>(conn_, "ListVulnCountReports"),
      VulnReportsService(), &v2::VulnReportsService::StubInterface::ListVulnCountReports,
      [](v2::ListVulnCountReportsResponse& r) { return r.mutable_vuln_count_reports(); });
}

Result<std::vector<v2::VulnCountReport>> Clients::ListVulnCountReportsAll(
    Context ctx, const v2::ListVulnCountReportsRequest* request) {
  // Going through the Iter form gives the vector the same default page size.
  return iter::All(ListVulnCountReportsIter(std::move(ctx), request));
}

std::unique_ptr<Clients> NewClientsFromConnection(std::shared_ptr<grpc::ChannelInterface> conn) {
  return std::make_unique<Bundle>(conn, nullptr);
}

std::unique_ptr<Clients> NewClientsFromConnection(const connection::ConnectionPtr& conn) {
  // Channel and route come from the same connection, which must not be null because it is
  // dereferenced here.
  return std::make_unique<Bundle>(conn->channel(), conn);
}

}  // namespace zolva::platform::vulnerabilitiesv2
