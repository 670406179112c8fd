// The first-generation bundle of the token issuer over one connection (no
// call logging, no session id there).
#pragma once

#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "platform/connection/connection.h"
#include "platform/oidc_clients.h"
#include "platform/ping_clients.h"
#include "zolvane/platform/auth/v1/auth.platform.grpc.pb.h"

namespace zolva::platform::bundles {

class OIDCClients {
 public:
  virtual ~OIDCClients() = default;
  virtual ::zolvane::platform::auth::Auth::StubInterface& Auth() = 0;
  virtual oidc::Clients& OIDC() = 0;
  virtual ping::Clients& OIDCPing() = 0;
  virtual const connection::ConnectionPtr& Connection() const = 0;
  virtual Status Close() = 0;
};

Result<std::unique_ptr<OIDCClients>> NewOIDCClients(const Context& ctx, std::string_view issuer,
                                                    auth::CredentialsPtr credential);

}  // namespace zolva::platform::bundles
