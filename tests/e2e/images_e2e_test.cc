// `zolva images list` and `zolva images repos` as a user meets them: the
// built program against the fake platform serving the groups service and
// the typed registry fake (which refuses any bearer but the cached token).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "support/run_program.h"
#include "tests/fake/iam/groups_service.h"
#include "tests/fake/platform/scripted_server.h"
#include "tests/fake/registry/registry_api.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;
namespace v2 = ::zolvane::platform::registry::v2;
constexpr char kAudience[] = "https://aud.test";
constexpr char kHost[] = "127.0.0.1:5999";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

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

  ProgramResult zolva(std::vector<std::string> args) {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = {"--api",      api_->url(), "--issuer", issuer_->url(), "--console", "http://127.0.0.1",
              "--registry", std::string("https://") + kHost, "--audience", kAudience};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = IsolatedEnv(dir_);
    o.cwd = dir_ + "/work";
    return RunProgram(o);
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
  EXPECT_TRUE(has(r.out, std::string(kHost) + "/acme/nginx:1.25 ")) << r.out;
  EXPECT_TRUE(has(r.out, std::string(kHost) + "/acme/nginx:latest ")) << r.out;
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
  EXPECT_TRUE(has(wide.out, std::string(kHost) + "/acme/dev/web,api:v1")) << wide.out;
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
  EXPECT_TRUE(has(tree.out, std::string("[") + kHost + "/acme]")) << tree.out;
  EXPECT_TRUE(has(tree.out, "[nginx]") && has(tree.out, "[dev]") && has(tree.out, "[web,api]")) << tree.out;
  EXPECT_TRUE(has(tree.out, "sha256:aaaa\n")) << tree.out;
  EXPECT_TRUE(has(tree.out, "[1.24]")) << "the tree shows deprecated tags";

  auto terse = zolva({"images", "list", "--parent", "acme", "--recursive", "-o", "terse"});
  ASSERT_EQ(terse.status, 0) << terse.err;
  EXPECT_TRUE(has(terse.out, std::string(kHost) + "/dev/web,api:v1@sha256:dddd\n")) << terse.out;
  EXPECT_TRUE(has(terse.out, std::string(kHost) + "/acme/nginx:1.24@sha256:bbbb\n")) << terse.out;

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
  EXPECT_FALSE(registry_.state.Calls("ListTags").empty()) << "the listing runs before the format is refused";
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

  auto all = zolva({"images", "tags", "resolve", std::string(kHost) + "/acme/nginx:1.25", "--all", "-o", "json"});
  ASSERT_EQ(all.status, 0) << all.err;
  auto doc = nlohmann::json::parse(all.out);
  ASSERT_EQ(doc.size(), 2u) << doc;
  EXPECT_EQ(doc[0]["name"], "1.25");
  EXPECT_EQ(doc[1]["name"], "latest");
  auto last = lastRequest("ListTags");
  EXPECT_EQ(last["digest"], "sha256:aaaa") << last;

  auto one = zolva({"images", "tags", "resolve", std::string(kHost) + "/acme/nginx:1.25"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(Lines(one.out).size(), 3u) << one.out;
  EXPECT_TRUE(has(Lines(one.out)[0], "TAG") && !has(Lines(one.out)[0], "REPO")) << one.out;

  auto none = zolva({"images", "tags", "resolve", std::string(kHost) + "/acme/nothing:1"});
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

}  // namespace
}  // namespace zolva::testing
