// Google service-account impersonation against a loopback Google: a token
// endpoint that mints the source credential from the application-default
// credentials' refresh token, and an IAM credentials service that mints
// the identity token only for that bearer and a named audience.
#include <httplib.h>
#include <stdlib.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/json.h"
#include "frame/config.h"
#include "frame/zolverr.h"
#include "signin/engine/ambient.h"
#include "signin/engine/engine.h"
#include "signin/engine/implicit.h"
#include "signin/googleadc/googleadc.h"
#include "tests/fake/platform/scripted_server.h"
#include "tests/signin/engine/signin_fixture.h"

namespace zolva::signin {
namespace impersonation_test {

constexpr char kAccount[] = "ci-deployer@acme.iam.gserviceaccount.com";
constexpr char kSourceAccess[] = "source-access";
// The OAuth client the application-default credentials name.
constexpr char kClientID[] = "id";
constexpr char kClientSecret[] = "cs";
constexpr char kExchange[] = "/zolvane.platform.oidc.SecurityTokenService/Exchange";

// The identity token the fake Google mints for an audience, in a token's
// form, so a test sees which audience it was minted for.
std::string idTokenFor(const std::string& audience) { return "id-token-for." + base64::EncodeURL(audience, false); }

// What the fake Google saw, and what it answers.
struct Seen {
  std::mutex mu;
  std::vector<std::string> refreshTokens;           // source-credential grants
  std::vector<std::pair<std::string, std::string>> clients;  // their client id and secret
  std::vector<std::string> accounts, audiences;     // generateIdToken calls
  std::vector<std::string> bearers;
  std::vector<bool> includeEmail;
  bool malformed = false;
};

class FakeGoogle {
 public:
  FakeGoogle() {
    server_.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> held(seen.mu);
      std::string refresh = req.get_param_value("refresh_token");
      seen.refreshTokens.push_back(refresh);
      seen.clients.emplace_back(req.get_param_value("client_id"), req.get_param_value("client_secret"));
      // As Google: the client is checked before the grant.
      if (seen.clients.back() != std::pair<std::string, std::string>{kClientID, kClientSecret}) {
        res.status = 401;
        res.set_content(R"({"error":"invalid_client","error_description":"The OAuth client was not found."})",
                        "application/json");
        return;
      }
      if (req.get_param_value("grant_type") != "refresh_token" || refresh != "good-refresh") {
        res.status = 400;
        res.set_content(R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})",
                        "application/json");
        return;
      }
      res.set_content(std::string(R"({"access_token":")") + kSourceAccess + R"(","expires_in":3599})",
                      "application/json");
    });
    server_.Post(R"(/v1/projects/-/serviceAccounts/([^/]+):generateIdToken)",
                 [this](const httplib::Request& req, httplib::Response& res) {
                   std::lock_guard<std::mutex> held(seen.mu);
                   std::string account = req.matches[1];
                   std::string bearer = req.get_header_value("Authorization");
                   auto body = nlohmann::json::parse(req.body, nullptr, false);
                   std::string audience = body.is_object() ? body.value("audience", "") : "";
                   seen.accounts.push_back(account);
                   seen.bearers.push_back(bearer);
                   seen.audiences.push_back(audience);
                   seen.includeEmail.push_back(body.is_object() && body.value("includeEmail", false));
                   // As Google: the source credential, then the right to
                   // act as the account, then a request naming an audience.
                   if (bearer != std::string("Bearer ") + kSourceAccess) {
                     res.status = 401;
                     res.set_content(R"({"error":{"code":401,"message":"Request had invalid authentication credentials.","status":"UNAUTHENTICATED"}})",
                                     "application/json");
                     return;
                   }
                   if (account != kAccount) {
                     res.status = 403;
                     res.set_content(R"({"error":{"code":403,"message":"Permission 'iam.serviceAccounts.getOpenIdToken' denied\u001b[2J","status":"PERMISSION_DENIED"}})",
                                     "application/json");
                     return;
                   }
                   if (audience.empty()) {
                     res.status = 400;
                     res.set_content(R"({"error":{"code":400,"message":"audience is required"}})", "application/json");
                     return;
                   }
                   if (seen.malformed) {
                     res.set_content("{\"token\":", "application/json");
                     return;
                   }
                   res.set_content(nlohmann::json{{"token", idTokenFor(audience)}}.dump(), "application/json");
                 });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeGoogle() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  Seen seen;

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

class ImpersonationTest : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    ::unsetenv("GOOGLE_SERVICE_ACCOUNT_NAME");
    ::unsetenv("GCE_METADATA_HOST");
    savedEndpoint_ = googleadc::GoogleEndpoint();
    googleadc::Endpoint e = savedEndpoint_;
    e.token_url = google_.url() + "/token";
    googleadc::SetGoogleEndpoint(e);
    SetIAMCredentialsEndpoint(google_.url());
    writeADC("good-refresh");
    ::setenv("GOOGLE_APPLICATION_CREDENTIALS", (dir_ / "adc.json").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("GOOGLE_SERVICE_ACCOUNT_NAME");
    ::unsetenv("GOOGLE_APPLICATION_CREDENTIALS");
    googleadc::SetGoogleEndpoint(savedEndpoint_);
    SetIAMCredentialsEndpoint("");
    SetAmbientProviders({});
    TempHome::TearDown();
  }
  // The application-default credentials of a person or a CI runner.
  void writeADC(const std::string& refreshToken) {
    std::ofstream(dir_ / "adc.json") << nlohmann::json{{"type", "authorized_user"},
                                                       {"client_id", kClientID},
                                                       {"client_secret", kClientSecret},
                                                       {"refresh_token", refreshToken}}
                                            .dump();
  }

  FakeGoogle google_;
  googleadc::Endpoint savedEndpoint_;
};

TEST_F(ImpersonationTest, TheNamedAccountsTokenIsMintedForTheAudienceWithTheSourceCredential) {
  auto provider = NewGoogleImpersonationProvider();
  EXPECT_FALSE(provider->Enabled(Context::Background())) << "application-default credentials alone are no CI";
  ::setenv("GOOGLE_SERVICE_ACCOUNT_NAME", kAccount, 1);
  EXPECT_TRUE(provider->Enabled(Context::Background()));

  auto got = provider->Provide(Context::Background(), "https://issuer.test/a b");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, idTokenFor("https://issuer.test/a b"));
  std::lock_guard<std::mutex> held(google_.seen.mu);
  EXPECT_EQ(google_.seen.refreshTokens, std::vector<std::string>{"good-refresh"});
  EXPECT_EQ(google_.seen.clients, (std::vector<std::pair<std::string, std::string>>{{kClientID, kClientSecret}}));
  EXPECT_EQ(google_.seen.accounts, std::vector<std::string>{kAccount});
  EXPECT_EQ(google_.seen.bearers, std::vector<std::string>{std::string("Bearer ") + kSourceAccess});
  EXPECT_EQ(google_.seen.audiences, std::vector<std::string>{"https://issuer.test/a b"});
  EXPECT_EQ(google_.seen.includeEmail, std::vector<bool>{true});
}

// Refusals come back as the provider's errors, never retried as transient
// unless the answer was not JSON; the service's words reach the message
// cleaned.
TEST_F(ImpersonationTest, RefusalsAndMalformedAnswers) {
  auto provider = NewGoogleImpersonationProvider();
  ::setenv("GOOGLE_SERVICE_ACCOUNT_NAME", "someone-else@acme.iam.gserviceaccount.com", 1);
  auto denied = provider->Provide(Context::Background(), "aud");
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error().Message(),
            "impersonating someone-else@acme.iam.gserviceaccount.com: generating an identity token: 403 Forbidden: "
            "Permission 'iam.serviceAccounts.getOpenIdToken' denied");
  EXPECT_FALSE(Is(denied.error(), ErrMalformedJSON()));

  ::setenv("GOOGLE_SERVICE_ACCOUNT_NAME", kAccount, 1);
  google_.seen.malformed = true;
  auto malformed = provider->Provide(Context::Background(), "aud");
  ASSERT_FALSE(malformed.ok());
  EXPECT_TRUE(Is(malformed.error(), ErrMalformedJSON())) << malformed.error().Message();

  ::unsetenv("GOOGLE_APPLICATION_CREDENTIALS");
  ::setenv("CLOUDSDK_CONFIG", (dir_ / "no-gcloud").c_str(), 1);
  auto none = provider->Provide(Context::Background(), "aud");
  ::unsetenv("CLOUDSDK_CONFIG");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message().rfind(std::string("impersonating ") + kAccount +
                                             ": getting the source credential: google: could not find default "
                                             "credentials",
                                         0),
            0u)
      << none.error().Message();
}

// Through the sign-in engine, as a CI job meets it: the identity token is
// minted for the issuer and exchanged; a source credential that Google
// refuses fails the sign-in at once with the engine's identity-token
// error, and nothing reaches the IAM credentials service or the issuer.
class ImpersonationSignInTest : public ImpersonationTest {
 protected:
  void SetUp() override {
    ImpersonationTest::SetUp();
    config::ResetForTest();
    ASSERT_FALSE(config::Init("").hard);
    server_ = fake::StartFakePlatform();
    ASSERT_TRUE(config::Set("platform.issuer", server_->url()).ok());
    ::setenv("GOOGLE_SERVICE_ACCOUNT_NAME", kAccount, 1);
    SetAmbientProviders({NewGoogleImpersonationProvider()});
  }
  void TearDown() override {
    config::ResetForTest();
    ImpersonationTest::TearDown();
  }
  loginImpl Record() {
    Impl impl(in_, out_, err_);
    impl.Issuer = server_->url();
    impl.Audience = "https://api.example.test";
    loginImpl r(impl);
    r.preferAmbient = true;
    r.implicit = true;
    r.waits.sleep = [this](const Context&, std::chrono::nanoseconds) {
      ++waits_;
      return OkStatus();
    };
    return r;
  }
  std::istringstream in_;
  std::ostringstream out_, err_;
  std::unique_ptr<fake::ScriptedServer> server_;
  int waits_ = 0;
};

TEST_F(ImpersonationSignInTest, TheImpersonatedTokenIsExchangedForTheIssuer) {
  server_->ReplyJSON(kExchange, R"({"token":")" + testing::Jwt(std::chrono::hours(1)) + R"("})");
  // The issuer takes only the token minted for it.
  server_->AcceptBearer(idTokenFor(server_->url()));
  loginImpl r = Record();
  Status s = r.ExchangeToken(Context::Background());
  ASSERT_TRUE(s.ok()) << s.error().Message();
  auto exchanged = server_->Calls(kExchange);
  ASSERT_EQ(exchanged.size(), 1u);
  EXPECT_EQ(exchanged[0].Metadata("authorization"), "Bearer " + idTokenFor(server_->url()));
}

TEST_F(ImpersonationSignInTest, ARefusedSourceCredentialFailsTheSignInAtOnce) {
  writeADC("revoked-refresh");
  loginImpl r = Record();
  Status s = r.ExchangeToken(Context::Background());
  ASSERT_FALSE(s.ok());
  ASSERT_NE(s.error().As<zolverr::CodedError>(), nullptr) << s.error().Message();
  EXPECT_EQ(s.error().As<zolverr::CodedError>()->Code(), zolverr::kCodeToken);
  EXPECT_EQ(testing::OwnMessage(s.error()), "unable to provide an identity token");
  EXPECT_NE(s.error().Message().find(std::string("impersonating ") + kAccount +
                                     ": getting the source credential: oauth2: cannot fetch token: 400 Bad Request "
                                     "\"invalid_grant\""),
            std::string::npos)
      << s.error().Message();
  EXPECT_EQ(waits_, 0) << "a refusal is not transient";
  std::lock_guard<std::mutex> held(google_.seen.mu);
  EXPECT_EQ(google_.seen.refreshTokens, std::vector<std::string>{"revoked-refresh"});
  EXPECT_EQ(google_.seen.clients, (std::vector<std::pair<std::string, std::string>>{{kClientID, kClientSecret}}));
  EXPECT_TRUE(google_.seen.accounts.empty());
  EXPECT_TRUE(server_->Calls(kExchange).empty());
}

// The program's list: a named account to impersonate comes before the
// machine's own workload identity.
TEST_F(ImpersonationTest, TheProgramAsksImpersonationBeforeWorkloadIdentity) {
  Install({});
  std::vector<std::string> names;
  for (const auto& p : AmbientProviders()) names.push_back(p->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"github-actions", "buildkite-agent", "google-impersonation",
                                             "google-workload-identity"}));
}

}  // namespace impersonation_test
}  // namespace zolva::signin
