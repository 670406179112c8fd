// Discovery over a generated 5,000-package package-lock.json v3 against the
// loopback registry (remediate-probe discover: one version list per
// package, one metadata fetch per rebuild found), beside `curl --parallel
// --parallel-max 16` fetching the same URLs from the same registry. One
// run; each figure is the best of a few rounds.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/base64.h"
#include "base/sha256.h"
#include "bench/timing.h"
#include "fake/librariesregistry/fake_registry.h"
#include "libraries/ecosystem_table/libraries_host.h"

namespace {

namespace fs = std::filesystem;

// Sizes the lockfile, the registry contents and the curl list alike, and is also the candidate
// count the exit status demands.
constexpr int kPackages = 5000;
constexpr int kRounds = 3;

// Two 32-byte digests joined give the 64 bytes a sha512 integrity holds. The value depends on the
// seed alone, so equal seeds agree wherever they are used.
std::string sri(const std::string& seed) { return "sha512-" + zolva::base64::Encode(zolva::Sha256(seed) + zolva::Sha256(seed + "+")); }
std::string name(int i) { return "pkg-" + std::to_string(i); }

std::string lockfile() {
  std::string out = R"({"name":"app","lockfileVersion":3,"requires":true,"packages":{"":{"name":"app"})";
  for (int i = 0; i < kPackages; ++i)
    out += ",\"node_modules/" + name(i) + "\":{\"version\":\"1.0.0\",\"resolved\":\"https://registry.npmjs.org/" +
           name(i) + "/-/" + name(i) + "-1.0.0.tgz\",\"integrity\":\"" + sri(name(i)) + "\"}";
  return out + "}}";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: remediate_discover_bench REMEDIATE_PROBE\n");
    return 2;
  }
  const std::string probe = argv[1];
  fs::path dir = fs::temp_directory_path() / ("zolva-remediate-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The unnamed stream is destroyed at the end of the statement, so the file is flushed and closed
  // before any command reads it.
  std::ofstream(dir / "package-lock.json") << lockfile();
  std::ofstream(dir / "package.json") << "{\"name\":\"app\"}";

  zolva::fake::LibrariesRegistry reg;
  const std::string url = reg.Start();
  const std::string host = "https://" + zolva::libraries::ProductionLibrariesRegistryHost();
  std::ofstream urls(dir / "urls.txt");
  // Every package gets one rebuild beside 1.0.0 and two URLs in the curl list, its version list
  // and the rebuild's metadata. That makes 10,000 requests for 5,000 packages.
  for (int i = 0; i < kPackages; ++i) {
    const std::string n = name(i), v = "1.0.0-zvr.1";
    reg.AddNpmPackument(n, {"1.0.0", v});
    reg.AddNpmVersion(n, v, sri(n + v), host + "/javascript/" + n + "/-/" + n + "-" + v + ".tgz");
    // Each url needs an output of its own, as curl pairs them one to one and would send an
    // unpaired body to stdout.
    urls << "url = \"" << url << "/javascript/" << n << "\"\noutput = \"/dev/null\"\n";
    urls << "url = \"" << url << "/javascript/" << n << "/" << v << "\"\noutput = \"/dev/null\"\n";
  }
  // This stream lives until main ends, so without the close curl could read a list whose tail is
  // still buffered.
  urls.close();

  // Starting far above any real time lets the first round replace the value through std::min.
  double ours = 1e9, curl = 1e9;
  const std::string run = "'" + probe + "' discover '" + dir.string() + "' --registry " + url + " > " +
                          (dir / "out.jsonl").string();
  const std::string fetch =
      "curl -s --parallel --parallel-max 16 -K '" + (dir / "urls.txt").string() + "' 2>/dev/null";
  // The two commands alternate, so both meet similar machine conditions. The shell truncates
  // out.jsonl on each run, which leaves the last round's output for the count below.
  for (int r = 0; r < kRounds; ++r) {
    ours = std::min(ours, zolva::bench::timeShell(run));
    curl = std::min(curl, zolva::bench::timeShell(fetch));
  }
  int candidates = 0;
  std::ifstream out(dir / "out.jsonl");
  // rfind with position 0 can match only at the start of the line, and the resulting bool adds 0
  // or 1.
  for (std::string line; std::getline(out, line);) candidates += line.rfind("{\"candidate\"", 0) == 0;
  std::printf("packages: %d, candidates: %d, requests per run: %d\n", kPackages, candidates, 2 * kPackages);
  std::printf("remediate-probe discover:              %.3f s\n", ours);
  std::printf("curl --parallel --parallel-max 16:     %.3f s\n", curl);
  std::printf("ratio: %.2f\n", ours / curl);
  fs::remove_all(dir);
  // A run that misses even one rebuild exits with 1, whatever its timing.
  return candidates == kPackages ? 0 : 1;
}
