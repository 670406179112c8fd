// The skills commands' shared steps: the --group split, tags, sizes,
// loading a folder, and fetching with the token or anonymously against
// the fake registry.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "commands/skills/skills.h"
#include "commands/skills/skills_helpers.h"
#include "commands/skills/skills_pack.h"
#include "fake/registry/fake_registry.h"
#include "frame/impl.h"
#include "oci/errors.h"
#include "support/run_program.h"

namespace zolva::commands::skills {
namespace {

namespace fs = std::filesystem;

// The first segment is the organization and the rest, slashes included, is the folder path. One
// slash at either end is dropped, but an empty segment in the middle is an error. In the table, an
// empty error text marks an input that must succeed.
TEST(SkillsHelpers, SplitGroup) {
  struct Case {
    std::string in, org, path, error;
  } cases[] = {
      {"zolvane", "zolvane", "", ""},
      {"/zolvane/github/", "zolvane", "github", ""},
      {"a/b/c", "a", "b/c", ""},
      {"", "", "", ""},
      {"zolvane//github", "", "", "--group folder segments must be non-empty (no doubled slashes)"},
  };
  for (const Case& c : cases) {
    auto r = splitSkillsGroup(c.in);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok()) << c.in;
      EXPECT_EQ(r.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.in;
    EXPECT_EQ(r->org, c.org);
    EXPECT_EQ(r->folderPath, c.path);
  }
}

TEST(SkillsHelpers, HumanBytesAndTags) {
  struct Case {
    int64_t n;
    // The unit is chosen before rounding: 1048575 is one byte short of a megabyte, so it stays in
    // KB and rounds up to "1024.0 KB". A negative size is printed as plain bytes.
    std::string text;
  } sizes[] = {{0, "0 B"},          {1023, "1023 B"},          {1024, "1.0 KB"},     {1536, "1.5 KB"},
               {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}, {10485761, "10.0 MB"}, {-5, "-5 B"}};
  for (const Case& c : sizes) EXPECT_EQ(humanBytes(c.n), c.text) << c.n;

  // Tags are trimmed before duplicates are dropped, so " v1 " and "v1" count as one, and the first
  // appearance fixes the order.
  EXPECT_EQ(*normalizeTags({" v1 ", "v1", "latest", "v1"}), (std::vector<std::string>{"v1", "latest"}));
  EXPECT_EQ(normalizeTags({"v1", " "}).error().Message(), "--tag must not be empty");
  EXPECT_EQ(normalizeTags({}).error().Message(), "at least one --tag is required");
}

TEST(SkillsHelpers, RequireSkillsNamespace) {
  // A reference without a host counts as one in the skills registry, so it passes; naming the
  // uploads host explicitly is what gets refused.
  auto plain = ::zolva::skills::ParseRef("acme/x");
  EXPECT_TRUE(requireSkillsNamespace("delete", *plain).ok());
  auto upload = ::zolva::skills::ParseRef(::zolva::uploads::Host() + "/acme/x");
  EXPECT_EQ(requireSkillsNamespace("delete", *upload).error().Message(),
            "skills delete does not support " + ::zolva::uploads::Host() + " references (only " +
                ::zolva::skills::Host() + ")");
}

// Points the home and cache directories into a temporary directory, so tokens seeded by a test
// stay out of the user's own cache.
class SkillFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir("zolva-skill-folder");
    oldHome_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    oldCache_ = std::getenv("XDG_CACHE_HOME") ? std::getenv("XDG_CACHE_HOME") : "";
    ::setenv("HOME", (dir_ + "/home").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir_ + "/cache").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("HOME", oldHome_.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", oldCache_.c_str(), 1);
    fs::remove_all(dir_);
  }
  // Writes a minimal skill. The folder and the name in the front matter are separate arguments, so
  // a test can make them disagree.
  std::string skill(const std::string& name, const std::string& skillName) {
    fs::path root = fs::path(dir_) / name;
    fs::create_directories(root);
    std::ofstream(root / "SKILL.md") << "---\nname: " << skillName << "\ndescription: d\n---\n";
    return root.string();
  }
  std::string dir_, oldHome_, oldCache_;
};

TEST_F(SkillFolderTest, LoadResolvesLinksAndRefusesWhatIsNotASkill) {
  std::string real = skill("real/my-skill", "my-skill");
  // The link is called alias while the skill is called my-skill. Loading succeeds only because the
  // name is compared with the folder the link leads to.
  fs::create_symlink(real, fs::path(dir_) / "alias");
  auto viaLink = loadSkillDir(dir_ + "/alias");
  ASSERT_TRUE(viaLink.ok()) << viaLink.error().Message();
  EXPECT_EQ(viaLink->folder, fs::canonical(real).string());

  fs::create_directories(fs::path(dir_) / "empty");
  auto none = loadSkillDir(dir_ + "/empty");
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(Is(none.error(), errNotSkillDirectory()));
  // The message shows the resolved path, so the expected text is resolved as well; the temporary
  // directory may itself lie behind a link.
  EXPECT_EQ(none.error().Message(), fs::canonical(dir_ + "/empty").string() + " is not a skill directory (no SKILL.md)");

  fs::path linked = fs::path(dir_) / "linked";
  fs::create_directories(linked);
  // A linked folder is followed, but a linked SKILL.md is not, even when it points at a valid one.
  fs::create_symlink(fs::path(real) / "SKILL.md", linked / "SKILL.md");
  EXPECT_EQ(loadSkillDir(linked.string()).error().Message(), "SKILL.md must be a regular file");

  // This name breaks two rules at once, and both are reported in one message, joined by a
  // semicolon.
  std::string wrong = skill("other", "Bad_Name");
  EXPECT_EQ(loadSkillDir(wrong).error().Message(),
            "skill validation failed: name \"Bad_Name\" must match [a-z][a-z0-9-]*[a-z0-9] (lowercase alphanumeric and "
            "hyphens only); name \"Bad_Name\" does not match directory basename \"other\"");
}

TEST_F(SkillFolderTest, SizeLimitAndSkipWarnings) {
  std::string root = skill("sized", "sized");
  int64_t used = static_cast<int64_t>(fs::file_size(root + "/SKILL.md"));
  // Fills the folder to exactly the limit, counting SKILL.md, which is still allowed. The single
  // byte added next goes over it, though the rounded size in the message still reads 10.0 MB.
  std::ofstream(root + "/fill", std::ios::binary) << std::string(kMaxSkillDirBytes - used, 'x');
  EXPECT_TRUE(checkSkillDirSize(root).ok());
  std::ofstream(root + "/one", std::ios::binary) << "y";
  EXPECT_EQ(checkSkillDirSize(root).error().Message(), "skill directory size 10.0 MB exceeds 10 MB limit");

  fs::remove(root + "/fill");
  // The link's name ends in a terminal control sequence. The warning must show just "link", and
  // packing must go on without the file.
  fs::create_symlink("SKILL.md", root + "/link\x1b[2J");
  std::istringstream in;
  std::ostringstream out, err;
  Impl impl(in, out, err);
  auto loaded = loadSkillDir(root);
  ASSERT_TRUE(loaded.ok());
  auto img = packSkill(impl, loaded->folder, loaded->frontmatter);
  ASSERT_TRUE(img.ok()) << img.error().Message();
  EXPECT_EQ(err.str(), "Warning: skipping link (symlink or irregular file will not be published)\n");
}

TEST_F(SkillFolderTest, FetchFallsBackAndHintsAtPublishedTags) {
  fake::FakeRegistry registry;
  std::string repo = "acme/lint";
  std::string config = "{}", layer = "x";
  // The sizes 2 and 1 are the lengths of the config "{}" and the layer "x", and each digest comes
  // from storing that blob, so all of them must change together.
  std::string manifest = R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json","config":{"mediaType":"application/vnd.zolvane.skill.v1+json","size":2,"digest":")" +
                         registry.PutBlob(config) + R"("},"layers":[{"mediaType":"application/vnd.zolvane.skill.content.v1+tar","size":1,"digest":")" +
                         registry.PutBlob(layer) + R"("}]})";
  std::string digest = registry.PutManifest(repo, manifest, "application/vnd.oci.image.manifest.v1+json", "v2");
  // The tags are added out of order, so the sorted hint at the end can't come from insertion
  // order.
  registry.AddTags(repo, {"v10", "v1"}, digest);
  std::istringstream in;
  std::ostringstream out, err;
  Impl impl(in, out, err);

  // No token for the host: an anonymous fetch that works is taken.
  auto ref = oci::ParseReference(registry.host() + "/" + repo + ":v2");
  auto anon = fetchSkillImageWithOptions(Context::Background(), impl, *ref);
  ASSERT_TRUE(anon.ok()) << anon.error().Message();
  // Fetching also records the registry host as the audience on impl.
  EXPECT_EQ(impl.Audience, registry.host());
  EXPECT_TRUE(oci::remote::Resolve(anon->options).auth->IsAnonymous());

  // A token the registry refuses: the anonymous retry is the answer.
  testing::SeedAccessToken(dir_, registry.host(), testing::UnsignedTestJWT(registry.host()));
  // The 401 meets the fetch made with the token, and the anonymous retry then gets through.
  // Clearing the log leaves only this fetch's requests to be counted.
  registry.FailPath("/manifests/", 401);
  registry.ClearRequests();
  auto retried = fetchSkillImageWithOptions(Context::Background(), impl, *ref);
  ASSERT_TRUE(retried.ok()) << retried.error().Message();
  EXPECT_TRUE(oci::remote::Resolve(retried.value().options).auth->IsAnonymous());
  int manifestGets = 0;
  for (const auto& r : registry.Requests()) manifestGets += r.method == "GET" && r.path.find("/manifests/") != std::string::npos;
  // One refused request and one retry; a higher count would mean further attempts.
  EXPECT_EQ(manifestGets, 2);

  // A missing tag names the published ones, in byte order; a digest does not.
  auto missing = ::zolva::skills::ParseRef("acme/lint");
  auto missingRef = oci::ParseReference(registry.host() + "/" + repo + ":latest");
  auto failed = fetchSkillImageWithOptions(Context::Background(), impl, *missingRef);
  ASSERT_FALSE(failed.ok());
  Error hint = tagNotFoundError(Context::Background(), impl, missingRef->Context(), *missing, failed.error());
  // Byte order puts v10 before v2, because "1" sorts before "2".
  EXPECT_EQ(hint.Message(), "no \"latest\" tag for acme/lint; published versions: v1, v10, v2");
  auto byDigest = ::zolva::skills::ParseRef("acme/lint@sha256:" + std::string(64, '0'));
  // For a digest reference the result is an empty error, which tests as false, so there is no hint
  // to show.
  EXPECT_FALSE(tagNotFoundError(Context::Background(), impl, missingRef->Context(), *byDigest, failed.error()));
}

}  // namespace
}  // namespace zolva::commands::skills
