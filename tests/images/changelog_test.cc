#include "images/changelog/changelog.h"

#include <sstream>

#include <gtest/gtest.h>

#include "base/json.h"
#include "frame/style.h"

namespace zolva::changelog {
namespace {

using json = nlohmann::json;

ImageSnapshot snapshot(PackageMap packages, std::optional<json> config = json{{"config", json::object()}}) {
  ImageSnapshot s;
  s.Digest = "sha256:" + std::string(64, 'a');
  if (config) s.Config = std::make_shared<const json>(std::move(*config));
  s.Packages = std::move(packages);
  return s;
}

PackageInfo pkg(const std::string& name, const std::string& version, const std::string& eco = "apk") {
  return PackageInfo{name, version, eco, "pkg:" + eco + "/" + name + "@" + version};
}

TEST(ChangelogTest, PackagesByKeyAndVersionText) {
  ImageSnapshot from = snapshot({{"apk:busybox", pkg("busybox", "1.36.0")},
                                 {"apk:zlib", pkg("zlib", "1.3")},
                                 {"apk:left", pkg("left", "1")},
                                 {"apk:moved", pkg("moved", "1")},
                                 {"apk:same", pkg("same", "2", "apk")}});
  PackageInfo samePurl = pkg("same", "2");
  samePurl.PURL = "pkg:apk/other/same@2";
  ImageSnapshot to = snapshot({{"apk:busybox", pkg("busybox", "1.36.1")},
                               {"apk:zlib", pkg("zlib", "v1.3")},
                               {"npm:moved", pkg("moved", "1", "npm")},
                               {"apk:same", samePurl},
                               {"apk:new", pkg("new", "0.1")}});
  ChangeSet c = AnalyzeChanges(from, to);
  ASSERT_EQ(c.Packages.Added.size(), 2u);  // new, and moved under npm
  ASSERT_EQ(c.Packages.Removed.size(), 2u);  // left, and moved under apk
  ASSERT_EQ(c.Packages.Updated.size(), 2u);
  EXPECT_TRUE(c.HasChanges());
  EXPECT_TRUE(AnalyzeChanges(from, from).Config.empty());
  EXPECT_FALSE(AnalyzeChanges(from, from).HasChanges());
}

TEST(ChangelogTest, Downgrades) {
  EXPECT_FALSE(IsDowngrade("1.2.3", "1.10.0"));
  EXPECT_TRUE(IsDowngrade("2.0.0", "1.9.9"));
  EXPECT_FALSE(IsDowngrade("r5", "r4"));
  EXPECT_FALSE(IsDowngrade("v1.2", "1.2.0"));
  EXPECT_TRUE(IsDowngrade("1.0.0", "1.0.0-rc1"));
}

TEST(ChangelogTest, ConfigurationDiff) {
  json from = {{"config", {{"Env", {"PATH=/usr/bin", "A=1"}}, {"User", ""}, {"Labels", {{"keep", "x"}}},
                           {"WorkingDir", "/old"}, {"Unknown", 1}}}};
  json to = {{"config", {{"Env", {"PATH=/usr/bin", "A=2"}}, {"User", "nonroot"},
                         {"Labels", {{"keep", "x"}, {"com.example.team", "core"}}},
                         {"ExposedPorts", {{"8080/tcp", json::object()}}}}}};
  ChangeSet c = AnalyzeChanges(snapshot({}, from), snapshot({}, to));
  std::map<std::string, ConfigChange> byField;
  for (const ConfigChange& ch : c.Config) byField[ch.Field] = ch;
  ASSERT_EQ(byField.size(), 5u);
  EXPECT_EQ(byField["Env"].Type, "changed");
  EXPECT_EQ(FormatValue(*byField["Env"].From), "[PATH=/usr/bin A=1]");
  EXPECT_EQ(byField["User"].Type, "added");
  EXPECT_EQ(byField["Labels[com.example.team]"].Type, "added");
  EXPECT_EQ(byField["ExposedPorts"].Type, "added");
  EXPECT_EQ(FormatValue(*byField["ExposedPorts"].To), "map[8080/tcp:map[]]");
  EXPECT_EQ(byField["WorkingDir"].Type, "removed");
  // Without a configuration on one side nothing is compared.
  EXPECT_TRUE(AnalyzeChanges(snapshot({}, std::nullopt), snapshot({}, to)).Config.empty());
}

TEST(ChangelogTest, ValuesAsGoPrintsThem) {
  const std::pair<json, const char*> cases[] = {
      {json(8080), "8080"},      {json(1.5), "1.5"},          {json(1000000), "1e+06"},
      {json(30000000000), "3e+10"}, {json(0.00001), "1e-05"}, {json(123456), "123456"},
      {json(nullptr), "<nil>"},  {json(true), "true"},        {json("x y"), "x y"},
      {json::parse(R"(["/bin/sh","-c","echo"])"), "[/bin/sh -c echo]"},
      {json::parse(R"({"b":"x","a":1})"), "map[a:1 b:x]"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(FormatValue(value), text) << value.dump();
}

class ChangelogTextTest : public ::testing::Test {
 protected:
  void SetUp() override { style::SetColorProfile(style::Profile::Ascii); }
};

TEST_F(ChangelogTextTest, WritesEntriesSectionsAndSanitisedValues) {
  ImageSnapshot older = snapshot({{"apk:busybox", pkg("busybox", "1.36.0")}, {"apk:gone", pkg("gone", "1")},
                                  {"apk:openssl", pkg("openssl", "3.1.0")}},
                                 json{{"config", {{"Labels", {{"a", "1"}}}}}});
  ImageSnapshot newer = snapshot({{"apk:busybox", pkg("busybox", "1.36.1")}, {"apk:curl", pkg("curl", "8.5.0")},
                                  {"apk:openssl", pkg("openssl", "3.0.9")}},
                                 json{{"config", {{"Labels", {{"a", "evil\x1b[31m\nnext"}}}}}});
  Entry first{"2025-03-04 17:05:09 UTC", newer.Digest, "", AnalyzeChanges(older, newer)};
  Entry initial{"2025-03-01 10:00:00 UTC", older.Digest, "Initial version", {}};
  std::ostringstream out;
  WriteDefault(out, "localhost:5000/acme/nginx:latest", {first, initial});
  std::string rule;
  for (int i = 0; i < 63; ++i) rule += "━";
  std::string digest = "sha256:" + std::string(64, 'a');
  EXPECT_EQ(out.str(),
            "Image Changelog: localhost:5000/acme/nginx:latest (showing 2 versions)\n\n" + rule + "\n" +
                "2025-03-04 17:05:09 UTC\n" + digest + "\n\n" +
                "Added 1 package(s):\n  + curl 8.5.0 (apk)\n\n"
                "Updated 2 package(s):\n  ~ busybox: 1.36.0 ↗ 1.36.1 (apk)\n  ~ openssl: 3.1.0 ↘ 3.0.9 (apk)\n\n"
                "Removed 1 package(s):\n  - gone 1 (apk)\n\n"
                "Configuration changes (1):\n  ~ Labels[a]: 1 → evilnext\n"
                "\n" + rule + "\n2025-03-01 10:00:00 UTC\n" + digest + "\n\n\n");
  EXPECT_EQ(out.str().find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace zolva::changelog

namespace zolva::changelog {
namespace {

TEST(ChangelogTest, PackagesFromTheFirstPackageManagerPurl) {
  auto ref = [](std::string locator, std::string category = "PACKAGE-MANAGER") {
    return spdx::ExternalRef{std::move(category), "purl", std::move(locator)};
  };
  spdx::Document doc;
  doc.packages = {
      {"busybox", "1.36.1-r0", {ref("pkg:apk/vorlen/busybox@1.36.1-r0?arch=x86_64")}},
      {"busybox-dup", "9", {ref("pkg:apk/vorlen/busybox@9")}},
      {"sha256:abc", "1", {ref("pkg:oci/x@1")}},
      {"tool", "1", {ref("pkg:apk/vorlen/tool@1"), ref("pkg:github/zolvane-dev/tool@1")}},
      {"noversion", "", {ref("pkg:npm/left-pad@1.3.0?x=y", "PACKAGE_MANAGER")}},
      {"cpeonly", "1", {ref("cpe:2.3:a", "SECURITY")}},
      {"noname", "1", {ref("pkg:apk/")}},
  };
  PackageMap m = PackagesFromDocument(doc);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m["apk:vorlen/busybox"].Version, "1.36.1-r0");
  EXPECT_EQ(m["apk:vorlen/busybox"].Name, "vorlen/busybox");
  EXPECT_EQ(m["npm:left-pad"].Version, "1.3.0");
  EXPECT_EQ(m["npm:left-pad"].PURL, "pkg:npm/left-pad@1.3.0?x=y");
}

TEST(ChangelogTest, Summaries) {
  ChangeSet c;
  EXPECT_EQ(GenerateSummary(c), "No changes");
  c.Packages.Added.resize(2);
  c.Packages.Removed.resize(1);
  c.Config.resize(3);
  EXPECT_EQ(GenerateSummary(c), "+2 pkgs, -1 pkgs, 3 config");
}

}  // namespace
}  // namespace zolva::changelog
