// Runs the built verify-probe against the fake libraries registry and a
// loopback TUF repository serving the test PKI's trusted root.
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/file_hash.h"
#include "base/files.h"
#include "base/json.h"
#include "fake/libraries/fake_libraries_registry.h"
#include "support/run_program.h"
#include "support/test_paths.h"
#include "test_pki.h"
#include "tuf_repo.h"

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;
using zolva::testing::ProgramOptions;
using zolva::testing::ProgramResult;

// The PKI and the TUF repository are made once for the suite. GoogleTest builds a new fixture
// object for each test, so the registry and the temporary directory are fresh every time.
class VerifyProbeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = new zolva::testpki::TestPki();
    repo_ = new zolva::testpki::TufRepo();
    // Publishes the root of the same PKI that signs the test bundles; this is what lets the probe
    // accept them.
    repo_->SetTarget("trusted_root.json", pki_->TrustedRootJSON());
  }
  static void TearDownTestSuite() {
    delete repo_;
    delete pki_;
  }
  void SetUp() override {
    url_ = fake_.Start();
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // registry.
    ASSERT_FALSE(url_.empty());
    fake_.RequireBasicAuth("token-user", "t");
    dir_ = zolva::testing::MakeTempDir("zolva-verify-probe");
    root_file_ = dir_ + "/root.json";
    // The unnamed stream closes at the end of the statement, so the file is complete before a
    // probe reads it.
    std::ofstream(root_file_) << repo_->InitialRoot();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the probe as a separate process. The caller's words follow the fixed flags, and the
  // probe's parser keeps the last value of a repeated flag, so a test can override a default by
  // passing it again.
  ProgramResult probe(std::vector<std::string> args) {
    ProgramOptions o;
    o.path = PROBE_BINARY;
    o.env = zolva::testing::IsolatedEnv(dir_);
    // The repository's address travels by environment and its first root by --trusted-root; both
    // come from repo_, so they belong together.
    o.env["ZOLVA_SIGSTORE_TUF_URL"] = repo_->URL();
    std::vector<std::string> flags = {"--registry", url_, "--token", "t", "--trusted-root", root_file_,
                                      "--identity", std::string(zolva::testpki::kTestSAN),
                                      "--issuer", std::string(zolva::testpki::kTestIssuer)};
    o.args = flags;
    o.args.insert(o.args.end(), args.begin(), args.end());
    return zolva::testing::RunProgram(o);
  }
  // Every line of standard output is one JSON object.
  static std::vector<json> lines(const ProgramResult& r) {
    std::vector<json> out;
    for (const std::string& l : zolva::testing::Lines(r.out)) {
      // With exceptions off, a bad line parses to a discarded value. It is reported and still
      // pushed, so indices keep matching the output lines.
      json j = json::parse(l, nullptr, false);
      EXPECT_FALSE(j.is_discarded()) << "not JSON: " << l;
      out.push_back(j);
    }
    return out;
  }
  // Creates missing parent directories, and replaces a file that already exists. Binary mode keeps
  // the bytes exact, which matters because tests sign and hash the same text.
  std::string write(const std::string& name, const std::string& data) {
    std::string path = dir_ + "/" + name;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }

  static zolva::testpki::TestPki* pki_;
  static zolva::testpki::TufRepo* repo_;
  // One per test, so routes, recorded requests and the connection count start empty.
  zolva::fake::FakeLibrariesRegistry fake_;
  std::string url_, dir_, root_file_;
};

zolva::testpki::TestPki* VerifyProbeTest::pki_ = nullptr;
zolva::testpki::TufRepo* VerifyProbeTest::repo_ = nullptr;

// Takes one unchanged jar through three states: no bundle beside it, a bundle over its bytes, and
// a bundle over other bytes.
TEST_F(VerifyProbeTest, SignatureBesideAFile) {
  const std::string jar = write("lib/app.jar", "jar bytes");
  auto unsigned_ = probe({"--verbose", "signature", jar});
  auto got = lines(unsigned_);
  // --verbose accounts for the extra log line, which comes first; the later runs leave it out and
  // print the result alone.
  ASSERT_EQ(got.size(), 2u) << unsigned_.out;
  EXPECT_NE(got[0]["log"].get<std::string>().find("No signature file(s) found for " + jar), std::string::npos);
  EXPECT_EQ(got[1]["result"]["verificationMethods"][0]["Details"],
            "Signature verification error: no signature file(s) found for app.jar");

  write("lib/app.jar.bundle.json", pki_->SignJSON("jar bytes"));
  auto signed_ = probe({"signature", jar});
  got = lines(signed_);
  ASSERT_EQ(got.size(), 1u) << signed_.out << signed_.err;
  EXPECT_EQ(got[0]["result"]["verificationCoverage"], 100.0);
  EXPECT_EQ(got[0]["result"]["details"], "Fully verified by Zolvane (signature verified)");

  // Overwrites the bundle while the jar stays the same. The new bundle is properly signed, but for
  // other content, so the failure has to come from comparing hashes.
  write("lib/app.jar.bundle.json", pki_->SignJSON("other bytes"));
  got = lines(probe({"signature", jar}));
  EXPECT_EQ(got[0]["result"]["verificationCoverage"], 0.0);
  EXPECT_EQ(got[0]["result"]["verificationMethods"][0]["Details"],
            "Signature verification failed: bundle hash does not match artifact");
}

TEST_F(VerifyProbeTest, FetchNpm) {
  const std::string route = "/javascript/-/npm/v1/attestations/@scope/pkg@1.0.0";
  zolva::testpki::SignOptions o;
  o.dsse = true;
  fake_.SetFile(route, zolva::fake::FakeLibrariesRegistry::NpmAttestations(
                           {{"https://slsa.dev/provenance/v1", pki_->SignJSON("tarball", o)}}));
  auto ok = probe({"fetch", "npm", "@scope/pkg", "1.0.0"});
  EXPECT_EQ(ok.status, 0) << ok.out;
  auto got = lines(ok);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0]["files"]["found"].get<bool>());
  EXPECT_TRUE(got[0]["files"]["cleanedUp"].get<bool>());
  ASSERT_EQ(fake_.Requests().size(), 1u);
  // The target equals the route character for character, so the scope's "@" and "/" are expected
  // unescaped.
  EXPECT_EQ(fake_.Requests()[0].target, route);
  EXPECT_EQ(fake_.Requests()[0].authorization, "Basic dG9rZW4tdXNlcjp0");

  fake_.SetStatus(route, 404, 1);
  got = lines(probe({"fetch", "npm", "@scope/pkg", "1.0.0"}));
  EXPECT_EQ(got[0]["error"], "no attestation available for this package: @scope/pkg@1.0.0 is not a Zolvane package");

  fake_.SetStatus(route, 503, 3);
  // Drops the requests of the earlier runs, so the count of 3 below belongs to this one run and
  // shows the probe trying again after a 503.
  fake_.ClearRequests();
  got = lines(probe({"fetch", "npm", "@scope/pkg", "1.0.0"}));
  EXPECT_EQ(got[0]["error"], "fetch npm attestations: the Zolvane libraries registry could not be reached (HTTP 503)");
  EXPECT_EQ(got[0]["category"], "unknown");
  EXPECT_EQ(fake_.RequestCount(route), 3);

  // This --token comes after the fixture's "--token t" and wins. The refusal must be recognised as
  // denied access and also be latched by the analyzer.
  auto denied = lines(probe({"--token", "wrong", "fetch", "npm", "@scope/pkg", "1.0.0"}));
  EXPECT_TRUE(denied[0]["accessDenied"].get<bool>());
  EXPECT_TRUE(denied[0]["latched"].get<bool>());
}

TEST_F(VerifyProbeTest, FetchAndVerifyManyOverOnePool) {
  zolva::testpki::SignOptions o;
  o.dsse = true;
  std::string list;
  for (int i = 0; i < 24; ++i) {
    // Every package gets its own content and so its own digest. If workers mixed up their bundles,
    // verification would fail instead of passing by chance.
    const std::string name = "pkg" + std::to_string(i), content = "tarball " + std::to_string(i);
    const std::string sha512 = *zolva::files::SHA512HexOfFile(write(name + ".tgz", content), zolva::files::Confinement::OwnTemporary());
    // npm provenance names the tarball by its SHA-512.
    o.statement = json({{"_type", "https://in-toto.io/Statement/v1"},
                        {"subject", json::array({{{"name", name}, {"digest", {{"sha512", sha512}}}}})},
                        {"predicateType", "https://slsa.dev/provenance/v1"},
                        {"predicate", json::object()}})
                      .dump();
    fake_.SetFile("/javascript/-/npm/v1/attestations/" + name + "@1.0.0",
                  zolva::fake::FakeLibrariesRegistry::NpmAttestations(
                      {{"https://slsa.dev/provenance/v1", pki_->SignJSON(content, o)}}));
    // Name, version and digest are the three words fetch-many reads per item.
    list += name + " 1.0.0 " + sha512 + "\n";
  }
  auto r = probe({"--threads", "8", "fetch-many", "npm", write("list", list)});
  auto got = lines(r);
  ASSERT_EQ(got.size(), 1u) << r.out << r.err;
  EXPECT_EQ(got[0]["verified"], 24) << got[0].dump();
  // Without reuse, 24 fetches would need at least 24 connections. The bound of 10 allows one per
  // worker and two to spare, so it holds only if connections are kept and shared.
  EXPECT_LE(fake_.ConnectionCount(), 8 + 2);
}

TEST_F(VerifyProbeTest, AttestNpm) {
  fake_.SetFile("/javascript/-/npm/v1/sbom/spdx/@scope/pkg@1.0.0", R"({"spdxVersion":"SPDX-2.3"})");
  fake_.SetFile("/javascript/-/npm/v1/sbom/spdx/old@1.0.0", R"({"spdxVersion":"2.3"})");
  const std::string out = dir_ + "/D";
  const std::string prov_a = write("a.sigstore", "{\"a\":1}"), prov_b = write("b.sigstore", "{\"b\":2}");
  // Two provenances for one package give two output lines. The first saves provenance and SBOM;
  // the second has different bytes for the same file name and must be reported as a conflict.
  auto got = lines(probe({"attest", "npm", "@scope/pkg", "1.0.0", "--out", out, "--provenance", prov_a,
                          "--provenance", prov_b}));
  ASSERT_EQ(got.size(), 2u);
  ASSERT_EQ(got[0]["files"].size(), 2u);
  // The scope stays in the directory but is dropped from the file name: "@scope/pkg" gives
  // "@scope/pkg/1.0.0/pkg-provenance-1.0.0.sigstore".
  for (const char* name : {"pkg-provenance-1.0.0.sigstore", "pkg-sbom-1.0.0.spdx.json"}) {
    const std::string path = out + "/@scope/pkg/1.0.0/" + name;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask strips the file type bits from st_mode, leaving the permissions: read and write for
    // the owner, read for others.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
  }
  EXPECT_EQ(got[1]["error"], "conflicting verified content for the same attestation output destination");

  got = lines(probe({"attest", "npm", "old", "1.0.0", "--out", out, "--provenance", prov_a}));
  // The warning is printed during the fetch and so precedes the published line. The refused SBOM
  // does not hold back the provenance, which is the one file listed.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["warning"], "Not saving SPDX SBOM for \"old@1.0.0\": missing SPDX version\n");
  EXPECT_EQ(got[1]["files"].size(), 1u);

  // A directory not used before: out already exists by now, so only a new path can show that the
  // refusal comes before anything is created.
  const std::string fresh = dir_ + "/fresh";
  got = lines(probe({"attest", "npm", "pkg", "..", "--out", fresh, "--provenance", prov_a}));
  EXPECT_EQ(got[0]["error"], "refusing to write attestations: unsafe npm path component \"..\"");
  EXPECT_FALSE(fs::exists(fresh));
}

TEST_F(VerifyProbeTest, PEP740ProvenanceOfARealSignature) {
  const std::string wheel = write("p-1.0-py3-none-any.whl", "wheel bytes");
  zolva::testpki::SignOptions o;
  o.dsse = true;
  json bundle = json::parse(pki_->SignJSON("wheel bytes", o));
  // A Sigstore bundle may carry its certificate alone or as the first of a chain; either form is
  // accepted here.
  json cert = bundle["verificationMaterial"].contains("certificate")
                  ? bundle["verificationMaterial"]["certificate"]["rawBytes"]
                  : bundle["verificationMaterial"]["x509CertificateChain"]["certificates"][0]["rawBytes"];
  // Repacks the signed parts of a real bundle into the PEP 740 layout. The encoded values are
  // copied as they are, so the signature stays valid. The statement is a parameter, so a test can
  // change it alone.
  auto pep740 = [&](const std::string& statement) {
    json doc = {{"version", 1},
                {"attestation_bundles",
                 json::array({{{"publisher", {{"kind", "test"}}},
                               {"attestations",
                                json::array({{{"version", 1},
                                              {"verification_material",
                                               {{"certificate", cert},
                                                {"transparency_entries", bundle["verificationMaterial"]["tlogEntries"]}}},
                                              {"envelope",
                                               {{"statement", statement},
                                                {"signature", bundle["dsseEnvelope"]["signatures"][0]["sig"]}}}}})}}})}};
    return doc.dump();
  };
  auto good = lines(probe({"pep740", write("prov.json", pep740(bundle["dsseEnvelope"]["payload"])), wheel}));
  EXPECT_EQ(good[0], json({{"verified", true}})) << good[0].dump();
  auto bad = lines(probe({"pep740", write("bad/prov.json", pep740("e30=")), wheel}));
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
  // reason after it open. The signature belongs to another statement here, so verification must
  // fail.
  EXPECT_EQ(bad[0]["error"].get<std::string>().rfind("verifying PEP 740 attestation: ", 0), 0u) << bad[0].dump();
}

}  // namespace
