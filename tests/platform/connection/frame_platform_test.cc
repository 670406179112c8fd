// The frame's platform side: session ids, plan refusals, the HTTP log.
#include <optional>
#include <sstream>
#include <thread>

#include <httplib.h>

#include <gtest/gtest.h>

#include "base/rpc_status.h"
#include <cstdlib>
#include <filesystem>

#include "base/base64.h"
#include "frame/config.h"
#include "frame/impl.h"
#include "frame/zolverr.h"
#include "primitives/auth/token.h"
#include "frame/logger.h"
#include "frame/loglevel.h"
#include "platform/http/httplog.h"
#include "cmdkit/planrefusal.h"
#include "frame/release_endpoints.h"
#include "frame/version.h"
#include "google/rpc/error_details.pb.h"
#include "google/rpc/status.pb.h"

namespace zolva {
namespace {

// The first word zolva becomes zq, words are joined with a bar, and long words are cut to nine
// characters: organizations gives organizat, configure-refresh-service gives configure. Runs of
// spaces count as one separator, and a first word other than zolva is kept.
TEST(Session, CompactCommandPathAndSessionID) {
  EXPECT_EQ(compactCommandPath("zolva iam organizations list"), "zq|iam|organizat|list");
  EXPECT_EQ(compactCommandPath("zolva"), "zq");
  EXPECT_EQ(compactCommandPath("zolva auth configure-refresh-service"), "zq|auth|configure");
  EXPECT_EQ(compactCommandPath("  other   word "), "other|word");
  std::string bare = newSessionID(Context::Background());
  // Without a command path in the context the id is 36 characters, the length of a UUID in text
  // form. With one, a colon and the compact path follow from offset 36.
  EXPECT_EQ(bare.size(), 36u);
  std::string full = newSessionID(WithCommandPath(Context::Background(), "zolva config validate"));
  EXPECT_EQ(full.substr(36), ":zq|config|validate");
}

// Builds the error a server would return for a plan limit. The reason and metadata travel in an
// ErrorInfo placed after an empty BadRequest, so the code under test must search the details by
// type and cannot just take the first.
Error refusal(const std::string& message, const std::string& reason, const std::map<std::string, std::string>& md) {
  google::rpc::Status st;
  st.set_code(rpccode::kResourceExhausted);
  st.set_message(message);
  google::rpc::BadRequest other;
  st.add_details()->PackFrom(other);
  google::rpc::ErrorInfo info;
  info.set_reason(reason);
  for (const auto& [k, v] : md) (*info.mutable_metadata())[k] = v;
  st.add_details()->PackFrom(info);
  return NewRpcError(RpcStatus{rpccode::kResourceExhausted, message, st.SerializeAsString()});
}

TEST(PlanRefusal, PrintsTheMessageAndItsHints) {
  std::ostringstream out;
  Error err = refusal("monthly compute allowance used\x1b[31m", "PLAN_LIMIT_EXCEEDED",
                      {{"product", "SANDBOX_CHECKS"}, {"upgrade_url", "https://zolvane.test/plans"}});
  ASSERT_TRUE(planrefusal::printPlanRefusal(out, err));
  std::string text = out.str();
  // The message carried a colour sequence; no escape byte may reach the terminal.
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_NE(text.find(": monthly compute allowance used"), std::string::npos) << text;
  // The product name loses its SANDBOX_ prefix and is lowercased, so SANDBOX_CHECKS becomes
  // checks.
  EXPECT_NE(text.find("\n  See your quotas: zolva plans quotas list --product checks\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  Compare plans: https://zolvane.test/plans\n"), std::string::npos) << text;
}

TEST(PlanRefusal, HintsFollowTheProductAndTheMessage) {
  // The sandbox prefix is matched in any case, and an underscore inside the name turns into a
  // hyphen, so helm_charts gives helm-charts. An empty want means that the product gets no quota
  // hint at all.
  struct Case {
    std::string product, want;
  } cases[] = {{"Sandbox_Zuzerevuza", "--product zuzerevuza"}, {"helm_charts", "--product helm-charts"},
               {"PRODUCT_IMAGES", ""}};
  for (const auto& c : cases) {
    std::ostringstream out;
    ASSERT_TRUE(planrefusal::printPlanRefusal(out, refusal("see https://u.test", "PLAN_FEATURE_NOT_INCLUDED",
                                                           {{"product", c.product}, {"upgrade_url", "https://u.test"}})));
    if (c.want.empty()) {
      EXPECT_EQ(out.str().find("See your quotas"), std::string::npos) << c.product;
    } else {
      EXPECT_NE(out.str().find(c.want), std::string::npos) << c.product << out.str();
    }
    // The message already contains the upgrade URL, so the hint that would repeat it is left out.
    EXPECT_EQ(out.str().find("Compare plans"), std::string::npos);
  }
  std::ostringstream none;
  // A status with another reason and an error with no RPC status are both declined. They share one
  // stream, so the empty check below covers both: declining must write nothing, leaving the caller
  // free to print the error.
  EXPECT_FALSE(planrefusal::printPlanRefusal(none, refusal("m", "OTHER", {})));
  EXPECT_FALSE(planrefusal::printPlanRefusal(none, NewError("plain")));
  EXPECT_EQ(none.str(), "");
}

// A table puts the hints in its second column (checks describe): the
// indent's tab stays, the page's colours do not.
TEST(PlanRefusal, HintsKeepTheTabOfTheirIndent) {
  // The colour sequence sits in the metadata this time. The exact comparison below shows that the
  // whole sequence goes, not just its escape byte.
  Error err = refusal("quota used", "PLAN_LIMIT_EXCEEDED",
                      {{"product", "SANDBOX_CHECKS"}, {"upgrade_url", "https://zolvane.test/plans\x1b[30;40m"}});
  std::optional<RpcStatus> status = FindRpcStatus(err);
  ASSERT_TRUE(status);
  std::optional<planrefusal::Info> info = planrefusal::planRefusalInfo(*status);
  ASSERT_TRUE(info);
  std::ostringstream out;
  planrefusal::printPlanRefusalHints(out, *status, *info, "      \t");
  EXPECT_EQ(out.str(),
            "      \tSee your quotas: zolva plans quotas list --product checks\n"
            "      \tCompare plans: https://zolvane.test/plans\n");
}

TEST(PlanRefusal, TheGlobalErrorPrinterUsesIt) {
  // Hooks the refusal printer into zolverr::PrintError for the whole process, so it stays in place
  // for tests that run later.
  planrefusal::Install();
  std::ostringstream out;
  zolverr::PrintError(out, refusal("quota used", "PLAN_LIMIT_EXCEEDED", {{"product", "images"}}), "");
  EXPECT_NE(out.str().find(": quota used\n  See your quotas: zolva plans quotas list --product images\n"),
            std::string::npos)
      << out.str();
}

// Makes a three-part token whose payload holds only exp. The cast to whole seconds drops the
// fraction, so the token can expire up to a second sooner than s says.
std::string jwtExpiringIn(std::chrono::seconds s) {
  auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                 (std::chrono::system_clock::now() + s).time_since_epoch()).count();
  return "e30." + base64::EncodeURL(R"({"exp":)" + std::to_string(exp) + "}", false) + ".x";
}

TEST(ImplToken, FreshTokensAreUsedAndNearlyExpiredOnesNeedALogin) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's directories.
  fs::path dir = fs::temp_directory_path() / ("zolva-impl-" + std::to_string(::getpid()));
  fs::create_directories(dir / "home");
  ::setenv("HOME", (dir / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "home").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  ASSERT_TRUE(config::Init("").hard.ok());
  std::istringstream in;
  std::ostringstream out, err;
  Context ctx = WithCommandPath(Context::Background(), "zolva iam list");
  // Options apply in order, so the second audience replaces the first.
  Impl impl = NewImpl(ctx, in, out, err, {WithTokenKind("public-puller"), WithAudience("a1"), WithAudience("a2")});
  EXPECT_EQ(impl.tokenKind, "public-puller");
  EXPECT_EQ(impl.Audience, "a2");
  EXPECT_EQ(impl.sessionID.substr(36), ":zq|iam|list");

  // The two lifetimes bracket the cutoff: about 36 seconds left is still accepted, while 30 is
  // already too few.
  std::string fresh = jwtExpiringIn(std::chrono::seconds(36));
  // Saved under the same kind and audience that impl holds, which is how GetToken finds it.
  ASSERT_TRUE(token::Save(fresh, "public-puller", "a2").ok());
  EXPECT_EQ(*impl.GetToken(ctx), fresh);
  // Overwrites the same entry, so GetToken has to look at the stored token again and not hand back
  // the one it returned before.
  ASSERT_TRUE(token::Save(jwtExpiringIn(std::chrono::seconds(30)), "public-puller", "a2").ok());
  auto expired = impl.GetToken(ctx);
  ASSERT_FALSE(expired.ok());
  ASSERT_NE(expired.error().As<zolverr::CodedError>(), nullptr);
  EXPECT_EQ(expired.error().As<zolverr::CodedError>()->Code(), zolverr::kCodeUnauthenticated);
  fs::remove_all(dir);
}

TEST(HTTPLog, LogsRequestsWithCredentialsMasked) {
  std::stringstream log;
  std::atomic<int> threshold{loglevel::kInfo};
  Context ctx = logging::WithLogger(Context::Background(), logging::New(logging::NewTextHandler(&log, &threshold)));
  // Stands in for the network. A 404 is still a successful round trip, so the result is ok and the
  // status code passes through.
  httplog::RoundTrip inner = [](const Context&, const httplog::Request&) -> Result<httplog::Response> {
    return httplog::Response{404, "404 Not Found", ""};
  };
  httplog::Request req({std::chrono::seconds(10), 1 << 20});
  req.url = "https://u:p@h.test/ping/v1/ping?token=x";
  req.headers = {{"Authorization", "Bearer secret-1"}, {"Cookie", "secret-2"}, {"Accept", "*/*"}};
  // The logger comes from the context given when wrapping; the call itself gets a bare context.
  auto resp = httplog::RoundTripper(ctx, inner)(Context::Background(), req);
  ASSERT_TRUE(resp.ok());
  EXPECT_EQ(resp->statusCode, 404);
  std::string text = log.str();
  EXPECT_NE(text.find("HTTP request"), std::string::npos);
  EXPECT_NE(text.find("HTTP response"), std::string::npos);
  EXPECT_EQ(text.find("secret-1"), std::string::npos) << text;
  EXPECT_EQ(text.find("secret-2"), std::string::npos) << text;
  EXPECT_EQ(text.find("token=x"), std::string::npos) << text;
  // The scheme word stays readable and only the credential after it is replaced.
  EXPECT_NE(text.find("Bearer <masked>"), std::string::npos) << text;
}

TEST(HTTPLog, TheReleaseLookupGoesThroughTheLoggingClient) {
  httplib::Server server;
  std::string agent;
  server.Get("/zolva/latest/metadata.json", [&](const httplib::Request& req, httplib::Response& res) {
    // Written on the server thread and read by the test only after join, so the string needs no
    // lock.
    agent = req.get_header_value("User-Agent");
    res.set_content(R"({"version":"9.8.7"})", "application/json");
  });
  // Binding before the thread starts makes the port known here, and letting the system choose it
  // avoids clashes.
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ::setenv(endpoints::kReleaseDownloadEnv, ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);

  std::stringstream log;
  std::atomic<int> threshold{loglevel::kInfo};
  Context ctx = logging::WithLogger(Context::Background(), logging::New(logging::NewTextHandler(&log, &threshold)));
  // The default transport is process-wide. It is put back before log and threshold, which the
  // logging one uses, go out of scope.
  httplog::RoundTrip saved = httplog::DefaultTransport();
  httplog::InstallLoggingHTTPClient(ctx);
  auto latest = version::Latest(Context::Background());
  httplog::SetDefaultTransport(saved);
  ::unsetenv(endpoints::kReleaseDownloadEnv);
  // Stopping makes the listen call return so that join can finish. Both come before the first
  // ASSERT, because a failing one returns at once and destroying a thread still joinable ends the
  // process.
  server.stop();
  serving.join();

  ASSERT_TRUE(latest.ok()) << latest.error().Message();
  EXPECT_EQ(latest->String(), "9.8.7");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(agent.rfind("zolva/", 0), 0u) << agent;
  std::string text = log.str();
  EXPECT_NE(text.find("HTTP request"), std::string::npos) << text;
  EXPECT_NE(text.find("/zolva/latest/metadata.json"), std::string::npos) << text;
  EXPECT_NE(text.find("HTTP response"), std::string::npos) << text;
}

}  // namespace
}  // namespace zolva
