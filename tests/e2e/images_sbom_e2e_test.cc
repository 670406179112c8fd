// The SBOM views of images as a user meets them: the built program against
// the fake OCI registry, whose images carry SPDX statements in Sigstore
// bundles signed by the test PKI, trusted through the loopback TUF
// repository.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/json.h"
#include "fake/registry/fake_registry.h"
#include "sigstore/openssl_util.h"
#include "sigstore/settings.h"
#include "signed_registry.h"
#include "support/run_program.h"
#include "support/test_paths.h"
#include "test_pki.h"
#include "tests/fake/platform/scripted_server.h"
#include "tuf_repo.h"
#include "zolvane/platform/vulnerabilities/v2/advisories.grpc.pb.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using signedreg::kOCIManifest;

// One package of a test SBOM. The type in the purl matters to the tests: pkg:apk packages are
// looked up and compared by default, and pkg:npm ones are left out.
struct Pkg {
  std::string name, version, purl;
};

// Base of the fixtures below. It provides a registry, images with signed SBOMs and a way to run
// the program, while derived classes add the history, the advisory service or the scanners. Trust
// material is shared across a suite, and the registry and directory are new for each test.
class SbomImagesE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = new testpki::TestPki();
    tuf_ = new testpki::TufRepo();
    // The program fetches this target through TUF and takes its trust anchors from it, so bundles
    // signed by pki_ verify.
    tuf_->SetTarget("trusted_root.json", pki_->TrustedRootJSON());
  }
  static void TearDownTestSuite() {
    delete tuf_;
    delete pki_;
  }
  void SetUp() override {
    dir_ = MakeTempDir("zolva-sbom-e2e");
    fs::create_directories(dir_ + "/home");
    fs::create_directories(dir_ + "/work");
    // Written before any run, because zolva() hands this path to the program as the root from
    // which TUF starts.
    std::ofstream(dir_ + "/root.json") << tuf_->InitialRoot();
    registry_ = std::make_unique<fake::FakeRegistry>(fake::FakeRegistryOptions{
        .auth = fake::AuthMode::kToken, .anonymous_pull = true});
    host_ = "localhost:" + std::to_string(registry_->port());
  }
  void TearDown() override {
    registry_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // An image of `repo` with a configuration and, unless `packages` is
  // empty, an SPDX statement signed by the platform's signer.
  std::string pushImage(const std::string& repo, const json& containerConfig, const std::vector<Pkg>& packages) {
    std::string config = json{{"architecture", "amd64"}, {"os", "linux"}, {"config", containerConfig},
                              {"rootfs", {{"type", "layers"}, {"diff_ids", json::array()}}}}
                             .dump();
    // The counter keeps images apart. The first two versions in seedHistory() have the same
    // configuration, so without it they would share one manifest and one digest, and both SBOMs
    // would hang on the same image.
    std::string layer = "layer " + std::to_string(++images_);
    json manifest = {{"schemaVersion", 2},
                     {"mediaType", kOCIManifest},
                     {"config", descriptor("application/vnd.oci.image.config.v1+json", config)},
                     {"layers", json::array({descriptor("application/vnd.oci.image.layer.v1.tar", layer)})}};
    // The digest and the size given to attach() must both describe this exact text, so it is
    // serialized once.
    std::string raw = manifest.dump();
    std::string digest = registry_->PutManifest(repo, raw, kOCIManifest);
    if (!packages.empty()) attach(repo, digest, raw.size(), spdxStatement(digest, packages));
    return digest;
  }

  json descriptor(const std::string& mediaType, const std::string& content) {
    return signedreg::Descriptor(*registry_, mediaType, content);
  }

  // Builds the unsigned statement text, which attach() then signs. The subject takes the digest
  // without its seven-character "sha256:" prefix, because in-toto keeps the algorithm as the key.
  static std::string spdxStatement(const std::string& digest, const std::vector<Pkg>& packages) {
    json pkgs = json::array();
    for (const Pkg& p : packages) {
      // The package type appears nowhere but in the purl, so a consumer has to read it from this
      // external reference.
      pkgs.push_back({{"name", p.name},
                      {"versionInfo", p.version},
                      {"externalRefs", json::array({{{"referenceCategory", "PACKAGE-MANAGER"},
                                                     {"referenceType", "purl"},
                                                     {"referenceLocator", p.purl}}})}});
    }
    return json{{"_type", "https://in-toto.io/Statement/v1"},
                {"subject", json::array({{{"name", "image"}, {"digest", {{"sha256", digest.substr(7)}}}}})},
                {"predicateType", "https://spdx.dev/Document"},
                {"predicate", {{"spdxVersion", "SPDX-2.3"}, {"packages", pkgs}}}}
        .dump();
  }

  // A Sigstore bundle of the statement, attached to the image as a referrer.
  void attach(const std::string& repo, const std::string& subject, size_t subjectSize, const std::string& statement) {
    signedreg::AttachSignedStatement(*registry_, *pki_, repo, subject, subjectSize, statement);
  }

  // The child sees a prepared environment plus the two TUF variables, so its trust comes from the
  // test repository. Derived fixtures put their own global options in front of the command and
  // call this.
  ProgramResult zolva(std::vector<std::string> args) {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = std::move(args);
    o.env = IsolatedEnv(dir_);
    o.env["ZOLVA_SIGSTORE_TUF_URL"] = tuf_->URL();
    o.env["ZOLVA_SIGSTORE_TUF_ROOT"] = dir_ + "/root.json";
    o.cwd = dir_ + "/work";
    return RunProgram(o);
  }

  // Matches the whole path and GET requests only, so neither a HEAD nor a longer path counts.
  bool sawPath(const std::string& path) const {
    for (const auto& r : registry_->Requests())
      if (r.method == "GET" && r.path == path) return true;
    return false;
  }

  static testpki::TestPki* pki_;
  static testpki::TufRepo* tuf_;
  std::string dir_, host_;
  // Starts at zero for each test, since GoogleTest constructs a new fixture object every time.
  int images_ = 0;
  std::unique_ptr<fake::FakeRegistry> registry_;
};

testpki::TestPki* SbomImagesE2E::pki_ = nullptr;
testpki::TufRepo* SbomImagesE2E::tuf_ = nullptr;

// ---- images changelog

class ChangelogE2E : public SbomImagesE2E {
 protected:
  // Three versions of acme/nginx:latest, oldest first in the history.
  void seedHistory() {
    // Between versions busybox always changes and zlib never does. The third version also adds
    // curl and a label whose value ends in a clear-screen sequence, so the newest step has one
    // added package, one changed package and one configuration change.
    const std::string repo = "acme/nginx";
    std::string v1 = pushImage(repo, {{"Env", {"PATH=/usr/bin"}}},
                               {{"busybox", "1.35.0", "pkg:apk/busybox@1.35.0"}, {"zlib", "1.3", "pkg:apk/zlib@1.3"}});
    std::string v2 = pushImage(repo, {{"Env", {"PATH=/usr/bin"}}},
                               {{"busybox", "1.36.0", "pkg:apk/busybox@1.36.0"}, {"zlib", "1.3", "pkg:apk/zlib@1.3"}});
    std::string v3 = pushImage(repo, {{"Env", {"PATH=/usr/bin"}}, {"Labels", {{"team", "core\x1b[2J"}}}},
                               {{"busybox", "1.36.1", "pkg:apk/busybox@1.36.1"},
                                {"zlib", "1.3", "pkg:apk/zlib@1.3"},
                                {"curl", "8.5.0", "pkg:apk/curl@8.5.0"}});
    // Kept oldest first, so digests_[2] is the newest version.
    digests_ = {v1, v2, v3};
    // The registry answers oldest first while the program prints newest first, so the expected
    // order cannot come from passing the answer through.
    json history = {{"history", json::array({{{"updateTimestamp", "2025-03-01T10:00:00Z"}, {"digest", v1}},
                                             {{"updateTimestamp", "2025-03-02T10:00:00Z"}, {"digest", v2}},
                                             {{"updateTimestamp", "2025-03-04T17:05:09Z"}, {"digest", v3}}})}};
    registry_->SetTagHistory(repo, "latest", history.dump());
  }
  std::vector<std::string> digests_;
};

TEST_F(ChangelogE2E, ShowsTheNewestVersionsComparedBySignedSBOMs) {
  seedHistory();
  const std::string image = host_ + "/acme/nginx:latest";
  // Depth 2 prints two comparisons, third version against second and second against first. It
  // therefore reads three versions, the oldest serving as the base.
  auto r = zolva({"images", "changelog", image, "--depth", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "Image Changelog: " + image + " (showing 2 versions)\n")) << r.out;
  EXPECT_TRUE(has(r.out, "2025-03-04 17:05:09 UTC\n" + digests_[2] + "\n")) << r.out;
  EXPECT_TRUE(has(r.out, "  ~ busybox: 1.36.0 ↗ 1.36.1 (apk)\n")) << r.out;
  EXPECT_TRUE(has(r.out, "  + curl 8.5.0 (apk)\n")) << r.out;
  EXPECT_TRUE(has(r.out, "  ~ busybox: 1.35.0 ↗ 1.36.0 (apk)\n")) << r.out;
  // The label from the image reaches the terminal without its escape.
  EXPECT_TRUE(has(r.out, "  + Labels: map[team:core]\n")) << r.out;
  EXPECT_FALSE(has(r.out, "\x1b")) << r.out;
  EXPECT_FALSE(has(r.out, "Initial version")) << "the oldest kept version is only the base";
  EXPECT_TRUE(sawPath("/v2/acme/nginx/_zolvane/history/latest"));

  // A depth beyond the history is no error: depth is reported as asked, 5, while the entries are
  // the three that exist. The oldest has nothing to be compared with and is called the initial
  // version.
  auto j = zolva({"images", "changelog", image, "--depth", "5", "-o", "json"});
  ASSERT_EQ(j.status, 0) << j.err;
  json log = json::parse(j.out);
  EXPECT_EQ(log["image"], image);
  EXPECT_EQ(log["depth"], 5);
  ASSERT_EQ(log["entries"].size(), 3u);
  // The parts are curl added, busybox changed and the new label. The unchanged zlib is not
  // counted.
  EXPECT_EQ(log["entries"][0]["summary"], "+1 pkgs, ~1 pkgs, 1 config");
  EXPECT_EQ(log["entries"][2]["summary"], "Initial version");
  // Packages are keyed by type and name, so packages of the same name from two ecosystems would
  // not collide.
  EXPECT_EQ(log["entries"][0]["changes"]["to"]["Packages"]["apk:curl"]["version"], "8.5.0");

  auto table = zolva({"images", "changelog", image, "-o", "table"});
  ASSERT_EQ(table.status, 0) << table.err;
  // 19 characters are the "sha256:" prefix and the first 12 hex digits.
  EXPECT_TRUE(has(table.out, digests_[2].substr(0, 19) + "...")) << table.out;

  auto yaml = zolva({"images", "changelog", image, "-o", "yaml"});
  EXPECT_NE(yaml.status, 0);
}

TEST_F(ChangelogE2E, RefusalsOfTheHistoryEndpoint) {
  // Has to be the first run of this test, because the check below relies on a registry that has
  // not been asked anything yet.
  auto depth = zolva({"images", "changelog", host_ + "/acme/nginx:latest", "--depth", "0"});
  EXPECT_NE(depth.status, 0);
  EXPECT_TRUE(has(depth.err, "depth must be at least 1")) << depth.err;
  EXPECT_TRUE(registry_->Requests().empty()) << "nothing is asked before the depth is checked";

  // No history has been set for this tag so far, so the registry answers 404. The message must
  // explain what that means and still quote the status and body.
  auto missing = zolva({"images", "changelog", host_ + "/acme/nginx:latest"});
  EXPECT_NE(missing.status, 0);
  EXPECT_TRUE(has(missing.err,
                  "failed to fetch tag history: the registry does not support the Zolvane tag history API: "
                  "failed to fetch tag history: HTTP 404: 404 page not found"))
      << missing.err;

  // A long, hostile error body is capped and cleaned before it is shown.
  registry_->SetTagHistory("acme/nginx", "latest", "\x1b]0;owned\x07" + std::string(200 * 1024, 'x'), 500);
  auto huge = zolva({"images", "changelog", host_ + "/acme/nginx:latest"});
  EXPECT_NE(huge.status, 0);
  EXPECT_TRUE(has(huge.err, "HTTP 500: ")) << huge.err.substr(0, 300);
  // The body is 200 KiB and the limit tested is 80 KiB, which leaves room for the text around the
  // quoted part but fails if the body is copied whole.
  EXPECT_LT(huge.err.size(), 80u * 1024);
  EXPECT_FALSE(has(huge.err, "\x1b]0;")) << "escape sequences from the registry never reach the terminal";

  // A well-formed answer without entries is told apart from an endpoint that fails: it has its own
  // message.
  registry_->SetTagHistory("acme/nginx", "latest", R"({"history": []})");
  auto empty = zolva({"images", "changelog", host_ + "/acme/nginx:latest"});
  EXPECT_TRUE(has(empty.err, "no history found for image")) << empty.err;
}

// ---- images advisories list

namespace vulnsv2 = ::zolvane::platform::vulnerabilities::v2;

// The advisory service: refuses calls without the cached bearer and page
// tokens it never gave; answers by artifact name, curl's in two pages.
class FakeAdvisories : public vulnsv2::AdvisoriesService::Service {
 public:
  // Set before the server starts. A test may change it between runs to make the cached token
  // wrong.
  std::string bearer;
  std::set<std::string> failing;  // artifact names answered INTERNAL
  // Guards requests, since gRPC may run handlers on several threads at once. The tests read the
  // list without the lock, after the program has exited.
  std::mutex mu;
  std::vector<vulnsv2::ListAdvisoriesRequest> requests;

  grpc::Status ListAdvisories(grpc::ServerContext* ctx, const vulnsv2::ListAdvisoriesRequest* req,
                              vulnsv2::ListAdvisoriesResponse* resp) override {
    // Metadata values are not null-terminated, so the string is built from data and size. This
    // check stands before the recording below, and so a refused call leaves no trace in requests;
    // the test with the wrong token depends on that.
    auto auth = ctx->client_metadata().find("authorization");
    if (auth == ctx->client_metadata().end() || std::string(auth->second.data(), auth->second.size()) != "Bearer " + bearer) {
      return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "missing or wrong bearer");
    }
    {
      // The block ends the lock before the answer is built. Calls that are made to fail are
      // recorded too, because the failing set is consulted later.
      std::lock_guard<std::mutex> lock(mu);
      requests.push_back(*req);
    }
    // A name with no branch below, such as zlib, gets OK and an empty list: a package without
    // advisories is not an error.
    std::string name = req->artifact_names_size() ? req->artifact_names(0) : "";
    if (failing.count(name)) return grpc::Status(grpc::StatusCode::INTERNAL, "advisory store unavailable");
    if (!req->page_token().empty() && req->page_token() != "curl-2") {
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "unknown page token");
    }
    // Page one holds c1 and c2 and a token, page two holds c3. A client that ignored the token
    // would miss c3, one of the two fixed advisories the first test expects.
    if (name == "curl" && req->page_token().empty()) {
      add(*resp, "CGA-c1", name, {"CVE-2024-1"}, fixed("8.5.0-r0"));
      add(*resp, "CGA-c2", name, {}, detected());
      resp->set_next_page_token("curl-2");
    } else if (name == "curl") {
      add(*resp, "CGA-c3", name, {"CVE-2024-3", "GHSA-x"}, fixed("8.6.0-r0"));
    } else if (name == "busybox") {
      // The alias has a colour sequence in the middle and a line break at the end. Cleaned, it
      // reads CVE-2024-9.
      add(*resp, "CGA-b1", name, {"CVE-\x1b[31m2024-9\n"}, detected());
    }
    return grpc::Status::OK;
  }

 private:
  static vulnsv2::AdvisoryEvent fixed(const std::string& version) {
    vulnsv2::AdvisoryEvent e;
    e.mutable_fixed()->set_fixed_version(version);
    return e;
  }
  static vulnsv2::AdvisoryEvent detected() {
    vulnsv2::AdvisoryEvent e;
    // Called for its effect: the mutable accessor selects the detection field and marks it
    // present, although the message stays empty.
    e.mutable_detection();
    return e;
  }
  static void add(vulnsv2::ListAdvisoriesResponse& resp, const std::string& id, const std::string& name,
                  std::vector<std::string> aliases, vulnsv2::AdvisoryEvent last) {
    vulnsv2::Advisory* a = resp.add_advisories();
    a->set_uid("uid-" + id);
    a->set_advisory_id(id);
    a->set_artifact_name(name);
    a->set_artifact_type("apk");
    for (auto& alias : aliases) a->add_aliases(alias);
    // Each advisory starts with a detection and ends with the event passed in. The order matters,
    // as the tests expect c1 to count as fixed despite its earlier detection, and look for the
    // fixed event at index 1.
    a->add_events()->mutable_detection();
    *a->add_events() = std::move(last);
  }
};

class AdvisoriesE2E : public SbomImagesE2E {
 protected:
  // The base comes first because the token cache needs dir_ and the image needs registry_. The
  // bearer is set before the server starts, so no handler can see it half-written.
  void SetUp() override {
    SbomImagesE2E::SetUp();
    advisories_.bearer = UnsignedTestJWT(kAudience);
    api_ = fake::StartFakePlatform({&advisories_});
    issuer_ = fake::StartFakePlatform();
    ASSERT_TRUE(api_ && issuer_);
    SeedAccessToken(dir_, kAudience, advisories_.bearer);
    // The packages are pushed out of alphabetical order, with one npm package among them and a
    // qualifier on curl's purl. The tests expect a sorted list, no lookup for npm and the purl
    // unchanged.
    std::string digest = pushImage("acme/app", {{"User", "nonroot"}},
              {{"zlib", "1.3-r0", "pkg:apk/vorlen/zlib@1.3-r0"},
               {"curl", "8.4.0-r0", "pkg:apk/vorlen/curl@8.4.0-r0?arch=x86_64"},
               {"left-pad", "1.3.0", "pkg:npm/left-pad@1.3.0"},
               {"busybox", "1.36.1-r0", "pkg:apk/vorlen/busybox@1.36.1-r0"}});
    image_ = host_ + "/acme/app:latest";
    registry_->AddTags("acme/app", {"latest"}, digest);
  }
  // The servers stop first, while advisories_ still exists, and the base then removes the registry
  // and the directory.
  void TearDown() override {
    api_.reset();
    issuer_.reset();
    SbomImagesE2E::TearDown();
  }
  // The image is already part of the command, so callers pass only the options that follow it.
  ProgramResult advisories(std::vector<std::string> args) {
    std::vector<std::string> all = {"--api", api_->url(), "--issuer", issuer_->url(), "--console", "http://127.0.0.1",
                                    "--audience", kAudience, "images", "advisories", "list", image_};
    all.insert(all.end(), args.begin(), args.end());
    return zolva(all);
  }

  // Both the cached token and the --audience option use this value. They have to agree for the
  // program to find the token.
  static constexpr char kAudience[] = "https://aud.test";
  FakeAdvisories advisories_;
  std::unique_ptr<fake::ScriptedServer> api_, issuer_;
  std::string image_;
};

// Follows one lookup per package through filtering, paging and both output forms.
TEST_F(AdvisoriesE2E, ListsTheAdvisoriesOfTheImagesAPKPackagesInStatusOrder) {
  auto r = advisories({"--status", "fixed"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "CGA-c1") && has(r.out, "CGA-c3")) << r.out;
  EXPECT_TRUE(has(r.out, "fixed:8.5.0-r0") && has(r.out, "CVE-2024-3, GHSA-x")) << r.out;
  EXPECT_FALSE(has(r.out, "CGA-c2") || has(r.out, "CGA-b1")) << "detected advisories are filtered out";
  // Three APK packages are scanned, and only curl has matches: c1 from its first page and c3 from
  // its second. The npm package is not counted.
  EXPECT_TRUE(has(r.out, "\nSummary: 3 packages scanned, 1 packages with 2 total advisories\n")) << r.out;
  // One lookup per APK package, by name and type only; npm packages are not asked about.
  std::set<std::string> asked;
  for (const auto& req : advisories_.requests) {
    ASSERT_EQ(req.artifact_names_size(), 1);
    ASSERT_EQ(req.artifact_types_size(), 1);
    EXPECT_EQ(req.artifact_types(0), "apk");
    EXPECT_EQ(req.page_size(), 1000);
    asked.insert(req.artifact_names(0));
  }
  EXPECT_EQ(asked, (std::set<std::string>{"busybox", "curl", "zlib"}));
  // Three names and one extra page make four calls. This has to be checked before the next run,
  // which appends its own requests.
  EXPECT_EQ(advisories_.requests.size(), 4u) << "curl's second page too";

  // A status with a version narrows the filter further: c1 was fixed in 8.5.0-r0 and drops out, c3
  // stays.
  auto j = advisories({"-o", "json", "--status", "fixed:8.6.0-r0"});
  ASSERT_EQ(j.status, 0) << j.err;
  json list = json::parse(j.out);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["package"]["name"], "busybox");
  // In JSON a package without matching advisories is still listed, with null in place of a list.
  EXPECT_TRUE(list[0]["advisories"].is_null());
  EXPECT_EQ(list[1]["package"]["purl"], "pkg:apk/vorlen/curl@8.4.0-r0?arch=x86_64");
  ASSERT_EQ(list[1]["advisories"].size(), 1u);
  EXPECT_EQ(list[1]["advisories"][0]["advisory_id"], "CGA-c3");
  EXPECT_EQ(list[1]["advisories"][0]["events"][1], (json{{"type", "fixed"}, {"fixed_version", "8.6.0-r0"}}));
}

TEST_F(AdvisoriesE2E, AFailedLookupWarnsAndTheOthersStillPrint) {
  // One lookup fails with INTERNAL while the others go on. The run still ends with status 0, and
  // the failure shows up as a warning.
  advisories_.failing = {"curl"};
  auto r = advisories({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "Warning: failed to fetch advisories for curl: ")) << r.err;
  EXPECT_TRUE(has(r.out, "CGA-b1")) << r.out;
  EXPECT_TRUE(has(r.out, "CVE-2024-9")) << "the service's texts reach the terminal cleaned";
  EXPECT_FALSE(has(r.out, "\x1b")) << r.out;
  // curl is left out of the scanned count because its lookup failed, which leaves busybox with one
  // advisory and zlib with none.
  EXPECT_TRUE(has(r.out, "Summary: 2 packages scanned, 1 packages with 1 total advisories")) << r.out;

  // Cleared so that the emptiness check below concerns the tree run alone.
  advisories_.requests.clear();
  auto tree = advisories({"-o", "tree"});
  EXPECT_NE(tree.status, 0);
  EXPECT_TRUE(has(tree.err, "format option \"tree\" is not implemented")) << tree.err;
  EXPECT_TRUE(advisories_.requests.empty()) << "a format the listing lacks is refused before any lookup";
}

TEST_F(AdvisoriesE2E, WithoutTheCachedTokenNothingIsLookedUp) {
  // The cache still holds the token from SetUp(), so the service now refuses it. Nothing is
  // recorded, because the fake checks the bearer before it stores a request.
  advisories_.bearer = "another token";
  auto r = advisories({});
  EXPECT_TRUE(has(r.err, "Warning: failed to fetch advisories for busybox: ")) << r.err;
  EXPECT_TRUE(advisories_.requests.empty());
}

// ---- images diff

class DiffE2E : public AdvisoriesE2E {
 protected:
  // Prepares an old and a new image with known differences. busybox goes from 1.36.0-r0 to
  // 1.36.1-r0, curl is new, and zlib and left-pad are gone. CVE-1 disappears, CVE-2 stays and
  // CVE-3 appears.
  void SetUp() override {
    AdvisoriesE2E::SetUp();
    fs::create_directories(dir_ + "/bin");
    fs::create_directories(dir_ + "/reports");
    // grype and cosign are not installed here: scripts of those names check
    // their arguments and print canned answers.
    script("grype",
           "echo \"$@\" >> \"" + dir_ + "/grype.log\"\n"
           "[ $# -eq 4 ] && [ \"$1\" = --add-cpes-if-none ] && [ \"$2\" = -o ] && [ \"$3\" = json ] || exit 2\n"
           "cat \"" + dir_ + "/reports/${4##*sha256:}.json\" || exit 3\n");
    // Returns the same SBOM whatever image is asked for. The log is what shows which image the
    // program asked about.
    script("cosign",
           "echo \"$@\" >> \"" + dir_ + "/cosign.log\"\n"
           "[ \"$1 $2\" = \"download sbom\" ] || exit 2\n"
           "cat \"" + dir_ + "/cosign-sbom.json\"\n");
    from_ = pushImage("acme/app", {{"User", "a"}},
                      {{"busybox", "1.36.0-r0", "pkg:apk/vorlen/busybox@1.36.0-r0"},
                       {"zlib", "1.3-r0", "pkg:apk/vorlen/zlib@1.3-r0"},
                       {"left-pad", "1.0.0", "pkg:npm/left-pad@1.0.0"}});
    // The newer image carries only a provenance statement: its SBOM comes from cosign.
    to_ = pushImage("acme/app", {{"User", "b"}}, {});
    json provenance = {{"_type", "https://in-toto.io/Statement/v1"},
                       {"subject", json::array({{{"name", "image"}, {"digest", {{"sha256", to_.substr(7)}}}}})},
                       {"predicateType", "https://slsa.dev/provenance/v1"},
                       {"predicate", {{"buildDefinition", json::object()}}}};
    // The size is read back from the registry because pushImage() returns the digest alone. With
    // this statement the image does have a signed attestation, just not an SBOM, so the program
    // has to look at the predicate type.
    attach("acme/app", to_, registry_->Manifest("acme/app", to_)->first.size(), provenance.dump());
    registry_->AddTags("acme/app", {"old"}, from_);
    registry_->AddTags("acme/app", {"new"}, to_);
    report(from_, {{"CVE-1", "High"}, {"CVE-2", "Low"}});
    report(to_, {{"CVE-2", "Low"}, {"CVE-3", "Critical"}});
    std::ofstream(dir_ + "/cosign-sbom.json")
        << json{{"packages", json::array({{{"name", "busybox"}, {"versionInfo", "1.36.1-r0"},
                                           {"externalRefs", json::array({{{"referenceType", "purl"},
                                                                          {"referenceLocator", "pkg:apk/vorlen/busybox@1.36.1-r0"}}})}},
                                          {{"name", "curl"}, {"versionInfo", "8.5.0-r0"},
                                           {"externalRefs", json::array({{{"referenceType", "purl"},
                                                                          {"referenceLocator", "pkg:apk/vorlen/curl@8.5.0-r0"}}})}}})}}
               .dump();
    // The platform's catalog syncer is the signer of the test bundles.
    api_->ReplyJSON("/zolvane.platform.iam.Identities/List",
                    R"({"items": [{"id": "0123456789abcdef0123456789abcdef01234567/0123456789abcdef", "servicePrincipal": "CATALOG_SYNCER"},
                                  {"id": "ffff/eeee", "servicePrincipal": "NOTIFIER"}]})");
    // Has to follow the base SetUp(), which creates api_ and the bearer.
    api_->AcceptBearer(advisories_.bearer);
  }

  // Writes an executable into the directory that comes first on the PATH. Calling it again with
  // the same name replaces the script, which is how single tests swap in another grype.
  void script(const std::string& name, const std::string& body) {
    std::string path = dir_ + "/bin/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    // Without the execute permission the shell script could not be started. The temporary stream
    // above is closed by now, so the file is complete.
    fs::permissions(path, fs::perms::owner_all);
  }
  // The file name is the digest without "sha256:", matching what the grype script looks for. A
  // second call for the same digest replaces the report.
  void report(const std::string& digest, const std::vector<std::pair<std::string, std::string>>& vulns) {
    json matches = json::array();
    for (const auto& [id, severity] : vulns)
      matches.push_back({{"vulnerability", {{"id", id}, {"namespace", "vorlen:distro"}, {"severity", severity}}}});
    std::ofstream(dir_ + "/reports/" + digest.substr(7) + ".json") << json{{"matches", matches}}.dump();
  }
  // A file that does not exist reads as an empty string, so a tool that was not run shows up as a
  // failed comparison.
  static std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream b;
    b << in.rdbuf();
    return b.str();
  }

  ProgramResult diff(std::vector<std::string> args) { return RunProgram(diffProgram(std::move(args))); }
  // Separate from diff() so that a test can add a whileRunning hook before the program starts.
  ProgramOptions diffProgram(std::vector<std::string> args) {
    std::vector<std::string> all = {"--api", api_->url(), "--issuer", issuer_->url(), "--console", "http://127.0.0.1",
                                    "--audience", kAudience, "images", "diff"};
    all.insert(all.end(), args.begin(), args.end());
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = all;
    o.env = IsolatedEnv(dir_);
    // The scripts' directory goes in front so that they win over installed tools. The rest of the
    // PATH stays, because the scripts themselves call cat, head, tr and sleep.
    o.env["PATH"] = dir_ + "/bin:" + o.env["PATH"];
    o.env["ZOLVA_SIGSTORE_TUF_URL"] = tuf_->URL();
    o.env["ZOLVA_SIGSTORE_TUF_ROOT"] = dir_ + "/root.json";
    o.cwd = dir_ + "/work";
    return o;
  }

  std::string from_, to_;
};

// The default run: the old image uses its verified SBOM, the new one falls back to cosign with a
// warning, and both are scanned.
TEST_F(DiffE2E, VerifiedSBOMsScansAndTheWarnedCosignFallback) {
  std::string a = host_ + "/acme/app:old", b = host_ + "/acme/app:new";
  auto r = diff({a, b});
  ASSERT_EQ(r.status, 0) << r.err;
  json resp = json::parse(r.out);
  // The whole list is compared, so CVE-2, which both reports contain, must not appear as added.
  EXPECT_EQ(resp["vulnerabilities"]["added"], json::parse(R"([{"id":"CVE-3","reference":"vorlen:distro","severity":"Critical"}])"));
  EXPECT_EQ(resp["vulnerabilities"]["removed"][0]["id"], "CVE-1");
  EXPECT_EQ(resp["packages"]["changed"][0]["name"], "busybox");
  EXPECT_EQ(resp["packages"]["changed"][0]["previous"]["version"], "1.36.0-r0");
  EXPECT_EQ(resp["packages"]["added"][0]["name"], "curl");
  EXPECT_EQ(resp["packages"]["removed"][0]["name"], "zlib") << "npm packages stay out with the default types";
  std::string warning = "Warning: no signed SBOM attestation for " + host_ + "/acme/app@" + to_ + "; using an unverified SBOM";
  // Exactly one warning, for the new image. The old image has a signed SBOM and must not cause
  // one.
  EXPECT_EQ(resp["warnings"], json::array({warning}));
  EXPECT_TRUE(has(r.err, warning)) << r.err;
  // The command line named tags, but the scanner is given digests, so both refer to the same
  // content even if a tag moves. The log also fixes the order, old before new, and one scan for
  // each image.
  EXPECT_EQ(slurp(dir_ + "/grype.log"), "--add-cpes-if-none -o json registry:" + host_ + "/acme/app@" + from_ + "\n" +
                                            "--add-cpes-if-none -o json registry:" + host_ + "/acme/app@" + to_ + "\n");
  // cosign is asked about the new image alone, since the old one needs no fallback.
  EXPECT_EQ(slurp(dir_ + "/cosign.log"), "download sbom " + host_ + "/acme/app@" + to_ + "\n");
  auto lookups = api_->Calls("/zolvane.platform.iam.Identities/List");
  ASSERT_FALSE(lookups.empty());
  EXPECT_EQ(lookups[0].Metadata("authorization"), "Bearer " + advisories_.bearer);
}

// grype quotes what a scanned registry answered: its standard error, which
// travels with the failure, reaches the terminal cleaned (no escape byte,
// no title-setting sequence) and bounded to its end.
TEST_F(DiffE2E, AScannersStandardErrorReachesTheTerminalCleaned) {
  // Writes 100000 filler bytes and then the message, so the message survives only if the end of
  // the output is kept. The backslashes are doubled for C++, and printf in the shell turns the
  // octal codes into real control characters.
  script("grype",
         "head -c 100000 /dev/zero | tr '\\0' x >&2\n"
         "printf 'registry said: \\033]0;OWNED\\007\\033[31mred\\033[0m\\r\\n' >&2\nexit 3\n");
  auto r = diff({host_ + "/acme/app:old", host_ + "/acme/app:new"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "grype exited with status 3: ")) << r.err;
  // The title sequence goes together with its text OWNED, and the colour codes around "red" go
  // without touching the word.
  EXPECT_TRUE(has(r.err, "registry said: red")) << r.err;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\x07'), std::string::npos) << r.err;
  EXPECT_LT(r.err.size(), 8192u) << "only the end of a long standard error";
}

// Whether `pid` still runs: a zombie has stopped, whoever reaps it.
bool running(pid_t pid) {
  // The stat file is gone once a process has been reaped. The text is then empty, no parenthesis
  // is found and the answer is false.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself contain one, so the last is searched
  // for. In "12 (sh) S 1" the state letter follows two characters after it.
  size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

// Returns 0 as long as the file is missing or empty, which the polling loop below reads as "not
// started yet".
pid_t pidIn(const std::string& path) {
  std::ifstream in(path);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

// Ctrl-C reaches the program alone (the scanner is in a group of its own):
// the program stops the scanner and what it started, and ends long before
// the scanner would have finished by itself.
TEST_F(DiffE2E, AnInterruptStopsTheRunningScanner) {
  // The script starts a child of its own and records both process ids. Stopping only the shell
  // would leave the sleep running, so the test has to follow both.
  script("grype", "sleep 60 & echo $! > \"" + dir_ + "/sleep.pid\"\necho $$ > \"" + dir_ + "/grype.pid\"\nwait\n");
  ProgramOptions o = diffProgram({host_ + "/acme/app:old", host_ + "/acme/app:new"});
  pid_t grype = 0, sleeper = 0;
  std::chrono::steady_clock::time_point interrupted;
  o.whileRunning = [&](pid_t pid) {
    // Polls every 20 ms, at most 1500 times, which is about 30 seconds. If the scanner has not
    // shown up by then, SIGKILL ends the program so that the test fails instead of hanging.
    for (int i = 0; i < 1500 && (grype == 0 || sleeper == 0); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      grype = pidIn(dir_ + "/grype.pid"), sleeper = pidIn(dir_ + "/sleep.pid");
    }
    // Timing starts at the signal, so a slow start of the program does not count against it.
    interrupted = std::chrono::steady_clock::now();
    ::kill(pid, grype && sleeper ? SIGINT : SIGKILL);
  };
  ProgramResult r = RunProgram(o);
  auto took = std::chrono::steady_clock::now() - interrupted;
  // Besides reporting a failed start, this keeps a pid of 0 from the kill calls below, where it
  // would mean the test's own process group.
  ASSERT_TRUE(grype > 0 && sleeper > 0) << "grype never started: " << r.err;
  bool gone = false;
  // Allows up to about two seconds for the processes to disappear, as they may end slightly after
  // the program.
  for (int i = 0; i < 100 && !gone; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(20)))
    gone = !running(grype) && !running(sleeper);
  // Runs after the result has been taken, so it cannot hide a failure. It keeps a failed test from
  // leaving a sleeping process behind.
  for (pid_t left : {grype, sleeper})
    if (running(left)) ::kill(left, SIGKILL);
  // Half the 60 seconds of the sleep: a program that waited for the scanner would exceed it.
  EXPECT_LT(took, std::chrono::seconds(30)) << "the program waited for the scanner";
  EXPECT_TRUE(gone) << "the scanner outlived the program";
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, ": interrupted\n")) << r.err;
}

TEST_F(DiffE2E, MarkdownTemplatesAndFlagRefusals) {
  std::string a = host_ + "/acme/app:old";
  // Comparing an image with itself gives no differences, yet all five sections are printed, each
  // with _None_.
  auto same = diff({a, a, "--insecure", "-o", "markdown"});
  ASSERT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(same.out,
            "# 🆕 Vulnerabilities Added\n_None_\n\n# 🗑️ Vulnerabilities Removed\n_None_\n\n"
            "# 📦 Packages Added\n_None_\n\n# 🗑️ Packages Removed\n_None_\n\n# 🔄 Packages Changed\n_None_\n\n");
  EXPECT_TRUE(has(same.err, "⚠ WARNING: Insecure mode enabled - results may not be accurate.")) << same.err;
  EXPECT_TRUE(api_->Calls("/zolvane.platform.iam.Identities/List").empty()) << "the insecure mode asks IAM nothing";

  auto md = diff({a, host_ + "/acme/app:new", "--insecure", "-o", "markdown", "-t", "-"});
  ASSERT_EQ(md.status, 0) << md.err;
  EXPECT_TRUE(has(md.out, "- **CVE-3** (Critical)\n")) << md.out;
  EXPECT_TRUE(has(md.out, "| **busybox** | 1.36.0-r0 | 1.36.1-r0 |\n")) << md.out;
  // left-pad is in the old image's SBOM only, so it is listed as removed. In the JSON test,
  // without this option, the npm package was left out.
  EXPECT_TRUE(has(md.out, "- left-pad==1.0.0\n")) << "every type with -t -";

  auto tpl = diff({a, host_ + "/acme/app:new", "--insecure", "-o", "go-template", "--template",
                   "{{range .Packages.Added}}{{.Name}} {{end}}"});
  ASSERT_EQ(tpl.status, 0) << tpl.err;
  EXPECT_EQ(tpl.out, "curl ");

  // The runs above have pulled from the registry, so the record is emptied before the check that
  // the refused commands pull nothing.
  registry_->ClearRequests();
  auto both = diff({a, a, "--template", "x", "--template-file", "y"});
  EXPECT_NE(both.status, 0);
  EXPECT_TRUE(has(both.err, "cannot use both --template and --template-file")) << both.err;
  // A template file name made of spaces counts as not given, so the complaint is about an empty
  // template and not about a missing file.
  auto empty = diff({a, a, "-o", "go-template", "--template-file", "   "});
  EXPECT_TRUE(has(empty.err, "template string is empty")) << empty.err;
  auto bad = diff({a, a, "-o", "yaml"});
  EXPECT_TRUE(has(bad.err, "invalid output format \"yaml\". Must be one of: go-template, json, markdown")) << bad.err;
  EXPECT_TRUE(registry_->Requests().empty()) << "flag problems stop before any registry work";
}

// What a registry's SBOM and the scanner say reaches a template cleaned as
// the Markdown report cleans it; a field the record lacks fails the
// command instead of printing "<no value>" or nothing.
TEST_F(DiffE2E, TemplatesSeeCleanedTextAndAMissingFieldFails) {
  // A title sequence, a colour code, a clear-screen sequence and a carriage return. It is appended
  // to otherwise plain values, so correct cleaning gives the plain values back.
  const std::string hostile = "\x1b]0;OWNED\x07\x1b[31m\x1b[2J\r";
  // Overwrites the SBOM from SetUp(), so the new image now consists of this one package. The new
  // image's report is replaced in the same way below.
  std::ofstream(dir_ + "/cosign-sbom.json")
      << json{{"packages", json::array({{{"name", "evil" + hostile}, {"versionInfo", "1.0-r0" + hostile},
                                         {"externalRefs", json::array({{{"referenceType", "purl"},
                                                                        {"referenceLocator", "pkg:apk/vorlen/evil@1.0-r0"}}})}}})}}
             .dump();
  report(to_, {{"CVE-9" + hostile, "Critical" + hostile}});
  std::string a = host_ + "/acme/app:old", b = host_ + "/acme/app:new";
  auto tpl = diff({a, b, "--insecure", "-o", "go-template", "--template",
                   "{{range .Packages.Added}}{{.Name}}={{.Version}}\n{{end}}"
                   "{{range .Vulnerabilities.Added}}{{.Id}} {{.Severity}}\n{{end}}"});
  ASSERT_EQ(tpl.status, 0) << tpl.err;
  // Exact equality shows that nothing of the appended sequences is left, neither control
  // characters nor their printable remainder.
  EXPECT_EQ(tpl.out, "evil=1.0-r0\nCVE-9 Critical\n");

  // The first template misspells a field, and the second uses the lower-case names of the JSON
  // output, which templates do not have. Both have to fail with status 1.
  for (const char* missing : {"{{range .Packages.Added}}{{.Nmae}}{{end}}", "{{range .packages.added}}{{.name}}{{end}}"}) {
    auto r = diff({a, b, "--insecure", "-o", "go-template", "--template", missing});
    EXPECT_EQ(r.status, 1) << missing;
    EXPECT_TRUE(has(r.err, "map has no entry for key")) << r.err;
    EXPECT_FALSE(has(r.out, "<no value>")) << r.out;
  }
}

TEST_F(DiffE2E, ARegistryRefusalCarriesTheSignInAdvice) {
  // A second registry that demands a user and password, of which the program has been given none.
  // The fixture's own registry allows anonymous pulls and could not cause this refusal.
  fake::FakeRegistry locked(fake::FakeRegistryOptions{.auth = fake::AuthMode::kBasic, .users = {{"u", "p"}}});
  std::string ref = "localhost:" + std::to_string(locked.port()) + "/acme/app:old";
  auto r = diff({ref, ref, "--insecure"});
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(has(r.err, "You are not authorized to pull these images. To authenticate, run:")) << r.err;
  EXPECT_TRUE(has(r.err, "    zolva auth configure-docker\n")) << r.err;
}

}  // namespace
}  // namespace zolva::testing
