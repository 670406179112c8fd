// The beta vulnerabilities bundle: the advisories service with its
// paginator. It shares the connection of the v2beta1 client factory: Close
// does nothing. The bundle must outlive every walk of its sequences.
#pragma once

#include <memory>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/connection/connection.h"
#include "primitives/iter/iter.h"
#include "zolvane/platform/vulnerabilities/v2beta1/advisories.grpc.pb.h"

namespace zolva::platform::vulnerabilitiesv2beta1 {

class Clients {
 public:
  virtual ~Clients() = default;
  virtual ::zolvane::platform::vulnerabilities::v2beta1::AdvisoriesService::StubInterface& AdvisoriesService() = 0;
  // The connection is the factory's: this does nothing and never fails.
  virtual Status Close() = 0;

  // Every advisory of every page ("advisories"); `request` may be null.
  iter::Seq<::zolvane::platform::vulnerabilities::v2beta1::Advisory> ListAdvisoriesIter(
      Context ctx, const ::zolvane::platform::vulnerabilities::v2beta1::ListAdvisoriesRequest* request);
  Result<std::vector<::zolvane::platform::vulnerabilities::v2beta1::Advisory>> ListAdvisoriesAll(
      Context ctx, const ::zolvane::platform::vulnerabilities::v2beta1::ListAdvisoriesRequest* request);

 protected:
  // The connection whose call wrapper the bundle's own calls go through;
  // none for a bundle over a bare channel.
  connection::ConnectionPtr conn_;
};

std::unique_ptr<Clients> NewClientsFromConnection(std::shared_ptr<grpc::ChannelInterface> conn);
// The same over our connection: the bundle's own calls go through its call
// wrapper (identity metadata, credential, retries, session id, call log).
std::unique_ptr<Clients> NewClientsFromConnection(const connection::ConnectionPtr& conn);

}  // namespace zolva::platform::vulnerabilitiesv2beta1
