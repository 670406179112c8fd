// The forwarder's own HTTP client: no redirect followed, no proxy (the
// environment's are ignored), 60 seconds for the response head once the
// request is sent, compression negotiated and decoded; the response body
// streams to the caller. Its transfers go on the run's one multi handle
// (lazycurl/driver.h), so they share its trust roots and connections.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "develop/forwarding/forwarder.h"

namespace zolva::laptop {

struct UpstreamRequest {
  std::string method;
  std::string url;
  forwarding::HeaderMap header;
  std::string body;
};

struct UpstreamOptions {
  std::chrono::milliseconds headTimeout = std::chrono::seconds(60);
  // Tests only: "HOST:PORT:CONNECT-HOST:CONNECT-PORT" entries and the CA
  // that signs the fakes' certificates.
  std::vector<std::string> connectTo;
  std::string caFile;
};

class UpstreamClient {
 public:
  explicit UpstreamClient(UpstreamOptions options = {}) : options_(std::move(options)) {}
  // Returns once the response head is in; the body keeps streaming until
  // read to its end or closed. The context bounds the whole exchange.
  Result<forwarding::HttpResponse> Do(const Context& ctx, const UpstreamRequest& request) const;

 private:
  UpstreamOptions options_;
};

}  // namespace zolva::laptop
