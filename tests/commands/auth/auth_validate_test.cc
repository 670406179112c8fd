// The check against the issuer that `auth login` and `auth status` share,
// against a fake issuer that stalls past a shortened deadline.
#include "commands/auth/auth_validate.h"

#include <iostream>

#include <gtest/gtest.h>

#include "base/rpc_status.h"
#include "frame/impl.h"
#include "platform/bundles/bundles.h"
#include "primitives/auth/credentials.h"
#include "tests/fake/platform/scripted_server.h"
#include "zolvane/platform/auth/v1/auth.platform.pb.h"
#include "platform/bundles/oidc_bundle.h"

namespace zolva::commands::authfamily {
namespace {

// The gRPC path of the call, in the form /package.Service/Method; the fake issuer files its reply,
// its stall and its recorded calls under it.
constexpr char kValidate[] = "/zolvane.platform.auth.Auth/Validate";

TEST(ValidateToken, AStalledIssuerReadsAsATimeOutWithTheHintButACancelledCommandDoesNot) {
  auto issuer = fake::StartFakePlatform();
  ASSERT_TRUE(issuer);
  issuer->AcceptBearer("tok");
  issuer->ReplyJSON(kValidate, R"({"subject":"abc/def"})");
  Impl impl(std::cin, std::cout, std::cerr);
  impl.Issuer = issuer->url();
  // The credential is given with its scheme, and the last loop checks that the header reaches the
  // issuer in that exact form.
  auto clients = platform::bundles::NewOIDCClients(Context::Background(), impl.Issuer, auth::NewFromToken("Bearer tok"));
  ASSERT_TRUE(clients.ok()) << clients.error().Message();
  impl.OIDCClients = std::move(*clients);

  Result<platform::bundles::WhoAmI> who = ValidateToken(Context::Background(), impl);
  ASSERT_TRUE(who.ok()) << who.error().Message();
  EXPECT_EQ(who->Subject, "abc/def");

  // The stall is 15 times the 100ms allowed below, so the deadline surely passes before the reply.
  issuer->Stall(kValidate, std::chrono::milliseconds(1500));
  // This context is never cancelled, so the failure can be put down to the check's own deadline.
  Context live = Context::Background();
  Result<platform::bundles::WhoAmI> late = ValidateToken(live, impl, std::chrono::milliseconds(100));
  ASSERT_FALSE(late.ok());
  EXPECT_TRUE(ValidationTimedOut(live, late.error())) << late.error().Message();
  // Searching from position 0 and finding it there makes this a prefix check; the underlying error
  // that follows the last colon is left open.
  EXPECT_EQ(StatusValidateFailure(impl, live, late.error())
                .rfind("timed out validating the token against " + issuer->url() +
                           ": the network may be blocking gRPC (HTTP/2) traffic; use --quick for a local-only "
                           "check: ",
                       0),
            0u);

  // The user stopped the command: the reason is the cancellation itself.
  auto [cancelled, cancel] = WithCancel(Context::Background());
  // The cancellation comes before the call, with the same 100ms deadline as above, so the state of
  // the caller's context is what tells the two failures apart.
  cancel();
  Result<platform::bundles::WhoAmI> stopped = ValidateToken(cancelled, impl, std::chrono::milliseconds(100));
  ASSERT_FALSE(stopped.ok());
  EXPECT_FALSE(ValidationTimedOut(cancelled, stopped.error()));
  // Without a timeout there is no hint about the network, and the error's text is passed on
  // unchanged.
  EXPECT_EQ(StatusValidateFailure(impl, cancelled, stopped.error()), stopped.error().Message());

  for (const auto& call : issuer->Calls(kValidate)) EXPECT_EQ(call.Metadata("authorization"), "Bearer tok");
}

}  // namespace
}  // namespace zolva::commands::authfamily
