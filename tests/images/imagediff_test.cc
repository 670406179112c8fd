/*
 * Checks how two images are compared by their SBOM packages and their vulnerability matches, and
 * which signing identities are accepted for attestations. Packages are paired by purl with the
 * version removed, so most expectations depend on which identifier a package yields and which of
 * several equal ones is used. Vulnerabilities are paired by id, whatever their namespace or
 * severity. The identity lookup is passed in as a callable, so its answers and failures are
 * supplied by small lambdas. The tests share no state, and the inputs are built in memory.
 */
#include "images/diff/diff.h"

#include <gtest/gtest.h>

namespace zolva::imagediff {
namespace {

// Builds a package whose references all have the same category and type, so that only the locator
// differs between them. The purls are taken by value and moved into the package.
spdx::Package pkg(std::string name, std::string version, std::vector<std::string> purls) {
  spdx::Package p{std::move(name), std::move(version), {}};
  for (std::string& l : purls) p.externalRefs.push_back({"PACKAGE-MANAGER", "purl", std::move(l)});
  return p;
}

TEST(ImageDiffTest, IdentifiersPerTypeWithoutVersion) {
  // Of these four locators two identifiers remain. The text that is no purl is passed over, and
  // curl@9 adds nothing because it reduces to an apk identifier when that type already has one.
  // The version goes but the arch qualifier stays.
  spdx::Package p = pkg("curl", "8.5.0-r0",
                        {"pkg:apk/alpine/curl@8.5.0-r0?arch=x86_64", "not a purl", "pkg:apk/alpine/curl@9",
                         "pkg:generic/curl@8.5.0"});
  // A reference that is not a purl must not contribute an identifier.
  p.externalRefs.push_back({"SECURITY", "cpe23Type", "cpe:2.3:a:curl"});
  EXPECT_EQ(purlID(p, {}),
            (std::vector<std::string>{"pkg:apk/alpine/curl?arch=x86_64", "pkg:generic/curl"}));
  EXPECT_EQ(purlID(p, {"apk"}), (std::vector<std::string>{"pkg:apk/alpine/curl?arch=x86_64"}));
  EXPECT_TRUE(purlID(p, {"npm"}).empty());
}

TEST(ImageDiffTest, PackagesAddedRemovedAndChanged) {
  spdx::Document from, to;
  // With only apk considered, busybox changes version, "gone" has no partner and "npm-only" yields
  // no identifier at all. "same" and "renamed" share an identifier and version 2, so the differing
  // names are not reported. "norefs" has nothing to be paired by and does not count as added.
  from.packages = {pkg("busybox", "1.36.0", {"pkg:apk/busybox@1.36.0"}),
                   pkg("busybox-second", "0.1", {"pkg:apk/busybox@0.1"}),  // same identifier: never compared
                   pkg("gone", "1", {"pkg:apk/gone@1"}),
                   pkg("same", "2", {"pkg:apk/same@2"}),
                   pkg("npm-only", "1", {"pkg:npm/x@1"})};
  to.packages = {pkg("busybox", "1.36.1", {"pkg:apk/busybox@1.36.1"}),
                 pkg("renamed", "2", {"pkg:apk/same@2"}),
                 pkg("new", "0.1", {"pkg:apk/new@0.1", "pkg:generic/new@0.1"}),
                 pkg("norefs", "1", {})};
  registryv1::PackagesDiff d = diffPackages(from, to, {"apk"});
  ASSERT_EQ(d.changed_size(), 1);
  EXPECT_EQ(d.changed(0).name(), "busybox");
  EXPECT_EQ(d.changed(0).previous().version(), "1.36.0");
  EXPECT_EQ(d.changed(0).previous().reference(), "pkg:apk/busybox@1.36.0");
  EXPECT_EQ(d.changed(0).current().reference(), "pkg:apk/busybox@1.36.1");
  ASSERT_EQ(d.added_size(), 1);
  EXPECT_EQ(d.added(0).name(), "new");
  ASSERT_EQ(d.removed_size(), 1);
  EXPECT_EQ(d.removed(0).name(), "gone");

  // Every type: the generic identifier is a second entry under the same name.
  registryv1::PackagesDiff all = diffPackages(from, to, {});
  // "new" carries an apk and a generic purl. An empty type list lets both through, and each
  // identifier is looked up on its own, giving two added entries.
  int newEntries = 0;
  for (const auto& a : all.added()) newEntries += a.name() == "new";
  EXPECT_EQ(newEntries, 2);
  bool npmRemoved = false;
  for (const auto& r : all.removed()) npmRemoved = npmRemoved || r.name() == "npm-only";
  EXPECT_TRUE(npmRemoved);
  spdx::Document plain;
  plain.packages = {from.packages[0], from.packages[2], from.packages[3]};
  // A protobuf message with no field set serializes to zero bytes, so this covers added, removed
  // and changed in one check.
  EXPECT_EQ(diffPackages(plain, plain, {}).ByteSizeLong(), 0u) << "identical SBOMs differ in nothing";
  // Two new packages under one identifier are both compared with the first old one.
  EXPECT_EQ(diffPackages(from, from, {}).changed_size(), 1);
}

TEST(ImageDiffTest, VulnerabilitiesByIdAlone) {
  // CVE-1 changes namespace and severity but is in both reports, so it appears nowhere in the
  // result. CVE-2 and CVE-3 each occur twice and still give one entry: the added one takes its
  // first match, ns-x, the removed one its last, Medium.
  ScanReport from{{{"CVE-1", "ns-a", "High"}, {"CVE-2", "ns-a", "Low"}, {"CVE-2", "ns-b", "Medium"}}};
  ScanReport to{{{"CVE-1", "ns-c", "Critical"}, {"CVE-3", "ns-x", "Low"}, {"CVE-3", "ns-y", "High"}}};
  registryv1::VulnerabilitiesDiff d = diffVulnerabilities(from, to);
  ASSERT_EQ(d.added_size(), 1);
  EXPECT_EQ(d.added(0).id(), "CVE-3");
  EXPECT_EQ(d.added(0).reference(), "ns-x");
  ASSERT_EQ(d.removed_size(), 1);
  EXPECT_EQ(d.removed(0).id(), "CVE-2");
  EXPECT_EQ(d.removed(0).severity(), "Medium") << "the last match of the from-image wins";

  // Fields the report does not use, such as "x", "artifact" and "source", must not make the parse
  // fail.
  Result<ScanReport> parsed = ParseScanReport(
      R"({"matches": [{"vulnerability": {"id": "CVE-9", "namespace": "n", "severity": "High", "x": 1}, "artifact": {}}], "source": {}})");
  ASSERT_TRUE(parsed.ok());
  ASSERT_EQ(parsed->matches.size(), 1u);
  EXPECT_EQ(parsed->matches[0].id, "CVE-9");
  EXPECT_FALSE(ParseScanReport("not json").ok());
}

TEST(ImageDiffTest, TrustedIdentities) {
  namespace iam = ::zolvane::platform::iam;
  // An empty callable is refused with a message of its own instead of being called.
  EXPECT_EQ(trustedIdentities(Context::Background(), {}).error().Message(),
            "verified attestation reads require an IAM identities client");
  // The list is captured by value, so the returned callable stays valid after answer has returned.
  auto answer = [](iam::IdentityList list) {
    return [list](const Context&) -> Result<iam::IdentityList> { return list; };
  };
  Result<std::vector<attestations::SigningIdentity>> none = trustedIdentities(Context::Background(), answer({}));
  EXPECT_EQ(none.error().Message(), "request was successful, but no identities were found");
  iam::IdentityList list;
  auto* syncer = list.add_items();
  syncer->set_id("aaaa/bbbb");
  syncer->set_service_principal(iam::CATALOG_SYNCER);
  auto* other = list.add_items();
  other->set_id("cccc/dddd");
  other->set_service_principal(iam::NOTIFIER);
  Result<std::vector<attestations::SigningIdentity>> ids = trustedIdentities(Context::Background(), answer(list));
  ASSERT_TRUE(ids.ok());
  ASSERT_EQ(ids->size(), 5u);
  // The last identity belongs to the catalog syncer although the notifier was added after it, so
  // the service principal decides, not the position. Its subject is the issuer, a slash and the
  // item's id.
  EXPECT_EQ(ids->back().subject, ids->back().issuer + "/aaaa/bbbb");
  auto failing = [](const Context&) -> Result<iam::IdentityList> { return NewError("denied"); };
  EXPECT_EQ(trustedIdentities(Context::Background(), failing).error().Message(), "failed IAM identities lookup: denied");
}

}  // namespace
}  // namespace zolva::imagediff
