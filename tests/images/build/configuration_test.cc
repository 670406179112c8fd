// The image-assembly configuration: reading (strict and lenient),
// architectures, loading with includes, validation and the redacted
// writing of repository addresses.
#include "images/build/configuration.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "images/build/architecture.h"
#include "images/build/paths.h"
#include "support/run_program.h"

namespace zolva::build {
namespace {

class ConfigurationFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir("zolva-imgconf");
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  void write(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(dir_ + "/" + name).parent_path());
    std::ofstream(dir_ + "/" + name) << text;
  }
  Result<ImageConfiguration> load(const std::string& path, std::vector<std::string> includes = {},
                                  std::string* hashed = nullptr) {
    ImageConfiguration c;
    Status st = Load(Context::Background(), &c, path, includes, [&](std::string_view bytes) {
      if (hashed) *hashed += bytes;
    });
    if (!st.ok()) return st.error();
    return c;
  }
  std::string dir_;
  std::filesystem::path old_;
};

TEST(ArchitectureTest, AliasesAndConversions) {
  auto c = ParseImageConfiguration("archs: [x86_64, aarch64, armhf, armv7, loongarch64, mips, X86_64]\n", true);
  ASSERT_TRUE(c.ok()) << c.error().Message();
  EXPECT_EQ(c->Archs, (std::vector<std::string>{"amd64", "arm64", "arm/v6", "arm/v7", "loong64", "mips", "X86_64"}));
  EXPECT_FALSE(ParseImageConfiguration("archs: [[a]]\n", true).ok());

  EXPECT_EQ(ToAPK("x86"), "x86");
  EXPECT_EQ(ToAPK("loong64"), "loongarch64");
  EXPECT_EQ(ToQEmu("loong64"), "loong64");
  EXPECT_EQ(ToTriplet("arm/v7", "gnu"), "armv7l-unknown-linux-gnueabihf");
  EXPECT_EQ(ToRustTriplet("386", "musl"), "i686-unknown-linux-musl");
  EXPECT_EQ(ToTriplet("riscv64", "gnu"), "riscv64-unknown-linux-gnu");
  EXPECT_EQ(ToTriplet("loong64", "gnu"), "loong64-unknown-linux-gnu");
  OCIPlatform p = ToOCIPlatform("armhf");
  EXPECT_EQ(p.OS + "/" + p.Architecture + "/" + p.Variant, "linux/arm/v6");

  struct Case {
    const char *a, *b;
    bool want;
  } cases[] = {{"386", "amd64", true},   {"arm/v7", "arm64", true},  {"arm/v7", "arm/v6", false},
               {"s390x", "s390x", false}, {"386", "x86", false},      {"amd64", "amd64", true}};
  for (const Case& k : cases) EXPECT_EQ(Compatible(k.a, k.b), k.want) << k.a << " on " << k.b;
}

TEST(ConfigurationYAMLTest, StrictRefusesUnknownKeysLenientSkipsThem) {
  EXPECT_TRUE(ParseImageConfiguration("bogus: 1\ncmd: x\n", false).ok());
  auto strict = ParseImageConfiguration("cmd: x\nbogus: 1\n", true);
  ASSERT_FALSE(strict.ok());
  EXPECT_EQ(strict.error().Message(), "yaml: line 2: field bogus not found in type ImageConfiguration");
  auto nested = ParseImageConfiguration("accounts:\n  users:\n    - username: a\n      colour: red\n", true);
  ASSERT_FALSE(nested.ok());
  EXPECT_EQ(nested.error().Message(), "yaml: line 4: field colour not found in type User");
  EXPECT_FALSE(ParseImageConfiguration("a: &x 1\ncmd: *x\n", false).ok());  // aliases are refused
  EXPECT_FALSE(ParseImageConfiguration("accounts:\n  users:\n    - uid: -1\n", false).ok());
}

// Only the merge key merges, and it is refused; a quoted "<<" is a key
// like any other, as a written environment holding one reads back.
TEST(ConfigurationYAMLTest, TheMergeKeyIsRefusedAndAQuotedOneIsAKey) {
  for (const char* merged : {"environment:\n  <<: {A: b}\n", "environment:\n  !!merge <<: {A: b}\n"}) {
    auto refused = ParseImageConfiguration(merged, true);
    ASSERT_FALSE(refused.ok()) << merged;
    EXPECT_EQ(refused.error().Message(), "yaml: line 2: merge keys are not supported");
  }
  for (const char* quoted : {"environment:\n  \"<<\": x\n", "environment:\n  '<<': x\n"}) {
    auto read = ParseImageConfiguration(quoted, true);
    ASSERT_TRUE(read.ok()) << quoted << read.error().Message();
    EXPECT_EQ(read->Environment, (std::map<std::string, std::string>{{"<<", "x"}}));
  }
  ImageConfiguration c;
  c.Environment = {{"<<", "x"}};
  auto text = MarshalImageConfiguration(c);
  ASSERT_TRUE(text.ok()) << text.error().Message();
  auto back = ParseImageConfiguration(*text, true);
  ASSERT_TRUE(back.ok()) << *text << back.error().Message();
  EXPECT_EQ(back->Environment, c.Environment);
}

TEST(ConfigurationYAMLTest, WritesAlwaysKeysAndReadsBack) {
  ImageConfiguration c;
  c.Accounts.Users = std::vector<User>{{"app", 1000, std::nullopt, "", ""}};
  c.Entrypoint.Command = "/bin/app";
  c.Certificates = ImageCertificates{{{"ca", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"}}, {}};
  c.Environment = {{"A", "true"}, {"B", "0123"}, {"C", "two\nlines"}};
  auto text = MarshalImageConfiguration(c);
  ASSERT_TRUE(text.ok()) << text.error().Message();
  EXPECT_NE(text->find("entrypoint:\n  type: \"\"\n  command: /bin/app\n  shell-fragment: \"\"\n  services: {}\n"),
            std::string::npos)
      << *text;
  EXPECT_NE(text->find("accounts:\n  run-as: \"\"\n  users:\n    - username: app\n      uid: 1000\n      shell: \"\"\n"),
            std::string::npos)
      << *text;
  EXPECT_NE(text->find("      content: |\n        -----BEGIN CERTIFICATE-----\n"), std::string::npos) << *text;
  EXPECT_EQ(text->find("contents"), std::string::npos);  // empty contents are left out
  auto back = ParseImageConfiguration(*text, true);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(back->Environment, c.Environment);
  EXPECT_EQ(back->Certificates->Additional[0].Content, c.Certificates->Additional[0].Content);
  EXPECT_FALSE(back->Accounts.Users->front().GID.has_value());
  EXPECT_EQ(MarshalImageConfiguration(ImageConfiguration{}).value_or(""), "{}\n");
}

TEST(ConfigurationYAMLTest, WritingRedactsACopyOfTheAddresses) {
  ImageConfiguration c;
  c.Contents.Repositories = {"https://user:s3cret@apk.example.test/main", "@local /srv/apk"};
  c.Contents.Keyring = {"https://k:pw@keys.example.test/k.pub"};
  auto text = MarshalImageConfiguration(c);
  ASSERT_TRUE(text.ok()) << text.error().Message();
  EXPECT_NE(text->find("https://user:xxxxx@apk.example.test/main"), std::string::npos) << *text;
  EXPECT_NE(text->find("https://k:xxxxx@keys.example.test/k.pub"), std::string::npos);
  EXPECT_NE(text->find("@local /srv/apk"), std::string::npos);
  // The caller's configuration keeps the password it will send.
  EXPECT_EQ(c.Contents.Repositories[0], "https://user:s3cret@apk.example.test/main");
  EXPECT_EQ(c.Contents.Keyring[0], "https://k:pw@keys.example.test/k.pub");

  struct Case {
    std::string entry, want;
  } bad[] = {{"@ https://a.test", "invalid tag format in repository: @ (expected @tag format)"},
             {"@a  https://a.test", "invalid repository format: @a  https://a.test (expected either 'url' or '@tag url')"},
             {"x https://a.test", "invalid tag format in repository: x (expected @tag format)"}};
  for (const Case& k : bad) {
    ImageConfiguration b;
    b.Contents.BuildRepositories = {k.entry};
    auto r = MarshalImageConfiguration(b);
    ASSERT_FALSE(r.ok()) << k.entry;
    EXPECT_EQ(r.error().Message(), k.want);
  }
}

TEST_F(ConfigurationFiles, IncludeMergesAndHashesInOrder) {
  write("main.yaml", "cmd: a\ncontents:\n  packages: [x]\n  repositories: [\"https://r.test/os///\"]\n"
                     "environment:\n  K: main\ninclude: base.yaml\n");
  write("lib/base.yaml", "cmd: b\ncontents:\n  packages: [y]\nenvironment:\n  K: base\n  L: base\n");
  std::string hashed;
  auto c = load("main.yaml", {"lib"}, &hashed);
  ASSERT_TRUE(c.ok()) << c.error().Message();
  EXPECT_EQ(c->Cmd, "a");
  EXPECT_EQ(c->Contents.Packages, (std::vector<std::string>{"y", "x"}));
  EXPECT_EQ(c->Contents.Repositories, (std::vector<std::string>{"https://r.test/os"}));
  EXPECT_EQ(c->Environment, (std::map<std::string, std::string>{{"K", "main"}, {"L", "base"}}));
  EXPECT_EQ(hashed.find("cmd: a"), 0u);
  EXPECT_NE(hashed.find("cmd: b"), std::string::npos);
}

TEST_F(ConfigurationFiles, IncludeCycleAndDepthAreRefused) {
  write("a.yaml", "include: b.yaml\n");
  write("b.yaml", "include: a.yaml\n");
  auto cycle = load("a.yaml");
  ASSERT_FALSE(cycle.ok());
  std::string real = std::filesystem::canonical(dir_).string();
  EXPECT_EQ(cycle.error().Message(), "failed to read include file: failed to read include file: include cycle: " +
                                         real + "/a.yaml -> " + real + "/b.yaml -> " + real + "/a.yaml");
  write("self.yaml", "include: self.yaml\n");
  EXPECT_NE(load("self.yaml").error().Message().find("include cycle"), std::string::npos);
  for (int i = 0; i < 40; ++i) write("d" + std::to_string(i) + ".yaml", "include: d" + std::to_string(i + 1) + ".yaml\n");
  write("d40.yaml", "cmd: deep\n");
  auto deep = load("d0.yaml");
  ASSERT_FALSE(deep.ok());
  EXPECT_NE(deep.error().Message().find("includes nested deeper than 16 files"), std::string::npos);
}

TEST_F(ConfigurationFiles, LoadRefusals) {
  write("bad.yaml", "cmd: x\nnope: 1\n");
  EXPECT_EQ(load("bad.yaml").error().Message(),
            "failed to parse image configuration: yaml: line 2: field nope not found in type ImageConfiguration");
  write("base1.yaml", "contents:\n  baseimage:\n    image: cgr.test/base\nwork-dir: /w\n");
  EXPECT_EQ(load("base1.yaml").error().Message(),
            "when using base image, the only supported image specification are: contents, archs and includes");
  write("base2.yaml", "contents:\n  baseimage:\n    image: cgr.test/base\narchs: [amd64]\nvolumes: [/v]\n");
  EXPECT_TRUE(load("base2.yaml").ok());
  write("base3.yaml", "contents:\n  baseimage:\n    image: cgr.test/base\naccounts:\n  users: []\n");
  EXPECT_FALSE(load("base3.yaml").ok());
  EXPECT_FALSE(load("missing.yaml").ok());
}

TEST(ImageValidateTest, ChecksAndCompletes) {
  ImageConfiguration c;
  c.Entrypoint.Type = "service-bundle";
  c.Accounts.Users = std::vector<User>{{"app", 10, std::nullopt, "", ""}};
  ASSERT_TRUE(Validate(&c).ok());
  ASSERT_TRUE(Validate(&c).ok());
  EXPECT_EQ(c.Entrypoint.Command, "/bin/s6-svscan /sv");
  EXPECT_EQ(c.Contents.Packages, (std::vector<std::string>{"s6", "s6"}));
  EXPECT_EQ(c.Accounts.Users->front().HomeDir, "/home/app");

  struct Case {
    std::function<void(ImageConfiguration&)> set;
    std::string want;
  } cases[] = {
      {[](ImageConfiguration& k) { k.Accounts.Users = std::vector<User>{{"root", 0, 5u, "", "/root"}}; },
       "configured user {root 0 5  /root} has UID 0 (to run as root, use `run-as: 0`)"},
      {[](ImageConfiguration& k) { k.Accounts.Groups = std::vector<Group>{{"", 5, {"a", "b"}}}; },
       "configured group { 5 [a b]} has no configured group name"},
      {[](ImageConfiguration& k) { k.Format = "squashfs"; }, "invalid layer format \"squashfs\" (must be \"tar\" or \"erofs\")"},
      {[](ImageConfiguration& k) { k.Certificates = ImageCertificates{{{".ca", "x"}}, {}}; },
       "configured additional certificate \".ca\" has an invalid name, it must match ^[a-zA-Z0-9_-]+[a-zA-Z0-9_.-]*$"},
      {[](ImageConfiguration& k) { k.Contents.RuntimeKeyring = {{"k", "x"}, {"k", "y"}}; },
       "runtime_keyring entry \"k\" is a duplicate"},
      {[](ImageConfiguration& k) { k.Contents.RuntimeKeyring = {{"k", ""}}; }, "runtime_keyring entry \"k\" has no content"},
  };
  for (const Case& k : cases) {
    ImageConfiguration one;
    k.set(one);
    Status st = Validate(&one);
    ASSERT_FALSE(st.ok()) << k.want;
    EXPECT_EQ(st.error().Message(), k.want);
  }
  EXPECT_TRUE(ValidLayerFormat("") && ValidLayerFormat("erofs") && !ValidLayerFormat("zip"));
}

TEST_F(ConfigurationFiles, ResolvePathTriesIncludeFoldersInOrder) {
  write("here.yaml", "");
  write("one/x.yaml", "");
  write("two/x.yaml", "");
  write("two/here.yaml", "");
  EXPECT_EQ(ResolvePath("here.yaml", {"two"}).value_or(""), "here.yaml");
  EXPECT_EQ(ResolvePath("x.yaml", {"none", "two/", "one"}).value_or(""), "two/x.yaml");
  EXPECT_FALSE(ResolvePath("y.yaml", {"one", "two"}).ok());
}

TEST(PathContainsTest, ComparesWholeElements) {
  EXPECT_TRUE(PathContains("/a/b", "/a/b"));
  EXPECT_TRUE(PathContains("/a/b", "/a/b/c"));
  EXPECT_FALSE(PathContains("/a/b", "/a/bc"));
  EXPECT_TRUE(PathContains("/", "/x"));
  EXPECT_FALSE(PathContains("/a/b", "/a"));
}

}  // namespace
}  // namespace zolva::build
