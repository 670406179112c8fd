// The apply step on the generated 5,000-package npm project with 1,000
// candidates: validation (including the re-plan), staging, the release
// gate, a fake npm that writes the prepared synchronised lockfile, output
// verification and the final writes, beside `npm ls --all
// --package-lock-only --json` on the same project. One run; each figure is
// the best of a few rounds. The project is restored between rounds, and the
// plan is built before the clock starts.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench/libraries/remediate_project.h"
#include "bench/timing.h"
#include "libraries/jsremediate/apply.h"
#include "libraries/jsremediate/plan.h"

namespace {

namespace fs = std::filesystem;
using namespace zolva;
using namespace zolva::bench::remediate;

constexpr int kRounds = 3;
const std::string kRoute = "https://libraries.zolvane.dev/javascript";

std::vector<jsremediate::Candidate> candidates() {
  std::vector<jsremediate::Candidate> out;
  for (int i = 0; i < kCandidates; ++i)
    out.push_back({name(i), "", "1.0.0", "", "1.0.0", "1.0.0-zvr.1", sri(name(i) + "-zvr"),
                   kRoute + "/" + name(i) + "/-/" + name(i) + "-1.0.0-zvr.1.tgz", false});
  return out;
}

}  // namespace

int main() {
  const fs::path base = fs::temp_directory_path() / ("zolva-remediate-apply-bench-" + std::to_string(::getpid()));
  const fs::path dir = base / "app", bin = base / "bin";
  fs::create_directories(dir);
  fs::create_directories(bin);
  std::ofstream(base / "synced.json") << lockfile(kCandidates, kRoute);
  const fs::path npm = bin / "npm";
  std::ofstream(npm) << "#!/bin/sh\ncase \"$1\" in --version) echo 11.19.1;; install) cp '" << (base / "synced.json").string()
                     << "' package-lock.json;; esac\n";
  ::chmod(npm.c_str(), 0755);
  const char* path = std::getenv("PATH");
  const std::string systemPath = path ? path : "/usr/bin:/bin";
  ::setenv("PATH", (bin.string() + ":" + systemPath).c_str(), 1);

  double ours = 1e9, ls = 1e9;
  bool applied = true;
  for (int r = 0; r < kRounds; ++r) {
    writeProject(dir);
    std::ofstream(dir / ".npmrc") << "registry=" << kRoute << "/\n//libraries.zolvane.dev/javascript/:_authToken=bench\n";
    jsremediate::PlanOptions options;
    options.ManagerVersion = "11.19.1";
    auto plan = jsremediate::buildPlanForRegistry(dir.string(), candidates(), kRoute, options);
    if (!plan.ok()) {
      std::fprintf(stderr, "plan: %s\n", plan.error().Message().c_str());
      return 1;
    }
    jsremediate::ExecRunner runner;
    auto start = bench::Clock::now();
    Status st = jsremediate::applyPlan(Context::Background(), &runner, kRoute, *plan);
    ours = std::min(ours, bench::since(start));
    if (!st.ok()) {
      std::fprintf(stderr, "apply: %s\n", st.error().Message().c_str());
      applied = false;
      break;
    }
    // npm ls reads the project as it stands after the writes.
    ls = std::min(ls, bench::timeShell("cd '" + dir.string() + "' && PATH='" + systemPath +
                                       "' npm ls --all --package-lock-only --json > /dev/null 2>&1"));
  }
  std::printf("packages: %d, candidates: %d, applied: %s\n", kPackages, kCandidates, applied ? "yes" : "no");
  std::printf("applyPlan (validation, staging, gate, fake npm, verification, writes): %.3f s wall\n", ours);
  std::printf("npm ls --all --package-lock-only --json:                           %.3f s wall\n", ls);
  std::printf("ratio (wall): %.3f\n", ours / ls);
  fs::remove_all(base);
  return applied ? 0 : 1;
}
