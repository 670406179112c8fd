/*
 * Offers vulnerability metadata either as a lazy sequence or as one collected vector. The
 * collecting method drains the sequence made by the other, so both share the same paging and
 * request handling. The bundle owns the stub and, when built over a connection, also keeps that
 * connection for routing the calls.
 */
#include "platform/vulns/advisory_v2_clients.h"

#include <grpcpp/channel.h>

#include "platform/call.h"

namespace zolva::platform::advisoryv2 {

namespace advisory = ::zolvane::platform::advisory::v2;

namespace {

class Bundle : public Clients {
 public:
  Bundle(const std::shared_ptr<grpc::ChannelInterface>& conn, connection::ConnectionPtr route)
      : service_(advisory::SecurityAdvisoryService::NewStub(conn)) {
    // Set in the body because conn_ is a base class member; it stays null for a bare channel.
    conn_ = std::move(route);
  }

  advisory::SecurityAdvisoryService::StubInterface& SecurityAdvisoryService() override { return *service_; }
  Status Close() override { return OkStatus(); }

 private:
  std::unique_ptr<advisory::SecurityAdvisoryService::StubInterface> service_;
};

}  // namespace

iter::Seq<advisory::VulnerabilityMetadata> Clients::ListVulnerabilityMetadataIter(
    Context ctx, const advisory::ListVulnerabilityMetadataRequest* request) {
  // The sequence works through a reference to the stub this bundle owns, which is why the bundle
  // must outlive it. The lambda tells the generic pager which repeated field of a reply holds the
  // entries.
  return platform::PagedList<advisory::VulnerabilityMetadata>(
      std::move(ctx), request, "vulnerability_metadata",
      RouteOf<advisory::SecurityAdvisoryService>(conn_, "ListVulnerabilityMetadata"), SecurityAdvisoryService(),
      &advisory::SecurityAdvisoryService::StubInterface::ListVulnerabilityMetadata,
      [](advisory::ListVulnerabilityMetadataResponse& r) { return r.mutable_vulnerability_metadata(); });
}

Result<std::vector<advisory::VulnerabilityMetadata>> Clients::ListVulnerabilityMetadataAll(
    Context ctx, const advisory::ListVulnerabilityMetadataRequest* request) {
  return iter::All(ListVulnerabilityMetadataIter(std::move(ctx), request));
}

std::unique_ptr<Clients> NewClientsFromConnection(std::shared_ptr<grpc::ChannelInterface> conn) {
  return std::make_unique<Bundle>(conn, nullptr);
}

std::unique_ptr<Clients> NewClientsFromConnection(const connection::ConnectionPtr& conn) {
  return std::make_unique<Bundle>(conn->channel(), conn);
}

}  // namespace zolva::platform::advisoryv2
