// Skill references read and written back, and the registry hosts derived
// from the configured registry.
#include <gtest/gtest.h>

#include "signin/hosts/registry_hosts.h"
#include "skills/ref.h"

namespace zolva::skills {
namespace {

// Sixty-four lowercase hex digits make this a well-formed sha256 digest. The refusal test uses the
// same length in capital A's, and that is refused.
const std::string kDigest = "sha256:" + std::string(64, 'a');

// Each row gives the text, the parsed fields and the three written forms. String() leaves out the
// skills host and the default tag, while FullRef() spells both out: "zolvane/lint" becomes the
// host plus "/zolvane/lint:latest". A digest wins over a tag in both forms, so
// "org/name:v1@sha256:..." still reports Tag "v1" but is written back without it. A digest alone
// leaves Tag empty instead of "latest".
TEST(SkillRef, ParsesAndWritesEveryForm) {
  const std::string S = Host(), U = uploads::Host();
  struct Case {
    std::string text, org, path, tag, digest, registry, string, full, install;
  } cases[] = {
      {"zolvane/lint", "zolvane", "lint", "latest", "", "", "zolvane/lint", S + "/zolvane/lint:latest", "zolvane-lint"},
      {"zolvane/github/lint:v1.2", "zolvane", "github/lint", "v1.2", "", "", "zolvane/github/lint:v1.2",
       S + "/zolvane/github/lint:v1.2", "zolvane-github-lint"},
      {"org/name@" + kDigest, "org", "name", "", kDigest, "", "org/name@" + kDigest, S + "/org/name@" + kDigest,
       "org-name"},
      {"org/name:v1@" + kDigest, "org", "name", "v1", kDigest, "", "org/name@" + kDigest, S + "/org/name@" + kDigest,
       "org-name"},
      {S + "/zolvane/lint", "zolvane", "lint", "latest", "", "", "zolvane/lint", S + "/zolvane/lint:latest",
       "zolvane-lint"},
      {"org/name@sha512:" + std::string(128, '0'), "org", "name", "", "sha512:" + std::string(128, '0'), "",
       "org/name@sha512:" + std::string(128, '0'), S + "/org/name@sha512:" + std::string(128, '0'), "org-name"},
      // A port without a dot is an organization, not a tag.
      {"host:5000/name", "host:5000", "name", "latest", "", "", "host:5000/name", S + "/host:5000/name:latest",
       "host:5000-name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A text that names the skills host parses to the same fields as one without a host, so
    // Registry stays empty.
    Result<Ref> r = ParseRef(c.text);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    std::string path;
    for (const auto& p : r->Path) path += (path.empty() ? "" : "/") + p;
    EXPECT_EQ(r->Org, c.org);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(r->Tag, c.tag);
    EXPECT_EQ(r->Digest, c.digest);
    EXPECT_EQ(r->Registry, c.registry);
    EXPECT_EQ(r->String(), c.string);
    EXPECT_EQ(r->FullRef(), c.full);
    EXPECT_EQ(r->InstallName(), c.install);
  }
}

// The uploads host is kept in Registry, unlike the skills host. It also leads the install name, so
// acme/lint from the two hosts gets two different names. With the host "uploads.example.dev" the
// name would be "uploads-example-dev-acme-lint".
TEST(SkillRef, UploadsHostSetsRegistryAndLeadsTheInstallName) {
  Result<Ref> r = ParseRef(uploads::Host() + "/acme/lint");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Registry, uploads::Host());
  EXPECT_EQ(r->FullRef(), uploads::Host() + "/acme/lint:latest");
  std::string dashed = uploads::Host();
  for (char& c : dashed) c = c == '.' ? '-' : c;
  EXPECT_EQ(r->InstallName(), dashed + "-acme-lint");
}

// Whole messages are compared, so a change of wording fails here. A first segment with a dot, such
// as "ghcr.io", is read as a host and refused, where "host:5000" above is an organization.
TEST(SkillRef, RefusesWithTheReason) {
  const std::string S = Host(), U = uploads::Host();
  struct Case {
    std::string text, message;
  } cases[] = {
      {"zolvane/lint:", "invalid skill reference \"zolvane/lint\": tag must be non-empty when colon is present"},
      {"lint", "invalid skill reference \"lint\": expected org/name[:tag]"},
      {"zolvane//lint", "invalid skill reference \"zolvane//lint\": path segments must be non-empty"},
      {"zolvane/lint/", "invalid skill reference \"zolvane/lint/\": path segments must be non-empty"},
      {"ghcr.io/org/x", "only " + S + " and " + U + " references are accepted (got host \"ghcr.io\")"},
      {"org/x@sha256:abc", "invalid skill digest: wrong number of hex digits for sha256: abc"},
      {"org/x@sha256:" + std::string(64, 'A'), "invalid skill digest: found non-hex character in hash: A"},
      {"org/x@md5:" + std::string(32, 'a'), "invalid skill digest: unsupported hash: \"md5\""},
      {"org/x@sha256", "invalid skill digest: cannot parse hash: \"sha256\""},
  };
  for (const Case& c : cases) {
    Result<Ref> r = ParseRef(c.text);
    // Stops at the first text that parses, since there is no error to read from a good result.
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().Message(), c.message);
  }
}

TEST(RegistryHosts, DeriveFromTheConfiguredRegistry) {
  struct Case {
    std::string registry, skills, uploads;
  } cases[] = {
      {"https://registry.example.dev", "skills.example.dev", "uploads.example.dev"},
      {"example.dev", "skills.example.dev", "uploads.example.dev"},
      {"registry.localhost:5000", "skills.localhost:5000", "uploads.localhost:5000"},
      // Only https is taken off, and nothing after the host.
      {"http://registry.x", "skills.http://registry.x", "uploads.http://registry.x"},
      {"https://registry.x/", "skills.x/", "uploads.x/"},
      {"", "DEFAULT", "DEFAULT"},
      {"https://", "DEFAULT", "DEFAULT"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hosts::DeriveSiblingHost(c.registry, "skills.", "DEFAULT"), c.skills) << c.registry;
    EXPECT_EQ(hosts::DeriveSiblingHost(c.registry, "uploads.", "DEFAULT"), c.uploads) << c.registry;
  }
}

TEST(RegistryHosts, DefaultsBeforeConfigurationIsRead) {
  EXPECT_EQ(Host(), hosts::DefaultSkillsHost());
  EXPECT_EQ(uploads::Host(), hosts::DefaultUploadsHost());
  // The two hosts must differ, because ParseRef tells them apart by name and treats them
  // differently.
  EXPECT_NE(Host(), uploads::Host());
}

}  // namespace
}  // namespace zolva::skills
