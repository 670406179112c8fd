// The image-inspection tools as the agent calls them: configuration,
// history and files through the engine client against the fake engine,
// the manifest digest from the image cache, and package lists and
// comparisons over SBOMs handed in by the cache's generator.
#include <gtest/gtest.h>

#include "agent/analysis/sbom.h"
#include "agent/cache/cache.h"
#include "agent/engine/cli.h"
#include "agent/engine/client.h"
#include "agent/shared/progress.h"
#include "agent/tools/inspect_tools.h"
#include "base/json.h"
#include "fake/engine/fake_engine.h"
#include "tools_test_util.h"

namespace zolva::agent::tools {
namespace {

using json = nlohmann::json;
using testing::Call;
using testing::ScopedEnv;
using testing::TempDir;

// Sixty-four lower-case hex digits after the prefix is a form that isManifestDigest accepts, so
// the digest tool can hand this value back unchanged.
const std::string kDigest = "sha256:" + std::string(64, 'd');

// Member order matters here: C++ builds members from top to bottom and destroys them in reverse.
// Each temporary folder therefore exists before the variable or cache that uses its path, and
// outlives it. SetUp runs after all of them, so the client is made with both environment variables
// already in place.
class InspectTools : public ::testing::Test {
 protected:
  void SetUp() override {
    shared::SetUserOutput(&shown_);
    fake::FakeImage img;
    img.config = json::parse(R"({"User":"app","Env":["PATH=/bin"],"Cmd":["/app"],"WorkingDir":"/srv",
      "ExposedPorts":{"8080/tcp":{}},"Labels":{"a":"b"}})");
    // Entries stand newest first. The tool keeps that order in "layers" but turns it round for the
    // synthetic Dockerfile.
    img.history = json::parse(R"([
      {"Id":"sha256:2","CreatedBy":"COPY app /app # buildkit","Size":20,"Comment":"buildkit.dockerfile.v0"},
      {"Id":"<missing>","CreatedBy":"/bin/sh -c #(nop)  ADD file:abc in / ","Size":30,"Comment":""}
    ])");
    // One repeated byte proves how much was read but not from where, so the paging test relies on
    // the offsets in the message for the position.
    img.files["/etc/big"] = std::string(70000, 'z');
    engine_.AddImage("base:1", img);
    auto c = docker::Client::New({engine_.host()});
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with a null
    // client_.
    ASSERT_TRUE(c.ok()) << c.error().Message();
    client_ = *c;
  }
  // shown_ was registered by address and dies with the fixture, so the pointer has to be withdrawn
  // before that.
  void TearDown() override { shared::SetUserOutput(nullptr); }

  TempDir bin_;
  ScopedEnv cli_{docker::kContainerCLIEnv, bin_.Write("docker", "#!/bin/sh\n", true)};
  TempDir dockerConfig_;
  ScopedEnv config_{"DOCKER_CONFIG", dockerConfig_.path()};
  TempDir cacheDir_;
  cache::Cache cache_{cacheDir_.path() + "/images",
                      [](const Context&, const std::string& ref) -> Result<std::string> {
                        // rfind with position 0 is a prefix test. "base:1" and "myapp:dev" fall
                        // through to the error, which stands for an image no registry knows.
                        if (ref.rfind("zvr.example.dev/", 0) == 0) return kDigest;
                        return NewError("not in a registry");
                      }};
  fake::FakeEngine engine_{"1.41"};
  docker::ClientPtr client_;
  std::ostringstream shown_;
};

TEST_F(InspectTools, ConfigHistoryAndFilesComeFromTheEngine) {
  GetImageConfigTool config(client_, &cache_);
  // The whole object is compared, so an extra or missing field fails too. "ExposedPorts" is an
  // object keyed by port in the engine's config, and its keys become the "expose" list.
  EXPECT_EQ(Call(config, R"({"image":"base:1"})"),
            json::parse(R"({"user":"app","env":["PATH=/bin"],"cmd":["/app"],"workdir":"/srv","expose":["8080/tcp"],
                            "labels":{"a":"b"}})"));
  // Tool failures come back as JSON under "error".
  EXPECT_EQ(Call(config, R"({})")["error"], "image is required");
  EXPECT_EQ(Call(config, R"({"image":"gone:1"})")["error"].get<std::string>().rfind("failed to get image config: ", 0),
            0u);

  GetImageHistoryTool history(client_, &cache_);
  json h = Call(history, R"({"image":"base:1"})");
  EXPECT_EQ(h["total_layers"], 2);
  EXPECT_EQ(h["layers"][0], json::parse(R"({"id":"sha256:2","created_by":"COPY app /app # buildkit","size":20,
                                           "comment":"buildkit.dockerfile.v0"})"));
  EXPECT_FALSE(h["layers"][1].contains("comment"));
  // The oldest step comes first, so the second history entry leads. Its "/bin/sh -c #(nop)"
  // wrapper is dropped, while one of the two spaces after it and the trailing space stay.
  EXPECT_EQ(h["synthetic_dockerfile"], " ADD file:abc in / \nCOPY app /app # buildkit");
  json missing = Call(history, R"({"image":"gone:1"})");
  EXPECT_EQ(missing["layers"], nullptr);
  EXPECT_EQ(missing["total_layers"], 0);
  EXPECT_EQ(missing["error"].get<std::string>().rfind("failed to get image history: ", 0), 0u);

  ReadFileTool read(client_, &cache_);
  json page = Call(read, R"({"image":"base:1","path":"/etc/big","max_size":10,"offset":5})");
  EXPECT_EQ(page["content"], std::string(10, 'z'));
  EXPECT_EQ(page["exists"], true);
  EXPECT_EQ(page["total_size"], 70000);
  EXPECT_EQ(page["truncated"], true);
  // The notice uses the "error" field although the read succeeded and content is present. The next
  // offset is 5 + 10 = 15.
  EXPECT_EQ(page["error"],
            "Output truncated. File is 70000 bytes, returned 10 bytes starting at offset 5. Use offset=15 to read more.");
  json absent = Call(read, R"({"image":"base:1","path":"/nope"})");
  EXPECT_EQ(absent["exists"], false);
  // A file that isn't there is an ordinary answer, told apart from a failure by the missing
  // "error" key.
  EXPECT_FALSE(absent.contains("error"));
  EXPECT_EQ(Call(read, R"({"image":"base:1"})")["error"], "path is required");
  // Checked after the reads of both a present and an absent path, so a container left behind by
  // either would show up here.
  EXPECT_TRUE(engine_.Containers().empty()) << "the temporary containers are removed";
}

TEST_F(InspectTools, DigestOnlyForAManifestDigest) {
  GetImageDigestTool digest(client_, &cache_);
  EXPECT_EQ(Call(digest, R"({"image":"zvr.example.dev/app:1"})"), json({{"digest", kDigest}}));
  // A reference no registry knows gets the cache's local key, which is no
  // digest to pin.
  EXPECT_EQ(Call(digest, R"({"image":"myapp:dev"})"), json::object());
  EXPECT_EQ(Call(digest, R"({"image":""})")["error"], "image is required");

  // The cases vary one thing at a time: the algorithm with its length (64 or 128 digits), one
  // digit too few, upper-case hex, and a prefix that names no digest algorithm.
  struct Case {
    std::string digest;
    bool valid;
  } cases[] = {{kDigest, true},
               {"sha512:" + std::string(128, 'a'), true},
               {"sha256:" + std::string(63, 'a'), false},
               {"sha256:" + std::string(64, 'A'), false},
               {"local:" + std::string(64, 'a'), false}};
  for (const Case& c : cases) EXPECT_EQ(isManifestDigest(c.digest), c.valid) << c.digest;
}

// Builds a fresh SBOM for each call. Files is a set, so paths are sorted and duplicates merge.
analysis::SBOMPtr sbom(std::vector<analysis::Package> packages, std::set<std::string> files) {
  auto s = std::make_shared<analysis::SBOM>();
  s->Packages = std::move(packages);
  s->Files = std::move(files);
  return s;
}

// The image cache answers for the engine, so its files are the user's
// own: in the user's cache folder, and in memory alone when a relative
// $XDG_CACHE_HOME would put them below the working folder (a checkout's).
TEST(SharedImageCache, LivesInTheUsersCacheFolderOrInMemory) {
  {
    ScopedEnv xdg("XDG_CACHE_HOME", std::string("/x/cache"));
    EXPECT_EQ(SharedImageCacheDir(), "/x/cache/zolvane/agent/images");
  }
  {
    ScopedEnv xdg("XDG_CACHE_HOME", std::nullopt);
    // HOME counts once XDG_CACHE_HOME is unset, with ".cache" added below it.
    ScopedEnv home("HOME", std::string("/h"));
    EXPECT_EQ(SharedImageCacheDir(), "/h/.cache/zolvane/agent/images");
  }
  for (const std::string relative : {"cache", ".zolvane", "./x"}) {
    ScopedEnv xdg("XDG_CACHE_HOME", relative);
    EXPECT_EQ(SharedImageCacheDir(), "") << relative;
  }
}

TEST(SBOMTools, ListAndCompareThePackagesOfTheCachedSBOMs) {
  // The two images differ in three ways: musl changes version, curl and its library file are gone
  // from the second, and requests is the same in both.
  std::map<std::string, analysis::SBOMPtr> byRef = {
      {"orig:1", sbom({{"musl", "1.2.4", "apk", ""}, {"curl", "8.5", "apk", ""}, {"requests", "2.31", "python", ""}},
                      {"/usr/lib/libcurl.so.4", "/etc/os-release"})},
      {"mig:1", sbom({{"musl", "1.2.5", "apk", ""}, {"requests", "2.31", "python", ""}}, {"/etc/os-release"})},
  };
  int generated = 0;
  // The first function makes an SBOM, the second gives the digest for a reference. That digest
  // repeats the reference's first letter, so "orig:1", "mig:1" and "gone:1" stay distinct; a new
  // image here needs a first letter of its own.
  analysis::SBOMCache sboms(
      [&](const Context&, const std::string& ref) -> Result<analysis::SBOMPtr> {
        // Counted before the lookup, so failed attempts are included in the total checked at the
        // end.
        ++generated;
        auto it = byRef.find(ref);
        if (it == byRef.end()) return NewError("no such image");
        return it->second;
      },
      [](const std::string& ref) -> Result<std::string> { return "sha256:" + std::string(64, ref[0]); });

  ListPackagesTool list(sboms);
  json all = Call(list, R"({"image":"orig:1","format":"all","limit":2})");
  // "count" is what was returned after the limit, "total_count" what the image holds.
  EXPECT_EQ(all["count"], 2);
  EXPECT_EQ(all["total_count"], 3);
  EXPECT_EQ(all["packages"].size(), 2u);
  EXPECT_EQ(all["error"], "Output truncated. Showing 2 of 3 packages. Use limit parameter to see more.");
  // The format "pip" selects packages whose type is "python"; the two apk packages are left out.
  json pip = Call(list, R"({"image":"orig:1","format":"pip"})");
  EXPECT_EQ(pip["packages"], json::parse(R"([{"name":"requests","version":"2.31"}])"));
  EXPECT_FALSE(pip.contains("error"));
  EXPECT_EQ(Call(list, R"({"image":"orig:1","format":"gem"})")["error"],
            "invalid format: gem (must be 'apk', 'deb', 'rpm', 'pip', 'npm', or 'all')");
  EXPECT_EQ(Call(list, R"({"image":"gone:1","format":"all"})")["error"],
            "failed to get SBOM for image: no such image");

  CompareLayersTool compare(sboms);
  json packages = Call(compare, R"({"original_image":"orig:1","migrated_image":"mig:1","comparison_type":"packages"})");
  EXPECT_EQ(packages["match"], false);
  // A braced single string makes a one-element JSON array, not a plain string.
  EXPECT_EQ(packages["original_only"], json({"curl@8.5"}));
  // Both packages of "mig:1" also exist in "orig:1", and an empty list is left out of the answer.
  EXPECT_FALSE(packages.contains("migrated_only"));
  EXPECT_EQ(packages["differences"],
            json::parse(R"([{"name":"musl","original_version":"1.2.4","migrated_version":"1.2.5","type":"apk"}])"));
  // Just the changed musl version counts here; curl, present on one side, is reported in
  // "original_only" without adding to the number.
  EXPECT_EQ(packages["total_differences"], 1);
  json libraries = Call(compare, R"({"original_image":"orig:1","migrated_image":"mig:1","comparison_type":"libraries"})");
  EXPECT_EQ(libraries["original_only"], json({"/usr/lib/libcurl.so.4"}));
  json full = Call(compare,
                   R"({"original_image":"orig:1","migrated_image":"mig:1","comparison_type":"full","limit":1})");
  EXPECT_EQ(full["summary"].get<std::string>().rfind("Packages: ", 0), 0u);
  EXPECT_NE(full["summary"].get<std::string>().find(" | Files: "), std::string::npos);
  EXPECT_EQ(Call(compare, R"({"original_image":"orig:1","migrated_image":"mig:1","comparison_type":"layers"})")["error"],
            "invalid comparison_type: layers (must be 'packages', 'files', 'libraries', or 'full')");
  EXPECT_EQ(Call(compare, R"({"original_image":"orig:1","migrated_image":"gone:1","comparison_type":"files"})")["error"],
            "failed to get SBOM for migrated image: no such image");
  // Both tools share one cache: "orig:1" and "mig:1" cost one call each, and "gone:1" costs two,
  // one from the list and one from the comparison, because a failure isn't kept. That makes 4.
  EXPECT_EQ(generated, 4) << "each image's SBOM is made once, the unknown one tried each time";
}

}  // namespace
}  // namespace zolva::agent::tools
