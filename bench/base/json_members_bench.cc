// An ordered JSON document whose one object holds members by the hundred
// thousand (a skills-lock.json's "skills", a server's map), read at n and
// 4n members: the time of the second should stay within five times the
// first. Generated in memory.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "base/json_bounded.h"

namespace {

void BM_OrderedObjectOfMembers(benchmark::State& state) {
  std::string text = "{";
  for (int64_t i = 0; i < state.range(0); ++i) text += fmt::format("{}\"skill{}\":{{\"source\":\"a/b\"}}", i ? "," : "", i);
  text += "}";
  for (auto _ : state) {
    auto doc = zolva::boundedjson::ParseOrdered(text);
    if (!doc.ok()) state.SkipWithError("the document is refused");
    benchmark::DoNotOptimize(doc);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_OrderedObjectOfMembers)->Arg(25'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
