/*
 * Checks how stored refresh tokens are exchanged and rotated, and how browser sign-in results are
 * judged, against a temporary home directory. A test saves tokens with token::Save, runs the
 * engine function, then reads the cache back through Stored to see what was rewritten or left
 * alone. The exchange tests talk to a scripted platform server, while the sign-in tests replace
 * the process-wide browser flow with BrowserStub. The last test feeds hand-built claims to the
 * functions that recognise delegated tokens and assumed identities.
 */
#include "signin/engine/exchange.h"

#include <sstream>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/rpc_status.h"
#include "frame/impl.h"
#include "frame/zolverr.h"
#include "primitives/auth/token.h"
#include "signin/login/login.h"
#include "tests/fake/platform/scripted_server.h"
#include "tests/signin/engine/signin_fixture.h"

namespace zolva::signin {
namespace {

using testing::Jwt;
using testing::kRefresh;
using testing::RefreshToken;

class ExchangeTest : public testing::TempHome {
 protected:
  std::istringstream in_;
  std::ostringstream out_, err_;
  // Members are initialised in declaration order, so the three streams have to stay above impl_,
  // which is constructed from them.
  Impl impl_{in_, out_, err_};

  std::string Stored(const std::string& kind, const std::string& audience) {
    auto t = token::Load(kind, audience);
    return t.ok() ? *t : "<none>";
  }
};

TEST_F(ExchangeTest, RotationRewritesOnlyTheAudiencesThatHeldTheOldToken) {
  // The audience lists matter here: old names A and B, so B can be reached although the call below
  // passes only A and C.
  const std::string old = RefreshToken("https://issuer.test", R"(["A","B"])");
  const std::string other = RefreshToken("https://issuer.test", R"(["C"])");
  ASSERT_TRUE(token::Save(old, token::kRefreshToken, "A").ok());
  // The trailing newline makes B's saved text differ from old. It must still count as the same
  // token and be rotated.
  ASSERT_TRUE(token::Save(old + "\n", token::kRefreshToken, "B").ok());
  ASSERT_TRUE(token::Save(other, token::kRefreshToken, "C").ok());

  // B is found through the old token's "aud" claim; C holds another token.
  persistRefreshSuccessor(Context::Background(), old, " next\n", {"A", "C"});
  // The successor is passed as " next\n" and must be stored trimmed, as "next".
  EXPECT_EQ(Stored(token::kRefreshToken, "A"), "next");
  EXPECT_EQ(Stored(token::kRefreshToken, "B"), "next");
  // C was passed in the audience list, but being listed is not enough: its entry holds a different
  // token and must survive.
  EXPECT_EQ(Stored(token::kRefreshToken, "C"), other);
  // An audience that never had one is not given one.
  EXPECT_EQ(Stored(token::kRefreshToken, "D"), "<none>");

  // A successor equal to the old token (after trimming) writes nothing.
  ASSERT_TRUE(token::Save("same", token::kRefreshToken, "E").ok());
  persistRefreshSuccessor(Context::Background(), "same", " same ", {"E"});
  // An empty successor means there is nothing to rotate to, so the stored token must not be
  // overwritten with it.
  persistRefreshSuccessor(Context::Background(), "same", "", {"E"});
  EXPECT_EQ(Stored(token::kRefreshToken, "E"), "same");
}

TEST_F(ExchangeTest, RefreshExchangeSendsTheStoredTokenAndRotatesTheFamily) {
  auto server = fake::StartFakePlatform();
  // One token covers two audiences. The record below asks only for "api", so "registry" can change
  // only through this token's own audience list.
  const std::string old = RefreshToken(server->url(), R"(["api","registry"])");
  server->ReplyJSON(kRefresh, R"({"token":{"token":"fresh-access"},"refreshToken":{"token":"rotated"}})");
  ASSERT_TRUE(token::Save(old, token::kRefreshToken, "api").ok());
  ASSERT_TRUE(token::Save(old, token::kRefreshToken, "registry").ok());
  impl_.Issuer = server->url();
  impl_.Audience = "api";

  auto got = stsExchangeRefreshToken(Context::Background(), impl_, nullptr);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->access, "fresh-access");
  EXPECT_EQ(got->refresh, "rotated");
  auto calls = server->Calls(kRefresh);
  ASSERT_EQ(calls.size(), 1u);
  // The old refresh token itself is the bearer credential of the exchange call.
  EXPECT_EQ(calls[0].Metadata("authorization"), "Bearer " + old);
  EXPECT_EQ(Stored(token::kRefreshToken, "api"), "rotated");
  EXPECT_EQ(Stored(token::kRefreshToken, "registry"), "rotated");
}

TEST_F(ExchangeTest, RefreshExchangeFailuresCarryCode101AndTheStatus) {
  impl_.Audience = "api";
  // Nothing is saved for "api" yet, so the load fails first; no server has been started and no
  // issuer set at this point.
  auto missing = stsExchangeRefreshToken(Context::Background(), impl_, nullptr);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(testing::OwnMessage(missing.error()), "failed to load refresh token");

  auto server = fake::StartFakePlatform();
  server->ReplyStatus(kRefresh, grpc::StatusCode::UNAUTHENTICATED, "expired");
  impl_.Issuer = server->url();
  // "r" carries no readable claims, yet the exchange must still present it and report the server's
  // answer.
  ASSERT_TRUE(token::Save("r", token::kRefreshToken, "api").ok());
  auto rejected = stsExchangeRefreshToken(Context::Background(), impl_, nullptr);
  ASSERT_FALSE(rejected.ok());
  EXPECT_EQ(testing::OwnMessage(rejected.error()), "failed to refresh token");
  // The coded error and the server's RPC status sit in one error chain: As finds the first and
  // FindRpcStatus the second, so wrapping must keep the cause.
  auto* coded = rejected.error().As<zolverr::CodedError>();
  ASSERT_NE(coded, nullptr);
  EXPECT_EQ(coded->Code(), zolverr::kCodeToken);
  auto status = FindRpcStatus(rejected.error());
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, rpccode::kUnauthenticated);
  // A rejected exchange leaves the stored token as it was.
  EXPECT_EQ(Stored(token::kRefreshToken, "api"), "r");
}

// Installs a browser flow for the length of a scope and clears all flows on destruction. Flows are
// process-wide, so two stubs must not overlap: the first one destroyed would also remove the
// other's flow. That is why tests with several stubs give each its own block.
class BrowserStub {
 public:
  explicit BrowserStub(std::function<Result<BrowserTokens>(const Context&, const BrowserSignIn&)> fn) {
    Flows f;
    f.browser = [fn](const Context& ctx, const Impl&, const BrowserSignIn& r) { return fn(ctx, r); };
    SetFlows(f);
  }
  ~BrowserStub() { SetFlows({}); }
};

TEST_F(ExchangeTest, BrowserSignInRules) {
  BrowserSignIn seen;
  bool bounded = false;
  // The lambda writes to seen and bounded by reference, so both are declared before the stub and
  // outlive it.
  BrowserStub stub([&](const Context& ctx, const BrowserSignIn& r) -> Result<BrowserTokens> {
    seen = r;
    // The test passes in a background context, which has no deadline, so one seen here was added
    // by getZolvaneToken.
    bounded = ctx.Deadline().has_value();
    return BrowserTokens{"acc", "ref"};
  });
  BrowserSignIn request;
  request.identity = "org/identity";
  // Asks for a refresh token together with an identity; the identity must win and the flag reach
  // the flow cleared.
  request.createRefreshToken = true;
  auto got = getZolvaneToken(Context::Background(), impl_, request);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->access, "acc");
  EXPECT_FALSE(seen.createRefreshToken) << "an assumed identity never asks for a refresh token";
  EXPECT_TRUE(bounded);
}

TEST_F(ExchangeTest, TokenLessSignInReadsAsAccountNotFoundButTimeoutsPassThrough) {
  {
    // The flow succeeds but returns an empty access token. That must become a not-found status
    // rather than a successful sign-in without a token.
    BrowserStub stub([](const Context&, const BrowserSignIn&) -> Result<BrowserTokens> { return BrowserTokens{}; });
    auto got = getZolvaneToken(Context::Background(), impl_, {});
    ASSERT_FALSE(got.ok());
    auto status = FindRpcStatus(got.error());
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, rpccode::kNotFound);
    EXPECT_EQ(status->message, "account not found");
  }
  {
    // A timeout also yields no token, but it must stay recognisable as a timeout and not turn into
    // "account not found".
    BrowserStub stub([](const Context&, const BrowserSignIn&) -> Result<BrowserTokens> { return DeadlineExceeded(); });
    auto got = getZolvaneToken(Context::Background(), impl_, {});
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(Is(got.error(), DeadlineExceeded()));
  }
  {
    // The sign-in's own errors pass through unchanged.
    BrowserStub stub([](const Context&, const BrowserSignIn&) -> Result<BrowserTokens> {
      return login::NewLoginError("callback failed", NewError("boom"));
    });
    auto got = getZolvaneToken(Context::Background(), impl_, {});
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().As<login::Error>(), nullptr);
    EXPECT_FALSE(FindRpcStatus(got.error()).has_value());
  }
  // A non-empty token decides the matter whatever the error says; with an empty token, a plain
  // error counts as not found.
  EXPECT_FALSE(loginResultIsNotFound("tok", NewError("x")));
  EXPECT_TRUE(loginResultIsNotFound("", NewError("x")));
}

TEST_F(ExchangeTest, DelegatedTokensAndAssumedIdentities) {
  // Builds three dot-separated parts of which only the middle one, the encoded claims, varies.
  auto jwt = [](const std::string& claims) { return "e30." + base64::EncodeURL(claims, false) + ".s"; };
  // The last entry of act_chain decides. "x" then "transferred" is delegated, while the same two
  // entries in reverse order are not.
  EXPECT_TRUE(isDelegatedToken(jwt(R"({"act_chain":[{"kind":"x"},{"kind":"transferred"}]})")));
  EXPECT_FALSE(isDelegatedToken(jwt(R"({"act_chain":[{"kind":"transferred"},{"kind":"x"}]})")));
  EXPECT_FALSE(isDelegatedToken(jwt(R"({"act_chain":[]})")));
  // Text without a payload part, or with one that cannot be decoded, reads as not delegated
  // instead of failing.
  EXPECT_FALSE(isDelegatedToken("no-dots"));
  EXPECT_FALSE(isDelegatedToken("a.!!!.c"));

  impl_.Issuer = "https://issuer.test";
  impl_.Audience = "api";
  struct Case {
    std::string claims;
    std::string want;
  };
  // An identity is reported only if the issuer equals the record's, the subject has the "org/id"
  // form and the token is not delegated. Each later case breaks exactly one of these conditions
  // and expects an empty string.
  std::vector<Case> cases = {
      {R"("iss":"https://issuer.test","sub":"org/id")", "org/id"},
      {R"("iss":"https://other.test","sub":"org/id")", ""},
      {R"("iss":"https://issuer.test","sub":"user")", ""},
      {R"("iss":"https://issuer.test","sub":"org/id","act_chain":[{"kind":"transferred"}])", ""},
  };
  for (const auto& c : cases) {
    // Each save replaces the previous case's token, because kind and audience stay the same.
    ASSERT_TRUE(token::Save(Jwt(std::chrono::hours(1), c.claims), token::kOIDCToken, "api").ok());
    EXPECT_EQ(assumedIdentity(impl_), c.want) << c.claims;
  }
}

}  // namespace
}  // namespace zolva::signin
