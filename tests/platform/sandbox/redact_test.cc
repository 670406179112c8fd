// Attach requests render without their secrets wherever they become text:
// the redacted text, every fmt directive, log attributes, the oneof member
// holders, and the platform call log, which reads the same mark.
#include <atomic>
#include <sstream>

#include <google/protobuf/util/json_util.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "frame/logger.h"
#include "frame/loglevel.h"
#include "platform/connection/calllog.h"
#include "platform/sandbox/redact.h"

namespace zolva::platform::sandbox {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

sv1::AttachRequest request(const std::string& json) {
  sv1::AttachRequest r;
  EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(json, &r).ok()) << json;
  return r;
}

TEST(RedactTest, SecretsAreHiddenTheRestShows) {
  struct Case {
    const char* name;
    std::string json;
    std::vector<std::string> shown, hidden;
  };
  const std::vector<Case> cases = {
      {"grant", R"({"grant":{"token":"grant-secret","identity":"identities/abc"}})",
       {R"(token: "REDACTED")", R"(identity: "identities/abc")"},
       {"grant-secret"}},
      {"vertex access credential",
       R"({"modelCredential":{"vertex":{"account":"dev@example.com",
           "access":{"token":"ya29.secret","expiry":"2030-01-02T03:04:05Z"}}}})",
       {"vertex {", "access {", R"(account: "dev@example.com")", "seconds: 1893553445", R"(token: "REDACTED")"},
       {"ya29.secret"}},
      {"share chunk", R"({"share":{"data":"c2hhcmUtc2VjcmV0","last":true,"id":"4"}})",
       {"last: true", "id: 4"},
       {"data", "c2hhcmUtc2VjcmV0", "share-secret"}},
      {"refresh credential",
       R"({"googleCredential":{"refresh":{"refreshToken":"1//rt-secret","clientId":"client.apps",
           "clientSecret":"cs-secret"}}})",
       {R"(client_id: "client.apps")", R"(refresh_token: "REDACTED")", R"(client_secret: "REDACTED")"},
       {"rt-secret", "cs-secret"}},
      {"anthropic key", R"({"modelCredential":{"anthropic":{"secret":"sk-ant-secret","source":"SOURCE_API_KEY"}}})",
       {R"(secret: "REDACTED")", "source: SOURCE_API_KEY"},
       {"sk-ant-secret"}},
      {"an empty secret is at its default and not shown", R"({"grant":{"token":"","identity":"i"}})",
       {R"(identity: "i")"},
       {"token"}},
      {"a message without secrets is unchanged", R"({"stdin":"bHM="})", {R"(stdin: "ls")"}, {}},
  };
  for (const Case& c : cases) {
    sv1::AttachRequest r = request(c.json);
    const std::string before = r.SerializeAsString();
    std::string text = RedactedText(&r);
    for (const std::string& s : c.shown) EXPECT_THAT(text, HasSubstr(s)) << c.name;
    for (const std::string& s : c.hidden) EXPECT_THAT(text, Not(HasSubstr(s))) << c.name;
    EXPECT_EQ(RedactedText(&r), text) << c.name << ": rendering twice";
    EXPECT_EQ(r.SerializeAsString(), before) << c.name << ": the request keeps its secrets";
  }
  EXPECT_EQ(RedactedText(nullptr), "<nil>");
}

TEST(RedactTest, UnknownFieldsStayInTheText) {
  sv1::AttachRequest r = request(R"({"grant":{"token":"t","identity":"i"}})");
  r.GetReflection()->MutableUnknownFields(&r)->AddVarint(999, 5);
  EXPECT_THAT(RedactedText(&r), HasSubstr("999: 5"));
}

TEST(RedactTest, EveryDirectiveGivesTheRedactedText) {
  sv1::AttachRequest r = request(R"({"googleCredential":{"access":{"token":"at-secret"}}})");
  const std::string want = RedactedText(&r);
  for (const std::string& got : {fmt::format("{}", r), fmt::format("{:s}", r), fmt::format("{:>80}", r),
                                 fmt::format("{:?}", r), fmt::format("{:d}", r)}) {
    EXPECT_EQ(got, want);
  }
  const sv1::AttachRequest::GoogleCredential& g = r.google_credential();
  EXPECT_EQ(fmt::format("{}", g), RedactedText(&g));
  EXPECT_EQ(fmt::format("{}", g.access()), RedactedText(&g.access()));
  EXPECT_THAT(fmt::format("{}", g.access()), Not(HasSubstr("at-secret")));
}

TEST(RedactTest, OneofHoldersNameTheirMember) {
  sv1::AttachRequest r = request(R"({"modelCredential":{"anthropic":{"secret":"sk-secret"}}})");
  InputModelCredential input{&r.model_credential()};
  EXPECT_EQ(fmt::format("{}", input), "model_credential:{" + RedactedText(&r.model_credential()) + "}");
  KindAnthropic kind{&r.model_credential().anthropic()};
  EXPECT_EQ(fmt::format("{:q}", kind), R"(anthropic:{secret: "REDACTED"})");
  EXPECT_EQ(fmt::format("{}", InputGoogleCredential{}), "google_credential:{<nil>}");
  EXPECT_EQ(fmt::format("{}", KindVertex{}), "vertex:{<nil>}");
}

TEST(RedactTest, LogAttributesAreRedacted) {
  std::ostringstream out;
  std::atomic<int> threshold{loglevel::kDebug};
  logging::Logger logger(Context::Background(), logging::NewTextHandler(&out, &threshold));
  sv1::AttachRequest r = request(R"({"grant":{"token":"grant-secret","identity":"i"}})");
  const sv1::AttachRequest* none = nullptr;
  sv1::AttachRequest::GoogleCredential g;
  g.mutable_refresh()->set_refresh_token("rt-secret");
  logger.Info("attach", "request", r, "pointer", &r, "none", none, "refresh", KindRefresh{&g.refresh()});
  const std::string line = out.str();
  EXPECT_THAT(line, HasSubstr("REDACTED"));
  EXPECT_THAT(line, HasSubstr("<nil>"));
  EXPECT_THAT(line, HasSubstr("refresh:{"));
  EXPECT_THAT(line, Not(HasSubstr("grant-secret")));
  EXPECT_THAT(line, Not(HasSubstr("rt-secret")));
}

// The platform call log reads the same mark, with its own spelling.
TEST(RedactTest, TheCallLogHidesTheSameFields) {
  sv1::AttachRequest r = request(R"({"grant":{"token":"grant-secret","identity":"i"}})");
  std::string logged = connection::protoToString(&r);
  EXPECT_THAT(logged, HasSubstr("[REDACTED]"));
  EXPECT_THAT(logged, Not(HasSubstr("grant-secret")));
}

}  // namespace
}  // namespace zolva::platform::sandbox
