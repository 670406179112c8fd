// Throughput of the emulator over the generated corpus, fed in 16 KiB
// chunks as a session's output arrives.
#include <benchmark/benchmark.h>

#include <string_view>

#include "corpus.h"
#include "develop/vt/emulator.h"
#include "develop/vtsnap/terminal.h"

namespace zolva::vtbench {
namespace {

template <class Feed>
void feedAll(benchmark::State& state, const std::string& corpus, Feed&& feed) {
  for (auto _ : state) {
    std::string_view all = corpus;
    for (size_t off = 0; off < all.size(); off += kChunk) feed(all.substr(off, kChunk));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(corpus.size()));
}

void BM_Emulator(benchmark::State& state) {
  Kind kind = Kind(state.range(0));
  const std::string& corpus = Corpus(kind);
  state.SetLabel(KindName(kind));
  vt::Emulator emu(kCols, kRows);
  emu.SetScrollbackSize(1000);
  feedAll(state, corpus, [&](std::string_view chunk) { (void)emu.Write(chunk); });
}
BENCHMARK(BM_Emulator)->DenseRange(0, kKinds - 1)->Unit(benchmark::kMillisecond);

// One base character followed by 100,000 combining marks, written whole
// (range 0) or in 4 KiB writes: the cost must stay linear in the size.
void BM_LongCluster(benchmark::State& state) {
  const std::string& flood = LongCluster();
  size_t chunk = state.range(0) == 0 ? flood.size() : size_t(state.range(0));
  state.SetLabel(state.range(0) == 0 ? "flood_whole" : "flood_4k");
  for (auto _ : state) {
    vt::Emulator emu(kCols, kRows);
    std::string_view all = flood;
    for (size_t off = 0; off < all.size(); off += chunk) (void)emu.Write(all.substr(off, chunk));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(flood.size()));
}
BENCHMARK(BM_LongCluster)->Arg(0)->Arg(4096)->Unit(benchmark::kMillisecond);

// The snapshot terminal as the display uses it (extra handlers, rendered
// scrollback through the scroll-off hook).
void BM_SnapshotTerminal(benchmark::State& state) {
  Kind kind = Kind(state.range(0));
  const std::string& corpus = Corpus(kind);
  state.SetLabel(KindName(kind));
  auto t = vtsnap::Terminal::New(kRows, kCols, {vtsnap::WithScrollback(1000)});
  feedAll(state, corpus, [&](std::string_view chunk) { (void)t->Write(chunk); });
}
BENCHMARK(BM_SnapshotTerminal)->DenseRange(0, kKinds - 1)->Unit(benchmark::kMillisecond);

void BM_Snapshot(benchmark::State& state) {
  auto t = vtsnap::Terminal::New(kRows, kCols);
  (void)t->Write(Corpus(Kind::Redraw, 1 << 20));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string s = t->Snapshot();
    bytes += s.size();
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_Snapshot);

}  // namespace
}  // namespace zolva::vtbench

BENCHMARK_MAIN();
