// The first-generation client bundle of the platform API over one
// connection (the token issuer's is in oidc_bundle.h). Every package's
// bundle is declared only, so a file that passes the bundle along parses no
// generated code; one that calls a service includes that package's
// clients header.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "platform/connection/connection.h"

namespace zolva::platform::iamv1 { class Clients; }
namespace zolva::platform::ping { class Clients; }
namespace zolva::platform::registryv1 { class Clients; }
namespace zolva::platform::advisoryv1 { class Clients; }
namespace zolva::platform::apkv1 { class Clients; }
namespace zolva::platform::vulnerabilitiesv1 { class Clients; }
namespace zolva::platform::librariesv1 { class Clients; }
namespace zolva::platform::packagesv1 { class Clients; }
namespace zolva::platform::ecosystemsv1 { class Clients; }
namespace zolva::platform::matcherv1 { class Clients; }
namespace zolva::platform::policiesv1 { class Clients; }

namespace zolva::platform::bundles {

class Clients {
 public:
  virtual ~Clients() = default;
  virtual iamv1::Clients& IAM() = 0;
  virtual ping::Clients& Ping() = 0;
  virtual registryv1::Clients& Registry() = 0;
  virtual advisoryv1::Clients& Advisory() = 0;
  virtual apkv1::Clients& APK() = 0;
  virtual vulnerabilitiesv1::Clients& Vulnerabilities() = 0;
  virtual librariesv1::Clients& Libraries() = 0;
  virtual packagesv1::Clients& Packages() = 0;
  virtual ecosystemsv1::Clients& Ecosystems() = 0;
  virtual matcherv1::Clients& ImageMatcher() = 0;
  // The registry-policies services, over Connection().
  virtual policiesv1::Clients& Policies() = 0;
  // Wired when their API definitions land: Skills and Orrinth, each a
  // bundle over Connection().
  virtual const connection::ConnectionPtr& Connection() const = 0;
  // Lets go of the connection; gRPC closes it when its last holder does.
  virtual Status Close() = 0;
};

// What the API connection carries beyond the kit's options.
struct PlatformOptions {
  std::string session_id;  // the facade's connections send it
  bool log_calls = false;  // the facade's connections log their calls
};

// `credential` may be empty (a warning is logged; calls go without one).
Result<std::unique_ptr<Clients>> NewPlatformClients(const Context& ctx, std::string_view api,
                                                    auth::CredentialsPtr credential,
                                                    const PlatformOptions& options = {});

}  // namespace zolva::platform::bundles
