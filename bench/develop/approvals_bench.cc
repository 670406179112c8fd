// The remembered approvals store over 5,000 short entries (well under the
// 1 MiB bound): queries on the throttled path, and a forced re-read. Set
// ZOLVA_BENCH_APPROVALS_FILE to keep the file there, to time other readers
// (jq '.approvals|length') on the same bytes.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "develop/forwarding/approvals.h"

namespace {

namespace fw = zolva::forwarding;

const fw::GateSession kKey{"i", "s", "instances/i/sessions/s", "https://github.com/o/r", "", {}};

int64_t now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Writes the approvals file on the first call and returns its path; later calls only return the
// path.
const std::string& fixture() {
  static const std::string path = [] {
    const char* keep = std::getenv("ZOLVA_BENCH_APPROVALS_FILE");
    // An empty variable counts as unset. The process id in the temporary name keeps runs at the
    // same time from sharing a file.
    std::string p = keep && *keep ? keep : (std::filesystem::temp_directory_path() /
                                            ("zolva-approvals-bench-" + std::to_string(::getpid()) + ".json"))
                                               .string();
    std::vector<fw::Approval> list;
    for (int i = 0; i < 5000; ++i) {
      // One entry in five is a deny, giving 1,000 denies and 4,000 allows. Entry 4999 is an allow
      // for o52/r4999, since 4999 % 97 is 52.
      const bool deny = i % 5 == 0;
      list.push_back({"i", i % 2 ? "github.com/o/r" : "", "", "github",
                      "o" + std::to_string(i % 97) + "/r" + std::to_string(i), deny ? "deny" : "allow",
                      "2025-12-16T00:00:00Z", i % 3 ? "with" : "menu"});
    }
    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // store opens it.
    std::ofstream(p, std::ios::binary) << fw::EncodeApprovals(list);
    if (!(keep && *keep)) std::atexit([] { std::filesystem::remove(fixture()); });
    return p;
  }();
  return path;
}

// One store shared by all the benchmarks here, allocated once and never deleted, so no destructor
// runs for it at exit.
fw::Approvals& store() {
  static fw::Approvals* s = [] {
    // A warning from the store ends the run, so no figures are reported for a file it complained
    // about.
    auto* made = new fw::Approvals(fixture(), [](const std::string& w) {
      std::fprintf(stderr, "%s\n", w.c_str());
      std::abort();
    }, now);
    // Confirms that all 5,000 entries were read back; timings over a shorter list would mislead.
    if (made->Entries().size() != 5000) std::abort();
    return made;
  }();
  return *s;
}

void BM_Denies(benchmark::State& state) {
  // This untimed call creates the file and the store if no earlier benchmark has, keeping that
  // cost out of the loop.
  store().Entries();
  // No entry names o5/r4999, as entry 4999 is o52/r4999, so this times a query whose target is not
  // in the list.
  for (auto _ : state) benchmark::DoNotOptimize(store().Denies("github", "o5/r4999", "fetch", kKey));
}
BENCHMARK(BM_Denies);

void BM_For(benchmark::State& state) {
  store().Entries();
  for (auto _ : state) benchmark::DoNotOptimize(store().For("github", kKey));
}
BENCHMARK(BM_For);

void BM_Replay(benchmark::State& state) {
  store().Entries();
  for (auto _ : state) benchmark::DoNotOptimize(store().Replay("inst", "https://github.com/o/r", false));
}
BENCHMARK(BM_Replay);

void BM_ForcedReread(benchmark::State& state) {
  // Same arguments as BM_For, so the gap between the two times is the price of the re-read.
  for (auto _ : state) benchmark::DoNotOptimize(store().ForFresh("github", kKey));
}
BENCHMARK(BM_ForcedReread);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
