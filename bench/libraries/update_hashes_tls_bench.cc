// `zolva libraries update-hashes` on real package-lock.json files against a
// loopback libraries registry that keeps its connections alive: over HTTPS
// beside the same run over plain HTTP, and beside node doing the same
// lookups over HTTPS with a keep-alive agent of 100 sockets
// (update_hashes_node.js). Every entry's version document carries a new
// integrity, so every entry is updated. Paired rounds: each round runs the
// three back to back, in an order that turns each round; a figure is the
// median of the rounds with their range, a ratio the median of the rounds'
// own ratios. update_hashes_tls.sh builds and runs it.
//   update_hashes_tls_bench ZOLVA NODE_SCRIPT ROUNDS LOCKFILE...
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/json.h"
#include "base/sha256.h"
#include "bench/timing.h"
#include "fake/librariesregistry/fake_registry.h"
#include "fake/registry/fake_registry.h"

namespace {

namespace fs = std::filesystem;

// Reads each lockfile for its public registry packages, loads both fake registries with a new
// derived integrity for each of them, then runs the competing commands on a scratch copy and
// prints medians and ratios. The scratch directory, with its test CA, lasts the whole run; the
// registries are made anew for each lockfile. Each timed run must start from the original text, so
// the copy is rewritten before it. Samples are stored per side and per round, and the ratios
// depend on that pairing.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string sri(const std::string& seed) {
  return "sha512-" + zolva::base64::Encode(zolva::Sha256(seed) + zolva::Sha256(seed + "+"));
}

struct Lookup {
  std::string name, version;
};

// The entries update-hashes asks the registry about: installed packages
// resolved from the public registry.
std::vector<Lookup> lookups(const std::string& lockfile) {
  std::vector<Lookup> out;
  // The non-const operator[] below turns a missing "packages" into null, which iterates as empty,
  // so such a file gives no lookups. Text that is not JSON makes the parse throw.
  auto doc = nlohmann::json::parse(slurp(lockfile));
  for (auto& [path, p] : doc["packages"].items()) {
    // The last "node_modules/" counts, because packages nest: "node_modules/a/node_modules/@s/b"
    // gives "@s/b". The prefix is 13 characters long, hence the + 13 below. The root entry, whose
    // path is empty, has no match and is skipped.
    const size_t at = path.rfind("node_modules/");
    if (at == std::string::npos || !p.contains("version") || !p.contains("resolved")) continue;
    if (!p["resolved"].get<std::string>().starts_with("https://registry.npmjs.org/")) continue;
    out.push_back({path.substr(at + 13), p["version"].get<std::string>()});
  }
  return out;
}

// RUSAGE_CHILDREN covers only children that have ended and been waited for, and it adds up over
// the life of the process. One reading means little; callers take the difference of two. CPU spent
// in this process itself is not in it.
double cpuOfChildren() {
  rusage u{};
  ::getrusage(RUSAGE_CHILDREN, &u);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

struct Run {
  double wall, cpu;
};

Run timed(const std::string& command) {
  const double cpu = cpuOfChildren();
  const double wall = zolva::bench::timeShell(command);
  return {wall, cpuOfChildren() - cpu};
}

// Takes its argument by value, so sorting leaves the caller's samples in round order, which the
// ratios need. An even count averages the middle pair: {1, 2, 4, 9} gives 3. The vector must not
// be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void print(const char* what, const std::vector<double>& v, const char* unit) {
  std::printf("  %-38s %8.3f%s [%.3f-%.3f]\n", what, median(v), unit, *std::min_element(v.begin(), v.end()),
              *std::max_element(v.begin(), v.end()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s ZOLVA NODE_SCRIPT ROUNDS LOCKFILE...\n", argv[0]);
    return 2;
  }
  const std::string zolva = argv[1], script = argv[2];
  // Zero, a negative number or text that is no number becomes one round, so median() has at least
  // one sample.
  const int rounds = std::max(1, std::atoi(argv[3]));
  const bool haveNode = std::system("command -v node >/dev/null 2>&1") == 0;
  // The process id keeps runs at the same time out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("zolva-update-hashes-tls-" + std::to_string(::getpid()));
  fs::create_directories(dir / "ca");
  zolva::fake::TestCA ca;
  std::string error;
  if (!zolva::fake::MakeTestCA((dir / "ca").string(), ca, error)) {
    std::fprintf(stderr, "test CA: %s\n", error.c_str());
    return 1;
  }
  for (int f = 4; f < argc; ++f) {
    const std::string original = argv[f];
    const std::vector<Lookup> asked = lookups(original);
    zolva::fake::LibrariesRegistry plain, tls;
    plain.KeepAlive(100000, 30);
    tls.KeepAlive(100000, 30);
    const std::string httpURL = plain.Start(), httpsURL = tls.StartTLS(ca.server_cert, ca.server_key);
    for (const Lookup& l : asked) {
      // The seed must match the one used in the check after an HTTPS run. Both registries get the
      // same value, so the two sides have the same updates to make.
      const std::string fresh = sri(l.name + "@" + l.version + "-zvr");
      plain.AddNpmVersion(l.name, l.version, fresh, "");
      tls.AddNpmVersion(l.name, l.version, fresh, "");
    }
    const std::string text = slurp(original);
    const std::string lock = (dir / "package-lock.json").string();
    // The cd comes first because the commands name package-lock.json relative to the scratch
    // directory. The variables apply only to the command appended after the trailing space.
    const std::string env = "cd " + dir.string() + " && HOME=" + dir.string() + " SSL_CERT_FILE=" + ca.ca_cert + " ";
    auto ours = [&](const std::string& url) {
      return env + zolva + " libraries update-hashes package-lock.json --ecosystems-url " + url +
             " --no-auth -o none >/dev/null";
    };
    struct Side {
      const char* name;
      std::string command;
      std::vector<double> wall{}, cpu{};
    };
    // The order matters: index 0 is HTTPS and 1 is HTTP, and node, when present, is 2. The update
    // check and the ratios below use these positions.
    std::vector<Side> sides = {{"zolva over HTTPS", ours(httpsURL)}, {"zolva over HTTP", ours(httpURL)}};
    if (haveNode) sides.push_back({"node over HTTPS", env + "node " + script + " package-lock.json " + httpsURL});
    if (std::getenv("ZOLVA_TLS_BENCH_STRACE")) {
      // One HTTPS run under strace: how often it opened its trust roots.
      std::ofstream(lock, std::ios::binary) << text;
      const std::string trace = (dir / "openat.trace").string();
      // strace goes between the environment prefix and the program, since the prefix begins with a
      // shell cd. Cutting env.size() characters off the command avoids repeating that prefix.
      const std::string traced = env + "strace -f -qq -e trace=openat -o " + trace + " " +
                                 sides[0].command.substr(env.size());
      zolva::bench::timeShell(traced);
      std::istringstream lines(slurp(trace));
      int opens = 0;
      for (std::string line; std::getline(lines, line);) opens += line.find(ca.ca_cert) != std::string::npos;
      std::printf("%s: one HTTPS run opened its trust roots (%s) %d time(s)\n", original.c_str(), ca.ca_cert.c_str(),
                  opens);
      // This mode only counts opens, so the timed rounds are skipped for this lockfile.
      continue;
    }
    size_t updated = 0;
    for (int r = 0; r < rounds; ++r) {
      for (size_t k = 0; k < sides.size(); ++k) {
        // Rotates the starting side. With three sides, round 0 runs 0, 1, 2, round 1 runs 1, 2, 0
        // and round 2 runs 2, 0, 1.
        Side& s = sides[(k + static_cast<size_t>(r)) % sides.size()];
        // The temporary stream closes at the end of this statement, so the full text is written
        // before the command starts, and outside the timing.
        std::ofstream(lock, std::ios::binary) << text;
        Run got = timed(s.command);
        s.wall.push_back(got.wall);
        s.cpu.push_back(got.cpu);
        if (&s == &sides[0]) {
          const std::string after = slurp(lock);
          // Reset each time, so the printed count is that of the last round and not a sum.
          updated = 0;
          for (const Lookup& l : asked) updated += after.find(sri(l.name + "@" + l.version + "-zvr")) != std::string::npos;
        }
      }
    }
    std::printf("%s: %zu lookups, %zu entries updated over HTTPS, %d paired rounds\n", original.c_str(), asked.size(),
                updated, rounds);
    for (const Side& s : sides) {
      std::printf(" %s\n", s.name);
      print("wall", s.wall, " s");
      print("CPU", s.cpu, " s");
    }
    // Divides sample r of one side by sample r of the other, which is valid because every side
    // adds one sample per round. Times of 2 and 6 against 1 and 2 give 2 and 3, with a median of
    // 2.5.
    auto ratio = [&](size_t a, size_t b, bool cpu) {
      std::vector<double> out;
      for (int r = 0; r < rounds; ++r) {
        const auto& x = cpu ? sides[a].cpu : sides[a].wall;
        const auto& y = cpu ? sides[b].cpu : sides[b].wall;
        out.push_back(x[static_cast<size_t>(r)] / y[static_cast<size_t>(r)]);
      }
      return out;
    };
    print("wall HTTPS / HTTP", ratio(0, 1, false), "x");
    print("CPU HTTPS / HTTP", ratio(0, 1, true), "x");
    if (haveNode) {
      print("wall zolva / node, both HTTPS", ratio(0, 2, false), "x");
      print("CPU zolva / node, both HTTPS", ratio(0, 2, true), "x");
    }
  }
  fs::remove_all(dir);
  return 0;
}
