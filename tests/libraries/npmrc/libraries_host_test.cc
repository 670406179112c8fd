// The libraries registry is named only for environments we know.
#include "libraries/ecosystem_table/libraries_host.h"

#include <gtest/gtest.h>

#include "base/url_origin.h"

namespace zolva::libraries {
namespace {

// On the two fixed environments the kind leaves the host unchanged. On dev domains it becomes part
// of the host, as in "libraries-js.dev…", but not of the audience. The second case shows that
// letter case, a trailing dot, a port and a path in the issuer make no difference.
TEST(LibrariesHost, KnownEnvironmentsAndPersonalDevDomains) {
  struct Case {
    std::string issuer, kind, host, audience;
  } cases[] = {
      {"https://issuer.zolvane.dev", "js", "libraries.zolvane.dev", "libraries.zolvane.dev"},
      {"https://ISSUER.Zolvane.Dev.:8443/x", "dotnet", "libraries.zolvane.dev", "libraries.zolvane.dev"},
      {"https://issuer.zolvane-staging.dev", "js", "libraries.zolvane-staging.dev", "libraries.zolvane-staging.dev"},
      {"https://issuer.dev.zolvane-staging.dev", "js", "libraries-js.dev.zolvane-staging.dev",
       "libraries.dev.zolvane-staging.dev"},
      {"https://issuer.me.dev.zolvane-staging.dev", "dotnet", "libraries-dotnet.me.dev.zolvane-staging.dev",
       "libraries.me.dev.zolvane-staging.dev"},
  };
  for (const Case& c : cases) {
    // A refusal turns into "<error>", so it shows up as a plain mismatch and the remaining cases
    // still run.
    EXPECT_EQ(librariesRegistryHostFor(c.issuer, c.kind).value_or("<error>"), c.host) << c.issuer;
    EXPECT_EQ(librariesAudienceFor(c.issuer).value_or("<error>"), c.audience) << c.issuer;
  }
}

TEST(LibrariesHost, UnknownDomainsAreRefused) {
  // The "xdev" issuer ends in the text of the dev domain but not at a label boundary, so a bare
  // suffix comparison would wrongly accept it.
  for (const char* issuer : {"https://issuer.example.com", "https://localhost", "http://127.0.0.1:8080",
                             "https://issuer.xdev.zolvane-staging.dev", "::not a url"}) {
    auto host = librariesRegistryHostFor(issuer, "js");
    ASSERT_FALSE(host.ok()) << issuer;
    EXPECT_EQ(host.error().Message(),
              "no Zolvane Libraries registry is known for \"" + std::string(issuer) +
                  "\", and zolva will not send credentials to a host it cannot identify; supported environments: "
                  "zolvane-staging.dev, zolvane.dev, or a personal dev environment under dev.zolvane-staging.dev")
        << issuer;
  }
  // The first label is dropped, except that a single label stays whole. Port, trailing dot and
  // letter case are normalized away.
  EXPECT_EQ(ParentDomain("https://localhost:80"), "localhost");
  EXPECT_EQ(ParentDomain("https://a.b.c."), "b.c");
  EXPECT_EQ(ParentDomain("https://A.B.C.:8443"), "b.c");
}

}  // namespace
}  // namespace zolva::libraries
