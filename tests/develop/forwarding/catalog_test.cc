// The catalog: lookups, request rules, the repository URL parser, header
// and query hygiene, presentations and the offered entries of a session.
#include "develop/forwarding/catalog.h"

#include <gtest/gtest.h>

#include "develop/forwarding/registry_rules.h"
#include "gate_fixture.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::forwarding {
namespace {

using testing::cat;

TEST(Catalog, LookupIsExactAndSourcesFollowTheFlags) {
  EXPECT_FALSE(cat().Lookup("Claude"));
  EXPECT_FALSE(cat().Lookup("GITHUB"));
  EXPECT_EQ(cat().Hostnames(), (std::vector<std::string>{"claude", "github", "zvr.zolvane.dev", "zolvane", "gcp"}));
  using EC = sv1::EndpointConsent;
  EXPECT_EQ(cat().Lookup("zolvane")->Sources(), (std::vector<Source>{EC::SEAT, EC::NONE}));
  EXPECT_EQ(cat().Lookup("gcp")->Sources(), (std::vector<Source>{EC::LAPTOP, EC::OWNER, EC::NONE}));
  EXPECT_EQ(cat().Lookup("github")->Sources(), (std::vector<Source>{EC::LAPTOP, EC::ORG, EC::NONE}));
  for (const Entry& e : cat().entries())
    EXPECT_EQ(e.Forwarded(), e.hostname == "github" || e.hostname == cat().RegistryHostname()) << e.hostname;
  EXPECT_EQ(cat().GuestPackagesFor({"gcp", "claude", "nowhere", "claude"}), std::vector<std::string>{"claude"});
  Entry claude = *cat().Lookup("claude");
  EXPECT_TRUE(claude.Allows("POST", "/v1/messages", "x=1"));
  EXPECT_FALSE(claude.Allows("GET", "/v1/messages", ""));
  EXPECT_FALSE(claude.Allows("POST", "/v1/other", ""));
}

TEST(Catalog, BuiltFromOtherHosts) {
  Hosts h = Hosts::Default();
  h.registry = "registry.test";
  h.github_web = "git.test";
  Catalog other(h);
  EXPECT_TRUE(other.Lookup("registry.test"));
  EXPECT_EQ(other.Lookup("registry.test")->Challenge(),
            "Bearer realm=\"https://registry.test/token\",service=\"registry.test\"");
  EXPECT_TRUE(other.ParseGitHubRepo("https://git.test/o/r").ok());
  EXPECT_FALSE(other.ParseGitHubRepo("https://github.com/o/r").ok());
}

TEST(ParseGitHubRepo, Table) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"https://github.com/o/r.git", "o/r"},
      {"https://github.com/o/r/", "o/r"},
      {"https://github.com:443/O/R", "O/R"},
      {"", "no repository"},
      {"https://github.com/o", "cannot parse owner/repo from \"https://github.com/o\""},
      {"https://github.com/o/r/tree/main", "cannot parse owner/repo from \"https://github.com/o/r/tree/main\""},
      {"http://github.com/o/r", "session endpoints support github.com https URLs only, got \"http://github.com/o/r\""},
      {"https://GITHUB.COM/o/r", "o/r"},
      {"https://github.com./o/r", "o/r"},
      {"https://github.com.evil.test/o/r",
       "session endpoints support github.com https URLs only, got \"https://github.com.evil.test/o/r\""},
      {"https://github.com/o/r%20x",
       "repo \"https://github.com/o/r%20x\": segment \"r x\" is not a valid GitHub owner or repository name"},
      {"https://github.com/\xc3\xa9/r",
       "repo \"https://github.com/\xc3\xa9/r\": segment \"\xc3\xa9\" is not a valid GitHub owner or repository name"},
  };
  for (const auto& c : cases) {
    Result<GitHubRepo> r = cat().ParseGitHubRepo(c.text);
    EXPECT_EQ(r.ok() ? r->String() : r.error().Message(), c.want) << c.text;
  }
  EXPECT_EQ(cat().ParseGitHubRepo("https://github.com/%zz").error().Message().rfind("parsing repo ", 0), 0u);
}

TEST(Headers, RelayAndStrip) {
  EXPECT_FALSE(RelayableResponseHeader("www-AUTHENTICATE"));
  EXPECT_FALSE(RelayableResponseHeader("Transfer-Encoding"));
  EXPECT_FALSE(RelayableResponseHeader("proxy-authenticate"));
  EXPECT_TRUE(RelayableResponseHeader("Content-Type"));
  HeaderMap h = {{"authorization", {"x"}}, {"COOKIE", {"c"}}, {"x-goog-api-key", {"k"}}, {"Accept", {"a"}}};
  StripCredentials(h);
  EXPECT_EQ(h, (HeaderMap{{"Accept", {"a"}}}));
}

TEST(StripCredentialQuery, SortsKeepsOrderAndRefusesBadQueries) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"b=2&key=s&a=1", "a=1&b=2"},
      {"", ""},
      {"x=2&x=1&access_token=t&%24key=k&quotaUser=q", "x=2&x=1"},
      {"a=%zz", "invalid request query"},
      {"a=1;b=2", "invalid request query"},
  };
  for (const auto& c : cases) {
    Result<std::string> q = StripCredentialQuery(c.in);
    EXPECT_EQ(q.ok() ? *q : q.error().Message(), c.want) << c.in;
  }
}

TEST(Present, ByPresentation) {
  HeaderMap h = {{"cookie", {"c"}}, {"X-Goog-Api-Key", {"g"}}, {"authorization", {"old"}}};
  ASSERT_TRUE(Present("anthropic", h, "sk-ant-api03-secret").ok());
  EXPECT_EQ(h, (HeaderMap{{"X-Api-Key", {"sk-ant-api03-secret"}}}));
  h = {{"Cookie", {"c"}}};
  ASSERT_TRUE(Present("anthropic", h, "oauth-token").ok());
  EXPECT_EQ(h, (HeaderMap{{"Authorization", {"Bearer oauth-token"}}}));
  h = {};
  ASSERT_TRUE(Present("basic", h, "user:pa:ss").ok());
  EXPECT_EQ(h["Authorization"], std::vector<std::string>{"Basic dXNlcjpwYTpzcw=="});
  EXPECT_EQ(Present("basic", h, "nocolon").error().Message(), "basic presentation needs a username:password secret");
  EXPECT_EQ(Present("", h, "s").error().Message(), "unknown presentation \"\"");
}

TEST(Catalog, LabelsAndScopes) {
  Entry gh = *cat().Lookup("github");
  EXPECT_EQ(gh.UpstreamLabel(), "github.com");
  Entry bound = gh.ForRepo("o", "r").WithBindings({*ParseBinding("x/*"), *ParseBinding("-y/z")});
  EXPECT_EQ(bound.UpstreamLabel(), "github.com (o/r, x/*, -y/z)");
  EXPECT_EQ(cat().Lookup(cat().RegistryHostname())->UpstreamLabel(), "zvr.zolvane.dev");
  sv1::ClaudeVertex v;
  v.set_project("p");
  v.set_region("us-east5");
  auto [serves, notCovered] = cat().Scope("claude", &v, sv1::EndpointConsent::LAPTOP);
  EXPECT_NE(serves.find("project p, region us-east5 only"), std::string::npos);
  EXPECT_EQ(notCovered, "");
  EXPECT_EQ(cat().Scope("claude", nullptr, sv1::EndpointConsent::LAPTOP).second,
            "the account, organization, and OAuth endpoints of api.anthropic.com are not reachable");
  EXPECT_EQ(cat().Scope("github", nullptr, sv1::EndpointConsent::NONE), (std::pair<std::string, std::string>{}));
  EXPECT_EQ(cat().Scope("nowhere", nullptr, sv1::EndpointConsent::LAPTOP), (std::pair<std::string, std::string>{}));
}

TEST(OfferedEntries, GitHubOnlyForAGitHubRepository) {
  sv1::Session s;
  auto names = [](const std::vector<Entry>& list) {
    std::vector<std::string> out;
    for (const Entry& e : list) out.push_back(e.hostname);
    return out;
  };
  EXPECT_EQ(names(*cat().OfferedEntries(s)), std::vector<std::string>{"zvr.zolvane.dev"});
  s.mutable_source()->set_repository("https://github.com/o/r");
  sv1::EndpointConsent* c = s.add_endpoint_consent();
  c->set_hostname("github");
  c->set_source(sv1::EndpointConsent::ORG);
  sv1::Binding* b = c->add_bindings();
  b->set_scope("x/*");
  b->set_fetch(true);
  Result<std::vector<Entry>> offered = cat().OfferedEntries(s);
  ASSERT_TRUE(offered.ok()) << offered.error().Message();
  EXPECT_EQ(names(*offered), (std::vector<std::string>{"github", "zvr.zolvane.dev"}));
  EXPECT_TRUE(offered->front().Allows("GET", "/x/y/info/refs", ""));
  b->set_push(true);
  EXPECT_EQ(cat().OfferedEntries(s).error().Message(),
            "endpoint_consent: binding \"x/*\": push is granted per repository, never for every repository of an owner");
}

}  // namespace
}  // namespace zolva::forwarding
