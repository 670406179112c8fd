// Registry provenance of entries without a resolved URL, the Yarn
// configuration reader, and the strict manifest reader.
#include "libraries/jsremediate/provenance.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/sha256.h"
#include "fake/librariesregistry/fake_registry.h"
#include "libraries/ecosystem_table/libraries_host.h"

namespace zolva::jsremediate {
namespace {

namespace fs = std::filesystem;

// Asks the verifier whether a locked package without a URL can be tied to a public registry, using
// a fake registry and scratch home and project folders. An SRI hash is settled by comparing it
// with what the registry publishes, while a Yarn checksum is settled by the Yarn configuration and
// environment. Unproven gives false; a configuration that cannot be read in one way gives an
// error. This helper joins two 32-byte digests to get the 64 bytes of a SHA-512 value: well-formed
// and distinct for each seed, but not a real SHA-512.
std::string sri512(const std::string& seed) {
  std::string digest = Sha256(seed) + Sha256(seed + "!");
  return "sha512-" + base64::Encode(digest);
}
// 128 hex digits stand for 64 bytes. The value is unrelated to the hashes published in SetUp, so a
// true answer for it cannot come from comparing hashes.
const std::string kChecksum = "10c0/" + std::string(128, 'a');

class Provenance : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(reg_.Start().empty());
    base_ = fs::temp_directory_path() / ("zolva-provenance-" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_ / "home");
    fs::create_directories(base_ / "project");
    reg_.AddNpmVersion("left-pad", "1.3.0", sri512("left-pad"), "");
    reg_.AddNpmVersion("@acme/tool", "1.0.0", sri512("tool"), "");
    client_ = std::make_unique<jslockregistry::HTTPClient>(
        std::make_shared<credentials::LiteralCredentialProvider>("t"), reg_.url(), false, false,
        regerr::RetryPolicy{1, std::chrono::milliseconds(1)});
    // A borrowed pointer: client_ owns the object and is declared before verifier_, so it is
    // destroyed after it.
    verifier_.Registry = client_.get();
    verifier_.Root = (base_ / "project").string();
    verifier_.Home = (base_ / "home").string();
    // Starts out as an explicit empty list; the Yarn cases replace it with the variables each one
    // needs.
    verifier_.Environment = std::vector<std::string>{};
  }
  void TearDown() override { fs::remove_all(base_); }
  void yarnrc(const std::string& where, const std::string& text) { std::ofstream(base_ / where / ".yarnrc.yml") << text; }
  // Leaves the resolved URL unset, which is the situation the verifier exists for; integrity is
  // the only evidence in the entry.
  Result<bool> check(const std::string& name, const std::string& version, const std::string& integrity) {
    jslockfile::Package p;
    p.Name = name;
    p.Version = version;
    p.Integrity = integrity;
    return verifier_.IsPublicRegistryPackage(Context::Background(), p);
  }

  fake::LibrariesRegistry reg_;
  fs::path base_;
  std::unique_ptr<jslockregistry::HTTPClient> client_;
  IntegrityProvenanceVerifier verifier_;
};

TEST_F(Provenance, SRIEntriesArePublicWhenTheRegistryPublishesTheirHash) {
  EXPECT_TRUE(*check("left-pad", "1.3.0", sri512("left-pad")));
  // Several hashes: the registry's must all be among the entry's.
  const std::string sha384 = "sha384-" + base64::Encode(std::string(48, 'x'));
  EXPECT_TRUE(*check("left-pad", "1.3.0", sha384 + " " + sri512("left-pad")));
  // A sha1 token makes the whole value no SRI string the check accepts:
  // unproven rather than public.
  EXPECT_FALSE(*check("left-pad", "1.3.0", "sha1-" + base64::Encode(std::string(20, 'x')) + " " + sri512("left-pad")));
  // The version exists but its hash differs, while the next case has a known hash under a version
  // that was not published. Name, version and hash must agree together.
  EXPECT_FALSE(*check("left-pad", "1.3.0", sri512("other")));
  EXPECT_FALSE(*check("left-pad", "9.9.9", sri512("left-pad")));  // not published
  EXPECT_FALSE(*check("left-pad", "1.3.0", ""));
}

// The checksum stays the same throughout, so the configuration decides each case. Anything that
// leaves room for doubt counts against the package: a plugin, a proxy variable even when empty, an
// interpolated value, or an explicit port 443 although that is the https default. Scopes count
// only for their own packages, and acme is matched to @acme/tool without its @ sign.
TEST_F(Provenance, YarnBerryChecksumsNeedARegistryYarnWouldCertainlyUse) {
  const std::string libraries = "https://" + libraries::ProductionLibrariesRegistryHost() + "/javascript";
  struct Case {
    const char* name;
    std::string home, project;
    std::vector<std::string> env;
    std::string pkg;
    bool want;
  } cases[] = {
      {"no configuration", "", "", {}, "left-pad", true},
      {"private registry", "", "npmRegistryServer: https://npm.corp.example\n", {}, "left-pad", false},
      {"project beats home", "npmRegistryServer: https://npm.corp.example\n", "npmRegistryServer: " + libraries + "/\n",
       {}, "left-pad", true},
      {"environment names the registry", "", "", {"YARN_NPM_REGISTRY_SERVER=https://registry.npmjs.org"}, "left-pad", true},
      {"proxy present even empty", "", "", {"https_proxy="}, "left-pad", false},
      {"strict TLS kept", "", "enableStrictSsl: true\n", {}, "left-pad", true},
      {"strict TLS off", "", "enableStrictSsl: false\n", {}, "left-pad", false},
      {"plugin", "", "plugins:\n  - path: .yarn/plugins/x.cjs\n", {}, "left-pad", false},
      {"private scope", "", "npmScopes:\n  acme:\n    npmRegistryServer: https://npm.corp.example\n", {}, "@acme/tool", false},
      {"other scope unaffected", "", "npmScopes:\n  \"@other\":\n    npmRegistryServer: https://npm.corp.example\n", {},
       "@acme/tool", true},
      {"interpolated", "", "npmRegistryServer: \"${REGISTRY}\"\n", {}, "left-pad", false},
      {"port", "", "npmRegistryServer: https://registry.npmjs.org:443\n", {}, "left-pad", false},
      {"query", "", "npmRegistryServer: https://registry.npmjs.org/?x=1\n", {}, "left-pad", false},
      {"user", "", "npmRegistryServer: https://me@registry.npmjs.org\n", {}, "left-pad", false},
      {"plain http", "", "npmRegistryServer: http://registry.npmjs.org\n", {}, "left-pad", false},
  };
  for (const Case& c : cases) {
    // Files from the case before must go first, because a case with empty text writes no file. An
    // empty file would not do instead: it is refused with EOF, as a later test shows.
    fs::remove(base_ / "home/.yarnrc.yml");
    fs::remove(base_ / "project/.yarnrc.yml");
    if (!c.home.empty()) yarnrc("home", c.home);
    if (!c.project.empty()) yarnrc("project", c.project);
    verifier_.Environment = c.env;
    // The versions are those published in SetUp, so a false answer is not caused by an unknown
    // version.
    auto got = check(c.pkg, c.pkg == "left-pad" ? "1.3.0" : "1.0.0", kChecksum);
    // An unsuitable registry is an ordinary false; an error here would mean the configuration
    // could not be read.
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
  // One digit short, a hyphen in the prefix, and a second slash.
  for (const std::string& bad : {"10c0/" + std::string(127, 'a'), "10-c0/" + std::string(128, 'a'),
                                 "a/b/" + std::string(128, 'a')}) {
    EXPECT_FALSE(validYarnBerryChecksum(bad)) << bad;
    EXPECT_FALSE(*check("left-pad", "1.3.0", bad));
  }
  // The prefix may be absent, and capital hex digits are accepted.
  EXPECT_TRUE(validYarnBerryChecksum(std::string(128, 'F')));
}

// These are errors rather than false, since a guess at the meaning could pick the wrong registry.
// A repeated key is refused at any depth shown here, at the top and inside a scope, and a merge
// key is refused even when it needs no alias.
TEST_F(Provenance, RefusesYarnConfigurationsReadersCouldTakeTwoWays) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "EOF"},
      {"# only a comment\n", "EOF"},
      {"npmRegistryServer: a\n---\nnpmRegistryServer: b\n", "multiple YAML documents are not supported"},
      {"base: &r https://registry.npmjs.org\nnpmRegistryServer: *r\n", "YAML aliases are not supported"},
      {"<<: {npmRegistryServer: x}\n", "yarn configuration contains a non-scalar or merged key"},
      {"npmRegistryServer: a\nnpmRegistryServer: b\n", "yarn configuration contains duplicate key \"npmRegistryServer\""},
      {"npmScopes:\n  acme: {npmRegistryServer: a, npmRegistryServer: b}\n",
       "yarn configuration contains duplicate key \"npmRegistryServer\""},
  };
  const std::string path = (base_ / "project/.yarnrc.yml").string();
  for (const Case& c : cases) {
    yarnrc("project", c.text);
    auto got = check("left-pad", "1.3.0", kChecksum);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().Message(), "parse Yarn configuration " + path + ": " + c.error);
  }
  // The configuration is read before the registry is contacted, so a refusal sends no request.
  EXPECT_TRUE(reg_.Requests().empty());
}

// A .yarnrc.yml on the way up from the project is anyone's to write: one
// past the settings bound is refused by name before it reaches memory.
TEST_F(Provenance, RefusesAYarnConfigurationPastItsBound) {
  // The filler, 5,242,880 characters, sits in a comment, so the YAML is valid and names a public
  // registry. Only its size can cause the refusal.
  yarnrc("project", "npmRegistryServer: https://registry.npmjs.org\n# " + std::string(5 << 20, 'x') + "\n");
  auto got = check("left-pad", "1.3.0", kChecksum);
  ASSERT_FALSE(got.ok());
  // The message says read and not parse, which places the failure before any decoding.
  EXPECT_NE(got.error().Message().find("read Yarn configuration " + (base_ / "project/.yarnrc.yml").string()),
            std::string::npos)
      << got.error().Message();
  EXPECT_TRUE(reg_.Requests().empty());
}

TEST(UniqueJSON, RefusesRepeatsAndKeepsNumbersAsWritten) {
  EXPECT_FALSE(decodeUniqueJSON(R"({"a":{"b":1,"b":2}})").ok());
  // A second value after the first is refused, even though each is valid by itself.
  EXPECT_FALSE(decodeUniqueJSON(R"({"a":1} {"b":2})").ok());
  auto v = decodeUniqueJSON(R"({"x":1.0,"y":1})");
  ASSERT_TRUE(v.ok());
  // Numbers keep their source text, so 1.0 and 1 stay distinct; going through a floating-point
  // value would lose that.
  EXPECT_EQ(v->Find("x")->text, "1.0");
  EXPECT_EQ(v->Find("y")->text, "1");
}

}  // namespace
}  // namespace zolva::jsremediate
