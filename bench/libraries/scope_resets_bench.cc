// Whole runs of `zolva libraries update-hashes -o json` before a registry
// whose front resets every request of one scope (a firewall's or proxy's
// rule) and answers the rest, and before one that resets every request:
// a lock shaped as a web front end's yarn.lock is (2,042 entries: 33 of
// other scopes, then 231 of @babel, then 1,778 more), and locks of 4,000
// whose first 150 entries, or 600 in the middle, are one scope's, or are
// each a name of its own. Each row prints
// the exit status, the seconds, the entries written of those outside the
// reset paths, the errors the run counts, whether the run "stopped looking
// up packages", the listed errors outside the scope and how often the host
// is named.
//   scope_resets_bench ZOLVA [RUNS]
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/json.h"
#include "base/sha256.h"
#include "bench/timing.h"
#include "fake/librariesregistry/fake_registry.h"
#include "fake/rawhttp/flaky_front.h"

namespace {

namespace fs = std::filesystem;
using zolva::bench::Clock;
using zolva::bench::since;

std::string sri(const std::string& seed) {
  return "sha512-" + zolva::base64::Encode(zolva::Sha256(seed) + zolva::Sha256(seed + "+"));
}

struct Pkg {
  std::string name, version;
};

// `count` entries of names `prefix`0, 1, … at `versions` versions each.
void append(std::vector<Pkg>* to, const std::string& prefix, int count, int versions = 1) {
  for (int i = 0; i < count; ++i)
    to->push_back({prefix + std::to_string(i / versions), std::to_string(i % versions + 1) + ".0.0"});
}

std::string packageLock(const std::vector<Pkg>& pkgs) {
  std::string out = "{\"name\":\"app\",\"lockfileVersion\":3,\"packages\":{\"\":{\"name\":\"app\"}";
  for (const Pkg& p : pkgs) {
    std::string key = "node_modules/" + p.name;
    for (int v = std::atoi(p.version.c_str()); v > 1; --v) key += "/node_modules/" + p.name;
    const std::string base = p.name.substr(p.name.find('/') + 1);
    out += ",\"" + key + "\":{\"version\":\"" + p.version + "\",\"resolved\":\"https://registry.npmjs.org/" + p.name +
           "/-/" + base + "-" + p.version + ".tgz\",\"integrity\":\"" + sri(p.name + p.version) + "\"}";
  }
  return out + "}}\n";
}

struct Lock {
  std::string what;
  std::vector<Pkg> pkgs;
  std::vector<std::string> resetPaths;  // what the front resets; of every entry when empty
  std::string scope;                    // the names that reset begin so
};

std::vector<Lock> locks() {
  std::vector<Lock> out;
  Lock web{"web front end, @babel reset", {}, {"/@babel/"}, "@babel/"};
  append(&web.pkgs, "@angular-devkit/build-", 20);
  append(&web.pkgs, "@ampproject/r", 13);
  append(&web.pkgs, "@babel/plugin-", 150);
  append(&web.pkgs, "@babel/helper-", 81, 3);
  append(&web.pkgs, "@types/t", 60);
  append(&web.pkgs, "lib", 1500, 2);
  append(&web.pkgs, "zone", 218);
  out.push_back(web);
  Lock first{"4,000, the first 150 reset (@first)", {}, {"/@first/"}, "@first/"};
  append(&first.pkgs, "@first/p", 150);
  append(&first.pkgs, "pkg", 3850);
  out.push_back(first);
  Lock middle{"4,000, 600 in the middle reset (@mid)", {}, {"/@mid/"}, "@mid/"};
  append(&middle.pkgs, "pkg", 1700);
  append(&middle.pkgs, "@mid/p", 600, 2);
  append(&middle.pkgs, "late", 1700);
  out.push_back(middle);
  Lock names{"4,000, the first 150 names reset", {}, {}, "first"};
  append(&names.pkgs, "first", 150);
  append(&names.pkgs, "pkg", 3850);
  for (int i = 0; i < 150; ++i) names.resetPaths.push_back("/first" + std::to_string(i) + "/");
  out.push_back(names);
  Lock middleNames{"4,000, 600 names in the middle reset", {}, {}, "mid"};
  append(&middleNames.pkgs, "pkg", 1700);
  append(&middleNames.pkgs, "mid", 600);
  append(&middleNames.pkgs, "late", 1700);
  for (int i = 0; i < 600; ++i) middleNames.resetPaths.push_back("/mid" + std::to_string(i) + "/");
  out.push_back(middleNames);
  Lock deadWeb{"web front end, every request reset", web.pkgs, {"/javascript/"}, ""};
  out.push_back(deadWeb);
  Lock dead{"4,000, every request reset", first.pkgs, {"/javascript/"}, ""};
  out.push_back(dead);
  return out;
}

std::string textOf(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

size_t countOf(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: scope_resets_bench ZOLVA [RUNS]\n");
    return 2;
  }
  const std::string zolva = argv[1];
  const int runs = argc > 2 ? std::atoi(argv[2]) : 1;
  const fs::path dir = fs::temp_directory_path() / ("zolva-scope-resets-" + std::to_string(::getpid()));
  fs::create_directories(dir / "home");
  std::printf("update-hashes -o json, %s\n", zolva.c_str());
  for (const Lock& lock : locks()) {
    for (int run = 0; run < runs; ++run) {
      zolva::fake::LibrariesRegistry reg;
      for (const Pkg& p : lock.pkgs) reg.AddNpmVersion(p.name, p.version, sri(p.name + p.version + "-zvr"), "");
      reg.KeepAlive(1, 1);
      const std::string up = reg.Start();
      zolva::fake::FlakyFront::Options o{std::stoi(up.substr(up.rfind(':') + 1))};
      o.faultyPaths = lock.resetPaths;
      zolva::fake::FlakyFront front(o);
      std::ofstream(dir / "package-lock.json") << packageLock(lock.pkgs);
      const std::string cmd = "cd " + dir.string() + " && HOME=" + (dir / "home").string() + " " + zolva +
                              " libraries update-hashes package-lock.json --no-auth -o json --ecosystems-url " +
                              front.url() + " >" + (dir / "out").string() + " 2>" + (dir / "err").string();
      const auto start = Clock::now();
      const int raw = std::system(cmd.c_str());
      const double took = since(start);
      const int rc = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
      const std::string now = textOf(dir / "package-lock.json"), out = textOf(dir / "out"), err = textOf(dir / "err");
      int others = 0, written = 0;
      for (const Pkg& p : lock.pkgs) {
        if (!lock.scope.empty() && p.name.rfind(lock.scope, 0) == 0) continue;
        ++others;
        written += now.find(sri(p.name + p.version + "-zvr")) != std::string::npos;
      }
      int listed = 0, outside = 0, unlisted = 0;
      if (const auto doc = nlohmann::json::parse(out, nullptr, false); !doc.is_discarded()) {
        if (doc.contains("errors")) {
          for (const auto& e : doc["errors"]) {
            ++listed;
            outside += lock.scope.empty() || e.get<std::string>().rfind(lock.scope, 0) != 0;
          }
        }
        if (doc.contains("unlistedErrors")) unlisted = doc["unlistedErrors"].get<int>();
      }
      const std::string host = front.url().substr(front.url().find("://") + 3);
      std::printf("  %-40s exit %d in %5.2f s, %4d of %4d others written, %4d errors (%3d listed, %2d outside the "
                  "scope), stopped %s, host named %zu, %5d requests reset\n",
                  lock.what.c_str(), rc, took, written, others, listed + unlisted, listed, outside,
                  countOf(out + err, "stopped looking up packages") ? "yes" : "no", countOf(out + err, host),
                  front.faulted());
      std::fflush(stdout);
    }
  }
  fs::remove_all(dir);
  return 0;
}
