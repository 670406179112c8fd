// Whole runs of `zolva libraries update-hashes --dry-run` (a generated
// package-lock.json, 935 lookups by default) and `zolva libraries verify`
// (package-locks of 51 and 935 entries) against the loopback registries as
// they heal or fail: up; refusing for 0.3 s, then serving; resetting one
// new connection in 50 (update-hashes asks each version on a connection of
// its own); a name that resolves on the second try (the fake resolver,
// loaded by LD_PRELOAD; update-hashes only, as verify sends its
// credentials over plain http to loopback alone); never listening; closing
// every connection. Each
// row prints the exit status, the seconds, the lookups the registry
// answered and the connections the front accepted, beside
// `curl --retry 3 --retry-connrefused --parallel` fetching the same 935
// documents through the same front.
//   lookup_faults_bench ZOLVA RESOLVER_LIB [ENTRIES]
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/base64.h"
#include "base/sha256.h"
#include "bench/timing.h"
#include "fake/libraries/fake_libraries_registry.h"
#include "fake/librariesregistry/fake_registry.h"
#include "fake/rawhttp/flaky_front.h"
#include "fake/rawhttp/loopback_listener.h"
#include "test_pki.h"
#include "tuf_repo.h"

namespace {

namespace fs = std::filesystem;
using zolva::bench::Clock;
using zolva::bench::since;

enum class Service { kUp, kLate, kResets, kResolver, kNeverListening, kClosing };
constexpr Service kServices[] = {Service::kUp,       Service::kLate,           Service::kResets,
                                 Service::kResolver, Service::kNeverListening, Service::kClosing};

const char* nameOf(Service s) {
  switch (s) {
    case Service::kUp: return "up";
    case Service::kLate: return "refusing 0.3 s, then serving";
    case Service::kResets: return "resetting 1 new connection in 50";
    case Service::kResolver: return "resolving on the second try";
    case Service::kNeverListening: return "never listening";
    case Service::kClosing: return "closing every connection";
  }
  return "?";
}

std::string sri(const std::string& seed) {
  return "sha512-" + zolva::base64::Encode(zolva::Sha256(seed) + zolva::Sha256(seed + "+"));
}

std::string lockfile(int n) {
  std::string out = "{\"name\":\"app\",\"lockfileVersion\":3,\"packages\":{\"\":{\"name\":\"app\"}";
  for (int i = 0; i < n; ++i) {
    const std::string name = "pkg" + std::to_string(i);
    out += ",\"node_modules/" + name + "\":{\"version\":\"1.0.0\",\"resolved\":\"https://registry.npmjs.org/" + name +
           "/-/" + name + "-1.0.0.tgz\",\"integrity\":\"" + sri(name) + "\"}";
  }
  return out + "}}\n";
}

int portOf(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

// The front of `service` before the server at `upstream`, and the URL a
// client asks; none in front of a resolver that fails once.
struct Route {
  std::optional<zolva::fake::FlakyFront> front;
  std::string url, env;
};
void route(Service s, int upstream, const std::string& resolver, Route* r) {
  r->env.clear();
  if (s == Service::kResolver) {
    r->url = "http://registry.zolva-test.invalid:" + std::to_string(upstream);
    r->env = "LD_PRELOAD=" + resolver +
             " ZOLVA_FAKE_RESOLVE_NAME=registry.zolva-test.invalid ZOLVA_FAKE_RESOLVE_FAILURES=1 ";
    return;
  }
  if (s == Service::kNeverListening) {
    int port = 0;
    ::close(zolva::fake::ListenOnLoopback(&port));
    r->url = "http://127.0.0.1:" + std::to_string(port);
    return;
  }
  zolva::fake::FlakyFront::Options o{upstream};
  if (s == Service::kLate) o.opensAfter = std::chrono::milliseconds(300);
  if (s == Service::kResets) o.resetEvery = 50;
  if (s == Service::kClosing) o.closeEach = true;
  r->front.emplace(o);
  r->url = r->front->url();
}

int statusOf(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1; }

// The update-hashes registry with every entry's version document, an
// answer on a connection of its own; its URL.
std::string startRegistry(zolva::fake::LibrariesRegistry& reg, int entries) {
  for (int i = 0; i < entries; ++i)
    reg.AddNpmVersion("pkg" + std::to_string(i), "1.0.0", sri("pkg" + std::to_string(i) + "-zvr"), "");
  reg.KeepAlive(1, 1);
  return reg.Start();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: lookup_faults_bench ZOLVA RESOLVER_LIB [ENTRIES]\n");
    return 2;
  }
  const std::string zolva = argv[1], resolver = argv[2];
  const int entries = argc > 3 ? std::atoi(argv[3]) : 935;
  const fs::path dir = fs::temp_directory_path() / ("zolva-lookup-faults-" + std::to_string(::getpid()));
  fs::create_directories(dir / "home");
  std::ofstream(dir / "package-lock.json") << lockfile(entries);
  for (int n : {51, 935}) {
    fs::create_directories(dir / std::to_string(n));
    std::ofstream(dir / std::to_string(n) / "package-lock.json") << lockfile(n);
  }
  const std::string home = "HOME=" + (dir / "home").string() + " ";
  // verify's trusted root, from the test PKI's TUF repository.
  zolva::testpki::TestPki pki;
  zolva::testpki::TufRepo tuf;
  tuf.SetTarget("trusted_root.json", pki.TrustedRootJSON());
  std::ofstream(dir / "root.json") << tuf.InitialRoot();
  const std::string trust =
      "ZOLVA_SIGSTORE_TUF_URL=" + tuf.URL() + " ZOLVA_SIGSTORE_TUF_ROOT=" + (dir / "root.json").string() + " ";

  std::printf("update-hashes --dry-run, %d lookups (npm)\n", entries);
  for (const Service s : kServices) {
    zolva::fake::LibrariesRegistry reg;
    const std::string up = startRegistry(reg, entries);
    Route r;
    route(s, portOf(up), resolver, &r);
    const std::string cmd = "cd " + dir.string() + " && " + home + r.env + zolva +
                            " libraries update-hashes package-lock.json --dry-run --no-auth -o none --ecosystems-url " +
                            r.url + " >/dev/null 2>" + (dir / "err").string();
    const auto start = Clock::now();
    const int rc = statusOf(std::system(cmd.c_str()));
    const double took = since(start);
    int asked = 0;
    for (int i = 0; i < entries; ++i) asked += reg.RequestCount("/javascript/pkg" + std::to_string(i) + "/1.0.0") > 0;
    std::printf("  %-34s exit %d in %6.2f s, %4d of %d looked up, %4d connections\n", nameOf(s), rc, took, asked,
                entries, r.front ? r.front->accepted() : -1);
  }

  std::printf("curl --retry 3 --retry-connrefused --parallel, the same %d documents\n", entries);
  for (const Service s : {Service::kUp, Service::kLate, Service::kResets}) {
    zolva::fake::LibrariesRegistry reg;
    const std::string up = startRegistry(reg, entries);
    Route r;
    route(s, portOf(up), resolver, &r);
    std::ofstream cfg(dir / "curl.cfg");
    for (int i = 0; i < entries; ++i)
      cfg << "url = \"" << r.url << "/javascript/pkg" << i << "/1.0.0\"\noutput = \"/dev/null\"\n";
    cfg.close();
    const std::string cmd = "curl -s --no-progress-meter --retry 3 --retry-connrefused --parallel --parallel-max 100" +
                            std::string(" -K ") + (dir / "curl.cfg").string() + " 2>/dev/null";
    const auto start = Clock::now();
    const int rc = statusOf(std::system(cmd.c_str()));
    std::printf("  %-34s exit %d in %6.2f s\n", nameOf(s), rc, since(start));
  }

  for (int n : {51, 935}) {
    std::printf("verify, a package-lock.json of %d entries\n", n);
    for (const Service s : kServices) {
      // The service's credentials go to loopback alone over plain http:
      // no row asks it by a name.
      if (s == Service::kResolver) continue;
      if (n == 935 && s != Service::kUp && s != Service::kNeverListening && s != Service::kClosing) continue;
      zolva::fake::FakeLibrariesRegistry reg;
      const std::string up = reg.Start();
      Route r;
      route(s, portOf(up), resolver, &r);
      const std::string cmd = "cd " + (dir / std::to_string(n)).string() + " && " + home + r.env +
                              trust + "ZOLVA_AUTH_TOKEN=t " + zolva +
                              " --api http://127.0.0.1:1 --issuer http://127.0.0.1:1" +
                              " libraries verify package-lock.json --ecosystems-url " + r.url + " >/dev/null 2>" +
                              (dir / "err").string();
      const auto start = Clock::now();
      const int rc = statusOf(std::system(cmd.c_str()));
      const double took = since(start);
      int asked = 0;
      for (int i = 0; i < n; ++i)
        asked += reg.RequestCount("/javascript/-/npm/v1/attestations/pkg" + std::to_string(i) + "@1.0.0") > 0;
      std::printf("  %-34s exit %d in %6.2f s, %4d of %d asked, %4d connections\n", nameOf(s), rc, took, asked, n,
                  r.front ? r.front->accepted() : -1);
    }
  }
  fs::remove_all(dir);
  return 0;
}
