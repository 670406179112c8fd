// 2,000 npm fetch-and-verify runs on 16 threads through one client (one
// connection pool) against the fake registry at 0 and 20 ms of latency,
// beside `curl --parallel` fetching the same URLs; prints the times and the
// connections the fake saw.
//   verify_fetch_bench [COUNT]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/json.h"
#include "bench/timing.h"
#include "base/file_hash.h"
#include "fake/libraries/fake_libraries_registry.h"
#include "libraries/ecosystems/client.h"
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
  // Text that is not a number reads as 0, which leaves the workers without items.
  const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
  constexpr int kThreads = 16;
  testpki::TestPki pki;
  testpki::TufRepo repo;
  repo.SetTarget("trusted_root.json", pki.TrustedRootJSON());
  const std::string dir = (std::filesystem::temp_directory_path() / "zolva-fetch-bench").string();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);

  fake::FakeLibrariesRegistry fake;
  const std::string base = fake.Start();
  // The same user and token appear in curl's -u option and, as the token "t", in the client's
  // credentials; all three have to change together.
  fake.RequireBasicAuth("token-user", "t");
  testpki::SignOptions o;
  o.dsse = true;
  std::vector<std::pair<std::string, std::string>> items;  // name, sha512
  std::ofstream curl_cfg(dir + "/curl.cfg");
  for (int i = 0; i < count; ++i) {
    const std::string name = "pkg" + std::to_string(i), content = "tarball " + std::to_string(i);
    const std::string route = "/javascript/-/npm/v1/attestations/" + name + "@1.0.0";
    {
      // The temporary stream is closed at the end of this statement, so the content is on disk
      // before the hash below reads it. The file is overwritten for each item.
      std::ofstream(dir + "/t") << content;
    }
    const std::string sha512 = *files::SHA512HexOfFile(dir + "/t", files::Confinement::OwnTemporary());
    // The subject carries the tarball's sha512, the value kept in `items` and handed to the
    // verifier later.
    o.statement = nlohmann::json({{"_type", "https://in-toto.io/Statement/v1"},
                                  {"subject", nlohmann::json::array({{{"name", name}, {"digest", {{"sha512", sha512}}}}})},
                                  {"predicateType", "https://slsa.dev/provenance/v1"},
                                  {"predicate", nlohmann::json::object()}})
                      .dump();
    fake.SetFile(route, fake::FakeLibrariesRegistry::NpmAttestations({{"https://slsa.dev/provenance/v1", pki.SignJSON(content, o)}}));
    items.push_back({name, sha512});
    // One url and output pair per item, so curl requests the same routes as the client and
    // discards the bodies.
    curl_cfg << "url = \"" << base << route << "\"\noutput = \"/dev/null\"\n";
  }
  // Flushes the buffered lines; the stream lives until main ends, and curl would otherwise read a
  // truncated list.
  curl_cfg.close();

  sigstore::TrustSettings trust = sigstore::DefaultTrustSettings();
  trust.tuf_url = repo.URL();
  trust.initial_root = repo.InitialRoot();
  trust.cache_dir = dir + "/tuf";
  // Shared by both rounds and not warmed up, so any first-use cost falls into the 0 ms round.
  sigstore::SigstoreVerifier verifier(trust);

  for (int latency : {0, 20}) {
    fake.SetLatencyMillis(latency);
    fake.ClearRequests();
    ecosystems::ClientOptions co;
    co.base_url = base;
    co.credentials = std::make_shared<credentials::LiteralCredentialProvider>("t");
    // A new transport and client per round, so the 20 ms round doesn't start with connections
    // opened by the 0 ms one.
    co.transport = std::make_shared<oci::Transport>();
    ecosystems::EcosystemsProxyClient client(std::move(co));
    std::atomic<int> next{0}, verified{0};
    auto start = Clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
      workers.emplace_back([&] {
        // The atomic increment hands each index to one thread, and each thread stops at its first
        // index past the end: with 2,000 items `next` finishes at 2,016.
        for (int i = next++; i < count; i = next++) {
          auto f = client.FetchNpmProvenanceFiles(Context::Background(), items[i].first, "1.0.0");
          // A failed or empty fetch is not retried or printed; it shows as a gap between the
          // verified count and `count`.
          if (!f.ok() || !*f) continue;
          auto v = verifier.VerifyAttestationWithIdentity(Context::Background(), (*f)->BundlePath,
                                                          std::string(testpki::kTestSAN),
                                                          std::string(testpki::kTestIssuer), items[i].second, "sha512");
          if (v.result && v.result->Verified) ++verified;
          // Has to follow the verification, which reads the bundle from BundlePath.
          client.CleanupSignatureFiles(*f);
        }
      });
    }
    // The workers hold references to this round's locals, so they must finish before the time and
    // counts are read.
    for (auto& w : workers) w.join();
    const double ours = since(start);
    const int connections = fake.ConnectionCount();
    fake.ClearRequests();
    start = Clock::now();
    // curl fetches without verifying, so our side does more work per item. A ratio above 1 means
    // ours took longer: 3 s against 2 s prints 1.50.
    const std::string cmd = "curl -s --parallel --parallel-max " + std::to_string(kThreads) +
                            " -u token-user:t -K " + dir + "/curl.cfg";
    int rc = std::system(cmd.c_str());
    const double curl = since(start);
    std::printf("latency %2d ms: fetch+verify %d/%d in %.2f s over %d connections; curl --parallel %.2f s (rc %d, %d "
                "connections); ratio %.2f\n",
                latency, verified.load(), count, ours, connections, curl, rc, fake.ConnectionCount(), ours / curl);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
