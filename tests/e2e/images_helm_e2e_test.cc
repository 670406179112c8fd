// `zolva images helm` as a user meets it: refs and values against charts in
// the fake OCI registry (a chart-lock signed by the test PKI, subcharts, a
// chart with only the images annotation, a chart with neither), history and
// add-chart against the typed registry API fake.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/json.h"
#include "fake/registry/fake_registry.h"
#include "images/helm/chart.h"
#include "images/helm/chartlock.h"
#include "signed_registry.h"
#include "sigstore/openssl_util.h"
#include "support/run_program.h"
#include "support/test_paths.h"
#include "test_pki.h"
#include "tests/fake/iam/groups_service.h"
#include "tests/fake/platform/scripted_server.h"
#include "tests/fake/registry/registry_api.h"
#include "tuf_repo.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;


// Repeats one character 64 times, so digestOf('1') is "sha256:" followed by 64 ones. The length is
// that of a real SHA-256 digest, and the letter tells the images apart in the expectations. Pass a
// lower-case hex character, or the result is no longer a valid digest.
std::string digestOf(char c) { return "sha256:" + std::string(64, c); }

// The PKI and the TUF repository are built once and shared by the tests of this suite, while the
// registry, its charts and the working directory are new for each test. A test may therefore
// change the registry freely but should leave the two shared objects as they are.
class HelmChartsE2E : public ::testing::Test {
 protected:
  // The PKI comes first because the TUF target is made from its trusted root. The program later
  // fetches that target and so accepts what the same PKI signs.
  static void SetUpTestSuite() {
    pki_ = new testpki::TestPki();
    tuf_ = new testpki::TufRepo();
    tuf_->SetTarget("trusted_root.json", pki_->TrustedRootJSON());
  }
  static void TearDownTestSuite() {
    delete tuf_;
    delete pki_;
  }
  // The order matters: host_ needs the port of the running registry, and the chart-lock that
  // seedCharts() signs contains host_.
  void SetUp() override {
    dir_ = MakeTempDir("zolva-helm-e2e");
    fs::create_directories(dir_ + "/home");
    fs::create_directories(dir_ + "/work");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before zolva() passes its path to the program.
    std::ofstream(dir_ + "/root.json") << tuf_->InitialRoot();
    // Two tags a page forces a listing of the four flux tags onto at least two pages. With a
    // larger page the paging check in the first test would no longer hold.
    registry_ = std::make_unique<fake::FakeRegistry>(
        fake::FakeRegistryOptions{.auth = fake::AuthMode::kToken, .anonymous_pull = true, .tags_page_size = 2});
    host_ = "localhost:" + std::to_string(registry_->port());
    seedCharts();
  }
  // The check for an empty dir_ covers a SetUp() that stopped before the directory was made.
  void TearDown() override {
    registry_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // A chart artifact whose configuration carries `annotations`.
  std::pair<std::string, size_t> pushChart(const std::string& repo, const std::string& name, const json& annotations) {
    std::string config = json{{"apiVersion", "v2"}, {"name", name}, {"version", "1.0.0"}, {"annotations", annotations}}.dump();
    // The counter in the layer text gives each pushed chart its own layer, even if two charts
    // share a name and annotations.
    json manifest = {
        {"schemaVersion", 2},
        {"mediaType", signedreg::kOCIManifest},
        {"config", signedreg::Descriptor(*registry_, "application/vnd.cncf.helm.config.v1+json", config)},
        {"layers", json::array({signedreg::Descriptor(*registry_, "application/vnd.cncf.helm.chart.content.v1.tar+gzip",
                                                       "chart " + name + " " + std::to_string(++charts_))})}};
    // Dumped once and kept, because the digest and the size returned must describe the same bytes.
    // A signed statement attached later names its subject by both.
    std::string raw = manifest.dump();
    return {registry_->PutManifest(repo, raw, signedreg::kOCIManifest), raw.size()};
  }

  // The predicate of the signed statement. It lists five references, but the controller appears in
  // both the chart and the redis subchart with the same tag and digest, so a listing has four. The
  // helper alone is marked optional, and "odd" has control sequences in its name and tag and no
  // template entry.
  json chartLock() const {
    // Placeholders are filled by the values command: with registry r.example and org o,
    // "${registry}" becomes r.example and "${repo}" becomes o/flux-controller. The tag entry does
    // not show up in the values that the test expects.
    json image = {{"registry", "${registry}"}, {"repository", "${repo}"}, {"tag", "${pseudo_tag}"}};
    return {{"chart", {{"package", "flux-1.10.0.tgz"}, {"ref", host_ + "/acme/charts/flux:1.10.0"}}},
            {"images",
             {{"refs",
               {{"controller", {{"repoName", "flux-controller"}, {"tag", "1.10.0"}, {"digest", digestOf('1')}}},
                {"helper", {{"repoName", "helper"}, {"tag", "2"}, {"digest", digestOf('2')}}},
                {"odd", {{"repoName", "odd\x1b[2Jname"}, {"tag", "1\x1b]0;t\x07"}, {"digest", digestOf('4')}}}}},
              {"template",
               {{"images",
                 {{"controller", {{"values", {{"image", image}}}}},
                  {"helper", {{"values", {{"helper", {{"image", "${registry}/${repo}"}, {"enabled", false}}}}},
                              {"requirement", "optional"}}}}}}},
              {"subcharts",
               {{"redis",
                 {{"refs", {{"controller", {{"repoName", "flux-controller"}, {"tag", "1.10.0"}, {"digest", digestOf('1')}}},
                            {"redis", {{"repoName", "redis"}, {"tag", "7"}, {"digest", digestOf('3')}}}}},
                  {"template", {{"images", {{"redis", {{"values", {{"image", {{"repository", "${repo}"}}}}}}}}}}}}}}}}}};
  }

  void seedCharts() {
    // flux: only 1.10.0 carries the chart-lock; the other tags are bare.
    const std::string flux = "acme/charts/flux";
    auto [bare, bareSize] = pushChart(flux, "flux-old", json::object());
    auto [locked, lockedSize] = pushChart(flux, "flux", json::object());
    // Each of these tags is a wrong answer to "highest release": 1.9.0 sorts after 1.10.0 as text,
    // 2.0.0-rc.1 is higher but a pre-release, and latest is no version. They point at the chart
    // without a lock, so choosing one of them makes refs fail instead of passing by luck.
    registry_->AddTags(flux, {"1.9.0", "2.0.0-rc.1", "latest"}, bare);
    registry_->AddTags(flux, {"1.10.0"}, locked);
    // An in-toto subject keeps the algorithm as the key, so substr(7) drops the "sha256:" prefix
    // and leaves the 64 hex digits. The subject must be the digest of the locked chart, since the
    // statement speaks for that manifest.
    json statement = {{"_type", "https://in-toto.io/Statement/v1"},
                      {"subject", json::array({{{"name", "flux"}, {"digest", {{"sha256", locked.substr(7)}}}}})},
                      {"predicateType", helm::kChartLockPredicateType},
                      {"predicate", chartLock()}};
    signedreg::AttachSignedStatement(*registry_, *pki_, flux, locked, lockedSize, statement.dump());

    // tessorin: no chart-lock, only the images annotation.
    std::string images = "- name: redis\n  image: docker.io/bitnami/redis:7.2\n- image: quay.io/x/exporter:1.5\n";
    // The first entry has a name and the second has none, and both must be read. The listing keeps
    // the last path component, so docker.io/bitnami/redis:7.2 is expected as acme/redis:7.2 on the
    // chart's own host.
    auto [annotated, annotatedSize] =
        pushChart("acme/charts/redis", "redis", {{std::string(helm::kHelmImagesAnnotation), images}});
    registry_->AddTags("acme/charts/redis", {"1.0"}, annotated);
    // Pinned by digest, by tag and digest, and by tag, through a registry
    // with a port.
    std::string pinned = "- image: registry.example:5000/team/side@" + digestOf('a') +
                         "\n- name: app\n  image: registry.example:5000/team/app:1.2@" + digestOf('b') +
                         "\n- image: registry.example:5000/team/web:3\n- image: registry.example:5000/team/notag\n";
    // In registry.example:5000/team/notag the one colon belongs to the port. Code that splits at
    // the last colon would report "5000/team/notag" as a tag, so this entry must come out with no
    // tag at all.
    auto [pinnedChart, pinnedSize] =
        pushChart("acme/charts/pinned", "pinned", {{std::string(helm::kHelmImagesAnnotation), pinned}});
    registry_->AddTags("acme/charts/pinned", {"1"}, pinnedChart);
    // Gives the refs command a chart that exists and can be pulled but names no images, so that
    // the failure is about the missing data and not about the pull.
    auto [neither, neitherSize] = pushChart("acme/charts/bare", "bare", json::object());
    registry_->AddTags("acme/charts/bare", {"1"}, neither);
  }

  // Runs the built binary as a child process and returns its status, standard output and standard
  // error. Home and working directory lie under dir_, so a run leaves nothing behind once
  // TearDown() has removed it.
  ProgramResult zolva(std::vector<std::string> args) {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = std::move(args);
    o.env = IsolatedEnv(dir_);
    // The URL and the root file must come from the same tuf_ object: the program starts from the
    // root on disk and checks what it downloads against it.
    o.env["ZOLVA_SIGSTORE_TUF_URL"] = tuf_->URL();
    o.env["ZOLVA_SIGSTORE_TUF_ROOT"] = dir_ + "/root.json";
    o.cwd = dir_ + "/work";
    return RunProgram(o);
  }

  // rfind with position 0 can match only at the start, which makes it a prefix test. The method is
  // not looked at, so a HEAD counts as well as a GET.
  bool sawPathStarting(const std::string& prefix) const {
    for (const auto& r : registry_->Requests())
      if (r.path.rfind(prefix, 0) == 0) return true;
    return false;
  }

  // Raw pointers, because their lifetime is that of the suite: SetUpTestSuite() creates them and
  // TearDownTestSuite() deletes them.
  static testpki::TestPki* pki_;
  static testpki::TufRepo* tuf_;
  std::string dir_, host_;
  // GoogleTest makes a new fixture object for each test, so the count starts again at zero.
  int charts_ = 0;
  std::unique_ptr<fake::FakeRegistry> registry_;
};

testpki::TestPki* HelmChartsE2E::pki_ = nullptr;
testpki::TufRepo* HelmChartsE2E::tuf_ = nullptr;

// Covers the choice of a tag, the merging of chart and subchart references, the --requirement
// filter and the JSON form. The reference in the first run has no tag, which is what makes the
// program list the tags.
TEST_F(HelmChartsE2E, RefsPicksTheHighestReleaseAndListsEachPinnedImageOnceSortedAndClean) {
  auto r = zolva({"images", "helm", "refs", host_ + "/acme/charts/flux"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = Lines(r.out);
  // Five references with one duplicate leave four lines, sorted by repository name:
  // flux-controller, helper, odd, redis.
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0], host_ + "/acme/flux-controller:1.10.0@" + digestOf('1'));
  EXPECT_EQ(lines[1], host_ + "/acme/helper:2@" + digestOf('2'));
  // Checked by its beginning only. What must hold for the rest of the line is tested below: no
  // escape or bell character is left anywhere in the output.
  EXPECT_EQ(lines[2].rfind(host_ + "/acme/odd", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3], host_ + "/acme/redis:7@" + digestOf('3'));
  EXPECT_FALSE(has(r.out, "\x1b") || has(r.out, "\x07")) << "names from the chart-lock are cleaned";
  // The tag listing was followed across its pages before 1.10.0 was chosen.
  int tagPages = 0;
  for (const auto& req : registry_->Requests())
    if (req.path == "/v2/acme/charts/flux/tags/list") ++tagPages;
  // A lower bound, not an exact count, so extra requests for the same path do not matter.
  EXPECT_GE(tagPages, 2);
  EXPECT_TRUE(sawPathStarting("/v2/acme/charts/flux/manifests/1.10.0"));

  // The given repository replaces both host and organization, and its trailing slash must not be
  // doubled in the result.
  auto optional = zolva({"images", "helm", "refs", host_ + "/acme/charts/flux:1.10.0", "--requirement", "optional",
                         "--repository", "mirror.local/images/"});
  ASSERT_EQ(optional.status, 0) << optional.err;
  EXPECT_EQ(optional.out, "mirror.local/images/helper:2@" + digestOf('2') + "\n");

  auto required = zolva({"images", "helm", "refs", host_ + "/acme/charts/flux:1.10.0", "--requirement", "required",
                         "-o", "json"});
  ASSERT_EQ(required.status, 0) << required.err;
  // Compared as raw text because parsing would lose what is tested here: the two-space indentation
  // and repoName as the first key. The parsed object sorts its keys and would put digest first.
  EXPECT_EQ(required.out.rfind("[\n  {\n    \"repoName\": ", 0), 0u) << required.out;
  json list = json::parse(required.out);
  // All but the helper: an image whose requirement is not stated counts as required, and so does
  // "odd", which has no template entry.
  ASSERT_EQ(list.size(), 3u) << list;
  EXPECT_EQ(list[0], (json{{"repoName", "flux-controller"}, {"tag", "1.10.0"}, {"digest", digestOf('1')}}));
}

TEST_F(HelmChartsE2E, RefsFallsBackToTheAnnotationAndRefusesWhatItCannotRead) {
  auto annotated = zolva({"images", "helm", "refs", host_ + "/acme/charts/redis:1.0"});
  ASSERT_EQ(annotated.status, 0) << annotated.err;
  // The annotation names redis before exporter, so this order shows that the fallback sorts too.
  EXPECT_EQ(annotated.out, host_ + "/acme/exporter:1.5\n" + host_ + "/acme/redis:7.2\n");
  // Annotation entries carry no requirement and are not treated as optional. The empty result is
  // an empty list with status 0, not null and not an error.
  auto none = zolva({"images", "helm", "refs", host_ + "/acme/charts/redis:1.0", "--requirement", "optional", "-o", "json"});
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "[]\n");

  // A digest is no tag: each reference keeps its digest, and a tag only
  // where the annotation writes one.
  auto pinned = zolva({"images", "helm", "refs", host_ + "/acme/charts/pinned:1"});
  ASSERT_EQ(pinned.status, 0) << pinned.err;
  EXPECT_EQ(pinned.out, host_ + "/acme/app:1.2@" + digestOf('b') + "\n" + host_ + "/acme/notag\n" + host_ +
                            "/acme/side@" + digestOf('a') + "\n" + host_ + "/acme/web:3\n");
  auto pinnedJSON = zolva({"images", "helm", "refs", host_ + "/acme/charts/pinned:1", "-o", "json"});
  ASSERT_EQ(pinnedJSON.status, 0) << pinnedJSON.err;
  // Absent parts stay in the JSON as empty strings, so a reader finds the same three keys in each
  // record.
  EXPECT_EQ(json::parse(pinnedJSON.out), (json{{{"repoName", "app"}, {"tag", "1.2"}, {"digest", digestOf('b')}},
                                               {{"repoName", "notag"}, {"tag", ""}, {"digest", ""}},
                                               {{"repoName", "side"}, {"tag", ""}, {"digest", digestOf('a')}},
                                               {{"repoName", "web"}, {"tag", "3"}, {"digest", ""}}}));

  // Each message is a fragment of the expected standard error. The last one ends after the colon,
  // because the reason behind it comes from the failed request. The value "Required" with a
  // capital shows that the option is matched by case.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{host_ + "/acme/charts/bare:1"},
       "chart " + host_ + "/acme/charts/bare:1 has neither a chart-lock attestation nor a helm.sh/images annotation"},
      {{host_ + "/acme/charts/flux:1.10.0", "--requirement", "Required"},
       "invalid --requirement value \"Required\", must be one of: [required,optional]"},
      {{host_ + "/acme/charts/flux:1.10.0", "-o", "table"}, "unsupported output format: table"},
      {{host_ + "/acme/charts/none"}, "listing tags for " + host_ + "/acme/charts/none: "},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"images", "helm", "refs"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = zolva(args);
    EXPECT_NE(r.status, 0) << c.message;
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
    // A failure must leave standard output empty, so that a script reading it does not take a
    // partial list for a result.
    EXPECT_EQ(r.out, "") << c.message;
  }
}

// Compares the whole YAML text, so key order, indentation and the absence of extra keys are all
// checked at once.
TEST_F(HelmChartsE2E, ValuesRelocatesWholeTemplatesIntoSortedFourSpaceYAML) {
  const std::string chart = host_ + "/acme/charts/flux:1.10.0";
  auto both = zolva({"images", "helm", "values", chart, "--registry", "r.example", "--org", "o"});
  ASSERT_EQ(both.status, 0) << both.err;
  // Values of the chart itself sit at the top level and those of the redis subchart under its
  // name. The helper's "${registry}/${repo}" becomes r.example/o/helper, and its boolean stays a
  // boolean.
  EXPECT_EQ(both.out,
            "helper:\n"
            "    enabled: false\n"
            "    image: r.example/o/helper\n"
            "image:\n"
            "    registry: r.example\n"
            "    repository: o/flux-controller\n"
            "redis:\n"
            "    image:\n"
            "        repository: o/redis\n");

  // This variable hides the json alias for the rest of the test, which is why the type is written
  // as nlohmann::json below.
  auto json = zolva({"images", "helm", "values", chart, "--registry", "r.example", "--org", "o", "-o", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(nlohmann::json::parse(json.out)["helper"], (nlohmann::json{{"enabled", false}, {"image", "r.example/o/helper"}}));
  EXPECT_TRUE(has(json.out, "\n  \"helper\": {\n    \"enabled\": false,")) << json.out;

  // With neither --registry nor --org there is nothing to relocate, and both formats print an
  // empty object. Giving just one of the two is an error, as the cases below show.
  for (const std::vector<std::string>& format : {std::vector<std::string>{}, std::vector<std::string>{"-o", "json"}}) {
    std::vector<std::string> args = {"images", "helm", "values", chart};
    args.insert(args.end(), format.begin(), format.end());
    auto empty = zolva(args);
    ASSERT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.out, "{}\n");
  }

  // In the first case the images annotation that was enough for refs does not help, because it
  // holds no template to build values from.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{host_ + "/acme/charts/redis:1.0", "--org", "o"},
       "chart " + host_ + "/acme/charts/redis:1.0 does not have a chart-lock attestation"},
      {{chart, "--org", "o"}, "resolving overrides: image \"helper\": both --registry and --org are required"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"images", "helm", "values"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = zolva(args);
    EXPECT_NE(r.status, 0) << c.message;
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
  }
}

// ---- history and add-chart, against the registry API fake.

constexpr char kRegistryHost[] = "127.0.0.1:5999";

// One fake server offers the groups and the registry services together, and a second stands in for
// the issuer. The program works from a token placed in its cache before the run.
class HelmPlatformE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zolva-helm-api-e2e");
    fs::create_directories(dir_ + "/home/.config");
    fs::create_directories(dir_ + "/work");
    token_ = UnsignedTestJWT(kAudience);
    // The fake demands exactly the token that SeedAccessToken() stores below. If the two differed,
    // the calls would be refused.
    registry_.state.RequireBearer(token_);
    std::vector<grpc::Service*> services = registry_.Services();
    services.push_back(&groups_);
    api_ = fake::StartFakePlatform(services);
    issuer_ = fake::StartFakePlatform();
    // A fatal failure in SetUp() makes GoogleTest skip the test body, so zolva() does not
    // dereference a server that failed to start.
    ASSERT_TRUE(api_ && issuer_);
    SeedAccessToken(dir_, kAudience, token_);
    acme_ = groups_.AddOrganization("acme").uid();
  }
  void TearDown() override {
    api_.reset();
    issuer_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The global options point the program at the fakes and come before the words of the command,
  // which the caller passes in args.
  ProgramResult zolva(std::vector<std::string> args) {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = {"--api",      api_->url(), "--issuer", issuer_->url(), "--console", "http://127.0.0.1",
              "--registry", std::string("https://") + kRegistryHost, "--audience", kAudience};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = IsolatedEnv(dir_);
    o.cwd = dir_ + "/work";
    return RunProgram(o);
  }

  std::string dir_, token_, acme_;
  fake::iam::GroupsService groups_;
  fake::registry::RegistryAPI registry_;
  // Declared after the services they serve, and so destroyed before them: the server must not
  // outlive the service objects it points to. TearDown() keeps the same order.
  std::unique_ptr<fake::ScriptedServer> api_, issuer_;
};

TEST_F(HelmPlatformE2E, HistoryTakesTheOneChartFolderOnStandardErrorAndPrintsNewestFirst) {
  std::string charts = groups_.AddFolder(acme_, "charts").uid();
  // A second folder under acme that must not be offered as a choice: the message below still
  // speaks of one folder.
  groups_.AddFolder(acme_, "apps");
  std::string flux = registry_.state.AddRepo(charts, "flux").uid();
  std::string tag = registry_.state.AddTag(flux, "v2.18.4", digestOf('c')).uid();
  using std::chrono::hours;
  // The system clock counts from 1970-01-01 UTC, and 20000 days later is 2024-10-04. The entry at
  // three hours is therefore printed as 2024-10-04T03:00:00Z.
  auto base = std::chrono::system_clock::time_point{} + hours(24 * 20000);
  // Added in the order 2, 3, 1 hours, so neither the insertion order nor its reverse gives the
  // expected c, b, a.
  registry_.state.AddHistory(tag, base + hours(2), digestOf('b'));
  registry_.state.AddHistory(tag, base + hours(3), digestOf('c'));
  registry_.state.AddHistory(tag, base + hours(1), digestOf('a'));

  auto r = zolva({"images", "helm", "history", "flux:v2.18.4", "--parent", "acme", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The notice goes to standard error, which keeps standard output pure JSON for the parse that
  // follows.
  EXPECT_TRUE(has(r.err, "One folder available, selecting charts\n")) << r.err;
  json list = json::parse(r.out);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["digest"], digestOf('c'));
  EXPECT_EQ(list[1]["digest"], digestOf('b'));
  EXPECT_EQ(list[2]["digest"], digestOf('a'));
  EXPECT_EQ(list[0]["time"], "2024-10-04T03:00:00Z");

  auto history = registry_.state.Calls("v1.ListTagHistory");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(json::parse(history[0].request_json), (json{{"parentId", tag}})) << "start and end are not sent";
  EXPECT_EQ(history[0].Metadata("authorization"), "Bearer " + token_);

  auto csv = zolva({"images", "helm", "history", "flux:v2.18.4", "--parent", "acme/charts", "-o", "csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(Lines(csv.out).front(), "Time,Digest");
  EXPECT_EQ(Lines(csv.out)[1], "2024-10-04 03:00:00 UTC," + digestOf('c'));
  EXPECT_FALSE(has(csv.err, "One folder")) << "a path is used unchanged";

  // A full reference needs no --parent, since its path names the organization and the folder.
  // Without -o the output is a readable list.
  auto text = zolva({"images", "helm", "history", std::string("cgr.example/acme/charts/flux:v2.18.4")});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out.rfind("- time: 2024-10-04 03:00:00 UTC\n  digest: " + digestOf('c') + "\n", 0), 0u) << text.out;

  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"flux@" + digestOf('c'), "--parent", "acme"},
       "chart reference \"flux@" + digestOf('c') + "\" must include a tag; digests have no history"},
      {{":v1", "--parent", "acme"}, "chart name cannot be empty"},
      {{"flux:v9", "--parent", "acme/charts"}, "tag \"v9\" not found"},
      {{"flux:v2.18.4", "--parent", "acme/charts", "-o", "id"}, "format option \"id\" is not implemented"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"images", "helm", "history"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto failed = zolva(args);
    EXPECT_NE(failed.status, 0) << c.message;
    EXPECT_TRUE(has(failed.err, c.message)) << failed.err;
  }
}

TEST_F(HelmPlatformE2E, AddChartSendsTheCatalogAndNameAndReportsEachRepository) {
  // The token covers the API and the registry host together.
  std::string both = std::string(kAudience) + "," + kRegistryHost;
  // Replaces the token from SetUp(). It is cached under the joined audience, and the fake now
  // accepts nothing else, so a call that still used the first token would be refused.
  std::string token = UnsignedTestJWT(both);
  SeedAccessToken(dir_, both, token);
  registry_.state.RequireBearer(token);
  // One of the chart's repositories exists beforehand, which lets a single run report both
  // "already exists" and "added".
  registry_.state.AddRepo(acme_, "redis");
  registry_.state.AddCatalogChart(::zolvane::platform::registry::CHART_CATALOG_TESSORIN, "redis",
                                  {"src-redis", {"charts/redis", "redis", "redis-exporter"}});

  auto dry = zolva({"images", "helm", "add-chart", "tessorin-charts/redis", "--parent", "acme", "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_TRUE(has(dry.out, "STATUS (DRY-RUN)")) << dry.out;
  EXPECT_TRUE(has(dry.out, "already exists") && has(dry.out, "added")) << dry.out;
  auto find = registry_.state.Calls("v1.FindChart");
  ASSERT_EQ(find.size(), 1u);
  EXPECT_EQ(json::parse(find[0].request_json), (json{{"catalog", "CHART_CATALOG_TESSORIN"}, {"name", "redis"}}));
  auto add = registry_.state.Calls("v1.AddChart");
  ASSERT_EQ(add.size(), 1u);
  // Equality on the whole request also shows that no tag is sent when --tag is not given.
  EXPECT_EQ(json::parse(add[0].request_json),
            (json{{"parentId", acme_}, {"sourceRepoId", "src-redis"}, {"dryRun", true}}));
  EXPECT_EQ(add[0].Metadata("authorization"), "Bearer " + token);

  auto real = zolva({"images", "helm", "add-chart", "tessorin-charts/redis", "--parent", "acme", "--tag", "7.2"});
  ASSERT_EQ(real.status, 0) << real.err;
  EXPECT_FALSE(has(real.out, "dry-run"));
  EXPECT_EQ(json::parse(registry_.state.Calls("v1.AddChart").back().request_json)["tag"], "7.2");
  // The real run before this one has created the repositories, so a repeat succeeds and has
  // nothing left to add.
  auto again = zolva({"images", "helm", "add-chart", "tessorin-charts/redis", "--parent", "acme"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_FALSE(has(again.out, "added")) << again.out;

  // A name without a catalog prefix is looked up in the community catalog, whereas
  // "tessorin-charts/" selected the other one above.
  auto missing = zolva({"images", "helm", "add-chart", "argo-cd", "--parent", "acme"});
  EXPECT_NE(missing.status, 0);
  EXPECT_TRUE(has(missing.err, "chart \"argo-cd\" not found in catalog")) << missing.err;
  EXPECT_EQ(json::parse(registry_.state.Calls("v1.FindChart").back().request_json)["catalog"], "CHART_CATALOG_COMMUNITY");
  // The three calls are the dry run, the real run and the repeat.
  EXPECT_EQ(registry_.state.Calls("v1.AddChart").size(), 3u) << "no AddChart after a failed FindChart";
}

}  // namespace
}  // namespace zolva::testing
