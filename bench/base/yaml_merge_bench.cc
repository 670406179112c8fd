// Merge keys read as data over a deep chain: each mapping merges the one
// before it, and Entries reads every mapping of the chain, as a reader
// walking a file's values does. Chain/L/K has L levels (500 is near the
// read's depth bound) and K keys of its own in each mapping (500/1 is a
// 16 KB file; at 500/3 the read refuses the aliases' expansion). The
// entries counter is what one walk returns.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/yaml.h"
#include "base/yaml_tree.h"

namespace {

std::string chain(int levels, int keys) {
  std::string out;
  for (int level = 0; level < levels; ++level) {
    out += fmt::format("l{0}: &l{0}\n", level);
    if (level > 0) out += fmt::format("  <<: *l{}\n", level - 1);
    for (int k = 0; k < keys; ++k) out += fmt::format("  k{}_{}: v\n", level, k);
  }
  return out;
}

void entriesOfEveryMapping(benchmark::State& state, const std::string& text) {
  zolva::yaml::StreamRead read = zolva::yaml::ReadDocuments(text);
  if (!read.Err.ok() || read.Documents.size() != 1) {
    state.SkipWithError("the chain is refused");
    return;
  }
  const zolva::yaml::Node& root = read.Documents[0].Content[0];
  std::vector<const zolva::yaml::Node*> mappings;
  for (size_t i = 1; i < root.Content.size(); i += 2)
    if (root.Content[i].IsMapping()) mappings.push_back(&root.Content[i]);
  size_t entries = 0;
  for (auto _ : state) {
    entries = 0;
    for (const zolva::yaml::Node* m : mappings) {
      auto read = zolva::yaml::Entries(*m);
      if (!read.ok()) {
        state.SkipWithError("a mapping is refused");
        return;
      }
      entries += read->size();
      benchmark::DoNotOptimize(read);
    }
  }
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["bytes"] = static_cast<double>(text.size());
}

void BM_Chain(benchmark::State& state) {
  entriesOfEveryMapping(state, chain(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
}

}  // namespace

BENCHMARK(BM_Chain)->Args({125, 1})->Args({250, 1})->Args({500, 1})->Args({500, 2})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
