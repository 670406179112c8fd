/*
 * Runs the device-code sign-in against a scripted platform server, and checks the polling loop and
 * the choice of login options on their own. In the full flow the test plays the issuer: it reads
 * the public key out of the printed address, seals a token to it, and scripts the session reply
 * before the first poll arrives. The option tests apply the built options to an empty
 * configuration and look at the resulting fields. Some of them change ZOLVA_URL_OPENER, which the
 * whole process shares.
 */
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/context.h"
#include "base/gotext.h"
#include "base/url.h"
#include "fake/platform/scripted_server.h"
#include "line_sink.h"
#include "seal.h"
#include "signin/headless/headless.h"
#include "signin/login/device_flow.h"
#include "signin/login/internal.h"

namespace zolva::login {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The gRPC method path, used both to script replies and to look up the recorded calls.
constexpr char kGetHeadlessSession[] = "/zolvane.platform.auth.Auth/GetHeadlessSession";
constexpr char kVisit[] = "Visit this URL on any device with a browser to authenticate: ";

// The headless_code of a device-code address.
std::string codeOf(const std::string& address) {
  Result<URL> u = ParseURL(address);
  if (!u.ok()) return "";
  // Returns the value as it stands in the query, without unescaping; the base64url alphabet needs
  // none. An address that does not parse or lacks the parameter gives "".
  for (const std::string& pair : gotext::Split(u->raw_query, "&")) {
    if (pair.rfind("headless_code=", 0) == 0) return pair.substr(std::string("headless_code=").size());
  }
  return "";
}

class DeviceFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = fake::StartFakePlatform();
    ASSERT_NE(fake_, nullptr);
  }

  DeviceFlowRequest request(std::ostream* err) {
    DeviceFlowRequest r;
    r.issuer = fake_->url();
    r.socialLogin = "github";
    if (err) r.err = printable::Writer(*err);
    // Three attempts a millisecond apart keep the timeout test short, and that test counts on the
    // three.
    r.poll = PollSchedule{3, std::chrono::milliseconds(1)};
    return r;
  }

  std::unique_ptr<fake::ScriptedServer> fake_;
};

TEST_F(DeviceFlow, ReturnsTheTokenTheIssuerSealedToTheShownKey) {
  // Filled in by the callback below while the flow is running, and checked once it returns.
  std::string code;
  // The issuer learns the key from the address the user opens, and has the
  // session ready before the program's first poll.
  testsupport::LineSink sink([&](const std::string& line) {
    // Lines other than the visit message are passed over.
    if (line.rfind(kVisit, 0) != 0) return;
    code = codeOf(testsupport::LastWord(line));
    Result<std::string> pub = base64::DecodeURL(code, false);
    // A failed ASSERT here leaves the lambda, not the test; no reply is scripted then, and the
    // checks after the flow report it.
    ASSERT_TRUE(pub.ok());
    testsupport::IssuerSeal seal = testsupport::SealTo(*pub, "the.id.token");
    // The JSON carries both values in standard base64. publicKeyText is already base64url text and
    // is wrapped a second time, while sealed is raw bytes.
    fake_->ReplyJSON(kGetHeadlessSession, "{\"ecdhPublicKey\":\"" + base64::Encode(seal.publicKeyText) +
                                              "\",\"encryptedIdtoken\":\"" + base64::Encode(seal.sealed) + "\"}");
  });
  std::ostream err(&sink);

  // The callback runs inside this call, when the flow writes the newline that ends its message.
  Result<std::string> token = GetZolvaneDeviceFlow(Context::Background(), request(&err));
  ASSERT_TRUE(token.ok()) << token.error().Message();
  EXPECT_EQ(*token, "the.id.token");

  ASSERT_EQ(sink.lines().size(), 1u);
  EXPECT_THAT(sink.lines()[0], StartsWith(std::string(kVisit) + fake_->url() + "/oauth?connection=github&headless_code="));
  EXPECT_EQ(code.size(), 43u);
  std::vector<fake::RecordedCall> calls = fake_->Calls(kGetHeadlessSession);
  // The reply was in place before polling began, so one call is enough.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_THAT(calls[0].request_json, HasSubstr(code));
}

TEST_F(DeviceFlow, GivesUpAfterTheAttemptsAndReportsBadSessions) {
  std::ostringstream err;
  // An error status counts as "not ready yet": the flow polls again, and its final error does not
  // mention the status.
  fake_->ReplyStatus(kGetHeadlessSession, grpc::StatusCode::FAILED_PRECONDITION, "not yet");
  Result<std::string> waited = GetZolvaneDeviceFlow(Context::Background(), request(&err));
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error().Message(), "timed out waiting");
  EXPECT_EQ(fake_->Calls(kGetHeadlessSession).size(), 3u);

  // A session sealed to somebody else's key.
  Result<headless::PrivateKey> other = headless::GenerateKeyPair();
  ASSERT_TRUE(other.ok());
  std::string otherPublic(reinterpret_cast<const char*>(other->PublicKey().data()), 32);
  testsupport::IssuerSeal seal = testsupport::SealTo(otherPublic, "the.id.token");
  // This scripts a successful reply for the same method, so the next run gets a session and fails
  // at decryption instead of timing out.
  fake_->ReplyJSON(kGetHeadlessSession, "{\"ecdhPublicKey\":\"" + base64::Encode(seal.publicKeyText) +
                                            "\",\"encryptedIdtoken\":\"" + base64::Encode(seal.sealed) + "\"}");
  Result<std::string> wrong = GetZolvaneDeviceFlow(Context::Background(), request(&err));
  ASSERT_FALSE(wrong.ok());
  // The prefix appears twice because DecryptIDToken's own message already starts with it and the
  // flow adds it again.
  EXPECT_THAT(wrong.error().Message(), StartsWith("failed to decrypt id token: failed to decrypt id token: "));
}

TEST(PollHeadlessSession, RetriesQuietlyAndStopsOnTheContext) {
  int calls = 0;
  Status ok = pollHeadlessSession(Context::Background(), 5, std::chrono::milliseconds(1), [&](const Context&) {
    // Calls 1 and 2 fail and call 3 succeeds, so polling stops with two of its five attempts
    // unused.
    return ++calls < 3 ? Status(NewError("not ready")) : OkStatus();
  });
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(calls, 3);

  calls = 0;
  Status timedOut = pollHeadlessSession(Context::Background(), 4, std::chrono::milliseconds(1),
                                        [&](const Context&) { return ++calls, Status(NewError("not ready")); });
  EXPECT_EQ(timedOut.error().Message(), "timed out waiting");
  // The attempt limit counts calls, so 4 means exactly four.
  EXPECT_EQ(calls, 4);

  auto [ctx, cancel] = WithCancel(Context::Background());
  calls = 0;
  // The callback cancels its own context during the first attempt. With an hour between attempts,
  // the test can finish quickly only if cancelling cuts the wait short. The init-capture is there
  // because C++17 lambdas cannot capture a structured binding by name.
  Status cancelled = pollHeadlessSession(ctx, 100, std::chrono::hours(1), [&, c = cancel](const Context&) {
    ++calls;
    c();
    return Status(NewError("not ready"));
  });
  // The caller sees the cancellation itself, not "timed out waiting".
  EXPECT_TRUE(Is(cancelled.error(), Canceled()));
  EXPECT_EQ(calls, 1);
}

// The options applied in order to one configuration.
config applied(const std::vector<Option>& options) {
  config c;
  // Options change the configuration in order, so a later one overrides an earlier one for the
  // same field.
  for (const Option& o : options) o(c);
  return c;
}

TEST(BuildLoginOptions, PicksTheSignInMethod) {
  // A value inherited from the environment could configure an opener and upset the option count
  // below.
  unsetenv("ZOLVA_URL_OPENER");
  LoginOptionsRequest email;
  email.issuer = "https://issuer.example.test";
  email.audience = "https://api.example.test";
  email.emailLogin = true;
  std::vector<Option> options = BuildLoginOptions(Context::Background(), email);
  EXPECT_EQ(options.size(), 5u);  // issuer, audience, skip registration, connection, client id
  config c = applied(options);
  EXPECT_EQ(c.Issuer, "https://issuer.example.test");
  EXPECT_EQ(c.Audience, std::vector<std::string>{"https://api.example.test"});
  EXPECT_TRUE(c.SkipRegistration);
  EXPECT_EQ(c.Auth0Connection, "zolvane-email-password");
  EXPECT_EQ(c.ClientID, kEmailClientID);
  EXPECT_EQ(c.ScreenHint, "");
  // Messages go to standard error unless silent is set.
  EXPECT_EQ(c.MessageWriter.Descriptor(), STDERR_FILENO);

  LoginOptionsRequest signUp = email;
  // Signing up turns SkipRegistration off and sets the screen hint.
  signUp.signUp = true;
  signUp.silent = true;
  // The copied request still holds its single audience, but the list takes its place in the
  // result.
  signUp.audiences = {"a", "b"};
  signUp.scope = {"team"};
  signUp.inviteCode = "invite";
  c = applied(BuildLoginOptions(Context::Background(), signUp));
  EXPECT_FALSE(c.SkipRegistration);
  EXPECT_EQ(c.ScreenHint, "signup");
  EXPECT_EQ(c.Audience, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(c.Scope, std::vector<std::string>{"team"});
  EXPECT_EQ(c.InviteCode, "invite");
  // silent moves the messages to some other writer.
  EXPECT_NE(c.MessageWriter.Descriptor(), STDERR_FILENO);

  // Without emailLogin the default client ID is used, and the social login's name becomes the
  // connection.
  LoginOptionsRequest social;
  social.socialLogin = "github";
  social.createRefreshToken = true;
  social.skipBrowser = true;
  c = applied(BuildLoginOptions(Context::Background(), social));
  EXPECT_EQ(c.ClientID, kDefaultClientID);
  EXPECT_EQ(c.Auth0Connection, "github");
  EXPECT_TRUE(c.CreateRefreshToken);
  EXPECT_TRUE(c.SkipBrowser);

  LoginOptionsRequest org;
  org.orgName = "acme";
  // The organization takes precedence over emailLogin: neither a client ID nor a connection is
  // set, and Login would refuse a client ID next to an organization name.
  org.emailLogin = true;
  c = applied(BuildLoginOptions(Context::Background(), org));
  EXPECT_EQ(c.OrgName, "acme");
  EXPECT_EQ(c.ClientID, "");
  EXPECT_EQ(c.Auth0Connection, "");
}

TEST(BuildLoginOptions, AConfiguredOpenerIsUsedAndABrokenOneIgnored) {
  setenv("ZOLVA_URL_OPENER", "true {{.URL}}", 1);
  EXPECT_TRUE(static_cast<bool>(applied(BuildLoginOptions(Context::Background(), {})).URLOpener));
  // A template naming an unknown field yields no opener, and options are still built.
  setenv("ZOLVA_URL_OPENER", "true {{.Nope}}", 1);
  EXPECT_FALSE(static_cast<bool>(applied(BuildLoginOptions(Context::Background(), {})).URLOpener));
  // The environment outlives the test, so the variable is cleared for those that follow.
  unsetenv("ZOLVA_URL_OPENER");
}

}  // namespace
}  // namespace zolva::login
