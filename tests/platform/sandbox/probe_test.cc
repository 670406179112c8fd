// sessions-probe as a program: records read and written back unchanged
// (unknown fields, presence, unnamed enum numbers), and attach requests
// rendered without their secrets.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sandbox/runtime/session/v1/session.pb.h"
#include "support/test_paths.h"

namespace zolva::sessionsprobe {
namespace {

namespace fs = std::filesystem;
namespace sv1 = ::zolvane::sandbox::runtime::session::v1;
using ::testing::HasSubstr;
using ::testing::Not;

class SessionsProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zolva-sessions-probe-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& data) {
    std::string path = (dir_ / ("in" + std::to_string(files_++))).string();
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }

  // The probe's standard output and exit status.
  std::pair<int, std::string> probe(const std::string& args) {
    std::string cmd = std::string(SESSIONS_PROBE_BIN) + " " + args + " 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    if (!p) return {-1, out};
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = ::pclose(p);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
  }

  fs::path dir_;
  int files_ = 0;
};

TEST_F(SessionsProbeTest, RecordsRoundTripWhole) {
  sv1::Session s;
  s.set_name("instances/i/sessions/s");
  s.set_region("europe-west4");
  s.set_gcp_wired(false);  // present, though false
  s.set_park_request(sv1::Session::PARK_REQUEST_RESTART);
  s.GetReflection()->MutableUnknownFields(&s)->AddLengthDelimited(999, "from a newer plane");
  const std::string bytes = s.SerializeAsString();
  auto [status, out] = probe("json Session " + write(bytes));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, bytes);

  auto [jstatus, json] = probe("json zolvane.sandbox.runtime.session.v1.Session " +
                               write(R"({"phase":9,"gcpWired":false,"parkRequest":"PARK_REQUEST_RESTART"})"));
  EXPECT_EQ(jstatus, 0);
  EXPECT_THAT(json, HasSubstr(R"("phase":9)"));
  EXPECT_THAT(json, HasSubstr(R"("gcpWired":false)"));
  EXPECT_THAT(json, HasSubstr(R"("parkRequest":"PARK_REQUEST_RESTART")"));

  EXPECT_EQ(probe("json NoSuchMessage " + write("{}")).first, 2);
}

TEST_F(SessionsProbeTest, RedactRendersEveryFormWithoutSecrets) {
  struct Case {
    const char* name;
    const char* json;
    std::vector<std::string> shown, hidden;
  };
  const std::vector<Case> cases = {
      {"grant", R"({"grant":{"token":"grant-secret","identity":"identities/abc"}})",
       {R"(token: "REDACTED")", "identities/abc"},
       {"grant-secret"}},
      {"vertex", R"({"modelCredential":{"vertex":{"account":"dev@example.com",
                    "access":{"token":"ya29.secret","expiry":"2030-01-02T03:04:05Z"}}}})",
       {"dev@example.com", "1893553445"},
       {"ya29.secret"}},
      {"share", R"({"share":{"data":"c2VjcmV0","last":true,"id":"3"}})", {"last: true", "id: 3"}, {"c2VjcmV0", "data"}},
      {"refresh", R"({"googleCredential":{"refresh":{"refreshToken":"rt-secret","clientId":"client.apps",
                     "clientSecret":"cs-secret"}}})",
       {"client.apps"},
       {"rt-secret", "cs-secret"}},
  };
  for (const Case& c : cases) {
    auto [status, out] = probe("redact " + write(c.json));
    EXPECT_EQ(status, 0) << c.name;
    for (const std::string& s : c.shown) EXPECT_THAT(out, HasSubstr(s)) << c.name;
    for (const std::string& s : c.hidden) EXPECT_THAT(out, Not(HasSubstr(s))) << c.name;
    EXPECT_THAT(out, HasSubstr("\nkept: yes\n")) << c.name;
    // The text line and the fmt line are the same rendering.
    std::string text = out.substr(6, out.find('\n') - 6);
    EXPECT_THAT(out, HasSubstr("\nformat: " + text + "\n")) << c.name;
  }
}

}  // namespace
}  // namespace zolva::sessionsprobe
