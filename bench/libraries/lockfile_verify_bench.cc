// The declarations of a generated package-lock.json (5,000 entries by
// default) verified by the engine against the fake registry at 0 and 20 ms
// of latency, 16 packages at a time as `libraries verify` runs them, beside
// `curl --parallel --parallel-max 16` fetching the same attestation URLs in
// one run; prints both times and the connections the fake saw.
//   lockfile_verify_bench [COUNT]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "bench/timing.h"
#include "base/encoding.h"
#include "base/file_hash.h"
#include "fake/libraries/fake_libraries_registry.h"
#include "libraries/ecosystems/client.h"
#include "libraries/verify/analyzer.h"
#include "libraries/verify/settings.h"
#include "oci/transport.h"
#include "sigstore/verify.h"
#include "test_pki.h"
#include "tuf_repo.h"

namespace {

using namespace zolva;
using zolva::bench::Clock;
using zolva::bench::since;

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 5000;
  // The engine and curl both take their parallelism from this constant, which keeps the two times
  // comparable.
  constexpr int kWorkers = 16;
  testpki::TestPki pki;
  testpki::TufRepo repo;
  // The repository hands out the root of the same PKI that signs the attestations below; with
  // another root their signatures would not chain to it.
  repo.SetTarget("trusted_root.json", pki.TrustedRootJSON());
  const std::string dir = (std::filesystem::temp_directory_path() / "zolva-lockfile-bench").string();
  // The directory name is fixed, so files and the TUF cache left by an earlier run are cleared
  // first.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);

  fake::FakeLibrariesRegistry fake;
  const std::string base = fake.Start();
  // The same user and token are given to curl with -u, and the token to the engine's client;
  // change them together.
  fake.RequireBasicAuth("token-user", "t");
  // The test certificates carry the signer that the default npm settings name, so no settings of
  // the bench's own are needed.
  const analyzer::SignerIdentity signer = analyzer::DefaultVerifySettings().npm;
  testpki::SignOptions o;
  o.dsse = true;
  o.san = signer.identity;
  o.issuer = signer.issuer;
  nlohmann::json lock = {{"name", "bench"}, {"lockfileVersion", 3}, {"packages", {{"", {{"name", "bench"}}}}}};
  std::ofstream curl_cfg(dir + "/curl.cfg");
  for (int i = 0; i < count; ++i) {
    const std::string name = "pkg" + std::to_string(i), content = "tarball " + std::to_string(i);
    const std::string route = "/javascript/-/npm/v1/attestations/" + name + "@1.0.0";
    // The temporary stream closes at the end of the statement, so the whole content is on disk
    // before the next line hashes it.
    std::ofstream(dir + "/t") << content;
    const std::string sha512 = *files::SHA512HexOfFile(dir + "/t", files::Confinement::OwnTemporary());
    // The statement's digest, the signed content and the lockfile's integrity all come from the
    // same bytes. If one changes alone, the entry no longer matches its attestation.
    o.statement = nlohmann::json({{"_type", "https://in-toto.io/Statement/v1"},
                                  {"subject", nlohmann::json::array({{{"name", name}, {"digest", {{"sha512", sha512}}}}})},
                                  {"predicateType", "https://slsa.dev/provenance/v1"},
                                  {"predicate", nlohmann::json::object()}})
                      .dump();
    fake.SetFile(route, fake::FakeLibrariesRegistry::NpmAttestations({{"https://slsa.dev/provenance/v1", pki.SignJSON(content, o)}}));
    // The integrity field takes base64 of the raw digest, not of its hex text: 128 hex digits
    // become 64 bytes, then 88 base64 characters.
    lock["packages"]["node_modules/" + name] = {
        {"version", "1.0.0"},
        {"resolved", "https://registry.npmjs.org/" + name + "/-/" + name + "-1.0.0.tgz"},
        {"integrity", "sha512-" + encoding::Base64Encode(*encoding::HexDecode(sha512))}};
    curl_cfg << "url = \"" << base << route << "\"\noutput = \"/dev/null\"\n";
  }
  // Closing flushes the buffered tail; otherwise curl could read a list that lacks its last URLs.
  curl_cfg.close();
  std::ofstream(dir + "/package-lock.json") << lock.dump();

  sigstore::TrustSettings trust = sigstore::DefaultTrustSettings();
  trust.tuf_url = repo.URL();
  trust.initial_root = repo.InitialRoot();
  trust.cache_dir = dir + "/tuf";
  // One verifier serves both latency rounds, whereas the transport, client and engine are made
  // anew in each, so the second round inherits no open connections from the first.
  auto verifier = std::make_shared<sigstore::SigstoreVerifier>(trust);

  for (int latency : {0, 20}) {
    fake.SetLatencyMillis(latency);
    fake.ClearRequests();
    ecosystems::ClientOptions co;
    co.base_url = base;
    co.credentials = std::make_shared<credentials::LiteralCredentialProvider>("t");
    co.transport = std::make_shared<oci::Transport>();
    auto client = std::make_shared<ecosystems::EcosystemsProxyClient>(std::move(co));
    auto engine = analyzer::NewAnalyzer(
        {analyzer::WithVerifier(verifier), analyzer::WithEcosystemsClient(client), analyzer::WithMaxWorkers(kWorkers)});
    // Setup is done by now, so only Analyze is timed. The curl time below also includes starting
    // the shell and the process.
    auto start = Clock::now();
    analyzer::Analysis got = engine->Analyze(Context::Background(), dir + "/package-lock.json");
    const double ours = since(start);
    // Read before curl runs, so that none of its connections are counted as the engine's.
    const int connections = fake.ConnectionCount();
    fake.ClearRequests();
    start = Clock::now();
    const std::string cmd = "curl -s --no-progress-meter --parallel --parallel-max " + std::to_string(kWorkers) +
                            " -u token-user:t -K " + dir + "/curl.cfg";
    // This is the raw status from std::system, not the exit code: on Linux an exit of 22 prints as
    // 5632.
    const int rc = std::system(cmd.c_str());
    const double curl = since(start);
    // A ratio above 1 means the engine was slower: 3 s against 2 s prints 1.50. When there is no
    // result, the error message takes the place of the details and the loop goes on.
    std::printf("latency %2d ms: %s in %.2f s over %d connections; curl --parallel %.2f s (rc %d, %d connections); "
                "ratio %.2f\n",
                latency, got.result ? got.result->Details.c_str() : got.err.Message().c_str(), ours, connections, curl,
                rc, fake.ConnectionCount(), ours / curl);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
