/*
 * Drives the browser sign-in from end to end with a fake issuer, then checks its parts separately:
 * option validation, headless addresses, the local callback server and the success page. In the
 * full flow Login starts a callback server and hands an address to an opener; the test's opener
 * follows the issuer's redirects back to that server, and Login returns the tokens delivered
 * there. BrowserLogin keeps the last visit and the printed messages for inspection. The callback
 * server tests skip Login and send requests themselves, since they depend on the order in which
 * requests arrive.
 */
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/context.h"
#include "fake/issuer_http/issuer_http.h"
#include "line_sink.h"
#include "signin/login/internal.h"
#include "signin/login/login.h"
#include "signin/login/success_page.h"

namespace zolva::login {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// An ID in the form that validation accepts for an identity provider and also for a scope.
constexpr char kIDP[] = "0123456789abcdef0123456789abcdef01234567/0123456789abcdef";

class BrowserLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    issuer_ = fake_.Start();
    ASSERT_FALSE(issuer_.empty());
    // Replaces the success page for the whole process, so a test can compare the body with a short
    // known text.
    SetSuccessHTML("<p>signed in</p>");
  }

  // A browser that follows the issuer's redirects and remembers what it saw.
  Opener browser() {
    // The visit runs to its end inside the opener call, so the callback server has to be answering
    // before Login calls the opener. Each visit overwrites visit_.
    return [this](const std::string& address) -> Status {
      visit_ = fake::FollowLikeBrowser(address);
      if (!visit_.error.empty()) return zolva::NewError(visit_.error);
      return OkStatus();
    };
  }

  // Options apply in order, so a test appends its own to override these.
  std::vector<Option> base() {
    return {WithIssuer(issuer_), WithAudience({"https://api.example.test"}), WithClientID("zolva"),
            WithMessageWriter(messages_), WithURLOpener(browser())};
  }

  fake::IssuerHTTP fake_;
  std::string issuer_;
  fake::BrowserVisit visit_;
  std::ostringstream messages_;
};

TEST_F(BrowserLogin, ReturnsTheTokensAndServesTheSuccessPage) {
  fake_.SetTokens("the-token", "the-refresh");
  std::vector<Option> options = base();
  options.push_back(WithCreateRefreshToken());
  // Replaces the audience from base(). The two values travel as one parameter, joined by a comma
  // that is escaped as %2C.
  options.push_back(WithAudience({"a", "b"}));
  // The space in "x y" first becomes "+", and the second escaping turns that into "%2B", which
  // gives "x%2By" in the query checked below.
  options.push_back(WithScope({"x y", "team"}));
  options.push_back(WithSkipRegistration());

  Result<Tokens> tokens = Login(Context::Background(), options);
  ASSERT_TRUE(tokens.ok()) << tokens.error().Message();
  EXPECT_EQ(tokens->access, "the-token");
  EXPECT_EQ(tokens->refresh, "the-refresh");

  // The browser went issuer -> callback -> success page.
  ASSERT_EQ(visit_.addresses.size(), 3u);
  EXPECT_THAT(visit_.addresses[1], HasSubstr("/callback?"));
  EXPECT_EQ(visit_.body, "<p>signed in</p>");
  EXPECT_THAT(visit_.content_type, HasSubstr("text/html"));
  EXPECT_THAT(messages_.str(), StartsWith("Opening browser to " + issuer_ + "/oauth?"));

  // Keys ascending; each scope travels escaped twice.
  std::vector<fake::OAuthRequest> seen = fake_.OAuthRequests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_THAT(seen[0].raw_query,
              StartsWith("audience=a%2Cb&client_id=zolva&create_refresh_token=true&exit=redirect&redirect="));
  EXPECT_THAT(seen[0].raw_query, HasSubstr("&scope=x%2By&scope=team&skip_registration=true"));
  // The redirect address carries token=true and error=true in its own query, so the comparison
  // covers more than the path.
  EXPECT_THAT(seen[0].Param("redirect"), testing::MatchesRegex("http://localhost:[0-9]+/callback\\?token=true&error=true"));
}

// base() does not ask for a refresh token, and its absence comes back as an empty string, not as
// an error.
TEST_F(BrowserLogin, WithoutARefreshTokenTheRefreshIsEmpty) {
  Result<Tokens> tokens = Login(Context::Background(), base());
  ASSERT_TRUE(tokens.ok()) << tokens.error().Message();
  EXPECT_EQ(tokens->access, "access-token");
  EXPECT_EQ(tokens->refresh, "");
}

TEST_F(BrowserLogin, SkipBrowserPrintsTheAddressAndWaitsForTheCallback) {
  // The callback fires on the newline, while Login is still inside its write. The visit therefore
  // completes before Login goes on to wait, and the answer has to be kept until then.
  testsupport::LineSink sink([this](const std::string& line) {
    // The person opens the printed address by hand.
    if (line.rfind("Please open a browser to ", 0) == 0) visit_ = fake::FollowLikeBrowser(testsupport::LastWord(line));
  });
  std::ostream out(&sink);
  std::vector<Option> options = base();
  // An opener that fails turns any attempt to open a browser into a failed Login.
  options.push_back(WithURLOpener([](const std::string&) -> Status { return zolva::NewError("must not open"); }));
  options.push_back(WithSkipBrowser());
  options.push_back(WithMessageWriter(out));
  options.push_back(WithCreateRefreshToken());

  Result<Tokens> tokens = Login(Context::Background(), options);
  ASSERT_TRUE(tokens.ok()) << tokens.error().Message();
  EXPECT_EQ(tokens->access, "access-token");
  EXPECT_EQ(tokens->refresh, "refresh-token");
  // Skipping the browser prints one line in total, the one with the address.
  ASSERT_EQ(sink.lines().size(), 1u);
}

TEST_F(BrowserLogin, ErrorCallbacksEndTheSignIn) {
  struct Case {
    std::string error;
    int status;
    std::string message;
    std::string page;
  };
  // Status 404 has fixed texts that leave out the issuer's own; other statuses quote it. In the
  // last case both escape sequences are removed whole, "\x1b[2J" and then "\x1b]0;owned\x07", so
  // the message keeps just "bad!", while the page returns the text unchanged.
  for (const Case& c : std::vector<Case>{
           {"nope", 404, "account not found", "Account not found, registration required"},
           {"x", 500, "login: error returned from server: x", "500 x"},
           // The issuer's text reaches the terminal only cleaned of controls.
           {"bad\x1b[2J\x1b]0;owned\x07!", 500, "login: error returned from server: bad!",
            "500 bad\x1b[2J\x1b]0;owned\x07!"},
       }) {
    SCOPED_TRACE(c.status);
    fake_.SetError(c.error, c.status);
    Result<Tokens> tokens = Login(Context::Background(), base());
    ASSERT_FALSE(tokens.ok());
    EXPECT_EQ(tokens.error().Message(), c.message);
    EXPECT_EQ(visit_.body, c.page);
    // The page repeats the issuer's text unescaped, so it has to be served as plain text and not
    // as HTML.
    EXPECT_THAT(visit_.content_type, HasSubstr("text/plain"));
  }
  fake_.SetError("nope", 404);
  // Callers can recognise this case by the error's identity, without comparing its message.
  EXPECT_TRUE(Is(Login(Context::Background(), base()).error(), AccountNotFound()));
}

TEST_F(BrowserLogin, ABrowserThatCannotOpenIsRecognised) {
  std::vector<Option> options = base();
  options.push_back(WithURLOpener([](const std::string&) -> Status { return zolva::NewError("no display"); }));
  Result<Tokens> tokens = Login(Context::Background(), options);
  ASSERT_FALSE(tokens.ok());
  EXPECT_EQ(tokens.error().Message(), "login: failed to open browser: no display");
  // Recovers the opener's own error from the wrapped one, so a caller can tell a missing browser
  // from other failures.
  std::optional<OpenBrowserError> open = AsOpenBrowserError(tokens.error());
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(open->Err.Message(), "no display");
  // Another login error with the same wrapping is not mistaken for a browser failure.
  EXPECT_FALSE(AsOpenBrowserError(NewLoginError("invalid configuration", zolva::NewError("x"))).has_value());
  // The opener failed before visiting anything, so the issuer saw no request.
  EXPECT_TRUE(fake_.OAuthRequests().empty());
}

TEST(LoginError, Texts) {
  EXPECT_EQ(NewLoginError("d", zolva::NewError("cause")).Message(), "login: d: cause");
  // A null cause is printed as "unknown error", and an empty description drops out together with
  // its colon.
  EXPECT_EQ(NewLoginError("d", zolva::Error()).Message(), "login: d: unknown error");
  EXPECT_EQ(NewLoginError("", zolva::Error()).Message(), "login: unknown error");
  zolva::Error cause = zolva::NewError("cause");
  // Wrapping keeps the cause reachable, so Is still finds it.
  EXPECT_TRUE(Is(NewLoginError("d", cause), cause));
}

TEST(LoginOptions, InvalidOptionsFailBeforeAnythingStarts) {
  // No issuer is expected at this address. Getting the configuration error, and not a connection
  // error, shows that validation comes first.
  Result<Tokens> none = Login(Context::Background(), {WithIssuer("http://127.0.0.1:1"), WithAudience({"a"})});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(),
            "login: invalid configuration: must select one of client id, custom identity provider and organization "
            "name");
  Result<Tokens> both = Login(Context::Background(), {WithIdentityProvider(kIDP), WithOrgName("org")});
  EXPECT_EQ(both.error().Message(),
            "login: invalid configuration: must specify one of identity provider id or organization name");
}

// Some pairs appear both with and without a headless code, because the code skips the first check.
// A client ID with an identity provider normally fails with "must specify one of"; with a headless
// code it gets as far as the "mutually exclusive" rule. In the last case an empty value overrides
// the earlier provider, which leaves no method selected.
TEST(LoginOptions, ValidationRules) {
  struct Case {
    const char* name;
    std::vector<Option> options;
    std::string error;  // empty: valid
  };
  std::vector<Case> cases = {
      {"client id", {WithClientID("zolva")}, ""},
      {"identity provider", {WithIdentityProvider(kIDP)}, ""},
      {"client and idp", {WithClientID("c"), WithIdentityProvider(kIDP)},
       "must specify one of client id or custom identity provider"},
      {"client and org", {WithClientID("c"), WithOrgName("o")},
       "must specify one of client id or custom identity provider"},
      {"nothing", {}, "must select one of client id, custom identity provider and organization name"},
      {"headless needs no method", {WithHeadlessCode("code")}, ""},
      {"scope names and ids", {WithClientID("c"), WithScope({"my team.a_b-c", kIDP})}, ""},
      {"scope upper case", {WithClientID("c"), WithScope({"ok", "Team"})},
       "scope \"Team\" must be a valid group UIDP or name"},
      {"idp not a uidp", {WithIdentityProvider("my-idp")}, "invalid ID for identity provider"},
      {"idp and connection", {WithIdentityProvider(kIDP), WithAuth0Connection("github")},
       "identity provider ID and Auth0 connection are mutually exclusive"},
      {"idp and client, headless", {WithHeadlessCode("c"), WithIdentityProvider(kIDP), WithClientID("c")},
       "identity provider ID and client ID are mutually exclusive"},
      {"org and connection", {WithOrgName("o"), WithAuth0Connection("github")},
       "organization name and Auth0 connection are mutually exclusive"},
      {"org and client, headless", {WithHeadlessCode("c"), WithOrgName("o"), WithClientID("c")},
       "organization name and client ID are mutually exclusive"},
      {"later option wins", {WithIdentityProvider(kIDP), WithIdentityProvider("")}, 
       "must select one of client id, custom identity provider and organization name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls the validator directly, so the messages lack the "login: invalid configuration: "
    // prefix that Login puts in front.
    Result<config> got = newConfigFromOptions(Context::Background(), c.options);
    if (c.error.empty()) {
      EXPECT_TRUE(got.ok()) << got.error().Message();
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
}

// An address is built only after the issuer confirms the organization. A refusal, a reply that
// cannot be read and an issuer that cannot be reached each end in an error.
TEST_F(BrowserLogin, OrganizationsAreCheckedWithTheIssuerAndFailClosed) {
  fake_.SetOrgCheck("acme", "true");
  // This body is not a yes or no answer, so it has to be reported as a failed check and not as an
  // unknown organization.
  fake_.SetOrgCheck("broken", "<html>oops</html>");
  auto headless = [this](const std::string& org) {
    return BuildHeadlessURL(Context::Background(), {WithIssuer(issuer_), WithHeadlessCode("abc"), WithOrgName(org)});
  };

  Result<std::string> ok = headless("acme");
  ASSERT_TRUE(ok.ok()) << ok.error().Message();
  // The organization's name travels in the idp_id parameter.
  EXPECT_EQ(*ok, issuer_ + "/oauth?headless_code=abc&idp_id=acme");

  Result<std::string> unknown = headless("my org");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().Message(),
            "login: invalid configuration: organization my org not found, is not verified, or does not have an IDP "
            "configured; use identity provider ID to log in");

  Result<std::string> broken = headless("broken");
  ASSERT_FALSE(broken.ok());
  EXPECT_THAT(broken.error().Message(),
              StartsWith("login: invalid configuration: error checking if organization is verified with an IDP: "));
  // One check per organization, in call order, and "my org" arrives with its space intact.
  EXPECT_EQ(fake_.OrgChecks(), (std::vector<std::string>{"acme", "my org", "broken"}));

  Result<std::string> unreachable =
      BuildHeadlessURL(Context::Background(), {WithIssuer("http://127.0.0.1:1"), WithHeadlessCode("abc"), WithOrgName("acme")});
  EXPECT_FALSE(unreachable.ok());
}

TEST(HeadlessURL, NeedsACodeAndListsTheMethod) {
  // A client ID is enough for Login but not here, where the headless code is required.
  Result<std::string> missing = BuildHeadlessURL(Context::Background(), {WithClientID("c")});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "login: invalid configuration: headless code is required");

  Result<std::string> url = BuildHeadlessURL(
      Context::Background(),
      {WithIssuer("https://issuer.example.test"), WithHeadlessCode("k-_y"), WithAuth0Connection("zolvane-email-password"),
       WithClientID("zolva-email")});
  ASSERT_TRUE(url.ok()) << url.error().Message();
  // The address holds just the options that were given, with keys in ascending order.
  EXPECT_EQ(*url,
            "https://issuer.example.test/oauth?client_id=zolva-email&connection=zolvane-email-password&headless_code=k-_y");
}

// The server on its own: stray requests, repeated callbacks, the context.
TEST(CallbackServer, StrayAndRepeatedRequestsDoNotChangeTheResult) {
  Result<std::unique_ptr<server>> s = server::newServer(Context::Background());
  ASSERT_TRUE(s.ok()) << s.error().Message();
  // Cuts the handed-out address before "/callback", leaving scheme, host and port for requests to
  // other paths.
  std::string base = (*s)->URL().substr(0, (*s)->URL().find("/callback"));

  fake::BrowserVisit stray = fake::FollowLikeBrowser(base + "/favicon.ico");
  EXPECT_EQ(stray.status, 404);
  EXPECT_EQ(stray.body, "404 page not found\n");
  // The success page before any callback is not the issuer's answer.
  fake::BrowserVisit early = fake::FollowLikeBrowser(base + "/");
  EXPECT_EQ(early.status, 200);

  // The first callback arrives before Token() is called, so the server has to store the answer
  // until someone asks for it.
  fake::BrowserVisit first = fake::FollowLikeBrowser(base + "/callback?token=one&refresh_token=r1");
  EXPECT_EQ(first.status, 200);
  fake::BrowserVisit second = fake::FollowLikeBrowser(base + "/callback?token=two&refresh_token=r2");
  // Neither a second token nor a late error replaces the stored answer, so Token() below still
  // returns "one".
  fake::BrowserVisit error = fake::FollowLikeBrowser(base + "/callback?error=late&status_code=500");

  Result<std::string> token = (*s)->Token();
  ASSERT_TRUE(token.ok()) << token.error().Message();
  EXPECT_EQ(*token, "one");
  EXPECT_EQ((*s)->RefreshToken(), "r1");
}

TEST(CallbackServer, TheContextEndsTheWait) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(20));
  Result<std::unique_ptr<server>> s = server::newServer(ctx);
  ASSERT_TRUE(s.ok());
  // No callback is sent, so this blocks until the 20 ms deadline passes.
  Result<std::string> token = (*s)->Token();
  ASSERT_FALSE(token.ok());
  // The context's own error comes through, so a caller can tell a timeout from a refused sign-in.
  EXPECT_TRUE(Is(token.error(), DeadlineExceeded()));
  cancel();
}

// Only the callback address as it was handed out is an answer, and only
// while the sign-in waits: other spellings of the path are not found, and a
// callback after the wait ended is told nothing waits for it.
TEST(CallbackServer, OnlyTheExactPathIsTakenAndOnlyWhileTheSignInWaits) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(300));
  Result<std::unique_ptr<server>> s = server::newServer(ctx);
  ASSERT_TRUE(s.ok()) << s.error().Message();
  std::string base = (*s)->URL().substr(0, (*s)->URL().find("/callback"));
  // "%63" is an escaped "c", so that path equals /callback once decoded. Its 404 shows that the
  // path is compared as it was sent.
  for (const char* path : {"/callback/", "/%63allback", "//callback", "/callback%2F", "/Callback", "/x/callback"}) {
    fake::BrowserVisit forged = fake::FollowLikeBrowser(base + path + "?token=forged&refresh_token=r");
    EXPECT_EQ(forged.status, 404) << path;
  }
  // Waits out the rest of the 300 ms. A forged token that had been accepted would be returned here
  // and printed by the next check.
  Result<std::string> token = (*s)->Token();
  ASSERT_FALSE(token.ok()) << "taken: " << *token;
  EXPECT_TRUE(Is(token.error(), DeadlineExceeded()));
  EXPECT_EQ((*s)->RefreshToken(), "");

  // The wait is over, so token and error callbacks alike get 409, even though their path is exact.
  for (const char* query : {"?token=late&refresh_token=r", "?error=late&status_code=500"}) {
    fake::BrowserVisit late = fake::FollowLikeBrowser(base + "/callback" + query);
    EXPECT_EQ(late.status, 409) << query;
    EXPECT_EQ(late.body, "No sign-in is waiting for this answer.\n") << query;
  }
  // The late callback carried a refresh token, and it must not have been stored.
  EXPECT_EQ((*s)->RefreshToken(), "");
  cancel();
}

TEST(SuccessPage, AutocloseCountsDownAndKeepsTheTimeoutInsideTheScript) {
  // With autoclose off the timeout goes unused and the countdown element is absent.
  std::string plain = HTMLAuthSuccessful(false, "10");
  EXPECT_THAT(plain, HasSubstr("<title>Zolvane Authentication</title>"));
  EXPECT_THAT(plain, HasSubstr("zolva authentication successful!"));
  EXPECT_THAT(plain, HasSubstr("You may now close <span id=\"rest\">this page or visit:</span>"));
  EXPECT_THAT(plain, Not(HasSubstr("id=\"autoclose\"")));

  // The timeout is written into a script block, where a raw "</script>" would end the block early
  // and let the rest run as markup. The page must not contain the text in that form.
  std::string closing = HTMLAuthSuccessful(true, "</script><script>alert(1)//");
  EXPECT_THAT(closing, HasSubstr("id=\"autoclose\""));
  EXPECT_THAT(closing, HasSubstr("This page will close automatically in "));
  EXPECT_THAT(closing, HasSubstr("You may close this page"));
  EXPECT_THAT(closing, Not(HasSubstr("</script><script>alert(1)")));
  // An ordinary timeout is passed as a quoted string that the page's script parses as a decimal
  // number.
  EXPECT_THAT(HTMLAuthSuccessful(true, "7"), HasSubstr("parseInt(\"7\", 10)"));
}

}  // namespace
}  // namespace zolva::login
