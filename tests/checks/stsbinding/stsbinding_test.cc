// Token-exchange bindings: destinations, roles, ceilings and the checks of
// the resolved exchange.
#include <gtest/gtest.h>

#include "checks/platformsettings/platform_settings.h"
#include "checks/stsbinding/stsbinding.h"

namespace zolva::stsbinding {
namespace {

namespace ps = platformsettings;

// Turns a small binding configuration plus a destination host into the parameters of a token
// exchange, and checks those parameters. The destination selects issuer, audience and permitted
// roles, and the role selects the capability ceiling. Binding stops at its first failure, so the
// refusal rows also fix the order of its checks. Validate is then tried directly, with issuers and
// capability lists that Binding doesn't take from its configuration.
const std::string kOrg(40, 'a');
// A folder identity is the organisation's 40 characters, a slash and 16 more; both this and the
// bare organisation pass as a UIDP.
const std::string kFolder = kOrg + "/" + std::string(16, 'b');

// The fields are, in order, target identity, exchange audience, role and scopes. Only the role
// varies, so a test that uses this differs by role and destination alone.
Config valid(std::string role) { return Config{kFolder, "https://exchange.example", std::move(role), {kOrg}}; }

TEST(Binding, DestinationsGiveIssuerAudienceAndCeiling) {
  auto push = valid("registry.push").Binding(ps::kProductionRegistryHost);
  ASSERT_TRUE(push.ok()) << push.error().Message();
  EXPECT_EQ(push->Issuer, ps::kProductionIssuer);
  EXPECT_EQ(push->Audience, ps::kProductionRegistryHost);
  ASSERT_TRUE(push->Capabilities.has_value());
  EXPECT_EQ(push->Capabilities->size(), 20u);
  EXPECT_EQ(push->Capabilities->front(), "groups.create");
  EXPECT_EQ(push->Scopes, std::vector<std::string>{kOrg});

  auto console = valid("console.viewer").Binding(ps::kStagingConsoleAPIHost);
  ASSERT_TRUE(console.ok()) << console.error().Message();
  // The configuration names no environment: the staging issuer follows from the destination host
  // alone.
  EXPECT_EQ(console->Issuer, ps::kStagingIssuer);
  EXPECT_EQ(console->Audience, "https://" + std::string(ps::kStagingConsoleAPIHost));
  // Vector equality depends on order, so reordering a role's capabilities fails here even if the
  // set is the same.
  EXPECT_EQ(*console->Capabilities,
            (std::vector<std::string>{"groups.list", "group_invites.list", "identity.list", "roles.list",
                                      "role_bindings.list", "identity_providers.list"}));

  auto apk = valid("apk.pull").Binding(ps::kStagingAPKHost);
  ASSERT_TRUE(apk.ok()) << apk.error().Message();
  EXPECT_EQ(*apk->Capabilities, (std::vector<std::string>{"groups.list", "apk.list", "apk.blobs.get"}));
}

TEST(Binding, RefusalsFirstFailureWins) {
  std::string upper = ps::kProductionRegistryHost.data();
  upper[0] = 'Z';
  // Two rows share the identity "nope". With no scopes the scope refusal comes first, and once a
  // scope is given the identity is reached. For the exchange audience, "a,b" and a blank both fail
  // the rule of exactly one.
  struct {
    const char* name;
    Config cfg;
    std::string dest, want;
  } cases[] = {
      {"case differs", valid("registry.pull"), upper, "unsupported Zolvane destination \"" + upper + "\""},
      {"role of another service", valid("registry.pull"), std::string(ps::kProductionConsoleAPIHost),
       "unsupported role \"registry.pull\" for \"" + std::string(ps::kProductionConsoleAPIHost) + "\""},
      {"no scopes before the identity", Config{"nope", "aud", "registry.pull", {}},
       std::string(ps::kProductionRegistryHost), "zolvane binding requires nonempty scopes"},
      {"identity not a UIDP", Config{"nope", "aud", "registry.pull", {kOrg}}, std::string(ps::kProductionRegistryHost),
       "zolvane STS target identity must be a UIDP"},
      {"two exchange audiences", Config{kOrg, "a,b", "apk.pull", {kOrg}}, std::string(ps::kProductionAPKHost),
       "zolvane STS requires one exchange audience"},
      {"blank exchange audience", Config{kOrg, " ", "apk.pull", {kOrg}}, std::string(ps::kProductionAPKHost),
       "zolvane STS requires one exchange audience"},
      {"scope twice", Config{kOrg, "aud", "libraries.java.pull", {kOrg, kOrg}},
       std::string(ps::kProductionLibrariesHost), "duplicate Zolvane STS scope \"" + kOrg + "\""},
      {"scope not a UIDP", Config{kOrg, "aud", "libraries.python.pull", {"x"}},
       std::string(ps::kProductionLibrariesHost), "zolvane STS scope \"x\" must be a UIDP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.cfg.Binding(c.dest);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

TEST(Validate, IssuerAndCapabilityList) {
  ExchangeSpec spec{"https://issuer.example/path", "aud", kOrg, "out", std::nullopt, {kOrg}};
  auto sets = Validate(spec);
  ASSERT_TRUE(sets.ok());
  // An absent capability list means no ceiling and gives an empty first set. A list that is
  // present but empty is refused below, so the two must not be merged.
  EXPECT_TRUE(sets->first.empty());
  struct {
    std::string issuer;
    std::optional<std::vector<std::string>> caps;
    std::string want;
  } cases[] = {
      {"http://issuer.example", std::nullopt,
       "zolvane STS issuer must be an HTTPS URL without credentials, query, or fragment"},
      {"https://u@issuer.example", std::nullopt,
       "zolvane STS issuer must be an HTTPS URL without credentials, query, or fragment"},
      {"https://issuer.example?x", std::nullopt,
       "zolvane STS issuer must be an HTTPS URL without credentials, query, or fragment"},
      {"https://issuer.example", std::vector<std::string>{}, "zolvane STS capability ceiling denies all capabilities"},
      {"https://issuer.example", std::vector<std::string>{"repo.fly"}, "unknown Zolvane capability \"repo.fly\""},
      {"https://issuer.example", std::vector<std::string>{"repo.list", "repo.list"},
       "duplicate Zolvane capability \"repo.list\""},
  };
  // Each row starts from a copy of the accepted spec and replaces just the issuer and the
  // capabilities, so identity, audience and scopes can't cause the refusal.
  for (const auto& c : cases) {
    ExchangeSpec s = spec;
    s.Issuer = c.issuer;
    s.Capabilities = c.caps;
    auto got = Validate(s);
    ASSERT_FALSE(got.ok()) << c.want;
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

}  // namespace
}  // namespace zolva::stsbinding
