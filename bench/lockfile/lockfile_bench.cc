// Parse, update every integrity and marshal a large generated
// package-lock.json (lockfileVersion 3, 20,000 entries, about 25 MB).
// The file comes from $ZOLVA_BENCH_LOCKFILE, else it is generated once into
// the build tree by gen-package-lock.py.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "base/strict_json.h"
#include "libraries/lockfile/npm.h"

namespace {

// Times three stages of work on one lockfile held in memory: a strict JSON parse, the npm
// handler's parse, and that parse followed by an update of each package and a marshal. All three
// take their text from one shared loader, which fills it on first use, before the timed loop. Each
// reports bytes per second over the same input, so their rates compare directly.
const std::string& input() {
  // A function-local static is initialized once, so the file is found, generated and read a single
  // time however many benchmarks run.
  static const std::string data = [] {
    std::string path;
    if (const char* env = std::getenv("ZOLVA_BENCH_LOCKFILE")) {
      path = env;
    } else {
      path = ZOLVA_BENCH_INPUT_DIR "/package-lock-20000.json";
      // A generated file that opens is used again as it is; delete it to have a changed generator
      // take effect.
      if (!std::ifstream(path).good()) {
        std::string cmd = "python3 '" + std::string(ZOLVA_LOCKFILE_GENERATOR) + "' 20000 '" + path + "'";
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "generating %s failed\n", path.c_str());
      }
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }();
  return data;
}

const char kNewIntegrity[] =
    "sha512-ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ==";

void BM_StrictJSONParse(benchmark::State& state) {
  const std::string& data = input();
  for (auto _ : state) {
    auto doc = zolva::strictjson::Parse(data);
    if (!doc.ok()) state.SkipWithError(doc.error().Message().c_str());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_NpmParse(benchmark::State& state) {
  const std::string& data = input();
  for (auto _ : state) {
    // A new handler for each iteration keeps state of an earlier parse out of the measurement.
    zolva::jslockfile::NpmHandler h;
    auto st = h.Parse(data);
    if (!st.ok()) state.SkipWithError(st.error().Message().c_str());
    benchmark::DoNotOptimize(h);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_NpmParseUpdateAllMarshal(benchmark::State& state) {
  const std::string& data = input();
  size_t packages = 0;
  for (auto _ : state) {
    // The parse has to be repeated inside the loop, because the updates change the handler and a
    // second pass would start from entries already updated.
    zolva::jslockfile::NpmHandler h;
    if (auto st = h.Parse(data); !st.ok()) state.SkipWithError(st.error().Message().c_str());
    auto pkgs = h.Packages();
    packages = pkgs.size();
    for (const auto& p : pkgs) h.UpdateIntegrity(p.LockfileName(), p.Version, kNewIntegrity);
    auto out = h.Marshal();
    if (!out.ok()) state.SkipWithError(out.error().Message().c_str());
    benchmark::DoNotOptimize(out);
  }
  // The count from the last iteration is reported beside the time, which shows whether the whole
  // lockfile was seen.
  state.counters["packages"] = static_cast<double>(packages);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

}  // namespace

BENCHMARK(BM_StrictJSONParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NpmParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NpmParseUpdateAllMarshal)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
