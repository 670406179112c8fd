// `zolva images repos build` and `zolva images overlays` as a user meets
// them: the built program against the fake platform serving the groups
// service and the registry fake (repositories, build reports, the one-off
// build, overlays and bindings), which refuses any bearer but the cached
// token. Editor runs go through a small EDITOR script of the test's.
#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <google/protobuf/util/time_util.h>
#include <sys/stat.h>

#include "base/json.h"
#include "support/run_program.h"
#include "support/test_paths.h"
#include "tests/fake/iam/groups_service.h"
#include "tests/fake/platform/scripted_server.h"
#include "tests/fake/registry/registry_api.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;
namespace v1 = ::zolvane::platform::registry;
namespace rv2 = ::zolvane::platform::registry::v2;
namespace rv2b = ::zolvane::platform::registry::v2beta1;
using google::protobuf::util::TimeUtil;


class BuildsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zolva-builds-e2e");
    fs::create_directories(dir_ + "/home/.config");
    fs::create_directories(dir_ + "/work");
    token_ = UnsignedTestJWT(kAudience);
    registry_.state.RequireBearer(token_);
    acme_ = groups_.AddOrganization("acme").uid();
    golden_ = groups_.AddFolder(acme_, "golden").uid();
    groupsV1_ = std::make_unique<fake::registry::GroupsV1Service>(
        registry_.state, std::map<std::string, std::string>{{acme_, "acme"}, {golden_, "golden"}});
    std::vector<grpc::Service*> services = registry_.Services();
    services.push_back(&groups_);
    services.push_back(groupsV1_.get());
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

  // A repository with a description and aliases the updates must keep.
  std::string addRepo(const std::string& name) {
    rv2::Repo& r = registry_.state.AddRepo(acme_, name);
    r.set_description(name + " image");
    r.add_aliases(name + "-alias");
    return r.uid();
  }

  std::string write(const std::string& name, const std::string& text, bool executable = false) {
    std::string path = dir_ + "/work/" + name;
    std::ofstream(path) << text;
    if (executable) ::chmod(path.c_str(), 0755);
    return path;
  }

  ProgramResult zolva(std::vector<std::string> args, std::string stdinText = "",
                      std::map<std::string, std::string> env = {}) {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = {"--api", api_->url(), "--issuer", issuer_->url(), "--console", "http://127.0.0.1", "--audience", kAudience};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = IsolatedEnv(dir_);
    for (auto& [k, v] : env) o.env[k] = v;
    o.cwd = dir_ + "/work";
    o.stdin_text = std::move(stdinText);
    return RunProgram(o);
  }

  std::vector<nlohmann::json> requests(const char* method) {
    std::vector<nlohmann::json> out;
    for (const auto& c : registry_.state.Calls(method)) {
      EXPECT_EQ(c.Metadata("authorization"), "Bearer " + token_) << method;
      out.push_back(nlohmann::json::parse(c.request_json));
    }
    return out;
  }

  std::string dir_, token_, acme_, golden_;
  fake::iam::GroupsService groups_;
  fake::registry::RegistryAPI registry_;
  std::unique_ptr<fake::registry::GroupsV1Service> groupsV1_;
  std::unique_ptr<fake::ScriptedServer> api_, issuer_;
};

TEST_F(BuildsE2E, BatchApplyPlansDryRunsAndStoresOnlyTheCustomisation) {
  std::string nginx = addRepo("nginx"), fips = addRepo("nginx-fips"), redis = addRepo("redis");
  std::string cfg = write("cfg.yaml", "contents:\n  packages:\n    - curl\n");

  auto dry = zolva({"images", "repos", "build", "apply", "--parent", "acme", "--repo", "ng*", "--file", cfg, "--dry-run"});
  EXPECT_EQ(dry.status, 1) << dry.err;
  EXPECT_TRUE(has(dry.out, "--- nginx ---") && has(dry.out, "--- nginx-fips ---")) << dry.out;
  EXPECT_TRUE(has(dry.out, "curl")) << dry.out;
  EXPECT_TRUE(has(dry.out, "2 repo(s) would be updated.\n")) << dry.out;
  EXPECT_FALSE(has(dry.err, "Do you want")) << "a dry run never asks: " << dry.err;
  EXPECT_FALSE(has(dry.err, "rror")) << "the dry-run exit is silent: " << dry.err;
  EXPECT_TRUE(requests("UpdateRepo").empty());

  auto applied = zolva({"images", "repos", "build", "apply", "--parent", "acme", "--repo", "ng*", "--file", cfg, "--yes"});
  ASSERT_EQ(applied.status, 0) << applied.err;
  EXPECT_TRUE(has(applied.out, "\nResults:\n")) << applied.out;
  EXPECT_TRUE(has(applied.out, "  [OK]   nginx\n") && has(applied.out, "  [OK]   nginx-fips\n")) << applied.out;
  EXPECT_TRUE(has(applied.out, "\n2/2 repos updated successfully.\n")) << applied.out;
  auto updates = requests("UpdateRepo");
  ASSERT_EQ(updates.size(), 2u);
  for (const auto& u : updates) EXPECT_EQ(u["updateMask"], "customOverlay") << "the mask names custom_overlay alone" << u;
  for (const std::string& id : {nginx, fips}) {
    rv2::Repo stored = *registry_.state.FindRepo(id);
    EXPECT_EQ(stored.custom_overlay().contents().packages(0), "curl");
    EXPECT_EQ(stored.description(), stored.name() + " image") << "the description survives";
    ASSERT_EQ(stored.aliases_size(), 1) << "the aliases survive";
  }
  EXPECT_FALSE(registry_.state.FindRepo(redis)->has_custom_overlay());

  // Applied again nothing changes: the no-change lines and exit 0.
  auto again = zolva({"images", "repos", "build", "apply", "--parent", "acme", "--repo", "ng*", "--file", cfg, "--dry-run"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(has(again.out, "No changes detected in any repos.\n")) << again.out;

  // JSON: one line holding the list of plans, then the silent exit 1.
  auto json = zolva({"images", "repos", "build", "apply", "--parent", "acme", "--repo", "*", "--file", cfg, "--dry-run",
                     "-o", "json"});
  EXPECT_EQ(json.status, 1) << json.err;
  auto lines = Lines(json.out);
  ASSERT_EQ(lines.size(), 1u) << json.out;
  auto diffs = nlohmann::json::parse(lines[0]);
  ASSERT_EQ(diffs.size(), 1u) << diffs;
  EXPECT_EQ(diffs[0]["repo"], "redis");
}

TEST_F(BuildsE2E, ApplyRefusesBadInputBeforeAnyCall) {
  addRepo("nginx");
  std::string cfg = write("cfg.yaml", "contents:\n  packages: [curl]\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;
    bool calls;
  };
  for (const Case& c : std::vector<Case>{
           {{"--repo", "nginx"},
            "at least one of --file, --with-certificates, --with-runtime-repositories, or --with-runtime-keys is "
            "required to apply a build configuration",
            false},
           {{"--repo", "a*", "--file", cfg, "--save-as", "x"},
            "--save-as cannot be used with multiple repos or wildcard patterns", false},
           {{"--repo", "a", "--repo", "b", "--file", cfg, "--save-as", "x"},
            "--save-as cannot be used with multiple repos or wildcard patterns", false},
           {{"--repo", "nginx", "--repo", "nope", "--file", cfg},
            "repos not found under the selected group: nope (use \"zolva images repos list\" to see available repos)",
            true},
           {{"--repo", "zz*", "--file", cfg}, "no repos matched pattern \"zz*\"", true},
           {{"--repo", "[", "--file", cfg}, "invalid wildcard pattern \"[\"", true},
       }) {
    registry_.state.ClearCalls();
    std::vector<std::string> args = {"images", "repos", "build", "apply", "--parent", "acme"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = zolva(args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
    EXPECT_EQ(!registry_.state.Calls().empty(), c.calls) << c.message;
    EXPECT_TRUE(registry_.state.Calls("UpdateRepo").empty());
  }
}

TEST_F(BuildsE2E, EditRetriesBrokenYAMLDetectsNoChangeAndKeepsRedactedPasswords) {
  std::string web = addRepo("web");
  auto broken = write("broken.sh", "#!/bin/sh\nprintf 'contents: [\\n' > \"$1\"\n", true);
  auto declined = zolva({"images", "repos", "build", "edit", "--parent", "acme", "--repo", "web"}, "n\n",
                        {{"EDITOR", broken}});
  EXPECT_EQ(declined.status, 0) << declined.err;
  EXPECT_TRUE(has(declined.err, "YAML validation error: ")) << declined.err;
  EXPECT_TRUE(has(declined.err, "Do you want to retry?")) << declined.err;
  auto unchanged = zolva({"images", "repos", "build", "edit", "--parent", "acme", "--repo", "web"}, "",
                         {{"EDITOR", "/bin/true"}});
  EXPECT_EQ(unchanged.status, 0) << unchanged.err;
  EXPECT_TRUE(has(unchanged.out, "No changes detected in build config for web\n")) << unchanged.out;
  EXPECT_TRUE(registry_.state.Calls("UpdateRepo").empty()) << "nothing stored";

  // The stored runtime repository reaches the editor redacted; left as
  // shown, the stored credential is kept, not replaced by the redaction.
  {
    std::lock_guard<std::mutex> held(registry_.state.mu);
    auto* contents = registry_.state.repos[web].mutable_custom_overlay()->mutable_contents();
    contents->add_packages("curl");
    contents->add_runtime_repositories("https://user:hunter2@apk.example.com/os");
  }
  auto edit = write("edit.sh",
                    "#!/bin/sh\ncp \"$1\" \"" + dir_ + "/seen.yaml\"\n"
                    "{ echo 'contents:'; echo '  packages: [curl, jq]'; echo '  runtime_repositories:';\n"
                    "  grep -o 'https://[^ ]*' \"" + dir_ + "/seen.yaml\" | sed 's/^/    - /'; } > \"$1\"\n",
                    true);
  auto saved = zolva({"images", "repos", "build", "edit", "--parent", "acme", "--repo", "web"}, "y\n",
                     {{"EDITOR", edit}});
  ASSERT_EQ(saved.status, 0) << saved.err;
  std::ifstream seen(dir_ + "/seen.yaml");
  std::string shown((std::istreambuf_iterator<char>(seen)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(has(shown, "hunter2")) << shown;
  EXPECT_TRUE(has(shown, "apk.example.com")) << shown;
  EXPECT_TRUE(has(saved.err, "Applying modified build config to web")) << saved.err;
  EXPECT_TRUE(has(saved.out, "jq")) << saved.out;
  EXPECT_FALSE(has(saved.out, "apk.example.com")) << "the repository left as shown is no change: " << saved.out;
  auto stored = registry_.state.FindRepo(web)->custom_overlay().contents();
  ASSERT_EQ(stored.packages_size(), 2);
  ASSERT_EQ(stored.runtime_repositories_size(), 1);
  EXPECT_EQ(stored.runtime_repositories(0), "https://user:hunter2@apk.example.com/os");
  EXPECT_EQ(requests("UpdateRepo").back()["updateMask"], "customOverlay") << "the mask names custom_overlay alone";
}

TEST_F(BuildsE2E, EditFromAFileSavesAsANewRepoWithTheSyncSourceOnly) {
  std::string web = addRepo("web");
  {
    std::lock_guard<std::mutex> held(registry_.state.mu);
    rv2::Repo& r = registry_.state.repos[web];
    r.add_bundles("base");
    r.set_catalog_tier(static_cast<rv2::CatalogTier>(2));
    r.mutable_sync_config()->set_source("upstream/web");
    r.mutable_sync_config()->set_kestil_overlay("managed");
    *r.mutable_sync_config()->mutable_expiration_time() = TimeUtil::SecondsToTimestamp(4102444800);
  }
  std::string cfg = write("cfg.yaml", "contents:\n  packages: [curl]\n");
  auto saved = zolva({"images", "repos", "build", "edit", "--parent", "acme", "--repo", "web", "--file", cfg,
                      "--save-as", "web2"},
                     "y\n");
  ASSERT_EQ(saved.status, 0) << saved.err;
  EXPECT_TRUE(has(saved.err, "Saving modified build config of web as web2")) << saved.err;
  EXPECT_FALSE(has(saved.out, "curl")) << "a file shows no plan: " << saved.out;
  auto created = requests("CreateRepo");
  ASSERT_EQ(created.size(), 1u);
  auto repo = created[0]["repo"];
  EXPECT_EQ(created[0]["parent"], acme_);
  EXPECT_EQ(repo["name"], "web2");
  EXPECT_EQ(repo["sync_config"], (nlohmann::json{{"source", "upstream/web"}})) << repo;
  EXPECT_FALSE(repo.contains("bundles") || repo.contains("catalogTier") || repo.contains("uid")) << repo;
  EXPECT_EQ(repo["customOverlay"]["contents"]["packages"][0], "curl");
  EXPECT_TRUE(requests("UpdateRepo").empty());
}

v1::BuildReport report(const std::string& repo, const std::string& segment, int hoursAgo, v1::BuildReport::Result result,
                       const std::string& digest, const std::string& log) {
  v1::BuildReport r;
  r.set_id(repo + "/" + segment);
  r.set_result(result);
  r.set_digest(digest);
  r.set_log(log);
  r.set_kestil_version("1.0");
  auto at = std::chrono::system_clock::now() - std::chrono::hours(hoursAgo);
  *r.mutable_started_at() = TimeUtil::SecondsToTimestamp(std::chrono::system_clock::to_time_t(at));
  *r.mutable_completed_at() = TimeUtil::SecondsToTimestamp(std::chrono::system_clock::to_time_t(at) + 60);
  return r;
}

TEST_F(BuildsE2E, ReportsListNewestFirstAndLogsShowEveryLineSafely) {
  std::string web = addRepo("web");
  registry_.state.AddTag(web, "latest", "sha256:aaaa");
  registry_.state.AddTag(web, "1.0", "sha256:aaaa");
  std::string longLine(100 * 1024, 'x');
  std::string log = "{\"level\":\"INFO\",\"msg\":\"start\",\"time\":\"2026-01-01T10:00:00Z\"}\n"
                    "not json at all\n"
                    "{\"level\":\"WARN\\u001b[31m\",\"msg\":\"" + longLine + "\"}\n"
                    "{\"level\":\"INFO\",\"msg\":\"done \\u001b]0;owned\\u0007\"}\n";
  registry_.state.AddBuildReport(report(web, "old", 5, v1::BuildReport::Failure, "", ""));
  registry_.state.AddBuildReport(report(web, "new", 1, v1::BuildReport::Success, "x/web@sha256:aaaa", log));
  registry_.state.AddBuildReport(report(web, "mid", 3, v1::BuildReport::Success, "x/web@sha256:aaaa", log));

  auto ids = zolva({"images", "repos", "build", "list", "--repo", web, "-o", "id"});
  ASSERT_EQ(ids.status, 0) << ids.err;
  EXPECT_EQ(ids.out, web + "/new\n" + web + "/mid\n" + web + "/old\n");
  EXPECT_EQ(requests("ListTags").size(), 1u) << "one tag lookup per distinct digest";
  auto filter = requests("v1.ListBuildReports").front();
  EXPECT_EQ(filter["pageSize"], 30);
  EXPECT_EQ(filter["uidp"]["descendantsOf"], web);
  EXPECT_TRUE(filter.contains("startedBefore"));

  auto table = zolva({"images", "repos", "build", "list", "--repo", web});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_TRUE(has(table.out, "latest, 1.0") || has(table.out, "1.0, latest")) << table.out;
  auto wide = zolva({"images", "repos", "build", "list", "--repo", web, "-o", "wide"});
  EXPECT_TRUE(has(wide.err, "format option \"wide\" is not implemented")) << wide.err;

  auto logs = zolva({"images", "repos", "build", "logs", "--repo", web, "--build-id", "new"});
  ASSERT_EQ(logs.status, 0) << logs.err;
  EXPECT_TRUE(has(logs.out, "[INFO] start")) << logs.out;
  EXPECT_TRUE(has(logs.out, "\nnot json at all\n")) << "a line that is not JSON shows as text";
  EXPECT_TRUE(has(logs.out, longLine)) << "a line over 64 KiB does not end the log";
  EXPECT_TRUE(has(logs.out, "done ")) << "the lines after it are shown";
  EXPECT_FALSE(has(logs.out, "\x1b[31m") || has(logs.out, "\x1b]0;")) << "server text is cleaned";

  auto missing = zolva({"images", "repos", "build", "logs", "--repo", web, "--build-id", "gone"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(has(missing.err, "no build report \"gone\" among the repo's most recent reports")) << missing.err;
}

TEST_F(BuildsE2E, KestilPrintsTheResponseAndFailsOnAUserError) {
  std::string web = addRepo("web");
  std::string cfg = write("kestil.yaml", "contents:\n  packages: [curl]\nguarded_entrypoint: true\n");
  v1::BuildImageResponse answer;
  answer.set_digest("sha256:bbbb");
  answer.set_user_error("package curl not found");
  answer.set_build_report_id(web + "/b1");
  registry_.state.SetBuildImageAnswer(answer);
  registry_.state.AddBuildReport(report(web, "b1", 0, v1::BuildReport::Failure, "", "{\"level\":\"ERROR\",\"msg\":\"boom\"}"));

  auto json = zolva({"images", "repos", "build", "kestil", cfg, "--parent", "acme", "--repo", "web", "-o", "json"});
  EXPECT_EQ(json.status, 1) << json.err;
  EXPECT_EQ(nlohmann::json::parse(json.out)["userError"], "package curl not found");
  EXPECT_FALSE(has(json.err, "build error")) << "the printed response carries the error: " << json.err;
  auto sent = requests("BuildImage").back();
  EXPECT_EQ(sent["repoUidp"], web);
  EXPECT_EQ(sent["mediaType"], "application/vnd.oci.image.layer.v1.tar+gzip");
  EXPECT_EQ(sent["config"]["contents"]["packages"][0], "curl");

  auto id = zolva({"images", "repos", "build", "kestil", cfg, "--parent", "acme", "--repo", "web", "-o", "id"});
  EXPECT_EQ(id.status, 1);
  EXPECT_EQ(id.out, "sha256:bbbb\n");
  EXPECT_TRUE(has(id.err, "build error: package curl not found")) << id.err;

  auto text = zolva({"images", "repos", "build", "kestil", cfg, "--parent", "acme", "--repo", "web"});
  EXPECT_EQ(text.status, 1);
  EXPECT_TRUE(has(text.out, "[ERROR] boom")) << text.out;

  auto noArg = zolva({"images", "repos", "build", "kestil"});
  EXPECT_TRUE(has(noArg.err, "expected 1 argument, got 0")) << noArg.err;
}


TEST_F(BuildsE2E, OverlaysAttachDescribesTheSelectorAndAddsTheLegacyNote) {
  std::string web = addRepo("web"), legacy = addRepo("legacy");
  {
    std::lock_guard<std::mutex> held(registry_.state.mu);
    registry_.state.repos[legacy].mutable_custom_overlay()->mutable_contents()->add_packages("vim");
  }
  registry_.state.AddOverlay(acme_, "certs");
  registry_.state.AddOverlay(acme_, "pkgs");

  auto attached = zolva({"images", "overlays", "attach", "--overlay", "certs", "--repo", web, "--variant", "DEV"});
  ASSERT_EQ(attached.status, 0) << attached.err;
  EXPECT_TRUE(has(attached.out, "attached overlay \"certs\" to repo " + web + " (binding " + web + "/")) << attached.out;
  EXPECT_TRUE(has(attached.out, ", selector VARIANT(DEV))\n")) << attached.out;
  auto sent = requests("CreateOverlayBinding").back();
  EXPECT_EQ(sent["tagSelector"]["kind"], "KIND_VARIANT");
  EXPECT_EQ(sent["tagSelector"]["variantType"], "VARIANT_TYPE_DEV");
  EXPECT_TRUE(requests("v1.ListRepos").empty()) << "a repo UIDP needs no lookup";

  // By name under the organization; two overlays, the second refused.
  auto refused = zolva({"images", "overlays", "attach", "--overlay", "pkgs,certs", "--repo", "legacy", "--parent",
                        "acme", "--tag", "3.12"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(has(refused.err, "attaching overlay \"pkgs\": ")) << refused.err;
  EXPECT_TRUE(has(refused.err, "a repo can't use both legacy")) << refused.err;
  EXPECT_EQ(requests("CreateOverlayBinding").size(), 2u) << "the overlays after the failure are not attempted";
  EXPECT_EQ(requests("v1.ListRepos").back()["name"], "legacy");

  struct Case {
    std::vector<std::string> flags;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {{"--variant", "prod"}, "unsupported --variant \"prod\"; supported: dev"},
           {{"--tag", "3.12,Dev"}, "--tag Dev is not a valid tag; did you mean --variant=dev?"},
           {{"--tag", "ALL"}, "--tag ALL is not a valid tag; did you mean --all?"},
       }) {
    registry_.state.ClearCalls();
    std::vector<std::string> args = {"images", "overlays", "attach", "--overlay", "certs", "--repo", web};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = zolva(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
    EXPECT_TRUE(registry_.state.Calls().empty()) << c.message;
  }
}

TEST_F(BuildsE2E, OverlaysUpdateMergesFlagsIntoTheStoredConfigAndSendsTheMask) {
  rv2b::CustomOverlay config;
  config.mutable_contents()->add_packages("curl");
  (*config.mutable_environment())["A"] = "1";
  std::string uid = registry_.state.AddOverlay(acme_, "certs", config).uid();
  std::string ca = std::string(BUILD_TESTDATA) + "/ca.pem";
  auto merged = zolva({"images", "overlays", "update", "certs", "--with-certificates", ca});
  ASSERT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(merged.out, "updated overlay: certs (" + uid + ")\n");
  auto sent = requests("UpdateOverlay").back();
  EXPECT_EQ(sent["updateMask"], "config");
  rv2b::Overlay stored = *registry_.state.FindOverlay(uid);
  EXPECT_EQ(stored.config().contents().packages(0), "curl") << "the stored packages stay";
  EXPECT_EQ(stored.config().environment().at("A"), "1");
  EXPECT_EQ(stored.config().certificates().additional_size(), 1);

  auto renamed = zolva({"images", "overlays", "update", uid, "--name", "ca"});
  ASSERT_EQ(renamed.status, 0) << renamed.err;
  EXPECT_EQ(requests("UpdateOverlay").back()["updateMask"], "name");
  EXPECT_FALSE(requests("UpdateOverlay").back()["overlay"].contains("config"));

  auto nothing = zolva({"images", "overlays", "update", "ca", "--name", ""});
  EXPECT_TRUE(has(nothing.err, "nothing to update: pass --name, --package, --file, and/or a --with-* flag")) << nothing.err;
  registry_.state.AddOverlay(acme_, "ca");
  auto ambiguous = zolva({"images", "overlays", "delete", "ca"});
  EXPECT_TRUE(has(ambiguous.err, "overlay name \"ca\" is ambiguous (2 matches)")) << ambiguous.err;
  auto deleted = zolva({"images", "overlays", "delete", uid});
  ASSERT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(deleted.out, "deleted overlay " + uid + "\n");
}

TEST_F(BuildsE2E, OverlaysListPagesToTheEndSortsAndRedactsPasswords) {
  registry_.state.overlay_page_size = 1;
  std::string web = addRepo("web");
  rv2b::CustomOverlay secret;
  secret.mutable_contents()->add_runtime_repositories("https://user:hunter2@apk.example.com/os");
  registry_.state.AddOverlay(acme_, "beta", secret);
  registry_.state.AddOverlay(acme_, "Alpha\nInjected");
  auto created = zolva({"images", "overlays", "create", "gamma", "--package", "curl,jq", "--parent", "acme"});
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_TRUE(has(created.out, "created overlay: gamma (" + acme_ + "/")) << created.out;
  ASSERT_EQ(zolva({"images", "overlays", "attach", "--overlay", "beta", "--repo", web, "--all"}).status, 0);
  ASSERT_EQ(zolva({"images", "overlays", "attach", "--overlay", "beta", "--all-repos", "--parent", "acme/golden", "--tag",
                   "1.0,2.0"}).status, 0);

  auto json = zolva({"images", "overlays", "list", "--parent", "acme", "-o", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_FALSE(has(json.out, "hunter2")) << json.out;
  auto doc = nlohmann::json::parse(json.out);
  ASSERT_EQ(doc["overlays"].size(), 3u) << "every page is read";
  EXPECT_EQ(doc["overlays"][0]["name"], "Alpha\nInjected");
  EXPECT_EQ(doc["overlays"][1]["name"], "beta");
  EXPECT_EQ(doc["overlays"][2]["config"]["contents"]["packages"], (nlohmann::json{"curl", "jq"}));
  auto bindings = doc["overlays"][1]["bindings"];
  ASSERT_EQ(bindings.size(), 2u);
  EXPECT_EQ(bindings[0]["all_repos"], true) << "the all-repos binding sorts first";
  EXPECT_EQ(bindings[0]["scope"], (nlohmann::json{{"id", golden_}, {"name", "golden"}}));
  EXPECT_EQ(bindings[0]["selector"], (nlohmann::json{{"kind", "KIND_EXACT"}, {"tags", {"1.0", "2.0"}}}));
  EXPECT_EQ(bindings[1]["repo"], (nlohmann::json{{"id", web}, {"name", "web"}}));
  EXPECT_EQ(bindings[1]["selector"], (nlohmann::json{{"kind", "KIND_ALL"}}));
  EXPECT_EQ(doc["overlays"][0]["bindings"], nlohmann::json::array());
  EXPECT_EQ(requests("v1.ListRepos").size(), 1u) << "one name lookup per kind";
  EXPECT_EQ(requests("v1.Groups.List").size(), 1u);
  EXPECT_GE(requests("ListOverlays").size(), 3u);

  auto text = zolva({"images", "overlays", "list", "--parent", "acme"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_TRUE(has(text.out, "overlay: AlphaInjected (id: ")) << text.out;
  EXPECT_TRUE(has(text.out, "  (no bindings)\n")) << text.out;
  EXPECT_TRUE(has(text.out, "  runtime_repositories: https://user:xxxxx@apk.example.com/os\n")) << text.out;
  EXPECT_TRUE(has(text.out, "    - repo: all repos under golden (scope id: " + golden_ + ")\n")) << text.out;
  EXPECT_TRUE(has(text.out, "    - repo: web (id: " + web + ")\n      selector: ALL\n")) << text.out;
  EXPECT_FALSE(has(text.out, "hunter2"));

  // Its own -o json holds for its errors too, which a script reads as JSON.
  auto missing = zolva({"images", "overlays", "list", "--parent", "nosuch", "-o", "json"});
  EXPECT_EQ(missing.status, 1);
  auto error = nlohmann::json::parse(missing.err, nullptr, false);
  ASSERT_TRUE(error.is_object()) << missing.err;
  EXPECT_EQ(error.value("code", 0), 4) << missing.err;

  registry_.state.ClearCalls();
  auto yaml = zolva({"images", "overlays", "list", "--parent", "acme", "-o", "JSON"});
  EXPECT_TRUE(has(yaml.err, "--output must be \"text\" or \"json\", got \"JSON\"")) << yaml.err;
  EXPECT_TRUE(registry_.state.Calls().empty());
}

}  // namespace
}  // namespace zolva::testing
