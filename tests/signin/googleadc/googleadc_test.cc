/*
 * Checks how credential documents are parsed, that printed values leave out secrets, and how
 * access tokens are minted, against an HTTP token endpoint run inside the test process. The
 * minting fixture points the process-wide endpoint at that local server and puts the old one back
 * afterwards. A test installs a document through the lookup hook, calls Mint, then reads both the
 * returned token and the grants the server recorded. The RSA key is shared: it signs as the
 * service account and lets the server verify the signature.
 */
#include "signin/googleadc/googleadc.h"

#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "base/base64.h"
#include "base/json.h"
#include "support/jws_verify.h"

namespace zolva::googleadc {
namespace {

// Parse has no error result, so an empty, malformed or wrongly typed document shows up as an ADC
// with empty fields. UserRefresh needs both the authorized_user type and a refresh_token: the
// third case lacks the token, and the fourth has one but is a service_account. The second case
// shows that the key "type" is matched without regard to letter case.
TEST(GoogleADCTest, ParseTellsKindsAndUserRefresh) {
  struct Case {
    std::string doc;
    std::string type, account, quota;
    bool refresh;
  } cases[] = {
      {R"({"type":"authorized_user","account":"a@x","client_id":"id","client_secret":"cs","refresh_token":"rt","quota_project_id":"q"})",
       "authorized_user", "a@x", "q", true},
      {R"({"TYPE":"authorized_user","refresh_token":"rt"})", "authorized_user", "", "", true},
      {R"({"type":"authorized_user","client_id":"id"})", "authorized_user", "", "", false},
      {R"({"type":"service_account","refresh_token":"rt","private_key":"k"})", "service_account", "", "", false},
      {"", "", "", "", false},
      {"not json", "", "", "", false},
      {R"({"type":5})", "", "", "", false},
  };
  for (const Case& c : cases) {
    ADC adc = Parse(c.doc);
    EXPECT_EQ(adc.Type, c.type) << c.doc;
    EXPECT_EQ(adc.Account, c.account);
    EXPECT_EQ(adc.QuotaProject, c.quota);
    EXPECT_EQ(adc.UserRefresh().has_value(), c.refresh) << c.doc;
  }
  // The table checks just that a refresh exists; this parses its first document again to see that
  // each value lands in its own field.
  auto r = Parse(cases[0].doc).UserRefresh();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Account, "a@x");
  EXPECT_EQ(r->ClientID, "id");
  EXPECT_EQ(r->ClientSecret, "cs");
  EXPECT_EQ(r->RefreshToken, "rt");
  EXPECT_EQ(Parse("").String(), R"(googleadc.ADC{Type: "", Account: "", QuotaProject: "", refresh token: false})");
}

// Both secrets in the document and the access token contain the marker SECRET, so a single search
// per text covers them. A new way to print one of these types belongs in the list below.
TEST(GoogleADCTest, PrintedFormsHoldNoSecret) {
  ADC adc = Parse(R"({"type":"authorized_user","account":"a@x","client_id":"id","client_secret":"SECRET-CS","refresh_token":"SECRET-RT"})");
  Refresh refresh = *adc.UserRefresh();
  Access access{"a@x", "SECRET-AT", TimeFromUnix(1900000000)};
  std::ostringstream streamed;
  // Streaming goes through operator<<, a separate path from the named methods, so its output is
  // searched as well.
  streamed << adc << refresh << access;
  for (const std::string& text : {adc.String(), adc.GoString(), adc.LogValue(), refresh.String(), refresh.GoString(),
                                  refresh.LogValue(), access.String(), access.GoString(), access.LogValue(),
                                  streamed.str()})
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  EXPECT_EQ(refresh.String(), R"(googleadc.Refresh{Account: "a@x", ClientID: "id"})");
  // 1900000000 seconds after the Unix epoch is 2030-03-17T17:46:40Z, so the expiry prints in UTC.
  EXPECT_EQ(access.String(), R"(googleadc.Access{Account: "a@x", Expiry: 2030-03-17T17:46:40Z})");
  // An unset expiry prints as year 1, not as the Unix epoch.
  EXPECT_EQ(Access{}.String(), R"(googleadc.Access{Account: "", Expiry: 0001-01-01T00:00:00Z})");
}

// A token endpoint on 127.0.0.1 that checks grants as Google's does: the
// refresh token and client secret it issued, or an assertion signed by the
// service account's key.
class TokenEndpoint {
 public:
  // Returns once the server is running, so a test can post to url() straight away. The key is
  // borrowed and has to outlive this object.
  explicit TokenEndpoint(EVP_PKEY* saKey) : saKey_(saKey) {
    server_.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      // The handler runs on a server thread while the test reads grants(), so both take mu_.
      std::lock_guard<std::mutex> held(mu_);
      // Recorded before the check, so refused grants are kept too.
      grants_.push_back(req.params);
      std::string grant = req.get_param_value("grant_type");
      bool ok = grant == "refresh_token" ? req.get_param_value("refresh_token") == "rt" &&
                                               req.get_param_value("client_secret") == "cs"
                                         : grant == "urn:ietf:params:oauth:grant-type:jwt-bearer" &&
                                               testing::VerifiesRS256(saKey_, req.get_param_value("assertion"));
      if (!ok) {
        res.status = 400;
        res.set_content(R"({"error":"invalid_grant"})", "application/json");
        return;
      }
      // The token names the grant that earned it by its first three letters: "refresh_token" gives
      // "at-ref" and the jwt-bearer URN gives "at-urn".
      res.set_content(R"({"access_token":"at-)" + grant.substr(0, 3) + R"(","expires_in":3599})", "application/json");
    });
    // Binding comes before the thread starts, so port_ is settled by the time url() reads it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~TokenEndpoint() {
    // stop() makes listen_after_bind return. Without it the join would wait forever, and without
    // the join destroying a running std::thread would end the process.
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/token"; }
  std::vector<httplib::Params> grants() {
    std::lock_guard<std::mutex> held(mu_);
    // The copy is made under the lock, so the caller can examine it while the server keeps
    // recording.
    return grants_;
  }

 private:
  EVP_PKEY* saKey_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::vector<httplib::Params> grants_;
};

// Writes the key as unencrypted PEM, since no cipher or passphrase is passed.
std::string privatePEM(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The data pointer refers to the BIO's own buffer, so the bytes are copied before BIO_free.
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  return pem;
}

class GoogleMintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = EVP_RSA_gen(2048);
    endpoint_ = std::make_unique<TokenEndpoint>(key_);
    saved_ = GoogleEndpoint();
    // Starting from a copy changes token_url and keeps the endpoint's other fields.
    Endpoint e = saved_;
    e.token_url = endpoint_->url();
    SetGoogleEndpoint(e);
  }
  void TearDown() override {
    SetGoogleEndpoint(saved_);
    SetLookup(nullptr);
    // The server goes before the key, because its handler verifies assertions with that key.
    endpoint_.reset();
    EVP_PKEY_free(key_);
  }
  // Makes Mint find this document. The lambda holds its own copy because it stays installed after
  // this call returns, until the next lookUp or TearDown.
  void lookUp(const std::string& doc) {
    SetLookup([doc](const Context&, const std::string& scope) -> Result<Found> {
      ZOLVA_ASSIGN_OR_RETURN(TokenSource source, SourceFromDocument(doc, scope));
      return Found{doc, source};
    });
  }
  EVP_PKEY* key_ = nullptr;
  std::unique_ptr<TokenEndpoint> endpoint_;
  Endpoint saved_;
};

TEST_F(GoogleMintTest, RefreshMintPostsTheRefreshGrant) {
  Refresh r{"a@x", "rt", "id", "cs"};
  auto access = r.Mint(Context::Background());
  ASSERT_TRUE(access.ok()) << access.error().Message();
  EXPECT_EQ(access->Account, "a@x");
  EXPECT_EQ(access->Token, "at-ref");
  EXPECT_TRUE(access->Expiry.set);
  auto grants = endpoint_->grants();
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].find("client_id")->second, "id");
  EXPECT_EQ(grants[0].find("scope")->second, kCloudPlatformScope);

  // The endpoint rejects this secret with a 400, and the error text carries both the HTTP status
  // and the OAuth error code from the body.
  Refresh wrong{"a@x", "rt", "id", "not-cs"};
  auto refused = wrong.Mint(Context::Background());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "oauth2: cannot fetch token: 400 Bad Request \"invalid_grant\"");
}

TEST_F(GoogleMintTest, MintByTheLookedUpKind) {
  nlohmann::json sa = {{"type", "service_account"},      {"client_email", "sa@p.iam.gserviceaccount.com"},
                       {"private_key", privatePEM(key_)}, {"private_key_id", "kid1"},
                       {"token_uri", endpoint_->url()}};
  lookUp(sa.dump());
  auto access = Mint(Context::Background());
  ASSERT_TRUE(access.ok()) << access.error().Message();
  EXPECT_EQ(access->Token, "at-urn");
  // The document has no "account" field, and client_email is not used in its place.
  EXPECT_EQ(access->Account, "");
  auto grants = endpoint_->grants();
  ASSERT_EQ(grants.size(), 1u);
  std::string assertion = grants[0].find("assertion")->second;
  // A JWT is header.claims.signature, so the claims lie between the first and last dots. For
  // "aa.bbb.cc" the dots are at 2 and 6, and substr(3, 3) gives "bbb".
  auto claims = nlohmann::json::parse(
      base64::DecodeURL(assertion.substr(assertion.find('.') + 1, assertion.rfind('.') - assertion.find('.') - 1), false)
          .value());
  EXPECT_EQ(claims["iss"], "sa@p.iam.gserviceaccount.com");
  EXPECT_EQ(claims["aud"], endpoint_->url());
  EXPECT_EQ(claims["scope"], kCloudPlatformScope);

  // Mint follows the new document at once, so the result of the earlier lookup is not reused.
  lookUp(R"({"type":"authorized_user","account":"u@x","client_id":"id","client_secret":"cs","refresh_token":"rt"})");
  access = Mint(Context::Background());
  ASSERT_TRUE(access.ok()) << access.error().Message();
  EXPECT_EQ(access->Account, "u@x");
  EXPECT_EQ(access->Token, "at-ref");

  // A kind that cannot be minted is an error naming the type.
  lookUp(R"({"type":"impersonated_service_account"})");
  auto other = Mint(Context::Background());
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().Message(),
            "google credentials of type \"impersonated_service_account\" are not supported by this build");
}

}  // namespace
}  // namespace zolva::googleadc
