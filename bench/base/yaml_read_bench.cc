// The positioned YAML reader over inputs built in memory: a 1 MB alias bomb
// (refused), a megabyte of aliases it reads, nesting 100,000 deep in block
// and flow forms (refused at the depth bound), minified JSON and a
// lockfile-like block stream. The peak_rss_mib counter is the process's peak
// so far: run one case alone (--benchmark_filter) to read its own.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <string>

#include "base/yaml.h"

namespace {

// Each line names the one before ten times, until the text passes 1 MB.
std::string aliasBomb() {
  std::string out = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; out.size() < 1'000'000; ++i) {
    std::string prev = "*a" + std::to_string(i - 1);
    out += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int k = 0; k < 10; ++k) out += (k ? ", " : "") + prev;
    out += "]\n";
  }
  return out;
}

std::string flatAliases() {
  std::string out = "a: &a [x]\nb: [";
  for (int i = 0; i < 250'000; ++i) out += i ? ", *a" : "*a";
  return out + "]\n";
}

std::string repeated(const std::string& piece, int n, const std::string& tail = "\n") {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out + tail;
}

std::string minifiedJSON() {
  std::string out = "[";
  for (int i = 0; i < 100'000; ++i) out += (i ? ",{\"name\":\"n" : "{\"name\":\"n") + std::to_string(i) + "\",\"v\":1}";
  return out + "]";
}

std::string blockStream() {
  std::string out = "packages:\n";
  for (int i = 0; i < 50'000; ++i)
    out += "  pkg-" + std::to_string(i) + "@1.0.0:\n    resolution: {integrity: sha512-x}\n    dev: false\n";
  return out;
}

void read(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    zolva::yaml::StreamRead r = zolva::yaml::ReadDocuments(text);
    benchmark::DoNotOptimize(r);
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["peak_rss_mib"] = static_cast<double>(ru.ru_maxrss) / 1024;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_AliasBomb1MB(benchmark::State& s) { read(s, aliasBomb()); }
void BM_QuarterMillionAliases(benchmark::State& s) { read(s, flatAliases()); }
void BM_FlowNesting100k(benchmark::State& s) { read(s, repeated("[", 100'000)); }
void BM_FlowMappingNesting100k(benchmark::State& s) { read(s, repeated("{a: ", 100'000)); }
void BM_EntryThenFlowNesting100k(benchmark::State& s) { read(s, "- " + repeated("{a: ", 100'000)); }
void BM_BlockNesting100k(benchmark::State& s) { read(s, repeated("- ", 100'000, "x\n")); }
void BM_MinifiedJSON(benchmark::State& s) { read(s, minifiedJSON()); }
void BM_BlockStream(benchmark::State& s) { read(s, blockStream()); }

BENCHMARK(BM_AliasBomb1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuarterMillionAliases)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlowNesting100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlowMappingNesting100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EntryThenFlowNesting100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockNesting100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinifiedJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockStream)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
