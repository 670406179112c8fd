/*
 * Checks functions on integrity hashes, package names, tarball URLs and version strings, along
 * with the naming methods of Package and two regular expressions. Everything works on values in
 * memory, and the tests share only two constant hashes, so they can run in any order. Many cases
 * come in pairs on either side of a limit, which shows where a rule begins to refuse.
 */
#include "libraries/lockfile/helpers.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "libraries/lockfile/package.h"

namespace zolva::jslockfile {
namespace {

// Base64 turns 3 bytes into 4 characters. 64 bytes are 21 groups and 1 byte over, so 84 + 2 = 86
// characters and two "=".
const std::string kSha512 = "sha512-" + std::string(86, 'A') + "==";  // 64 bytes
// 32 bytes are 10 groups and 2 bytes over, so 40 + 3 = 43 characters and one "=".
const std::string kSha256 = "sha256-" + std::string(43, 'B') + "=";   // 32 bytes

// Both arguments are split at white space, and every field of the second must occur in the first,
// in any order. A second argument without fields gives false, not a match by default.
TEST(Integrity, ContainsSRIHash) {
  EXPECT_TRUE(ContainsSRIHash("sha512-A sha1-B", "sha1-B"));
  EXPECT_TRUE(ContainsSRIHash("sha512-A\tsha1-B", " sha1-B  sha512-A "));
  EXPECT_FALSE(ContainsSRIHash("sha512-A", ""));
  EXPECT_FALSE(ContainsSRIHash("sha512-A", "   "));
  EXPECT_FALSE(ContainsSRIHash("", "sha512-A"));
  EXPECT_FALSE(ContainsSRIHash("sha512-A", "sha512-A sha1-C"));
  // A field matches whole, not as a part of a longer one.
  EXPECT_FALSE(ContainsSRIHash("sha512-AB xsha1-B", "sha512-A sha1-B"));
  EXPECT_TRUE(ContainsSRIHash("sha1-BB\nsha1-B", "sha1-B"));
}

TEST(Integrity, ValidSRIHash) {
  // Each field must name an accepted algorithm and decode to that algorithm's length, and one bad
  // field refuses the whole value. sha1 is refused even at its proper 20 bytes. Padding may be
  // left out entirely, but if present it must be exact: 85 characters and "==" make 87, no
  // multiple of 4.
  struct Case {
    std::string value;
    bool want;
  } cases[] = {
      {kSha512, true},
      {kSha512.substr(0, kSha512.size() - 2), true},  // unpadded
      {kSha256, true},
      {kSha512 + " " + kSha256, true},
      {"sha1-" + std::string(27, 'A') + "=", false},
      {"sha256-" + std::string(86, 'A') + "==", false},  // 64 bytes under sha256
      {kSha512 + "=", false},                            // surplus padding
      {"", false},
      {kSha512 + " sha512-!!", false},
      {"sha512-" + std::string(85, 'A') + "==", false},  // padded but not a multiple of 4
  };
  for (const auto& c : cases) EXPECT_EQ(ValidSRIHash(c.value), c.want) << c.value;
}

TEST(Names, NpmPackageNamesAndScopes) {
  EXPECT_TRUE(ValidNpmPackageName(std::string(214, 'a')));
  EXPECT_FALSE(ValidNpmPackageName(std::string(215, 'a')));
  EXPECT_TRUE(ValidNpmPackageName("@scope/pkg"));
  EXPECT_TRUE(ValidNpmPackageName("A.b_c-d"));
  for (const char* bad : {".", "..", "@scope/..", "@scope/.", "a/b", "", "@scope", "@/x", "a b", "caf\xc3\xa9"})
    EXPECT_FALSE(ValidNpmPackageName(bad)) << bad;
  // The scope comes back in lower case and with its "@". It takes a slash to have one, so "@babel"
  // alone gives an empty string.
  EXPECT_EQ(PackageScope("@Babel/core"), "@babel");
  EXPECT_EQ(PackageScope("@babel"), "");
  EXPECT_EQ(PackageScope("lodash"), "");
  EXPECT_TRUE(ValidShasum(std::string(40, 'a')));
  EXPECT_FALSE(ValidShasum(std::string(40, 'A')));
  EXPECT_FALSE(ValidShasum(std::string(39, 'a')));
}

TEST(Names, FallbackAndRegistryURLs) {
  // Trailing slashes of the base are dropped, so "R//" adds just one. The scope stays in the
  // directory part but not in the file name: @s/p gives @s/p/-/p-1.0.0.tgz. The second value tells
  // whether the name was usable.
  auto [url, ok] = FallbackTarballURL("R//", "@s/p", "1.0.0");
  EXPECT_TRUE(ok);
  EXPECT_EQ(url, "R/@s/p/-/p-1.0.0.tgz");
  EXPECT_EQ(FallbackTarballURL("R", "lodash", "4.17.21").first, "R/lodash/-/lodash-4.17.21.tgz");
  EXPECT_FALSE(FallbackTarballURL("R", "a/b", "1.0.0").second);
  std::string host(kLibrariesRegistryHost);
  EXPECT_TRUE(IsZvrTarballURL("https://" + host + "/javascript/x/-/x-1.0.0.tgz"));
  EXPECT_TRUE(IsZvrTarballURL("https://" + host + "/javascript-upstream/x"));
  EXPECT_FALSE(IsZvrTarballURL("http://" + host + "/javascript/x"));
  // The host however spelt: in capitals, as an absolute name, with its port.
  EXPECT_TRUE(IsZvrTarballURL("https://LIBRARIES.zolvane.dev/javascript/x"));
  EXPECT_TRUE(IsZvrTarballURL("https://" + host + ".:443/javascript/x"));
  EXPECT_FALSE(IsZvrTarballURL("https://" + host + "/python/x"));
  // The host must match as a whole, so a longer name that merely begins with it is refused.
  EXPECT_FALSE(IsZvrTarballURL("https://" + host + ".evil/javascript/x"));
}

TEST(Versions, ParseZVRVersion) {
  // The last "-zvr." splits base from sequence: "1.2.3-zvr.0-zvr.1" gives base 1.2.3-zvr.0 and
  // sequence 1. That base is accepted because sequences start at 1, so "-zvr.0" is no remediation
  // suffix, whereas "-zvr.1-zvr.2" holds two. An empty err marks a case that must parse.
  struct Case {
    std::string in, base;
    int64_t seq;
    std::string err;
  } cases[] = {
      {"1.2.3-zvr.4", "1.2.3", 4, ""},
      {"1.2.3-rc.1-zvr.2", "1.2.3-rc.1", 2, ""},
      {"1.2.3-zvr.0-zvr.1", "1.2.3-zvr.0", 1, ""},
      {"1.2.3", "", 0, "version \"1.2.3\" does not contain -zvr."},
      {"1.2.3-zvr.0", "", 0, "version \"1.2.3-zvr.0\" has remediation sequence 0, want 1 or greater"},
      {"1.2.3-zvr.1+b", "", 0, "version \"1.2.3-zvr.1+b\" places the remediation suffix in build metadata"},
      {"1.2.3-zvr.1-zvr.2", "", 0, "version \"1.2.3-zvr.1-zvr.2\" contains more than one remediation suffix"},
      {"1.2.3-zvr.1.5", "", 0, "version \"1.2.3-zvr.1.5\" has a non-numeric remediation sequence"},
      {"1.2.3-zvr.99999999999999999999", "", 0,
       "version \"1.2.3-zvr.99999999999999999999\" has an invalid remediation sequence: strconv.ParseInt: parsing "
       "\"99999999999999999999\": value out of range"},
      {"v1.2.3-zvr.1", "", 0, "version \"v1.2.3-zvr.1\" is not exact semantic versioning: "},
      {"1.2.3-zvr.01", "", 0, "version \"1.2.3-zvr.01\" is not exact semantic versioning: "},
  };
  for (const auto& c : cases) {
    auto r = ParseZVRVersion(c.in);
    if (c.err.empty()) {
      ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().Message();
      EXPECT_EQ(r->base, c.base);
      EXPECT_EQ(r->sequence, c.seq);
    } else {
      ASSERT_FALSE(r.ok()) << c.in;
      // Compares only as many characters as the case gives, since the semantic versioning messages
      // go on with details after the colon.
      EXPECT_EQ(r.error().Message().substr(0, c.err.size()), c.err);
    }
  }
}

TEST(Model, PackageNamesAndPatterns) {
  Package p;
  p.Name = "alias";
  // With neither a registry name nor a lockfile name set, both methods fall back to Name. These
  // checks must come before the assignments below, after which the two names differ.
  EXPECT_EQ(p.RegistryQueryName(), "alias");
  EXPECT_EQ(p.LockfileName(), "alias");
  p.RegistryName = "real";
  p.setLockfileName("key");
  EXPECT_EQ(p.RegistryQueryName(), "real");
  EXPECT_EQ(p.LockfileName(), "key");
  EXPECT_EQ(SkipReasonText(SkipReason::kNonPublicRegistry), "non-public registry");
  EXPECT_EQ(SkipReasonText(SkipReason::kProvenanceUnproven), "provenance unproven");
  EXPECT_EQ(SkipReasonText(SkipReason::kBundled), "bundled");
  std::string name;
  // The pattern captures the name without quotes or range. In a scoped entry the first "@" belongs
  // to the name and the second starts the range.
  EXPECT_TRUE(RE2::PartialMatch("\"@s/p@^1.0.0\":", YarnEntryNamePattern(), &name));
  EXPECT_EQ(name, "@s/p");
  EXPECT_TRUE(RE2::PartialMatch("owner/repo#main", YarnShorthandReferencePattern()));
}

}  // namespace
}  // namespace zolva::jslockfile
