// The libraries registry client against the fake registry on 127.0.0.1:
// routes, credentials, retries, limits, signature files, attestation
// output, PEP 740 provenance and the sniffer.
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/file_hash.h"
#include "base/files.h"
#include "base/json.h"
#include "base/idle_deadline.h"
#include "fake/libraries/fake_libraries_registry.h"
#include "fake/rawhttp/stalling_peer.h"
#include "fuzz/fuzz_targets.h"
#include "libraries/ecosystems/client.h"
#include "signin/tokens/credential_provider.h"
#include "support/test_paths.h"

namespace {

using namespace zolva;
using namespace zolva::ecosystems;
namespace fs = std::filesystem;

const char* kSLSA = "https://slsa.dev/provenance/v1";
const char* kBundle = R"({"mediaType":"application/vnd.dev.sigstore.bundle.v0.3+json","verificationMaterial":{}})";

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fake_.Start();
    ASSERT_FALSE(base_.empty());
    fake_.RequireBasicAuth("token-user", "t");
    dir_ = fs::temp_directory_path() / ("zolva-eco-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    client_ = makeClient(base_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<EcosystemsProxyClient> makeClient(const std::string& base, std::string token = "t") {
    ClientOptions o;
    o.base_url = base;
    o.credentials = std::make_shared<credentials::LiteralCredentialProvider>(token);
    o.verbose = true;
    o.retry_step = std::chrono::milliseconds(20);
    return std::make_unique<EcosystemsProxyClient>(std::move(o));
  }
  Sinks sinks() {
    return {[this](const std::string& l) { log_ += l; }, [this](const std::string& w) { warnings_ += w; }};
  }
  static mode_t modeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  }

  fake::FakeLibrariesRegistry fake_;
  std::string base_;
  fs::path dir_;
  std::unique_ptr<EcosystemsProxyClient> client_;
  std::string log_, warnings_;
};

TEST(RouteSegments, Table) {
  EXPECT_EQ(normalizePythonPackageName("Foo__Bar.baz"), "foo-bar-baz");
  EXPECT_EQ(pythonRepoSegments("1.2.3+zvr.1"), (std::vector<std::string>{"python-remediated", "python"}));
  EXPECT_EQ(pythonRepoSegments("1.2.3"), (std::vector<std::string>{"python"}));
  EXPECT_EQ(javaRepoSegments("2.0.1-0.zvr.3"), (std::vector<std::string>{"java-remediated", "java"}));
  EXPECT_EQ(javaRepoSegments("2.0.1-0.zvr.x"), (std::vector<std::string>{"java"}));
  EXPECT_EQ(javaRepoSegments("-0.zvr."), (std::vector<std::string>{"java"}));
  EXPECT_EQ(groupIDToPath("org.apache.commons"), "org/apache/commons");
  EXPECT_EQ(npmAttestationsPath("@scope/pkg", "1.0.0"), "/javascript/-/npm/v1/attestations/@scope/pkg@1.0.0");
  EXPECT_EQ(EscapeSegment("1.0 beta;/?%,$&+:=@~"), "1.0%20beta%3B%2F%3F%25%2C$&+:=@~");
}

TEST(RouteSegments, CredentialsStayWithTheirOrigin) {
  struct Case {
    const char* base;
    const char* url;
    bool carry;
  } cases[] = {
      {"https://libs.example", "https://libs.example/x", true},
      {"https://libs.example", "https://LIBS.example/x", true},
      {"https://libs.example", "https://libs.example:8443/x", false},
      {"https://libs.example", "http://libs.example/x", false},
      {"https://libs.example", "https://other.example/x", false},
      {"http://libs.example", "http://libs.example/x", false},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/x", true},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8081/x", false},
      {"http://localhost:1", "http://localhost:1/x", true},
      {"http://[::1]:1", "http://[::1]:1/x", true},
      {"http://127.evil.example", "http://127.evil.example/x", false},
      {"https://libs.example", "not a url", false},
  };
  for (const Case& c : cases) EXPECT_EQ(MayCarryCredentials(c.base, c.url), c.carry) << c.base << " " << c.url;
}

TEST_F(ClientTest, NpmAttestationsWithBasicAuthRetriesAndMessages) {
  const std::string route = "/javascript/-/npm/v1/attestations/@scope/pkg@1.0.0";
  fake_.SetFile(route, fake::FakeLibrariesRegistry::NpmAttestations(
                           {{"https://in-toto.io/attestation/release/v0.1", "{\"other\":1}"}, {kSLSA, kBundle}}));
  auto files = client_->FetchNpmProvenanceFiles(Context::Background(), "@scope/pkg", "1.0.0", sinks());
  ASSERT_TRUE(files.ok()) << files.error().Message();
  ASSERT_TRUE(*files);
  EXPECT_EQ(nlohmann::json::parse(*files::ReadFile((*files)->BundlePath, files::Confinement::OwnTemporary())), nlohmann::json::parse(kBundle));
  EXPECT_EQ(modeOf((*files)->BundlePath), 0600u);
  auto reqs = fake_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, route);
  EXPECT_EQ(reqs[0].authorization, "Basic dG9rZW4tdXNlcjp0");
  const std::string folder = fs::path((*files)->BundlePath).parent_path();
  client_->CleanupSignatureFiles(*files);
  EXPECT_FALSE(fs::exists(folder));

  fake_.SetStatus(route, 503, 3);
  fake_.ClearRequests();
  auto down = client_->FetchNpmProvenanceFiles(Context::Background(), "@scope/pkg", "1.0.0");
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(down.error().Message(), "fetch npm attestations: the Zolvane libraries registry could not be reached (HTTP 503)");
  EXPECT_TRUE(Is(down.error(), ErrRegistryUnreachable()));
  EXPECT_EQ(fake_.RequestCount(route), 3);

  fake_.SetStatus(route, 404, 1);
  auto missing = client_->FetchNpmProvenanceFiles(Context::Background(), "@scope/pkg", "1.0.0");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(Is(missing.error(), ErrNoAttestation()));
  EXPECT_EQ(missing.error().Message(),
            "no attestation available for this package: @scope/pkg@1.0.0 is not a Zolvane package");

  fake_.ClearRequests();
  auto denied = makeClient(base_, "wrong")->FetchNpmProvenanceFiles(Context::Background(), "@scope/pkg", "1.0.0");
  ASSERT_FALSE(denied.ok());
  EXPECT_TRUE(Is(denied.error(), ErrRegistryAccessDenied()));
  EXPECT_NE(denied.error().Message().find("(HTTP 401, credentials from --token flag)"), std::string::npos);
  EXPECT_EQ(fake_.RequestCount(route), 1);  // not retried

  fake_.SetFile(route, fake::FakeLibrariesRegistry::NpmAttestations({{"https://example/other", kBundle}}));
  auto none = client_->FetchNpmProvenanceFiles(Context::Background(), "@scope/pkg", "1.0.0");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "no attestation available for this package: @scope/pkg@1.0.0 has no SLSA provenance");
}

TEST_F(ClientTest, CancelledRetryWaitReturnsTheAttemptsError) {
  const std::string route = "/javascript/-/npm/v1/attestations/p@1";
  fake_.SetStatus(route, 500);
  ClientOptions o;
  o.base_url = base_;
  o.credentials = std::make_shared<credentials::LiteralCredentialProvider>("t");
  o.retry_step = std::chrono::seconds(30);
  EcosystemsProxyClient slow(std::move(o));
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread canceller([&, c = cancel] {
    while (fake_.RequestCount(route) < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Past the first answer, inside the 30 s wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    c();
  });
  auto got = slow.sendRequest(ctx, "javascript", "GET", route, true);
  canceller.join();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "the Zolvane libraries registry could not be reached (HTTP 500)");
  EXPECT_EQ(fake_.RequestCount(route), 1);
}

// A run's lookups share one verdict on the registry: a lookup that got no
// answer, in its head or part way through its body, is not tried again;
// once three lookups, asked together, met a registry that answered nothing
// since they began, the lookups after them end at once with that silence
// and none reaches the peer.
TEST(ClientVerdictTest, ARegistryThatGaveNoAnswerIsNotAskedAgain) {
  using Mode = fake::StallingPeer::Mode;
  for (Mode mode : {Mode::kSilent, Mode::kShortBodyStall}) {
    SCOPED_TRACE(static_cast<int>(mode));
    fake::StallingPeer peer(mode);
    ClientOptions o;
    o.base_url = "http://" + peer.host();
    // Long enough that a loaded machine, slow to start the transfer, still
    // sees the peer quiet for the second that makes a silence.
    o.request_timeout = std::chrono::seconds(3);
    o.retry_step = std::chrono::milliseconds(20);
    EcosystemsProxyClient client(std::move(o));
    auto ask = [&](int i) {
      return client.sendRequest(Context::Background(), "javascript", "GET", "/lookup/" + std::to_string(i), true);
    };
    std::vector<zolva::Result<std::string>> first(3, zolva::Result<std::string>(NewError("not run")));
    {
      std::vector<std::thread> asking;
      for (int i = 0; i < 3; ++i) asking.emplace_back([&, i] { first[i] = ask(i); });
      for (std::thread& t : asking) t.join();
    }
    int judged = 0;
    for (const auto& got : first) {
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(Is(got.error(), netidle::ErrNoAnswer())) << got.error().Message();
      judged += netidle::JudgesTheRun(got.error());
    }
    EXPECT_GE(judged, 1) << "three silent lookups did not judge the registry";
    EXPECT_EQ(peer.connections(), 3) << "a retry reached the peer";
    for (int i = 3; i < 6; ++i) {
      auto again = ask(i);
      ASSERT_FALSE(again.ok());
      EXPECT_TRUE(Is(again.error(), netidle::ErrNoAnswer())) << again.error().Message();
      EXPECT_NE(again.error().Message().find("not asked, after an earlier request"), std::string::npos)
          << again.error().Message();
    }
    EXPECT_EQ(peer.connections(), 3);
  }
}

TEST_F(ClientTest, RedirectToAnotherPortCarriesNoCredentials) {
  fake::FakeLibrariesRegistry other;
  std::string other_url = other.Start();
  other.SetFile("/elsewhere/bundle.json", kBundle);
  fake_.SetRedirect("/java/g/a/1/a.jar.bundle.json", other_url + "/elsewhere/bundle.json");
  auto files = client_->FetchMavenSignatures(Context::Background(), "g", "a", "1", "a.jar", sinks());
  ASSERT_TRUE(files.ok()) << files.error().Message();
  EXPECT_TRUE((*files)->FoundSignatures);
  ASSERT_EQ(other.Requests().size(), 1u);
  EXPECT_EQ(other.Requests()[0].authorization, "");
  client_->CleanupSignatureFiles(*files);
  // Verbose URLs never show user information.
  auto with_user = makeClient("http://user:secret@127.0.0.1:" + base_.substr(base_.rfind(':') + 1));
  std::string log;
  (void)with_user->fetchFile(Context::Background(), "java", "/nope", dir_.string(), 0,
                             {[&](const std::string& l) { log += l; }, {}});
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
}

// A download the client itself gives up on is not asked again: a redirect
// loop costs its ten hops once, not once per attempt. What the registry
// holds there is then not known: the artifact could not be checked, not
// found unsigned.
TEST_F(ClientTest, ARedirectLoopIsFollowedOnceAndLeavesItsArtifactUnchecked) {
  fake_.SetRedirect("/f/loop", base_ + "/f/loop");
  auto got = client_->fetchFile(Context::Background(), "java", "/f/loop", dir_.string(), 0);
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().Message().find("stopped after 10 redirects"), std::string::npos) << got.error().Message();
  EXPECT_EQ(fake_.Requests().size(), 10u);
  EXPECT_TRUE(ecosystems::IsOutage(got.error())) << got.error().Message();
}

TEST_F(ClientTest, FileLimitAndErrorBodies) {
  fake_.SetFile("/f/exact", std::string(16, 'x'));
  fake_.SetFile("/f/over", std::string(17, 'x'));
  auto exact = client_->fetchFile(Context::Background(), "java", "/f/exact", dir_.string(), 16);
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(fs::file_size(*exact), 16u);
  auto over = client_->fetchFile(Context::Background(), "java", "/f/over", dir_.string(), 16);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().Message(), "over exceeds the 16-byte limit");
  EXPECT_FALSE(fs::exists(dir_ / "over"));
  EXPECT_EQ(*client_->fetchFile(Context::Background(), "java", "/f/none", dir_.string(), 0), "");
  // Signature bundles are bounded too.
  ClientOptions o;
  o.base_url = base_;
  o.credentials = std::make_shared<credentials::LiteralCredentialProvider>("t");
  o.bundle_limit = 16;
  EcosystemsProxyClient bounded(std::move(o));
  fake_.SetFile("/java/g/a/1/a.jar.bundle.json", std::string(17, 'x'));
  auto big = bounded.FetchMavenSignatures(Context::Background(), "g", "a", "1", "a.jar");
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().Message(), "failed to fetch signature bundle: a.jar.bundle.json exceeds the 16-byte limit");
  fake_.SetStatus("/j", 418);
  auto teapot = client_->sendRequestOnce(Context::Background(), "javascript", "GET", "/j", true);
  ASSERT_FALSE(teapot.ok());
  EXPECT_EQ(teapot.error().Message(), "received non-OK response: 418, body: {\"error\":\"scripted\"}");
}

TEST_F(ClientTest, PythonFallbacksAndRemediatedDenial) {
  const std::string std_bundle = "/python/integrity/foo-bar/2.0+zvr.1/foo_bar-2.0-py3-none-any.whl/bundle.json";
  fake_.SetFile(std_bundle, kBundle);
  auto got = client_->FetchPythonProvenanceFiles(Context::Background(), "Foo_Bar", "2.0+zvr.1",
                                                 "foo_bar-2.0-py3-none-any.whl", sinks());
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ((*got)->BundleURL, base_ + std_bundle);
  EXPECT_NE(log_.find("Not found in remediated repository, falling back to standard repository"), std::string::npos);
  client_->CleanupSignatureFiles(*got);

  fake_.SetStatus("/python-remediated/integrity/foo-bar/2.0+zvr.1/foo_bar-2.0-py3-none-any.whl/bundle.json", 403);
  fake_.ClearRequests();
  auto denied = client_->FetchPythonProvenanceFiles(Context::Background(), "foo-bar", "2.0+zvr.1",
                                                    "foo_bar-2.0-py3-none-any.whl");
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error().Message().rfind("access denied to remediated packages - contact Zolvane for access: ", 0), 0u);
  EXPECT_EQ(fake_.Requests().size(), 1u);

  const std::string prov = "/python/integrity/p/1.0/p.whl/provenance";
  fake_.SetFile(prov, R"({"_type":"https://in-toto.io/Statement/v1","subject":[]})");
  auto slsa = client_->FetchPythonProvenanceFiles(Context::Background(), "p", "1.0", "p.whl");
  ASSERT_FALSE(slsa.ok());
  EXPECT_EQ(slsa.error().Message(), "provenance file does not contain a valid signature bundle");
  auto none = client_->FetchPythonProvenanceFiles(Context::Background(), "q", "1.0", "q.whl");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "neither bundle.json nor provenance files found");
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) {
    EXPECT_EQ(e.path().filename().string().rfind("zolva-libraries-python-signatures-", 0) == 0 &&
                  fs::last_write_time(e) > fs::file_time_type::clock::now() - std::chrono::seconds(2) &&
                  fs::is_empty(e.path()),
              false)
        << e.path();
  }
}

TEST_F(ClientTest, MavenRemediatedMissAndCleanupOfOwnFoldersOnly) {
  auto miss = client_->FetchMavenSignatures(Context::Background(), "org.x", "lib", "2.0.1-0.zvr.2", "lib.jar", sinks());
  ASSERT_TRUE(miss.ok());
  EXPECT_FALSE((*miss)->FoundSignatures);
  EXPECT_EQ(fake_.Requests().back().target, "/java-remediated/org/x/lib/2.0.1-0.zvr.2/lib.jar.bundle.json");
  // A record naming the user's files never removes their folder, nor ".".
  std::ofstream(dir_ / "user.bundle.json") << "{}";
  SignatureFiles foreign;
  foreign.BundlePath = (dir_ / "user.bundle.json").string();
  foreign.SigPath = "relative.sig";
  client_->CleanupSignatureFiles(foreign, sinks());
  EXPECT_TRUE(fs::exists(dir_ / "user.bundle.json"));
  EXPECT_TRUE(fs::exists("."));
  client_->CleanupSignatureFiles(std::nullopt);
}

TEST_F(ClientTest, NpmAttestationOutput) {
  const std::string sbom = "/javascript/-/npm/v1/sbom/spdx/@scope/pkg@1.0.0";
  fake_.SetFile(sbom, R"({"spdxVersion":"SPDX-2.3","name":"pkg"})");
  const std::string out = (dir_ / "out").string();
  auto got = client_->FetchNpmAttestations(Context::Background(), "@scope/pkg", "1.0.0", out + "/", kBundle, sinks());
  ASSERT_FALSE(got.error) << got.error.Message();
  ASSERT_EQ(got.files.size(), 2u);
  EXPECT_EQ(got.files[0].Path, out + "/@scope/pkg/1.0.0/pkg-provenance-1.0.0.sigstore");
  EXPECT_EQ(got.files[0].Kind, "slsa-attestation");
  EXPECT_EQ(got.files[1].Path, out + "/@scope/pkg/1.0.0/pkg-sbom-1.0.0.spdx.json");
  EXPECT_EQ(got.files[1].URL, base_ + sbom);
  for (const auto& f : got.files) EXPECT_EQ(modeOf(f.Path), 0644u) << f.Path;
  // Once per destination; other content there is a conflict.
  fake_.ClearRequests();
  auto again = client_->FetchNpmAttestations(Context::Background(), "@scope/pkg", "1.0.0", out, kBundle);
  EXPECT_EQ(again.files.size(), 2u);
  EXPECT_TRUE(fake_.Requests().empty());
  auto conflict = client_->FetchNpmAttestations(Context::Background(), "@scope/pkg", "1.0.0", out, "{}");
  EXPECT_EQ(conflict.error.Message(), "conflicting verified content for the same attestation output destination");
  // No staging folder is left behind.
  for (const auto& e : fs::directory_iterator(out)) EXPECT_NE(e.path().filename().string()[0], '.');

  fake_.SetFile("/javascript/-/npm/v1/sbom/spdx/old@1.0.0", R"({"spdxVersion":"2.3"})");
  auto old = client_->FetchNpmAttestations(Context::Background(), "old", "1.0.0", out, kBundle, sinks());
  ASSERT_EQ(old.files.size(), 1u);
  EXPECT_EQ(old.files[0].Kind, "slsa-attestation");
  EXPECT_EQ(warnings_, "Not saving SPDX SBOM for \"old@1.0.0\": missing SPDX version\n");
}

TEST_F(ClientTest, AttestationOutputRefusesEscapesAndLinks) {
  const std::string out = (dir_ / "out").string();
  struct Case {
    const char* name;
    const char* version;
    const char* want;
  } cases[] = {
      {"pkg", "..", "refusing to write attestations: unsafe npm path component \"..\""},
      {"a\\b", "1", "refusing to write attestations: unsafe npm path component \"a\\\\b\""},
      {"@scope", "1", "refusing to write attestations: invalid scoped npm package name \"@scope\""},
  };
  for (const Case& c : cases) {
    auto got = client_->FetchNpmAttestations(Context::Background(), c.name, c.version, out, kBundle);
    EXPECT_EQ(got.error.Message(), c.want);
  }
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(fake_.Requests().empty());
  auto maven = client_->FetchMavenAttestations(Context::Background(), "org..x", "a", "1", "a.jar", out, "00");
  EXPECT_EQ(maven.error.Message(), "refusing to write attestations: unsafe Maven coordinate component \"\"");

  // A link planted where the scope folder goes is not followed.
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(out);
  fs::create_directory_symlink(elsewhere, fs::path(out) / "@scope");
  auto linked = client_->FetchNpmAttestations(Context::Background(), "@scope/pkg", "1.0.0", out, kBundle);
  EXPECT_TRUE(linked.error);
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(ClientTest, MavenAttestationsNeedTheArtifactDigest) {
  const std::string digest(64, 'a');
  const std::string sbom_text = R"({"spdxVersion":"SPDX-2.3"})";
  std::ofstream(dir_ / "sbom") << sbom_text;
  const std::string sbom_digest = *files::SHA256HexOfFile((dir_ / "sbom").string(), files::Confinement::OwnTemporary());
  auto statement = [&](const std::string& d) {
    return R"({"_type":"https://in-toto.io/Statement/v1","subject":[{"name":"a.jar","digest":{"sha256":")" + d +
           R"("}},{"name":"a.spdx.json","digest":{"sha256":")" + sbom_digest + R"("}}]})";
  };
  const std::string folder = "/java/org/x/a/1.0/";
  fake_.SetFile(folder + "a.slsa-attestation.json", statement(std::string(64, 'b')));
  fake_.SetFile(folder + "a.spdx.json", sbom_text);
  fake_.SetFile(folder + "a-cyclonedx.json", "{}");
  const std::string out = (dir_ / "out").string();
  auto other = client_->FetchMavenAttestations(Context::Background(), "org.x", "a", "1.0", "a.jar", out, digest, sinks());
  EXPECT_FALSE(other.error);
  EXPECT_TRUE(other.files.empty());
  EXPECT_FALSE(fs::exists(out + "/org"));

  fake_.SetFile(folder + "a.slsa-attestation.json",
                R"({"payloadType":"application/vnd.in-toto+json","payload":")" +
                    base64::Encode(statement(digest)) + R"("})");
  auto got = client_->FetchMavenAttestations(Context::Background(), "org.x", "a", "1.0", "a.jar", out + "2", digest);
  ASSERT_FALSE(got.error) << got.error.Message();
  ASSERT_EQ(got.files.size(), 3u);
  EXPECT_EQ(got.files[0].Path, out + "2/org/x/a/1.0/a.slsa-attestation.json");
  EXPECT_EQ(got.files[1].Kind, "sbom");
  EXPECT_TRUE(got.files[1].Trusted);
  EXPECT_EQ(got.files[2].Kind, "cyclonedx-json");
  EXPECT_FALSE(got.files[2].Trusted);
}

TEST_F(ClientTest, PythonAttestationsVerifyPEP740BeforeSaving) {
  const std::string prov = "/python/integrity/p/1.0/p.whl/provenance";
  const std::string pep740 = R"({"version":1,"attestation_bundles":[{"attestations":[{"version":1,
    "verification_material":{"certificate":"Q0VSVA==","transparency_entries":[{"logIndex":"1"}]},
    "envelope":{"statement":"U1RNVA==","signature":"U0lH"}}]}]})";
  fake_.SetFile(prov, pep740);
  PythonAttestationInput in;
  in.OutputDir = (dir_ / "out").string();
  in.ArtifactSHA256 = std::string(64, 'c');
  in.SBOM = R"({"spdxVersion":"SPDX-2.3"})";
  std::vector<std::string> seen;
  in.VerifyProvenance = [&](const Context&, const std::string& path) -> Status {
    seen.push_back(*files::ReadFile(path, files::Confinement::OwnTemporary()));
    return NewError("signer mismatch");
  };
  auto refused = client_->FetchPythonAttestations(Context::Background(), "P", "1.0", "p.whl", in, sinks());
  ASSERT_FALSE(refused.error);
  ASSERT_EQ(refused.files.size(), 1u);
  EXPECT_EQ(refused.files[0].Path, in.OutputDir + "/p/1.0/p.whl.sbom.spdx.json");
  EXPECT_EQ(warnings_,
            "Not saving PEP 740 provenance for \"p\" \"p.whl\": verifying PEP 740 attestation: signer mismatch\n");
  ASSERT_EQ(seen.size(), 1u);
  auto bundle = nlohmann::json::parse(seen[0]);
  EXPECT_EQ(bundle["mediaType"], "application/vnd.dev.sigstore.bundle+json;version=0.3");
  EXPECT_EQ(bundle["verificationMaterial"]["certificate"]["rawBytes"], "Q0VSVA==");
  EXPECT_EQ(bundle["dsseEnvelope"]["signatures"][0]["sig"], "U0lH");

  in.OutputDir = (dir_ / "out2").string();
  in.VerifyProvenance = [](const Context&, const std::string&) { return OkStatus(); };
  auto saved = client_->FetchPythonAttestations(Context::Background(), "p", "1.0", "p.whl", in);
  ASSERT_EQ(saved.files.size(), 2u);
  EXPECT_EQ(saved.files[0].Kind, "slsa-attestation");
  EXPECT_EQ(saved.files[0].Path, in.OutputDir + "/p/1.0/p.whl.pep740-attestation.json");
  EXPECT_FALSE(fs::exists(in.OutputDir + "/p/1.0/.pep740-verification-bundle.json"));
}

TEST(PEP740, WalkStopsAtTheFirstFault) {
  const std::string good = R"({"version":1,"verification_material":{"certificate":"C","transparency_entries":[{}]},
                               "envelope":{"statement":"S","signature":"G"}})";
  struct Case {
    std::string doc;
    size_t steps;
    const char* error;
  } cases[] = {
      {R"({"version":2,"attestation_bundles":[{}]})", 0, "unsupported or empty PEP 740 provenance"},
      {R"({"version":1,"attestation_bundles":[]})", 0, "unsupported or empty PEP 740 provenance"},
      {"not json", 0, "parsing PEP 740 provenance: invalid JSON"},
      {R"({"version":1,"attestation_bundles":[{"attestations":[)" + good + "," + good + R"(]},{"attestations":[]}]})",
       3, "empty PEP 740 attestation bundle"},
      {R"({"version":1,"attestation_bundles":[{"attestations":[{"version":1,"verification_material":{"certificate":"C",
          "transparency_entries":[]},"envelope":{"statement":"S","signature":"G"}}]}]})",
       1, "incomplete PEP 740 attestation"},
  };
  for (const Case& c : cases) {
    auto got = ReadPEP740(c.doc);
    if (c.steps == 0) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(got->size(), c.steps);
    EXPECT_EQ(got->back().error.Message(), c.error);
  }
  EXPECT_EQ(verifyPEP740(Context::Background(), "/nonexistent", nullptr).error().Message(),
            "provenance verifier unavailable");
}

TEST(Sniffer, Table) {
  struct Case {
    const char* text;
    bool bundle;
  } cases[] = {
      {"not json", false},
      {"[1]", false},
      {R"({"_type":"https://in-toto.io/Statement/v0.1"})", false},
      {R"({"predicateType":null})", false},
      {R"({"attestation_bundles":[]})", false},
      {R"({"mediaType":"application/vnd.dev.sigstore.bundle.v0.3+json"})", true},
      {R"({"verificationMaterial":{}})", true},
      {R"({"verificationMaterial":null})", true},  // unidentified: assumed a bundle
      {R"({"base64Signature":"x","cert":"y"})", true},
  };
  for (const Case& c : cases) EXPECT_EQ(isSignatureBundleText(c.text), c.bundle) << c.text;
  EXPECT_EQ(*slsaSubjectDigestsText(R"({"subject":[{"digest":{"sha256":"AB"}},{"digest":{"sha512":"x"}}]})"),
            (std::set<std::string>{"ab"}));
  EXPECT_EQ(slsaSubjectDigestsText(R"({"subject":[{"digest":{"sha512":"x"}}]})").error().Message(),
            "SLSA attestation has no sha256 subjects");
  EXPECT_EQ(validateNpmSPDXText(R"({"name":1})").error().Message(), "missing SPDX version");
}

TEST(Credentials, ChainOrderAndErrors) {
  ::unsetenv("ZOLVA_AUTH_TOKEN");
  const std::string file = ::testing::TempDir() + "/zolva-token-blank";
  std::ofstream(file) << "  \n";
  credentials::DefaultCredentialProvider chain({std::make_shared<credentials::EnvCredentialProvider>("ZOLVA_AUTH_TOKEN", ""),
                                                std::make_shared<credentials::EnvCredentialProvider>("", file)});
  auto got = chain.GetCredentials(Context::Background(), "javascript");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(),
            "all credential providers failed: no token available from environment variable ZOLVA_AUTH_TOKEN or token "
            "file \nempty token found");
  ::setenv("ZOLVA_AUTH_TOKEN", "  tok \n", 1);
  auto env = chain.GetCredentials(Context::Background(), "javascript");
  ASSERT_TRUE(env.ok());
  EXPECT_EQ((*env)->Password, "tok");
  EXPECT_EQ((*env)->Source, "ZOLVA_AUTH_TOKEN env var");
  ::unsetenv("ZOLVA_AUTH_TOKEN");
  EXPECT_EQ(credentials::DefaultCredentialProvider({}).GetCredentials(Context::Background(), "x").error().Message(),
            "no credentials available from any provider");
  // The pull-token source runs this very program, not a `zolva` on the path.
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self));
  EXPECT_EQ(credentials::RunningExecutable(), std::string(self, n));
}

}  // namespace

namespace {

TEST(FuzzEntryPoints, RunOverTheirSeeds) {
  using Entry = int (*)(const uint8_t*, size_t);
  const std::pair<const char*, Entry> targets[] = {{"ecosystems_sniffer", zolva::ecosystems::fuzz::FuzzSniffer},
                                                   {"ecosystems_pep740", zolva::ecosystems::fuzz::FuzzPEP740},
                                                   {"ecosystems_statement", zolva::ecosystems::fuzz::FuzzStatement}};
  for (const auto& [name, entry] : targets) {
    int seen = 0;
    for (const auto& e : fs::directory_iterator(std::string(ZOLVA_SOURCE_DIR) + "/tests/fuzz/seeds/" + name)) {
      std::string data = *zolva::files::ReadFile(e.path().string(), zolva::files::Confinement::OwnTemporary());
      // Every seed and every prefix of it (cut documents) must be handled.
      for (size_t n = 0; n <= data.size(); ++n) entry(reinterpret_cast<const uint8_t*>(data.data()), n);
      ++seen;
    }
    EXPECT_GT(seen, 0) << name;
  }
}

}  // namespace
