// `zolva images discover` against the fake platform (groups and the typed
// registry fake, which refuses any bearer but the cached token): the rows
// and statuses of a scanned project, what reached the fake, the argument
// and scope refusals, the slow listing's fallback, and the text layouts on
// a terminal.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
using ::testing::HasSubstr;
using ::testing::Not;

// Each test runs the real binary as a child process against two in-process servers, then reads its
// output and, where the remote side matters, the calls recorded in `registry_.state`. One server
// carries the registry and groups services; the other stands in as the issuer and gets no
// services. Project files, home directory and token cache all live under `dir_`, so tests share
// nothing on disk.
class ImagesDiscoverE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zolva-discover-e2e");
    fs::create_directories(dir_ + "/home/.config");
    token_ = UnsignedTestJWT(kAudience);
    // The registry must demand the same token that SeedAccessToken later puts in the cache. If the
    // two strings differed, the program's registry calls would be refused.
    registry_.state.RequireBearer(token_);
    std::vector<grpc::Service*> services = registry_.Services();
    services.push_back(&groups_);
    api_ = fake::StartFakePlatform(services);
    issuer_ = fake::StartFakePlatform();
    // A fatal assertion here leaves SetUp before anything is seeded. GoogleTest then skips the
    // test body but still runs TearDown, where resetting a null pointer does nothing and the
    // directory is removed.
    ASSERT_TRUE(api_ && issuer_);
    SeedAccessToken(dir_, kAudience, token_);
    seed();
  }
  void TearDown() override {
    // The services were handed over as raw pointers into this fixture, so the server goes first,
    // while `groups_` and `registry_` still exist. Their declaration ahead of `api_` gives the
    // same order on destruction.
    api_.reset();
    issuer_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // `rel` is relative to `proj`, the directory the scanning tests pass as `./proj`. Missing
  // parents are created and an existing file is replaced.
  void write(const std::string& rel, const std::string& content) {
    fs::path p = fs::path(dir_) / "proj" / rel;
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the program starts.
    std::ofstream(p) << content;
  }

  // The catalog has nginx and python; acme holds nginx with tag 1.25.
  void seed() {
    acme_ = groups_.AddOrganization("acme").uid();
    folder_ = groups_.AddFolder(acme_, "dev").uid();
    for (const char* name : {"nginx", "python"}) {
      rv2::Repo& r = registry_.state.AddCatalogImage(name);
      r.set_catalog_tier(rv2::CATALOG_TIER_APPLICATION);
      r.add_aliases(name);
      // The std::string makes this a comparison of text; two `const char*` would compare
      // addresses.
      r.add_active_tags(name == std::string("nginx") ? "1.25" : "3.12");
    }
    rv2::Repo& nginx = registry_.state.AddRepo(acme_, "nginx");
    nginx.set_catalog_tier(rv2::CATALOG_TIER_APPLICATION);
    nginx.add_active_tags("1.25");
    nginxRepo_ = nginx.uid();
    // The digest of 64 `a` characters is the one the terminal test pins its nginx reference to, so
    // the two should change together.
    registry_.state.AddTag(nginxRepo_, "1.25", "sha256:" + std::string(64, 'a'));
    // Each of these four files yields a different status: acme holds nginx (entitled), python is
    // just in the catalog (available), quay.io/x/thing is in neither (no-match), and deploy.yaml
    // already points at the images host (already-zolvane). Tests that scan `./proj` get these rows
    // besides their own.
    write("Dockerfile", "FROM nginx:1.25\n");
    write("k8s.yaml", "spec:\n  image: python:3.12\n");
    write("run.sh", "docker run quay.io/x/thing:1\n");
    write("deploy.yaml", std::string("image: ") + kImagesHost + "/acme/nginx:1.25\n");
  }

  ProgramOptions programOptions(std::vector<std::string> args) {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = {"--api",      api_->url(), "--issuer", issuer_->url(), "--console", "http://127.0.0.1",
              "--registry", std::string("https://") + kImagesHost, "--audience", kAudience};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = IsolatedEnv(dir_);
    // The relative `./proj` argument and the relative file names depend on this working directory.
    o.cwd = dir_;
    return o;
  }
  ProgramResult zolva(std::vector<std::string> args) { return RunProgram(programOptions(std::move(args))); }

  // Returns the recorded requests of one method in the order the fake lists them. They are parsed
  // from JSON, so fields go by their camelCase names, such as `pageSize`.
  std::vector<nlohmann::json> requests(const char* method) {
    std::vector<nlohmann::json> out;
    for (const auto& c : registry_.state.Calls(method)) out.push_back(nlohmann::json::parse(c.request_json));
    return out;
  }

  std::string dir_, token_, acme_, folder_, nginxRepo_;
  fake::iam::GroupsService groups_;
  fake::registry::RegistryAPI registry_;
  std::unique_ptr<fake::ScriptedServer> api_, issuer_;
};

TEST_F(ImagesDiscoverE2E, JSONRowsSortedByFileWithEveryStatusAndWhatReachedTheFake) {
  ProgramResult r = zolva({"images", "discover", "./proj", "-o", "json", "--parent", "acme"});
  ASSERT_EQ(r.status, 0) << r.err;
  nlohmann::json rows = nlohmann::json::parse(r.out);
  ASSERT_EQ(rows.size(), 4u) << r.out;
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& row : rows) got.emplace_back(row["from"]["file"], row["status"]);
  // The order is by bytes, which puts the capital D of Dockerfile ahead of deploy.yaml.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"Dockerfile", "entitled"},
                                                                    {"deploy.yaml", "already-zolvane"},
                                                                    {"k8s.yaml", "available"},
                                                                    {"run.sh", "no-match"}}));
  EXPECT_EQ(rows[0]["suggestion"], std::string(kImagesHost) + "/acme/nginx:1.25");
  EXPECT_EQ(rows[0]["ready"], true);
  EXPECT_EQ(rows[0]["candidates"][0]["entitlement"], "entitled");
  // The suggested path lies under acme although acme has no python repository yet, which is why
  // `ready` is false in this row.
  EXPECT_EQ(rows[2]["suggestion"], std::string(kImagesHost) + "/acme/python:3.12");
  EXPECT_EQ(rows[2]["ready"], false);
  // Comparing the whole object also proves absence: a no-match row has no `suggestion` and no
  // `candidates` key.
  EXPECT_EQ(rows[3], (nlohmann::json{{"from", {{"image", "quay.io/x/thing:1"}, {"file", "run.sh"}, {"line", 1}}},
                                     {"status", "no-match"},
                                     {"ready", false}}));
  // The hints that the terminal test expects must stay out of a JSON run.
  EXPECT_THAT(r.err, Not(HasSubstr("Use --")));

  auto catalog = requests("ListCatalogImages");
  // Fatal on purpose, since indexing element 0 of an empty vector is undefined.
  ASSERT_FALSE(catalog.empty());
  EXPECT_EQ(catalog[0]["pageSize"], 1000);
  auto repos = requests("ListRepos");
  ASSERT_FALSE(repos.empty());
  // `--parent` was given as the name acme, yet the filter holds its uid, so the name was resolved
  // before the listing.
  EXPECT_EQ(repos[0]["uidp"], (nlohmann::json{{"descendantsOf", acme_}}));
  auto tags = requests("ListTags");
  // Dockerfile and deploy.yaml both name nginx 1.25, and python has no repository under acme to
  // look in, so a single lookup remains.
  ASSERT_EQ(tags.size(), 1u) << "one lookup per (repository, tag)";
  EXPECT_EQ(tags[0]["uidp"], (nlohmann::json{{"childrenOf", nginxRepo_}}));
  EXPECT_EQ(tags[0]["name"], "1.25");
  for (const auto& c : registry_.state.Calls())
    EXPECT_EQ(c.Metadata("authorization"), "Bearer " + token_) << c.method;
}

// A chart's values with YAML nulls for "none" (as grafana/loki's chart has
// them) and an app manifest naming a picture: the chart's image is found,
// and neither a "null" nor the picture becomes a reference.
TEST_F(ImagesDiscoverE2E, NullFieldsAndPicturePathsAreNoReferences) {
  write("loki/Chart.yaml", "apiVersion: v2\nname: loki\nappVersion: 3.1.0\n");
  // With `tag: null` the tag comes from the chart's appVersion, giving
  // docker.io/grafana/loki:3.1.0. The gateway block has nothing but nulls and must give no row.
  write("loki/values.yaml",
        "loki:\n  image:\n    registry: docker.io\n    repository: grafana/loki\n    tag: null\n    digest: null\n"
        "gateway:\n  image:\n    registry: null\n    repository: null\n    tag: null\n");
  write("mobile/app.json",
        "{\"expo\": {\"name\": \"demo\", \"splash\": {\"image\": \"./assets/images/splash.png\"}}}\n");
  ProgramResult r = zolva({"images", "discover", "./proj", "-o", "json", "--parent", "acme"});
  ASSERT_EQ(r.status, 0) << r.err;
  nlohmann::json rows = nlohmann::json::parse(r.out);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& row : rows) got.emplace_back(row["from"]["file"], row["from"]["image"]);
  EXPECT_THAT(got, ::testing::Contains(std::pair<std::string, std::string>{"loki/values.yaml",
                                                                           "docker.io/grafana/loki:3.1.0"}));
  for (const auto& [file, image] : got) {
    EXPECT_THAT(image, Not(HasSubstr("null"))) << file;
    EXPECT_NE(file, "mobile/app.json") << image;
  }
  // The loop above would miss a gateway row built without the word "null", such as a bare tag; the
  // count catches it.
  EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const auto& g) { return g.first == "loki/values.yaml"; }), 1);
}

// A chart whose values merge image defaults into `image:`, once through an
// anchor and once through a list merge: both images are found, as Helm
// renders them.
TEST_F(ImagesDiscoverE2E, ImagesMergedFromDefaultsAreFound) {
  write("web/Chart.yaml", "apiVersion: v2\nname: web\nappVersion: 1.0.0\n");
  // nginx takes registry and tag from `d`. redis takes its repository from `r` and its registry
  // from `d`, while its own tag "7" wins over the merged "1.25".
  write("web/values.yaml",
        "defaults: &d\n  registry: docker.io\n  tag: \"1.25\"\nredis: &r\n  repository: library/redis\n"
        "web:\n  image:\n    <<: *d\n    repository: library/nginx\n"
        "cache:\n  image:\n    <<: [*r, *d]\n    tag: \"7\"\n");
  ProgramResult r = zolva({"images", "discover", "./proj", "-o", "json", "--parent", "acme"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::pair<std::string, int>> got;
  // The filter drops the rows of the seeded files.
  for (const auto& row : nlohmann::json::parse(r.out))
    if (row["from"]["file"] == "web/values.yaml") got.emplace_back(row["from"]["image"], row["from"]["line"]);
  std::sort(got.begin(), got.end());
  // The line reported is that of the `repository` key: 9 inside the web block for nginx, but 5,
  // inside the `r` anchor, for redis.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{{"docker.io/library/nginx:1.25", 9},
                                                           {"docker.io/library/redis:7", 5}}))
      << r.out;
}

TEST_F(ImagesDiscoverE2E, RefusalsBeforeAnyRemoteCall) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // A single space counts as empty, and the URI message quotes the argument with its leading space
  // intact.
  const Case cases[] = {
      {{"--image", "nginx:1.29", "./proj"}, "DIR cannot be used with --image or --all-candidates"},
      {{"--image", " "}, "--image cannot be empty"},
      {{"--image", "nginx:1", "--all-candidates", "nginx:1"}, "--image and --all-candidates cannot be used together"},
      {{"--image", " https://x/y:1"}, "invalid --image \" https://x/y:1\": URI schemes are not supported"},
      {{"a", "b"}, "accepts at most 1 arg(s), received 2"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"images", "discover"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProgramResult r = zolva(args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
  // This check has to precede the folder case below, which must look the parent up: it passes a
  // uid and the message answers with the name "dev".
  EXPECT_TRUE(registry_.state.Calls().empty());

  ProgramResult r = zolva({"images", "discover", "--image", "nginx:1.25", "--parent", folder_});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("--parent must name an organization, got folder \"dev\""));
}

TEST_F(ImagesDiscoverE2E, ASlowRecursiveListingWarnsOnceAndFallsBackToExactNames) {
  // The delay applies to listings without a name filter and far exceeds the 5s limit, while
  // lookups by exact name still answer at once.
  registry_.state.SetUnnamedRepoListLatency(std::chrono::seconds(30));
  ProgramResult r = zolva({"images", "discover", "--image", "nginx:1.25", "--image", "python:3.12", "-o", "json",
                           "--parent", acme_});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Warning: recursive repository listing exceeded 5s; entitlement results may be "
                               "incomplete"));
  // First and last occurrence coincide, so the warning is not repeated for the second image.
  EXPECT_EQ(r.err.find("recursive repository listing"), r.err.rfind("recursive repository listing"));
  std::vector<std::string> named;
  for (const auto& q : requests("ListRepos"))
    if (q.contains("name")) named.push_back(q["name"]);
  EXPECT_THAT(named, ::testing::UnorderedElementsAre("nginx", "python"));
  nlohmann::json rows = nlohmann::json::parse(r.out);
  // The recursive listing gave nothing in time, so this status rests on the lookup by name.
  EXPECT_EQ(rows[0]["status"], "entitled");
}

TEST_F(ImagesDiscoverE2E, TableOnWideTerminalsCompactOnNarrowOnesThenHints) {
  std::string pinned = "nginx:1.25@sha256:" + std::string(64, 'a');
  auto run = [&](unsigned short cols) {
    // Both runs differ in nothing but the column count; 106 and 105 sit on either side of the
    // switch between layouts.
    return RunProgramOnPty(programOptions({"images", "discover", "--image", pinned, "--image", "python:3.12",
                                           "--parent", "acme"}),
                           {}, cols);
  };
  PtyResult wide = run(106);
  EXPECT_EQ(wide.status, 0) << wide.screen;
  EXPECT_THAT(wide.screen, HasSubstr("Current image"));
  EXPECT_THAT(wide.screen, HasSubstr("Zolvane image"));
  EXPECT_THAT(wide.screen, HasSubstr("Status"));
  EXPECT_THAT(wide.screen, Not(HasSubstr("File")));  // the references came from flags
  // The digest shows 12 hex digits and "..." (the cell wraps at its width).
  EXPECT_THAT(wide.screen, HasSubstr("| nginx:1.25@sha256:aa |"));
  // The cell is 20 wide: `nginx:1.25@sha256:` takes 18, leaving room for 2 of the 12 digits, and
  // the other 10 wrap to this line with the dots.
  EXPECT_THAT(wide.screen, HasSubstr("| aaaaaaaaaa...        |"));
  EXPECT_THAT(wide.screen, HasSubstr("Use --all-candidates <image> to show every maintained tag and variant."));
  EXPECT_THAT(wide.screen, HasSubstr("Use --fips=false to prefer standard (non-FIPS) images."));

  PtyResult narrow = run(105);
  EXPECT_EQ(narrow.status, 0) << narrow.screen;
  EXPECT_THAT(narrow.screen, HasSubstr("Current image: nginx:1.25@sha256:aaaaaaaaaaaa..."));
  EXPECT_THAT(narrow.screen, HasSubstr("Zolvane images:"));
  EXPECT_THAT(narrow.screen, HasSubstr("available to add"));
  // Two spaces after the words would be the padding of a table header; the compact layout follows
  // them with a colon.
  EXPECT_THAT(narrow.screen, Not(HasSubstr("Current image  ")));
  EXPECT_THAT(narrow.screen, HasSubstr("Use --fips=false"));
}

}  // namespace
}  // namespace zolva::testing
