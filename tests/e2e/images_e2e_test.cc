// `zolva images list` and `zolva images repos` as a user meets them: the
// built program against the fake platform serving the groups service and
// the typed registry fake (which refuses any bearer but the cached token).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/json.h"
#include "support/run_program.h"
#include "support/test_paths.h"
#include "tests/e2e/platform_names.h"
#include "tests/fake/iam/groups_service.h"
#include "tests/fake/platform/scripted_server.h"
#include "tests/fake/registry/registry_api.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;
namespace rv2 = ::zolvane::platform::registry::v2;


class ImagesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zolva-images-e2e");
    fs::create_directories(dir_ + "/home/.config");
    fs::create_directories(dir_ + "/work");
    token_ = UnsignedTestJWT(kAudience);
    registry_.state.RequireBearer(token_);
    std::vector<grpc::Service*> services = registry_.Services();
    services.push_back(&groups_);
    api_ = fake::StartFakePlatform(services);
    issuer_ = fake::StartFakePlatform();
    ASSERT_TRUE(api_ && issuer_);
    SeedAccessToken(dir_, kAudience, token_);
  }
  void TearDown() override {
    api_.reset();
    issuer_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Two organizations, a folder, and tags of every kind.
  void seed() {
    acme_ = groups_.AddOrganization("acme").uid();
    groups_.AddOrganization("beta");
    std::string dev = groups_.AddFolder(acme_, "dev").uid();
    nginx_ = registry_.state.AddRepo(acme_, "nginx").uid();
    auto now = std::chrono::system_clock::now();
    registry_.state.AddTag(nginx_, "1.25", "sha256:aaaa", now - std::chrono::hours(2));
    registry_.state.AddTag(nginx_, "latest", "sha256:aaaa", now - std::chrono::hours(2));
    registry_.state.AddTag(nginx_, "1.24", "sha256:bbbb", now - std::chrono::hours(72)).set_deprecated(true);
    registry_.state.AddTag(nginx_, "sha256-aaaa.sig", "sha256:cccc");
    registry_.state.AddTag(nginx_, "1.25-r1", "sha256:aaaa");
    registry_.state.AddTag(nginx_, "latest-20260101", "sha256:aaaa");
    registry_.state.AddTag(nginx_, "1.25_git20260914", "sha256:aaaa");
    std::string web = registry_.state.AddRepo(dev, "web,api").uid();
    registry_.state.AddTag(web, "v1", "sha256:dddd", now - std::chrono::hours(1));
    registry_.state.AddRepo(acme_, "empty");
  }

  ProgramResult zolva(std::vector<std::string> args) { return RunProgram(programOptions(std::move(args))); }

  ProgramOptions programOptions(std::vector<std::string> args) {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = {"--api",      api_->url(), "--issuer", issuer_->url(), "--console", "http://127.0.0.1",
              "--registry", std::string("https://") + kImagesHost, "--audience", kAudience};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = IsolatedEnv(dir_);
    o.cwd = dir_ + "/work";
    return o;
  }

  nlohmann::json lastRequest(const char* method) {
    auto calls = registry_.state.Calls(method);
    if (calls.empty()) return nullptr;
    return nlohmann::json::parse(calls.back().request_json);
  }

  std::string dir_, token_, acme_, nginx_;
  fake::iam::GroupsService groups_;
  fake::registry::RegistryAPI registry_;
  std::unique_ptr<fake::ScriptedServer> api_, issuer_;
};

TEST_F(ImagesE2E, TableShowsPullReferencesWithoutDeprecatedTagsAndTheFakeSawThePageSizeAndFilters) {
  seed();
  auto r = zolva({"images", "list", "--parent", "acme", "-o", "table"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto rows = Lines(r.out);
  ASSERT_GE(rows.size(), 3u) << r.out;
  EXPECT_TRUE(has(rows[0], "PULL URI") && has(rows[0], "LASTUPDATED")) << rows[0];
  EXPECT_TRUE(has(r.out, std::string(kImagesHost) + "/acme/nginx:1.25 ")) << r.out;
  EXPECT_TRUE(has(r.out, std::string(kImagesHost) + "/acme/nginx:latest ")) << r.out;
  EXPECT_FALSE(has(r.out, "nginx:1.24")) << "deprecated tags stay out of the table";
  for (const char* hidden : {"sha256-aaaa.sig", "1.25-r1", "latest-20260101", "_git"}) EXPECT_FALSE(has(r.out, hidden));
  // Children of acme only: the folder's repository is not listed.
  EXPECT_FALSE(has(r.out, "web,api")) << r.out;

  auto repos = lastRequest("ListRepos");
  EXPECT_EQ(repos["pageSize"], 1000);
  EXPECT_EQ(repos["uidp"], (nlohmann::json{{"childrenOf", acme_}}));
  auto tags = registry_.state.Calls("ListTags");
  ASSERT_EQ(tags.size(), 2u) << "one listing per repository";
  for (const auto& call : tags) {
    auto req = nlohmann::json::parse(call.request_json);
    EXPECT_EQ(req["pageSize"], 1000);
    EXPECT_FALSE(req.contains("includeReferrers") || req.contains("includeDates") || req.contains("includeEpochs") ||
                 req.contains("includeVcsSnapshots"))
        << req;
    EXPECT_FALSE(req.contains("updatedSince"));
    EXPECT_EQ(call.Metadata("authorization"), "Bearer " + token_);
  }

  auto wide = zolva({"images", "list", "--parent", "acme", "--recursive", "--show-epochs", "--show-referrers",
                     "--updated-within", "24h", "-o", "wide"});
  ASSERT_EQ(wide.status, 0) << wide.err;
  EXPECT_TRUE(has(wide.out, std::string(kImagesHost) + "/acme/dev/web,api:v1")) << wide.out;
  auto req = lastRequest("ListTags");
  EXPECT_TRUE(req["includeEpochs"]) << req;
  EXPECT_TRUE(req["includeReferrers"]);
  ASSERT_TRUE(req.contains("updatedSince")) << req;
  EXPECT_EQ(lastRequest("ListRepos")["uidp"], (nlohmann::json{{"descendantsOf", acme_}}));
}

TEST_F(ImagesE2E, TreeTerseIdJSONAndCSVFollowTheListing) {
  seed();
  auto tree = zolva({"images", "list", "--parent", "acme", "--recursive"});
  ASSERT_EQ(tree.status, 0) << tree.err;
  EXPECT_TRUE(has(tree.out, std::string("[") + kImagesHost + "/acme]")) << tree.out;
  EXPECT_TRUE(has(tree.out, "[nginx]") && has(tree.out, "[dev]") && has(tree.out, "[web,api]")) << tree.out;
  EXPECT_TRUE(has(tree.out, "sha256:aaaa\n")) << tree.out;
  EXPECT_TRUE(has(tree.out, "[1.24]")) << "the tree shows deprecated tags";

  auto terse = zolva({"images", "list", "--parent", "acme", "--recursive", "-o", "terse"});
  ASSERT_EQ(terse.status, 0) << terse.err;
  EXPECT_TRUE(has(terse.out, std::string(kImagesHost) + "/dev/web,api:v1@sha256:dddd\n")) << terse.out;
  EXPECT_TRUE(has(terse.out, std::string(kImagesHost) + "/acme/nginx:1.24@sha256:bbbb\n")) << terse.out;

  auto ids = zolva({"images", "list", "--parent", "acme", "-o", "id"});
  ASSERT_EQ(ids.status, 0) << ids.err;
  auto idLines = Lines(ids.out);
  EXPECT_EQ(idLines.size(), 3u) << ids.out;
  EXPECT_TRUE(std::is_sorted(idLines.begin(), idLines.end()));

  auto json = zolva({"images", "list", "--parent", "acme", "-o", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  auto doc = nlohmann::json::parse(json.out);
  ASSERT_EQ(doc.size(), 2u) << doc;
  EXPECT_EQ(doc[0]["repo"]["name"], "empty");
  EXPECT_EQ(doc[0]["tags"], nlohmann::json::array());
  EXPECT_EQ(doc[1]["tags"].size(), 3u);
  EXPECT_EQ(doc[1]["tags"][0].value("deprecated", false) || doc[1]["tags"][2].value("deprecated", false), true);
  EXPECT_TRUE(doc[1]["repo"].contains("createTime"));

  auto csv = zolva({"images", "list", "--parent", "acme", "--recursive", "-o", "csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  auto rows = Lines(csv.out);
  EXPECT_EQ(rows[0], "Organization,Repo,Tag,Digest,LastUpdated");
  EXPECT_TRUE(has(csv.out, "\nacme/dev,\"web,api\",v1,sha256:dddd,")) << csv.out;
}

TEST_F(ImagesE2E, RedactsRuntimeRepositoryPasswordsInJSON) {
  seed();
  {
    std::lock_guard<std::mutex> held(registry_.state.mu);
    registry_.state.repos[nginx_].mutable_custom_overlay()->mutable_contents()->add_runtime_repositories(
        "https://bot:hunter2@apk.example/main");
  }
  auto json = zolva({"images", "list", "--parent", "acme", "-o", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_FALSE(has(json.out, "hunter2"));
  EXPECT_TRUE(has(json.out, "https://bot:xxxxx@apk.example/main")) << json.out;
  auto repos = zolva({"images", "repos", "list", "--parent", "acme", "-o", "json"});
  ASSERT_EQ(repos.status, 0) << repos.err;
  EXPECT_FALSE(has(repos.out, "hunter2")) << repos.out;
}

TEST_F(ImagesE2E, RefusalsAndEmptyListings) {
  seed();
  auto yaml = zolva({"images", "list", "--parent", "acme", "-o", "yaml"});
  EXPECT_EQ(yaml.status, 1);
  EXPECT_TRUE(has(yaml.err, "format option \"yaml\" is not implemented")) << yaml.err;
  EXPECT_TRUE(registry_.state.Calls("ListTags").empty()) << "a format the listing lacks is refused before it runs";
  EXPECT_EQ(yaml.out, "");

  auto none = zolva({"images", "list", "--parent", "acme", "--repo", "nothing"});
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(has(none.err, "no images found")) << none.err;

  size_t before = registry_.state.Calls().size() + groups_.Calls().size();
  auto pub = zolva({"images", "list", "--public", "--parent", "acme", "-o", "json"});
  EXPECT_EQ(pub.status, 1);
  auto err = nlohmann::json::parse(pub.err, nullptr, false);
  ASSERT_TRUE(err.is_object()) << pub.err;
  EXPECT_EQ(err.value("error", "").find("cannot specify a parent when listing public repos\n\nzolva images list "), 0u)
      << pub.err;
  EXPECT_EQ(registry_.state.Calls().size() + groups_.Calls().size(), before) << "no call is made";
}

TEST_F(ImagesE2E, NoParentListsEveryOrganizationAndAtMostTenTagListingsRunAtOnce) {
  acme_ = groups_.AddOrganization("acme").uid();
  std::string beta = groups_.AddOrganization("beta").uid();
  for (int i = 0; i < 30; ++i) {
    std::string repo = registry_.state.AddRepo(i % 2 ? acme_ : beta, "r" + std::to_string(i)).uid();
    registry_.state.AddTag(repo, "latest", "sha256:" + std::to_string(i));
  }
  registry_.state.SetLatency(std::chrono::milliseconds(30));
  auto r = zolva({"images", "list", "-o", "terse"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lines(r.out).size(), 30u);
  EXPECT_TRUE(has(Lines(r.out)[0], "/acme/")) << "groups by the parent's name";
  EXPECT_LE(registry_.state.MaxTagListsInFlight(), 10);
  EXPECT_GT(registry_.state.MaxTagListsInFlight(), 1);

  registry_.state.SetLatency(std::chrono::milliseconds(0));
  registry_.state.FailWith("ListTags", grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "no tags for you"), 1, 5);
  auto failed = zolva({"images", "list", "-o", "terse"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(has(failed.err, "no tags for you")) << failed.err;
  EXPECT_EQ(failed.out, "") << "nothing is printed after a failed listing";
}

TEST_F(ImagesE2E, TagsListSortsByNameAndResolveFindsSiblingsOfADigest) {
  seed();
  auto list = zolva({"images", "tags", "list", "--parent", "acme"});
  ASSERT_EQ(list.status, 0) << list.err;
  auto rows = Lines(list.out);
  ASSERT_EQ(rows.size(), 5u) << list.out;
  EXPECT_TRUE(has(rows[0], "TAG") && has(rows[0], "REPO") && has(rows[0], "DIGEST") && has(rows[0], "LAST UPDATED"))
      << rows[0];
  EXPECT_TRUE(has(rows[2], "1.24 ") && has(rows[3], "1.25 ") && has(rows[4], "latest ")) << list.out;
  EXPECT_TRUE(has(rows[3], "| nginx ")) << rows[3];
  auto tagCalls = registry_.state.Calls("ListTags");
  ASSERT_EQ(tagCalls.size(), 2u) << "one listing per repository";
  auto req = nlohmann::json::parse(tagCalls.back().request_json);
  EXPECT_FALSE(req.contains("includeReferrers") || req.contains("includeEpochs")) << req;
  EXPECT_EQ(tagCalls.back().Metadata("authorization"), "Bearer " + token_);

  auto active = zolva({"images", "tags", "list", "--parent", "acme", "--active-only", "-o", "json"});
  EXPECT_EQ(active.status, 1);
  EXPECT_TRUE(has(active.err, "no tags found")) << active.err;

  auto all = zolva({"images", "tags", "resolve", std::string(kImagesHost) + "/acme/nginx:1.25", "--all", "-o", "json"});
  ASSERT_EQ(all.status, 0) << all.err;
  auto doc = nlohmann::json::parse(all.out);
  ASSERT_EQ(doc.size(), 2u) << doc;
  EXPECT_EQ(doc[0]["name"], "1.25");
  EXPECT_EQ(doc[1]["name"], "latest");
  auto last = lastRequest("ListTags");
  EXPECT_EQ(last["digest"], "sha256:aaaa") << last;

  auto one = zolva({"images", "tags", "resolve", std::string(kImagesHost) + "/acme/nginx:1.25"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(Lines(one.out).size(), 3u) << one.out;
  EXPECT_TRUE(has(Lines(one.out)[0], "TAG") && !has(Lines(one.out)[0], "REPO")) << one.out;

  auto none = zolva({"images", "tags", "resolve", std::string(kImagesHost) + "/acme/nothing:1"});
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(has(none.err, "no repositories found matching: nothing")) << none.err;
  auto bad = zolva({"images", "tags", "resolve", "UPPER/Case::x"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(has(bad.err, "invalid image reference: UPPER/Case::x (")) << bad.err;
}

TEST_F(ImagesE2E, ReposCreateUpdateDeleteReportOnTheErrorStream) {
  acme_ = groups_.AddOrganization("acme").uid();
  auto made = zolva({"images", "repos", "create", "web", "--parent", "acme", "--tier", "fips"});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out, "");
  EXPECT_TRUE(has(made.err, "ID: " + acme_ + "/")) << made.err;
  EXPECT_TRUE(has(made.err, "\nName: web\nTier: FIPS\n")) << made.err;
  auto create = lastRequest("CreateRepo");
  EXPECT_EQ(create["parent"], acme_);
  EXPECT_EQ(create["repo"]["catalogTier"], "CATALOG_TIER_FIPS");

  size_t before = registry_.state.Calls().size();
  auto bad = zolva({"images", "repos", "create", "api", "--parent", "acme", "--tier", "unknown"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(has(bad.err, "unrecognized tier: \"unknown\"")) << bad.err;
  EXPECT_EQ(registry_.state.Calls().size(), before);

  auto updated = zolva({"images", "repos", "update", "web", "--parent", "acme", "--bundles", "a, b,,c"});
  ASSERT_EQ(updated.status, 0) << updated.err;
  auto update = lastRequest("UpdateRepo");
  EXPECT_EQ(update["updateMask"], "bundles") << update;
  EXPECT_EQ(update["repo"]["bundles"], (nlohmann::json{"a", "b", "", "c"}));
  EXPECT_TRUE(has(updated.err, "Tier: FIPS")) << updated.err;

  auto help = zolva({"images", "repos", "update", "--help"});
  ASSERT_EQ(help.status, 0) << help.err;
  EXPECT_TRUE(has(help.out, "\nAdmin Flags:\n")) << help.out;
  auto adminAt = help.out.find("Admin Flags:");
  EXPECT_GT(help.out.find("--bundles"), adminAt);
  EXPECT_LT(help.out.find("--description"), adminAt);

  auto gone = zolva({"images", "repos", "delete", "gone", "--parent", "acme", "--allow-missing"});
  EXPECT_EQ(gone.status, 0) << gone.err;
  EXPECT_EQ(gone.out + gone.err, "");
  auto missing = zolva({"images", "repos", "delete", "gone", "--parent", "acme", "-o", "json"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(nlohmann::json::parse(missing.err, nullptr, false).value("code", 0), 4) << missing.err;

  auto deleted = zolva({"images", "repos", "delete", "web", "--parent", "acme"});
  ASSERT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_TRUE(has(deleted.err, "\nName: web\n")) << deleted.err;
  EXPECT_TRUE(registry_.state.Calls("DeleteRepo").size() == 1);
}

// ---- images history.

std::string hex64(char c) { return "sha256:" + std::string(64, c); }

class ImagesHistoryE2E : public ImagesE2E {
 protected:
  // nginx:1.25 moved from a single image to two indexes; the registry lists
  // its history oldest first.
  void seedHistory() {
    acme_ = groups_.AddOrganization("acme").uid();
    nginx_ = registry_.state.AddRepo(acme_, "nginx").uid();
    tag_ = registry_.state.AddTag(nginx_, "1.25", hex64('c')).uid();
    using std::chrono::hours;
    auto base = std::chrono::sys_days(std::chrono::year(2024) / 3 / 5) + hours(14) + std::chrono::minutes(7) +
                std::chrono::seconds(9);
    registry_.state.AddHistory(tag_, base - hours(48), hex64('a'));
    registry_.state.AddHistory(tag_, base - hours(24), hex64('b'));
    registry_.state.AddHistory(tag_, base, hex64('c'));
    registry_.state.SetIndex(nginx_, hex64('b'), {{"arm64", hex64('2'), 1073741823}, {"amd64", hex64('1'), 1073741824}});
    registry_.state.SetIndex(nginx_, hex64('c'), {{"amd64", hex64('3'), 5242880}});
  }
  std::string tag_;
};

TEST_F(ImagesHistoryE2E, CSVHasOneQuotedLinePerArchitectureNewestFirstAndTheFakeSawEachLookup) {
  seedHistory();
  auto r = zolva({"images", "history", "nginx:1.25", "--parent", "acme", "-o", "csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Time,Manifest Digest,Architecture,Arch Digest,Size\n"
            "2024-03-05 14:07:09 UTC," + hex64('c') + ",amd64," + hex64('3') + ",5.00 MB\n"
            "2024-03-04 14:07:09 UTC," + hex64('b') + ",amd64," + hex64('1') + ",1.00 GB\n"
            "2024-03-04 14:07:09 UTC," + hex64('b') + ",arm64," + hex64('2') + ",1024.00 MB\n"
            "2024-03-03 14:07:09 UTC," + hex64('a') + ",,,\n");
  EXPECT_EQ(r.err, "");

  EXPECT_EQ(lastRequest("v1.ListTagHistory"), (nlohmann::json{{"parentId", tag_}}));
  EXPECT_EQ(registry_.state.Calls("v1.GetArchs").size(), 3u);
  // The metadata entries follow the order GetArchs gave; sizes are asked by
  // the index digest.
  auto metadata = registry_.state.Calls("v1.ListManifestMetadata");
  ASSERT_EQ(metadata.size(), 2u);
  nlohmann::json indexB;
  for (const auto& c : metadata) {
    auto req = nlohmann::json::parse(c.request_json);
    if (req["items"].size() == 2) indexB = req;
    EXPECT_EQ(c.Metadata("authorization"), "Bearer " + token_);
  }
  EXPECT_EQ(indexB, (nlohmann::json{{"repoId", nginx_},
                                    {"items",
                                     {{{"indexFilter", {{"digest", hex64('b')}, {"arch", "arm64"}}}},
                                      {{"indexFilter", {{"digest", hex64('b')}, {"arch", "amd64"}}}}}}}))
      << indexB;
  auto sizes = registry_.state.Calls("v1.GetSize");
  ASSERT_EQ(sizes.size(), 3u);
  for (const auto& c : sizes) EXPECT_EQ(nlohmann::json::parse(c.request_json)["repoId"], nginx_);

  auto json = zolva({"images", "history", "nginx:1.25", "--parent", "acme", "-o", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  auto doc = nlohmann::json::parse(json.out);
  ASSERT_EQ(doc.size(), 3u);
  EXPECT_EQ(doc[0]["architectures"]["amd64"], (nlohmann::json{{"digest", hex64('3')}, {"size", 5242880}}));
  EXPECT_EQ(doc[2]["architectures"], nlohmann::json::object()) << "a single image keeps an empty map";
  EXPECT_EQ(doc[2]["time"], "2024-03-03 14:07:09 UTC");

  auto table = zolva({"images", "history", "nginx:1.25", "--parent", "acme", "-o", "table"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_TRUE(has(table.out, "amd64: sha256:111111111...")) << table.out;
  EXPECT_FALSE(has(table.out, hex64('1'))) << "architecture digests are cut in the table";

  auto text = zolva({"images", "history", "nginx:1.25", "--parent", "acme"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_TRUE(has(text.out, "- time: 2024-03-04 14:07:09 UTC\n  digest: " + hex64('b') + "\n  architectures:\n    amd64: " +
                                hex64('1') + " (1.00 GB)\n    arm64: " + hex64('2') + " (1024.00 MB)\n"))
      << text.out;
  auto terse = zolva({"images", "history", "nginx:1.25", "--parent", "acme", "-o", "terse"});
  EXPECT_TRUE(has(terse.out, "2024-03-05 14:07:09 UTC " + hex64('c') + "\n  amd64 " + hex64('3') + " (5.00 MB)\n"))
      << terse.out;
  auto yaml = zolva({"images", "history", "nginx:1.25", "--parent", "acme", "-o", "yaml"});
  EXPECT_EQ(yaml.status, 1);
  EXPECT_TRUE(has(yaml.err, "format option \"yaml\" is not implemented")) << yaml.err;
}

TEST_F(ImagesHistoryE2E, AFailedLookupLeavesTheOtherEntriesWholeAndAFailedSizeWarnsOnce) {
  seedHistory();
  registry_.state.SetIndex(nginx_, hex64('a'), {{"amd64", hex64('4'), 1}});
  registry_.state.FailWith("v1.GetArchs", grpc::Status(grpc::StatusCode::INTERNAL, "archs unavailable"));
  auto r = zolva({"images", "history", "nginx:1.25", "--parent", "acme", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "a failed lookup is logged at debug level only";
  auto doc = nlohmann::json::parse(r.out);
  ASSERT_EQ(doc.size(), 3u);
  int without = 0;
  for (const auto& rec : doc) without += rec["architectures"].empty() ? 1 : 0;
  EXPECT_EQ(without, 1) << doc;

  registry_.state.FailWith("v1.GetSize", grpc::Status(grpc::StatusCode::INTERNAL, "no\x1b[31msize"), 1);
  auto sized = zolva({"images", "history", "nginx:1.25", "--parent", "acme", "-o", "csv"});
  ASSERT_EQ(sized.status, 0) << sized.err;
  auto lines = Lines(sized.err);
  ASSERT_EQ(lines.size(), 1u) << sized.err;
  EXPECT_TRUE(has(lines[0], "Failed to get size for sha256:")) << lines[0];
  EXPECT_FALSE(has(sized.err, "\x1b[31m")) << "the server's words are cleaned";
  int archLines = 0;
  for (const std::string& line : Lines(sized.out)) archLines += line.ends_with(",,,") ? 0 : 1;
  EXPECT_EQ(archLines, 1 + 3) << "the header and every architecture but one: " << sized.out;
}

TEST_F(ImagesHistoryE2E, ArgumentRefusalsComeBeforeAnyCallAndEmptyHistoryIsNotAnError) {
  seedHistory();
  struct Case {
    std::string arg, message;
  } cases[] = {
      {"a/b", "IMAGE should be a simple repository name (e.g., 'nginx' or 'nginx:1.21.0')"},
      {"nginx:", "TAG cannot be empty when a colon is present"},
      // A digest is cut off first, never read as a tag or a name.
      {"nginx@" + hex64('a'), "IMAGE names a tag, not a digest: a digest has no history"},
      {"nginx:1.2@" + hex64('a'), "IMAGE names a tag, not a digest: a digest has no history"},
  };
  for (const Case& c : cases) {
    auto r = zolva({"images", "history", c.arg, "--parent", "acme"});
    EXPECT_EQ(r.status, 1) << c.arg;
    EXPECT_EQ(r.err.rfind("Invalid argument: " + c.message + "\n\nzolva images history IMAGE[:TAG]", 0), 0u) << r.err;
  }
  EXPECT_TRUE(registry_.state.Calls().empty());
  EXPECT_TRUE(groups_.Calls().empty());

  auto missing = zolva({"images", "history", "nginx:9.9", "--parent", "acme"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(has(missing.err, "tag \"9.9\" not found")) << missing.err;

  registry_.state.AddTag(nginx_, "new", hex64('d'));
  auto empty = zolva({"images", "history", "nginx:new", "--parent", "acme", "-o", "json"});
  ASSERT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, "No history records found for tag new\n");
}

// ---- images catalog.

class ImagesCatalogE2E : public ImagesE2E {
 protected:
  // Served in this order, not sorted.
  void seedCatalog(int n) {
    const char* names[] = {"redis", "nginx", "go", "adoptium-jdk", "jdk", "postgres", "nginx-fips"};
    for (int i = 0; i < n; ++i) {
      rv2::Repo& r = registry_.state.AddCatalogImage(names[i % 7] + std::string(i >= 7 ? std::to_string(i) : ""));
      r.set_catalog_tier(rv2::CATALOG_TIER_APPLICATION);
      r.add_active_tags("latest");
      r.add_active_tags("1." + std::to_string(i));
      r.add_aliases(std::string(names[i % 7]) + ":latest");
    }
  }
  std::vector<nlohmann::json> catalogRequests() {
    std::vector<nlohmann::json> out;
    for (const auto& c : registry_.state.Calls("ListCatalogImages")) out.push_back(nlohmann::json::parse(c.request_json));
    return out;
  }
};

TEST_F(ImagesCatalogE2E, PipedPrintsASortedTableCutAtTheLimitWithTheNoteOnStandardError) {
  seedCatalog(7);
  auto r = zolva({"images", "catalog", "--limit", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto rows = Lines(r.out);
  ASSERT_GE(rows.size(), 4u) << r.out;
  EXPECT_TRUE(has(rows[0], "NAME") && has(rows[0], "TIER") && has(rows[0], "TAGS") && has(rows[0], "REPLACES"))
      << rows[0];
  EXPECT_TRUE(has(rows[2], "nginx ") && has(rows[3], "redis ")) << r.out;
  EXPECT_TRUE(has(rows[2], "APPLICATION") && has(rows[2], "latest, 1.1")) << rows[2];
  EXPECT_TRUE(r.out.ends_with("\n\n2 image(s).\n")) << r.out;
  EXPECT_EQ(r.err, "More images exist; raise --limit to see them.\n");
  auto reqs = catalogRequests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0], (nlohmann::json{{"pageSize", 2}})) << "no name is sent";

  // A name reads pages of 1000 and filters here, in any case.
  auto named = zolva({"images", "catalog", "--name", "JDK", "--limit", "1"});
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_TRUE(has(named.out, "adoptium-jdk") && !has(named.out, " jdk ")) << named.out;
  EXPECT_EQ(named.err, "There may be more images matching \"JDK\"; raise --limit or pass --all-tags to see them.\n");
  EXPECT_EQ(catalogRequests().back(), (nlohmann::json{{"pageSize", 1000}}));

  auto all = zolva({"images", "catalog", "--name", "jdk", "--all-tags", "--limit", "1", "-o", "json"});
  ASSERT_EQ(all.status, 0) << all.err;
  auto doc = nlohmann::json::parse(all.out);
  ASSERT_EQ(doc.size(), 2u) << "--all-tags with --name ignores the limit";
  EXPECT_EQ(doc[0]["name"], "adoptium-jdk");
  EXPECT_EQ(all.err, "");
}

TEST_F(ImagesCatalogE2E, EmptyResultsRefusalsAndTheUnsupportedFormat) {
  seedCatalog(3);
  auto none = zolva({"images", "catalog", "--name", "zzz", "-o", "json"});
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "[]\n");
  EXPECT_EQ(none.err, "");
  auto text = zolva({"images", "catalog", "--name", "zzz"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err, "No catalog images matched.\n");

  size_t before = registry_.state.Calls().size();
  for (const char* limit : {"0", "-3"}) {
    auto bad = zolva({"images", "catalog", std::string("--limit=") + limit});
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(has(bad.err, std::string("--limit must be a positive number, got ") + limit)) << bad.err;
    EXPECT_EQ(Lines(bad.err).size(), 1u) << "printed once, without the usage: " << bad.err;
  }
  EXPECT_EQ(registry_.state.Calls().size(), before);

  auto yaml = zolva({"images", "catalog", "-o", "yaml"});
  ASSERT_EQ(yaml.status, 0) << yaml.err;
  EXPECT_EQ(yaml.err, "Warning: yaml is not a supported output for this command, using default output format.\n\n");
  EXPECT_TRUE(has(yaml.out, "3 image(s).")) << yaml.out;

  registry_.state.FailWith("ListCatalogImages", grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "not for you"));
  auto failed = zolva({"images", "catalog"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(has(failed.err, "not for you")) << failed.err;
}

TEST_F(ImagesCatalogE2E, ATerminalAsksBeforeEachPageAndAnInterruptThereExits130Silently) {
  seedCatalog(5);
  auto o = programOptions({"images", "catalog", "--limit", "2"});
  auto r = RunProgramOnPty(o, {{"Next page? [Y,n]: ", "\r"}, {"Next page? [Y,n]: ", "\x03"}});
  EXPECT_FALSE(r.timedOut) << r.screen;
  EXPECT_EQ(r.status, 130) << r.screen;
  EXPECT_TRUE(has(r.screen, "Showing 2 of about 5 images.")) << r.screen;
  EXPECT_TRUE(has(r.screen, "Showing 4 of about 5 images.")) << r.screen;
  // Each screen is sorted on its own: redis before nginx is the server's order.
  EXPECT_LT(r.screen.find("nginx "), r.screen.find("redis ")) << r.screen;
  EXPECT_LT(r.screen.find("redis "), r.screen.find("adoptium-jdk ")) << r.screen;
  EXPECT_FALSE(has(r.screen, "Error")) << r.screen;
  auto reqs = catalogRequests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1]["pageSize"], 2);
  EXPECT_EQ(reqs[1]["pageToken"], "2");

  auto declined = RunProgramOnPty(o, {{"Next page? [Y,n]: ", "n\r"}});
  EXPECT_EQ(declined.status, 0) << declined.screen;
  // The last screen empties the catalog: no question.
  auto whole = RunProgramOnPty(programOptions({"images", "catalog", "--limit", "5"}), {});
  EXPECT_EQ(whole.status, 0) << whole.screen;
  EXPECT_FALSE(has(whole.screen, "Next page?")) << whole.screen;
}

}  // namespace
}  // namespace zolva::testing
