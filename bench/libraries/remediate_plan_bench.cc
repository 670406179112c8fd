// Planning a generated 5,000-package npm project with 1,000 candidates
// (remediate-probe plan: the plan, then the same plan again from its own
// record as the apply step's check does), beside `npm ls --all
// --package-lock-only --json` reading the same project. One run; each figure
// is the best of a few rounds, wall time and the children's CPU time.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "bench/libraries/remediate_project.h"
#include "bench/timing.h"

namespace {

namespace fs = std::filesystem;

using namespace zolva::bench::remediate;
constexpr int kRounds = 3;

double childCPU() {
  rusage ru{};
  ::getrusage(RUSAGE_CHILDREN, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct Figure {
  double wall = 1e9, cpu = 1e9;
};

void measure(const std::string& command, Figure* f) {
  const double before = childCPU();
  const double wall = zolva::bench::timeShell(command);
  f->wall = std::min(f->wall, wall);
  f->cpu = std::min(f->cpu, childCPU() - before);
}

// The generated project, and its candidates as remediate-probe reads them.
void writeProjectAndCandidates(const fs::path& dir) {
  writeProject(dir);
  std::ofstream candidates(dir.parent_path() / "candidates.json");
  candidates << "[";
  for (int i = 0; i < kCandidates; ++i)
    candidates << (i ? "," : "") << R"({"packageName":")" << name(i) << R"(","registryName":")" << name(i)
               << R"(","currentVersion":"1.0.0","baseVersion":"1.0.0","remediatedVersion":"1.0.0-zvr.1"})";
  candidates << "]";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: remediate_plan_bench REMEDIATE_PROBE\n");
    return 2;
  }
  const std::string probe = argv[1];
  const fs::path base = fs::temp_directory_path() / ("zolva-remediate-plan-bench-" + std::to_string(::getpid()));
  const fs::path dir = base / "app";
  fs::create_directories(dir);
  writeProjectAndCandidates(dir);

  const std::string plan = "'" + probe + "' plan '" + dir.string() + "' '" + (base / "candidates.json").string() +
                           "' --manager-version 11.0.0 > '" + (base / "plan.json").string() + "'";
  const std::string ls = "cd '" + dir.string() + "' && npm ls --all --package-lock-only --json > '" +
                         (base / "ls.json").string() + "' 2>/dev/null";
  Figure ours, npm;
  for (int r = 0; r < kRounds; ++r) {
    measure(plan, &ours);
    measure(ls, &npm);
  }
  std::ifstream out(base / "plan.json");
  const std::string text((std::istreambuf_iterator<char>(out)), {});
  const bool stable = text.find("\"stable\":true") != std::string::npos;
  std::printf("packages: %d, candidates: %d, plan stable: %s\n", kPackages, kCandidates, stable ? "yes" : "no");
  std::printf("remediate-probe plan (plan + rebuild check): %.3f s wall, %.3f s cpu\n", ours.wall, ours.cpu);
  std::printf("npm ls --all --package-lock-only --json:     %.3f s wall, %.3f s cpu\n", npm.wall, npm.cpu);
  std::printf("ratio (wall): %.3f, ratio (cpu): %.3f\n", ours.wall / npm.wall, ours.cpu / npm.cpu);
  fs::remove_all(base);
  return stable ? 0 : 1;
}
