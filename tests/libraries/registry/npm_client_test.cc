/*
 * Checks the npm registry client against an in-process fake registry, with a faulty front placed
 * before it where connections must fail. A test first loads the fake with versions, bodies,
 * statuses or redirects, then makes lookups through HTTPClient and compares both the result and
 * the requests that the fake counted. Those counts carry much of the proof: they show what was
 * cached, retried, refused before sending or not sent at all. The client keeps its cache and its
 * verdict on the registry between calls, so the order of the lookups within a test matters.
 */
#include "libraries/registry/npm_client.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/sha256.h"
#include "base/idle_deadline.h"
#include "fake/librariesregistry/fake_registry.h"
#include "fake/rawhttp/flaky_front.h"
#include "libraries/registry/status_error.h"

namespace zolva::jslockregistry {
namespace {

// Builds an integrity value of valid form from a short seed, so a test can compute the expected
// value again instead of storing it.
std::string sri(const std::string& seed) { return "sha256-" + base64::Encode(Sha256(seed)); }

// A new fake and so a new request log for each test; the counts below start from zero.
class NpmClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(reg_.Start().empty());
    // The fake demands this user and password, so a lookup succeeds only if the client turns its
    // bare token into Basic credentials with the user "token-user".
    reg_.RequireBasicAuth("token-user", "t0ken");
  }
  // With raw false, requests go below /javascript/; with raw true, straight below the base, as the
  // version listing test needs. The short first wait keeps the three attempts quick.
  HTTPClient client(bool raw = false, std::string base = "") {
    return HTTPClient(std::make_shared<credentials::LiteralCredentialProvider>("t0ken"),
                      base.empty() ? reg_.url() + "/" : base, false, raw, regerr::RetryPolicy{3, std::chrono::milliseconds(10)});
  }
  Context ctx_ = Context::Background();
  fake::LibrariesRegistry reg_;
};

TEST_F(NpmClient, ReadsTheDistRecordAndCachesEveryAnswer) {
  reg_.AddNpmVersion("@scope/pkg", "1.0.0", sri("a"), reg_.url() + "/t.tgz", "abc");
  HTTPClient c = client();
  auto got = c.GetPackageInfo(ctx_, "@scope/pkg", "1.0.0");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->Integrity, sri("a"));
  EXPECT_EQ(got->Shasum, "abc");
  // The fake was never given this package. An absent version is a successful lookup with an empty
  // PackageInfo, so callers must look at the fields and not only at ok().
  auto missing = c.GetPackageInfo(ctx_, "left-pad", "1.3.0");
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(*missing, PackageInfo{});
  ASSERT_TRUE(c.GetPackageInfo(ctx_, "@scope/pkg", "1.0.0").ok());
  ASSERT_TRUE(c.GetPackageInfo(ctx_, "left-pad", "1.3.0").ok());
  // Two lookups each but one request each: the empty answer for left-pad is cached just like the
  // found one. The scope's slash stays a plain slash in the path.
  EXPECT_EQ(reg_.RequestCount("/javascript/@scope/pkg/1.0.0"), 1);
  EXPECT_EQ(reg_.RequestCount("/javascript/left-pad/1.3.0"), 1);
  for (const auto& r : reg_.Requests()) EXPECT_EQ(r.authorization, "Basic " + base64::Encode("token-user:t0ken"));
}

TEST_F(NpmClient, RefusesBadNamesAndVersionsBeforeAnyRequest) {
  HTTPClient c = client();
  // Each would change or break the request path if pasted in: a slash adds a segment, "#" starts a
  // fragment, and "." and ".." are dot segments that a URL resolver removes. The last is refused
  // for its length of 1025 characters.
  for (const std::string& v : std::vector<std::string>{"1/0", "1#0", ".", "..", "a b", std::string(1025, '1')}) {
    auto got = c.GetPackageInfo(ctx_, "pkg", v);
    ASSERT_FALSE(got.ok()) << v;
    EXPECT_NE(got.error().Message().find("invalid npm package version"), std::string::npos);
  }
  EXPECT_FALSE(c.GetPackageInfo(ctx_, "Bad Name", "1.0.0").ok());
  EXPECT_TRUE(reg_.Requests().empty());
  // A semicolon or comma is escaped as in any path segment.
  (void)c.GetPackageInfo(ctx_, "pkg", "1.0;0,1");
  // The log was empty until here, so this one entry is the lookup just made.
  ASSERT_EQ(reg_.Requests().size(), 1u);
  EXPECT_EQ(reg_.Requests()[0].target, "/javascript/pkg/1.0%3B0%2C1");
}

TEST_F(NpmClient, RetriesTransientAnswersOnly) {
  HTTPClient c = client();
  // Three 503 answers are exactly what one call with three attempts uses up, so the next call
  // meets the fake's normal answer.
  reg_.SetStatus("/javascript/flaky/1.0.0", 503, 3);
  auto got = c.GetPackageInfo(ctx_, "flaky", "1.0.0");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "failed to fetch flaky@1.0.0: transient HTTP 503");
  EXPECT_EQ(reg_.RequestCount("/javascript/flaky/1.0.0"), 3);
  // The failure is not cached: the next call asks again and succeeds.
  reg_.AddNpmVersion("flaky", "1.0.0", sri("f"), "");
  EXPECT_TRUE(c.GetPackageInfo(ctx_, "flaky", "1.0.0").ok());

  // The count of -1 keeps the status in place, so the single request counted below shows that a
  // 401 is not retried; it does not come from the fake running out of 401 answers.
  reg_.SetStatus("/javascript/denied/1.0.0", 401, -1, "no access\x1b[31m\r\nforged line");
  auto denied = c.GetPackageInfo(ctx_, "denied", "1.0.0");
  ASSERT_FALSE(denied.ok());
  const regerr::StatusError* status = regerr::AsStatusError(denied.error());
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(status->IsAuth());
  EXPECT_EQ(reg_.RequestCount("/javascript/denied/1.0.0"), 1);
  // The server's text reaches the message without its control characters.
  EXPECT_EQ(denied.error().Message().find('\x1b'), std::string::npos);
  EXPECT_EQ(denied.error().Message().find('\r'), std::string::npos);
}

// A request that gets no response is tried again on the schedule, so a
// registry back after a moment is reached; only the last attempt's failure
// counts toward the verdict on the registry, and only when the registry
// answered nothing since the request was first tried: three distinct
// requests failing in that silence judge it, after which the run's other
// lookups of it are not sent. While it answers other requests, a path's
// failures are its own however often it is asked.
TEST_F(NpmClient, ARequestWithNoResponseIsTriedAgainAndOnlyTheRegistrysSilenceJudgesIt) {
  // The fake's URL ends in its port, so the digits after the last colon are the port that
  // FlakyFront passes connections on to.
  const int upstream = std::stoi(reg_.url().substr(reg_.url().rfind(':') + 1));
  reg_.AddNpmVersion("late", "1.0.0", sri("l"), "");
  // Waits of 200 ms and then 400 ms put the three attempts at about 0, 200 and 600 ms.
  const auto withWaits = [&](const std::string& base) {
    return HTTPClient(std::make_shared<credentials::LiteralCredentialProvider>("t0ken"), base, false, false,
                      regerr::RetryPolicy{3, std::chrono::milliseconds(200)});
  };
  // Refused for 300 ms: the third attempt, 600 ms on, gets through.
  fake::FlakyFront restarting({upstream, std::chrono::milliseconds(300)});
  auto late = withWaits(restarting.url()).GetPackageInfo(ctx_, "late", "1.0.0");
  ASSERT_TRUE(late.ok()) << late.error().Message();
  EXPECT_EQ(late->Integrity, sri("l"));
  // At the default schedule (0.5 s, then 1 s), a registry back after 1 s
  // is reached by the third attempt, 1.5 s on.
  fake::FlakyFront restartingLonger({upstream, std::chrono::milliseconds(1000)});
  // No RetryPolicy is passed, so this client runs on the default schedule.
  HTTPClient byDefault(std::make_shared<credentials::LiteralCredentialProvider>("t0ken"), restartingLonger.url(),
                       false, false);
  auto later = byDefault.GetPackageInfo(ctx_, "late", "1.0.0");
  ASSERT_TRUE(later.ok()) << later.error().Message();
  EXPECT_EQ(later->Integrity, sri("l"));

  for (const bool listens : {false, true}) {
    SCOPED_TRACE(listens ? "closing every connection" : "refusing every connection");
    // With listens false the port refuses for an hour, longer than the test runs. With listens
    // true connections are accepted and then closed without an answer, so they can be counted.
    fake::FlakyFront broken({upstream, listens ? std::chrono::milliseconds(0) : std::chrono::hours(1), 0, listens});
    HTTPClient c = withWaits(broken.url());
    // "a" comes twice on purpose: these are three failures but two distinct requests, one short of
    // a verdict. "c" below is the third distinct one.
    for (const char* name : {"a", "a", "b"}) {
      auto failed = c.GetPackageInfo(ctx_, name, "1.0.0");
      ASSERT_FALSE(failed.ok());
      EXPECT_TRUE(Is(failed.error(), netidle::ErrNoResponse())) << failed.error().Message();
      EXPECT_FALSE(netidle::JudgesTheRun(failed.error())) << name << " judged the registry";
    }
    auto third = c.GetPackageInfo(ctx_, "c", "1.0.0");
    ASSERT_FALSE(third.ok());
    EXPECT_TRUE(netidle::JudgesTheRun(third.error())) << third.error().Message();
    if (listens) {
      EXPECT_EQ(broken.accepted(), 12) << "three attempts of each of four requests";
    }
    // A new name, so no cached answer could be involved. ErrNotAsked tells the caller that the
    // lookup was not sent, unlike ErrNoResponse, where it was sent in vain.
    auto next = c.GetPackageInfo(ctx_, "other", "1.0.0");
    ASSERT_FALSE(next.ok());
    EXPECT_TRUE(Is(next.error(), netidle::ErrNotAsked())) << next.error().Message();
    if (listens) {
      EXPECT_EQ(broken.accepted(), 12) << "a judged registry was asked again";
    }
  }

  // A registry that answers others while a path fails.
  fake::FlakyFront::Options paths{upstream};
  // Works as a prefix: x1 to x4 fail, while absent0, other and fresh get through to the fake.
  paths.faultyPaths = {"/javascript/x"};
  fake::FlakyFront failingSome(paths);
  HTTPClient c = withWaits(failingSome.url());
  {
    // Each a name of its own: the client keeps what it was answered.
    std::atomic<bool> done{false};
    // Answers arrive about every 20 ms, while a failing lookup below waits 600 ms between its
    // attempts, so answers fall within each failure. The same client serves both threads, since
    // the verdict depends on what this one client has seen.
    std::thread answered([&] {
      for (int i = 0; !done; ++i) {
        EXPECT_TRUE(c.GetPackageInfo(ctx_, "absent" + std::to_string(i), "1.0.0").ok());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    // Four distinct names, more than the three that would judge a silent registry, so it is the
    // answers in between that hold the verdict back.
    for (const char* name : {"x1", "x1", "x2", "x3", "x4"}) {
      auto failed = c.GetPackageInfo(ctx_, name, "1.0.0");
      ASSERT_FALSE(failed.ok()) << name;
      EXPECT_TRUE(Is(failed.error(), netidle::ErrNoResponse())) << failed.error().Message();
      EXPECT_FALSE(netidle::JudgesTheRun(failed.error())) << failed.error().Message();
    }
    // Must come before join(), as the thread loops until it sees the flag.
    done = true;
    answered.join();
  }
  // Then asked alone, the same paths meet silence: an answer between two
  // such failures ends it, and three in one judge the registry.
  for (const char* name : {"x1", "x2"}) {
    auto failed = c.GetPackageInfo(ctx_, name, "1.0.0");
    ASSERT_FALSE(failed.ok());
    EXPECT_FALSE(netidle::JudgesTheRun(failed.error())) << failed.error().Message();
  }
  // Added now so that the next lookup is a real answer, which ends the silence that x1 and x2
  // began.
  reg_.AddNpmVersion("other", "1.0.0", sri("o"), "");
  ASSERT_TRUE(c.GetPackageInfo(ctx_, "other", "1.0.0").ok()) << "two silent requests judged the registry";
  // After that answer the count starts again: x1 and x2 make two, and x3 below is the third.
  for (const char* name : {"x1", "x2"}) ASSERT_FALSE(c.GetPackageInfo(ctx_, name, "1.0.0").ok());
  auto third = c.GetPackageInfo(ctx_, "x3", "1.0.0");
  ASSERT_FALSE(third.ok());
  EXPECT_TRUE(netidle::JudgesTheRun(third.error())) << third.error().Message();
  const int asked = failingSome.faulted();
  auto after = c.GetPackageInfo(ctx_, "fresh", "1.0.0");
  ASSERT_FALSE(after.ok());
  EXPECT_TRUE(Is(after.error(), netidle::ErrNotAsked())) << after.error().Message();
  EXPECT_EQ(failingSome.faulted(), asked);
}

TEST_F(NpmClient, FollowsRedirectsWithinTheOriginOnly) {
  // A second fake listens on a port of its own, which makes it another origin even on the same
  // machine.
  fake::LibrariesRegistry other;
  ASSERT_FALSE(other.Start().empty());
  other.AddNpmVersion("moved", "1.0.0", sri("m"), "");
  reg_.AddNpmVersion("here", "2.0.0", sri("h"), "");
  reg_.SetRedirect("/javascript/here/1.0.0", "/javascript/here/2.0.0");
  reg_.SetRedirect("/javascript/moved/1.0.0", other.url() + "/javascript/moved/1.0.0");
  HTTPClient c = client();
  auto same = c.GetPackageInfo(ctx_, "here", "1.0.0");
  ASSERT_TRUE(same.ok()) << same.error().Message();
  EXPECT_EQ(same->Integrity, sri("h"));
  auto away = c.GetPackageInfo(ctx_, "moved", "1.0.0");
  ASSERT_FALSE(away.ok());
  ASSERT_NE(regerr::AsStatusError(away.error()), nullptr);
  // The redirect is not followed but handed back as a status error, so the caller sees the 302
  // itself.
  EXPECT_EQ(regerr::AsStatusError(away.error())->Code, 302);
  EXPECT_TRUE(other.Requests().empty());  // the credential never left for the other host
}

TEST_F(NpmClient, BoundsAndChecksTheDocument) {
  HTTPClient c = client();
  std::string head = "{\"dist\":{\"integrity\":\"" + sri("x") + "\"},\"pad\":\"";
  // The 2 stands for the closing quote and brace, so padding fills the document to exactly the
  // limit.
  std::string exact = head + std::string(kVersionDocumentLimit - head.size() - 2, 'p') + "\"}";
  ASSERT_EQ(exact.size(), kVersionDocumentLimit);
  reg_.SetBody("/javascript/big/1.0.0", exact);
  // A trailing space is valid JSON, so nothing but the size, one byte over, can make this document
  // fail.
  reg_.SetBody("/javascript/big/1.0.1", exact + " ");
  // Many parsers quietly keep one of two equal keys; here the document must be refused, as it is
  // unclear which dist record counts.
  reg_.SetBody("/javascript/dup/1.0.0", "{\"dist\":{},\"dist\":{}}");
  reg_.SetBody("/javascript/badsri/1.0.0", "{\"dist\":{\"integrity\":\"sha512-short\"}}");
  reg_.SetBody("/javascript/nodist/1.0.0", "{\"dist\":null}");
  reg_.SetBody("/javascript/tarballonly/1.0.0", "{\"dist\":{\"tarball\":\"https://t/x.tgz\"}}");
  EXPECT_TRUE(c.GetPackageInfo(ctx_, "big", "1.0.0").ok());
  struct Case {
    const char* name;
    const char* want;
  } failures[] = {{"big", "response for big@1.0.1 exceeds 1048576 bytes"},
                  {"dup", "failed to decode response for dup@1.0.0"},
                  {"badsri", "registry returned invalid SRI hash for badsri@1.0.0"}};
  for (const auto& f : failures) {
    auto got = c.GetPackageInfo(ctx_, f.name, std::string(f.name) == "big" ? "1.0.1" : "1.0.0");
    ASSERT_FALSE(got.ok()) << f.name;
    EXPECT_NE(got.error().Message().find(f.want), std::string::npos) << got.error().Message();
  }
  // A null dist counts as no record and gives the same empty result as an absent version, while a
  // malformed hash above is an error.
  EXPECT_EQ(*c.GetPackageInfo(ctx_, "nodist", "1.0.0"), PackageInfo{});
  EXPECT_EQ(c.GetPackageInfo(ctx_, "tarballonly", "1.0.0")->TarballURL, "https://t/x.tgz");
}

TEST_F(NpmClient, ListsVersionsInByteOrder) {
  // Only the keys of "versions" matter; the nested value under 1.9.0 has to be skipped without
  // upsetting the list.
  reg_.SetBody("/pkg", "{\"versions\":{\"1.9.0\":{\"big\":[1,2]},\"1.10.0\":{}}}");
  reg_.SetBody("/empty", "{\"versions\":{}}");
  reg_.SetBody("/null", "{\"versions\":null}");
  HTTPClient raw = client(true);
  // Byte order, not version order: the two first differ at their third character, and '1' sorts
  // before '9', so 1.10.0 comes before 1.9.0.
  EXPECT_EQ(*raw.ListPackageVersions(ctx_, "pkg"), (std::vector<std::string>{"1.10.0", "1.9.0"}));
  EXPECT_TRUE(raw.ListPackageVersions(ctx_, "empty")->empty());
  // A package the registry does not have gives an empty list, the same as an empty versions
  // object. A null one below is an error, since the document is then not a usable listing.
  EXPECT_TRUE(raw.ListPackageVersions(ctx_, "missing")->empty());
  auto bad = raw.ListPackageVersions(ctx_, "null");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "decode packument for null: response is missing top-level versions object");
}

}  // namespace
}  // namespace zolva::jslockregistry
