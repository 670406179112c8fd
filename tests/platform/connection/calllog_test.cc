// How calls and requests are written to the log.
#include "platform/connection/calllog.h"

#include <gtest/gtest.h>

#include "platform/connection/identity.h"
#include "zolvane/platform/iam/v1/group_invites.platform.pb.h"
#include "zolvane/platform/oidc/v1/oidc.platform.pb.h"

namespace zolva::platform::connection {
namespace {

// The header's name matches in either case, and the scheme stays as written: "bearer abc" becomes
// "bearer <masked>". The scheme Token, or a space before Bearer, hides the whole value, while a
// bare "Basic" or an empty value comes back unchanged.
TEST(CallLog, HeaderMasking) {
  struct Case {
    const char* name;
    const char* value;
    const char* want;
  } cases[] = {
      {"Authorization", "Bearer abc", "Bearer <masked>"},
      {"authorization", "bearer abc", "bearer <masked>"},
      {"Authorization", "Basic", "Basic"},
      {"Authorization", "Token abc", "<masked>"},
      {"Authorization", " Bearer abc", "<masked>"},
      {"Authorization", "", ""},
      {"Cookie", "session=1", "<masked>"},
      {"X-Api-Key", "k", "<masked>"},
      {"Proxy-Authorization", "Basic abc", "<masked>"},
      {"Accept", "text/plain", "text/plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(maskValue(c.name, c.value), c.want) << c.name << ": " << c.value;
}

TEST(CallLog, URLsMethodsAndPaths) {
  // The user and password give way to one [REDACTED], whose brackets are written in the URL as %5B
  // and %5D; the query is dropped whole.
  EXPECT_EQ(redactURL("https://me:pw@h.test/p?q=1"), "https://%5BREDACTED%5D@h.test/p");
  EXPECT_EQ(redactURL("https://h.test/p"), "https://h.test/p");
  EXPECT_EQ(formatMethod("/zolvane.platform.iam.v2.GroupsService/ListGroups"),
            "zolvane.platform.iam.v2.GroupsService.ListGroups");
  struct Case {
    const char* in;
    const char* want;
  } paths[] = {{"C:\\Users\\me\\bin\\zolva.exe", "zolva.exe"}, {"/usr/local/bin/zolva/", "zolva"}, {"zolva", "zolva"},
               {"/", "/"}, {"C:", "C:"}, {"\\\\srv\\share\\zolva", "zolva"}};
  for (const auto& p : paths) EXPECT_EQ(Normalize(p.in), p.want) << p.in;
  std::string id = NewUUID();
  // 32 hex digits and 4 hyphens make 36. Index 14 opens the third group and holds the UUID's
  // version, 4 for a random one.
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[8], '-');
  EXPECT_EQ(id[13], '-');
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(id[18], '-');
  EXPECT_EQ(id[23], '-');
}

TEST(CallLog, SecretsAreRedactedOnACopyAtAnyDepth) {
  ::zolvane::platform::oidc::RawToken token;
  token.set_token("s3cret");
  EXPECT_EQ(protoToString(&token), "token: '[REDACTED]'");
  EXPECT_EQ(token.token(), "s3cret");
  ::zolvane::platform::oidc::RawToken empty;
  // An unset token prints nothing, not a marker, so the log still shows that no token was there.
  EXPECT_EQ(protoToString(&empty), "");
  EXPECT_EQ(protoToString(nullptr), "<nil>");

  ::zolvane::platform::iam::RegistrationRequest nested;
  // The code sits one message down, so a redaction that looked at top-level fields only would
  // leave it in the text.
  nested.mutable_cluster()->set_code("invite-code");
  nested.mutable_cluster()->set_cluster_id("c-1");
  std::string text = protoToString(&nested);
  EXPECT_EQ(text.find("invite-code"), std::string::npos) << text;
  EXPECT_NE(text.find("code: '[REDACTED]'"), std::string::npos) << text;
  EXPECT_NE(text.find("cluster_id: 'c-1'"), std::string::npos) << text;
}

}  // namespace
}  // namespace zolva::platform::connection
