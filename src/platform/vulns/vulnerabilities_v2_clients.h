// The second-generation vulnerabilities bundle: advisories and the daily
// vulnerability count reports, with a paginator for each list method. It
// shares the connection of the v2 client factory: Close does nothing.
//
// A sequence from an Iter accessor uses the bundle's stubs: the bundle must
// outlive every walk of it.
#pragma once

#include <memory>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/connection/connection.h"
#include "primitives/iter/iter.h"
#include "zolvane/platform/vulnerabilities/v2/advisories.grpc.pb.h"
#include "zolvane/platform/vulnerabilities/v2/vuln_reports.grpc.pb.h"

namespace zolva::platform::vulnerabilitiesv2 {

// A count-report request with no page size asks for this many per page.
inline constexpr int32_t kVulnCountReportsPageSize = 1500;

class Clients {
 public:
  virtual ~Clients() = default;
  virtual ::zolvane::platform::vulnerabilities::v2::AdvisoriesService::StubInterface& AdvisoriesService() = 0;
  virtual ::zolvane::platform::vulnerabilities::v2::VulnReportsService::StubInterface& VulnReportsService() = 0;
  // The connection is the factory's: this does nothing and never fails.
  virtual Status Close() = 0;

  // Every advisory of every page ("advisories"); `request` may be null.
  iter::Seq<::zolvane::platform::vulnerabilities::v2::Advisory> ListAdvisoriesIter(
      Context ctx, const ::zolvane::platform::vulnerabilities::v2::ListAdvisoriesRequest* request);
  Result<std::vector<::zolvane::platform::vulnerabilities::v2::Advisory>> ListAdvisoriesAll(
      Context ctx, const ::zolvane::platform::vulnerabilities::v2::ListAdvisoriesRequest* request);

  // Every report of every page ("vuln_count_reports"), 1500 a page unless
  // the request names a size; `request` may be null and is never changed.
  iter::Seq<::zolvane::platform::vulnerabilities::v2::VulnCountReport> ListVulnCountReportsIter(
      Context ctx, const ::zolvane::platform::vulnerabilities::v2::ListVulnCountReportsRequest* request);
  Result<std::vector<::zolvane::platform::vulnerabilities::v2::VulnCountReport>> ListVulnCountReportsAll(
      Context ctx, const ::zolvane::platform::vulnerabilities::v2::ListVulnCountReportsRequest* request);

 protected:
  // The connection whose call wrapper the bundle's own calls go through;
  // none for a bundle over a bare channel.
  connection::ConnectionPtr conn_;
};

std::unique_ptr<Clients> NewClientsFromConnection(std::shared_ptr<grpc::ChannelInterface> conn);
// The same over our connection: the bundle's own calls go through its call
// wrapper (identity metadata, credential, retries, session id, call log).
std::unique_ptr<Clients> NewClientsFromConnection(const connection::ConnectionPtr& conn);

}  // namespace zolva::platform::vulnerabilitiesv2
