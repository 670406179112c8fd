// Whole runs of `zolva libraries update-hashes --dry-run` (a generated
// package-lock.json, 935 lookups by default) and `zolva libraries verify`
// (package-locks of 51 and 935 entries) against the loopback registries as
// they heal or fail: up; refusing for 0.3 s, then serving; resetting one
// new connection in 50 (update-hashes asks each version on a connection of
// its own); a name that resolves on the second try (the fake resolver,
// loaded by LD_PRELOAD; update-hashes only, as verify sends its
// credentials over plain http to loopback alone); never listening; closing
// every connection; resetting, or never answering, every request of one
// package (pkg7). Each row prints the exit status, the seconds, the lookups
// the registry answered (update-hashes: the entries updated, the lookup
// errors listed, how often the host is named) and the connections the
// front accepted; then verify of 6 wheels whose first's bundle is reset
// every time, and of 40 with a tenth of all requests reset (three runs):
// the artifacts reported, verified and left unchecked; beside
// `curl --retry 3 --retry-connrefused --parallel` fetching the same 935
// documents through the same front. Then update-hashes of a real lockfile
// (gatsby's 1,364 entries, semver at three versions among them) as the
// registry fails some of it: every semver request reset, the first, a
// middle and the last name reset, every request and connection reset
// after 600 answers, 10, 20 and 30 % of all requests reset at random, and
// never listening: the exit status, the seconds, the entries written and
// the lookup errors listed (text and JSON); and as one request fails, not
// the registry (requestFaults): a proxy failing some tunnels or all, kept
// connections a balancer forgets, one scope refused and another reset.
// Last, verify of 6 wheels with every download of two of them reset.
//   lookup_faults_bench ZOLVA RESOLVER_LIB [ENTRIES] [REAL_LOCKFILE]
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/json.h"
#include "base/sha256.h"
#include "bench/timing.h"
#include "fake/libraries/fake_libraries_registry.h"
#include "fake/librariesregistry/fake_registry.h"
#include "fake/rawhttp/flaky_front.h"
#include "fake/rawhttp/loopback_listener.h"
#include "fake/rawhttp/tunnel_proxy.h"
#include "test_pki.h"
#include "tuf_repo.h"

namespace {

namespace fs = std::filesystem;
using zolva::bench::Clock;
using zolva::bench::since;

enum class Service { kUp, kLate, kResets, kResolver, kNeverListening, kClosing, kOnePathReset, kOnePathSilent };
constexpr Service kServices[] = {Service::kUp,           Service::kLate,    Service::kResets,
                                 Service::kResolver,     Service::kNeverListening, Service::kClosing,
                                 Service::kOnePathReset, Service::kOnePathSilent};

const char* nameOf(Service s) {
  switch (s) {
    case Service::kUp: return "up";
    case Service::kLate: return "refusing 0.3 s, then serving";
    case Service::kResets: return "resetting 1 new connection in 50";
    case Service::kResolver: return "resolving on the second try";
    case Service::kNeverListening: return "never listening";
    case Service::kClosing: return "closing every connection";
    case Service::kOnePathReset: return "resetting every request of pkg7";
    case Service::kOnePathSilent: return "never answering pkg7";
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
  if (s == Service::kOnePathReset || s == Service::kOnePathSilent) {
    o.faultyPaths = {"/pkg7/"};
    o.pathFault = s == Service::kOnePathReset ? zolva::fake::FlakyFront::PathFault::kReset
                                              : zolva::fake::FlakyFront::PathFault::kSilent;
  }
  r->front.emplace(o);
  r->url = r->front->url();
}

int statusOf(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1; }

std::string textOf(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The number after `key` in the compact JSON document at `path`; -1 when
// absent.
int numberAfter(const fs::path& path, const std::string& key) {
  const std::string text = textOf(path);
  const size_t at = text.find("\"" + key + "\":");
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size() + 3);
}

// The texts of the compact JSON document's "errors" list.
int errorsListed(const fs::path& path) {
  const std::string text = textOf(path);
  const size_t at = text.find("\"errors\":[");
  if (at == std::string::npos || text.compare(at + 9, 2, "[]") == 0) return 0;
  int n = 1;
  for (size_t i = at + 10; i < text.size() && text[i] != ']'; ++i) n += text.compare(i, 3, "\",\"") == 0;
  return n;
}

size_t countOf(const fs::path& path, const std::string& word) {
  const std::string text = textOf(path);
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// The (name, version) of each registry entry of a package-lock.json.
std::vector<std::pair<std::string, std::string>> entriesOf(const fs::path& lock) {
  std::vector<std::pair<std::string, std::string>> out;
  const nlohmann::json doc = nlohmann::json::parse(textOf(lock));
  for (const auto& [key, entry] : doc["packages"].items()) {
    const size_t at = key.rfind("node_modules/");
    if (at == std::string::npos || !entry.contains("version") || !entry.contains("resolved")) continue;
    out.push_back({key.substr(at + 13), entry["version"].get<std::string>()});
  }
  return out;
}

// The update-hashes registry with every entry's version document, an
// answer on a connection of its own; its URL.
std::string startRegistry(zolva::fake::LibrariesRegistry& reg, int entries) {
  for (int i = 0; i < entries; ++i)
    reg.AddNpmVersion("pkg" + std::to_string(i), "1.0.0", sri("pkg" + std::to_string(i) + "-zvr"), "");
  reg.KeepAlive(1, 1);
  return reg.Start();
}

// How a run of update-hashes on a copy of the real lockfile ended: its
// exit status, its seconds and the entries written (those whose entry now
// holds the registry's hash); its output in dir/out and dir/err.
struct RealRun {
  int rc;
  double took;
  int written;
};
RealRun runOnRealLock(const std::string& zolva, const std::string& env, const fs::path& dir, const fs::path& real,
                      const std::vector<std::pair<std::string, std::string>>& pkgs, const std::string& format,
                      const std::string& url) {
  fs::copy_file(real, dir / "package-lock.json", fs::copy_options::overwrite_existing);
  const std::string cmd = "cd " + dir.string() + " && " + env + zolva +
                          " libraries update-hashes package-lock.json --no-auth -o " + format + " --ecosystems-url " +
                          url + " >" + (dir / "out").string() + " 2>" + (dir / "err").string();
  const auto start = Clock::now();
  const int rc = statusOf(std::system(cmd.c_str()));
  const double took = since(start);
  const std::string now = textOf(dir / "package-lock.json");
  int written = 0;
  for (const auto& [name, version] : pkgs) written += now.find(sri(name + version + "-zvr")) != std::string::npos;
  return {rc, took, written};
}

// The @types entries the lookup errors name: the JSON document's
// "errors" list, or the text's error lines.
size_t typesNamed(const fs::path& dir, const std::string& format) {
  if (format == "text") return countOf(dir / "err", "\n  @types/");
  const std::string text = textOf(dir / "out");
  const size_t at = text.find("\"errors\":[");
  if (at == std::string::npos) return 0;
  const std::string errors = text.substr(at, text.find(']', at) - at);
  size_t n = 0;
  for (size_t i = errors.find("\"@types/"); i != std::string::npos; i = errors.find("\"@types/", i + 1)) ++n;
  return n;
}

// update-hashes of the real lockfile as one request fails, not the
// registry: through a proxy (http_proxy; each lookup a tunnel of its own)
// that answers one CONNECT in 50 with 503, only the 100th with 502 or 504,
// or every one with 503; straight to a registry that keeps connections,
// healthy and with each kept connection forgotten 20 to 200 ms after its
// answer (closed unread when next written on); with every @babel lookup
// answered 403 and every @types path reset. Each row: the exit status, the
// seconds, the entries written, the errors listed, how often the proxy is
// named, and (for the scopes) whether the text and the JSON name an @types
// failure.
void requestFaults(const std::string& zolva, const std::string& home, const fs::path& dir, const fs::path& real) {
  const std::vector<std::pair<std::string, std::string>> pkgs = entriesOf(real);
  std::printf("update-hashes of %s, %zu lookups (npm), one request failing\n", real.filename().c_str(), pkgs.size());
  struct Fault {
    const char* what;
    zolva::fake::TunnelProxy::Failures tunnels;
    bool proxied, keeps;
    int keptMax;     // ms; 0: never forgotten
    bool scopes;     // @babel 403, @types reset
  };
  const Fault faults[] = {
      {"through a proxy, healthy", {}, true, false, 0, false},
      {"proxy: 1 CONNECT in 50 answered 503", {50, 0, false, 503}, true, false, 0, false},
      {"proxy: the 100th CONNECT answered 502", {0, 100, false, 502}, true, false, 0, false},
      {"proxy: the 100th CONNECT answered 504", {0, 100, false, 504}, true, false, 0, false},
      {"proxy: every CONNECT answered 503", {0, 0, true, 503}, true, false, 0, false},
      {"kept connections, healthy", {}, false, true, 0, false},
      {"kept connections forgotten 20-200 ms", {}, false, true, 200, false},
      {"@babel 403, @types reset", {}, false, false, 0, true},
  };
  for (const Fault& f : faults) {
    for (const std::string format : {"json", "text"}) {
      zolva::fake::LibrariesRegistry reg;
      for (const auto& [name, version] : pkgs) reg.AddNpmVersion(name, version, sri(name + version + "-zvr"), "");
      if (f.scopes) {
        for (const auto& [name, version] : pkgs)
          if (name.rfind("@babel/", 0) == 0) reg.SetStatus("/javascript/" + name + "/" + version, 403);
      }
      if (f.keeps) {
        reg.KeepAlive(100000, 60);
      } else {
        reg.KeepAlive(1, 1);
      }
      const std::string up = reg.Start();
      std::optional<zolva::fake::TunnelProxy> proxy;
      std::optional<zolva::fake::FlakyFront> front;
      std::string url = up, env;
      if (f.proxied) {
        proxy.emplace(f.tunnels);
        env = "http_proxy=http://" + proxy->host() + " ";
      } else {
        zolva::fake::FlakyFront::Options o{portOf(up)};
        if (f.keptMax > 0) {
          o.keptMin = std::chrono::milliseconds(20);
          o.keptMax = std::chrono::milliseconds(f.keptMax);
        }
        if (f.scopes) o.faultyPaths = {"/javascript/@types/"};
        front.emplace(o);
        url = front->url();
      }
      const RealRun run = runOnRealLock(zolva, home + env, dir, real, pkgs, format, url);
      std::printf("  %-40s %-4s exit %d in %6.2f s, %4d written, %3d errors listed, proxy named %zu", f.what,
                  format.c_str(), run.rc, run.took, run.written, format == "json" ? errorsListed(dir / "out") : -1,
                  proxy ? countOf(dir / "out", proxy->host()) + countOf(dir / "err", proxy->host()) : 0);
      if (f.scopes) std::printf(", @types failures named %zu", typesNamed(dir, format));
      if (front && f.keptMax > 0) std::printf(", %d requests closed unread", front->unread());
      std::printf("\n");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: lookup_faults_bench ZOLVA RESOLVER_LIB [ENTRIES]\n");
    return 2;
  }
  const std::string zolva = argv[1], resolver = argv[2];
  const int entries = argc > 3 ? std::atoi(argv[3]) : 935;
  const fs::path real = argc > 4 ? fs::path(argv[4]) : fs::path();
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
                            " libraries update-hashes package-lock.json --dry-run --no-auth -o json --ecosystems-url " +
                            r.url + " >" + (dir / "out").string() + " 2>" + (dir / "err").string();
    const auto start = Clock::now();
    const int rc = statusOf(std::system(cmd.c_str()));
    const double took = since(start);
    int asked = 0;
    for (int i = 0; i < entries; ++i) asked += reg.RequestCount("/javascript/pkg" + std::to_string(i) + "/1.0.0") > 0;
    // The host as the run names it, once when it stops the run.
    const std::string host = r.url.substr(r.url.find("://") + 3);
    std::printf("  %-34s exit %d in %6.2f s, %4d of %d looked up, %4d updated, %2d errors, host named %zu, %4d "
                "connections\n",
                nameOf(s), rc, took, asked, entries, numberAfter(dir / "out", "updatedPackages"),
                errorsListed(dir / "out"),
                countOf(dir / "out", host) + countOf(dir / "err", host), r.front ? r.front->accepted() : -1);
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
      if (s == Service::kResolver || s == Service::kOnePathReset || s == Service::kOnePathSilent) continue;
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

  if (!real.empty()) {
    const std::vector<std::pair<std::string, std::string>> pkgs = entriesOf(real);
    std::printf("update-hashes of %s, %zu lookups (npm)\n", real.filename().c_str(), pkgs.size());
    struct Fault {
      const char* what;
      std::vector<std::string> paths;
      int diesAfter, resetPercent;
      bool listening;
    };
    const Fault faults[] = {
        {"up", {}, 0, 0, true},
        {"every semver request reset", {"/javascript/semver/"}, 0, 0, true},
        {"first, middle and last name reset",
         {"/javascript/" + pkgs.front().first + "/", "/javascript/" + pkgs[pkgs.size() / 2].first + "/",
          "/javascript/" + pkgs.back().first + "/"},
         0, 0, true},
        {"resetting all after 600 answers", {}, 600, 0, true},
        {"10 % of requests reset", {}, 0, 10, true},
        {"20 % of requests reset", {}, 0, 20, true},
        {"30 % of requests reset", {}, 0, 30, true},
        {"never listening", {}, 0, 0, false},
    };
    for (const Fault& f : faults) {
      for (const std::string format : {"json", "text"}) {
        zolva::fake::LibrariesRegistry reg;
        for (const auto& [name, version] : pkgs) reg.AddNpmVersion(name, version, sri(name + version + "-zvr"), "");
        reg.KeepAlive(1, 1);
        const std::string up = reg.Start();
        std::optional<zolva::fake::FlakyFront> front;
        std::string url;
        if (f.listening) {
          zolva::fake::FlakyFront::Options o{portOf(up)};
          o.faultyPaths = f.paths;
          o.diesAfter = f.diesAfter;
          o.resetPercent = f.resetPercent;
          front.emplace(o);
          url = front->url();
        } else {
          int port = 0;
          ::close(zolva::fake::ListenOnLoopback(&port));
          url = "http://127.0.0.1:" + std::to_string(port);
        }
        const auto [rc, took, written] = runOnRealLock(zolva, home, dir, real, pkgs, format, url);
        const std::string host = url.substr(url.find("://") + 3);
        // The lookup errors the run lists: the JSON document's, or the
        // count the text's failure gives.
        int errors = 0;
        if (format == "json") {
          errors = errorsListed(dir / "out") + std::max(0, numberAfter(dir / "out", "unlistedErrors"));
        } else if (const std::string err = textOf(dir / "err"); err.find(" package lookup errors") != std::string::npos) {
          const size_t end = err.find(" package lookup errors");
          errors = std::atoi(err.c_str() + err.find_last_of(" :", end - 1) + 1);
        }
        std::printf("  %-34s %-4s exit %d in %6.2f s, %4d written, %4d errors listed, host named %zu\n", f.what,
                    format.c_str(), rc, took, written, errors, countOf(dir / "out", host) + countOf(dir / "err", host));
      }
    }
  }

  if (!real.empty()) requestFaults(zolva, home, dir, real);

  // Wheels whose bundles the registry signs: 6 with alpha's bundle reset
  // every time, and with every download of alpha and pkg3 reset; 40 with a
  // tenth of all requests reset, three runs.
  zolva::testpki::SignOptions signer;
  signer.issuer = "https://issuer.zolvane.dev";
  signer.san = signer.issuer + "/0000000000000000000000000000000000000000/0000000000000000";
  for (const int wheels : {6, 40}) {
    const fs::path at = dir / ("wheels" + std::to_string(wheels));
    fs::create_directories(at);
    for (unsigned run = 1; run <= (wheels == 6 ? 2u : 3u); ++run) {
      zolva::fake::FakeLibrariesRegistry reg;
      const std::string up = reg.Start();
      std::string names;
      for (int i = 0; i < wheels; ++i) {
        const std::string pkg = i == 0 ? "alpha" : "pkg" + std::to_string(i);
        const std::string name = pkg + "-1.0-py3-none-any.whl", bytes = "wheel bytes of " + pkg;
        std::ofstream(at / name, std::ios::binary) << bytes;
        reg.SetFile("/python/integrity/" + pkg + "/1.0/" + name + "/bundle.json", pki.SignJSON(bytes, signer));
        names += " " + name;
      }
      zolva::fake::FlakyFront::Options o{portOf(up)};
      if (wheels == 6 && run == 1) o.faultyPaths = {"/alpha/1.0/alpha-1.0-py3-none-any.whl/bundle.json"};
      if (wheels == 6 && run == 2)
        o.faultyPaths = {"/alpha/1.0/alpha-1.0-py3-none-any.whl/", "/pkg3/1.0/pkg3-1.0-py3-none-any.whl/"};
      if (wheels == 40) {
        o.resetPercent = 10;
        o.seed = run;
      }
      zolva::fake::FlakyFront front(o);
      const std::string cmd = "cd " + at.string() + " && " + home + trust + "ZOLVA_AUTH_TOKEN=t " + zolva +
                              " --api http://127.0.0.1:1 --issuer http://127.0.0.1:1 libraries verify -o json" +
                              " --detailed --ecosystems-url " + front.url() + names + " >" + (dir / "out").string() +
                              " 2>" + (dir / "err").string();
      const auto start = Clock::now();
      const int rc = statusOf(std::system(cmd.c_str()));
      const double took = since(start);
      std::printf("verify, %d wheels, %-34s exit %d in %5.2f s, %2zu reported, %2zu verified, %2zu unchecked\n",
                  wheels,
                  wheels == 40 ? "10 % of requests reset"
                  : run == 1   ? "alpha's bundle reset every time"
                               : "alpha's and pkg3's downloads reset",
                  rc, took,
                  countOf(dir / "out", "\"artifact\": "), countOf(dir / "out", "Fully verified by Zolvane"),
                  countOf(dir / "out", "\"indeterminate\": true"));
    }
  }
  fs::remove_all(dir);
  return 0;
}
