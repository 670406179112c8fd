// The session display's throughput: 64 MiB of each generated corpus and of
// the recorded streams of tests/develop/vt/testdata repeated, in 16 KiB
// chunks through WriteTo to a writer that drops everything, in plain and
// status-row mode, beside the bare emulator on the same chunks.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "corpus.h"
#include "develop/display/display.h"
#include "develop/vt/emulator.h"

namespace zolva::vtbench {
namespace {

constexpr int kRecorded = kKinds;  // the corpus index of the recordings

// 64 MiB of each corpus; ZOLVA_BENCH_MIB takes fewer, for counting
// instructions under callgrind, where the ratio is what matters.
size_t corpusBytes() {
  static const size_t n = [] {
    const char* e = std::getenv("ZOLVA_BENCH_MIB");
    int mib = e ? std::atoi(e) : 0;
    return size_t(mib > 0 ? mib : 64) << 20;
  }();
  return n;
}

const std::string& recorded() {
  static const std::string all = [] {
    std::string one;
    std::filesystem::path dir = std::filesystem::path(ZOLVA_SOURCE_DIR) / "tests/develop/vt/testdata";
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (e.path().extension() != ".ts") continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      one += ss.str();
    }
    std::string out;
    out.reserve(corpusBytes() + one.size());
    while (!one.empty() && out.size() < corpusBytes()) out += one;
    return out;
  }();
  return all;
}

const std::string& corpus(int i) { return i == kRecorded ? recorded() : Corpus(Kind(i), corpusBytes()); }
const char* label(int i) { return i == kRecorded ? "recorded" : KindName(Kind(i)); }

// Counts what it drops: the console's share of the work is in the output's size.
struct Null : display::Writer {
  size_t bytes = 0, writes = 0;
  Status Write(std::string_view b) override {
    bytes += b.size();
    writes++;
    return OkStatus();
  }
};

template <class Feed>
void chunks(benchmark::State& state, const std::string& all, Feed&& feed) {
  for (auto _ : state) {
    std::string_view v = all;
    for (size_t off = 0; off < v.size(); off += kChunk) feed(v.substr(off, kChunk));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(all.size()));
}

void BM_DisplayWrite(benchmark::State& state) {
  int which = int(state.range(0));
  bool row = state.range(1) == 1;
  state.SetLabel(std::string(label(which)) + (row ? "/status-row" : "/plain"));
  Null out;
  display::Options o;
  o.Out = &out;
  o.Rows = kRows;
  o.Cols = kCols;
  o.Row = row;
  auto d = display::Display::New(std::move(o));
  d->Start();
  (void)d->Input("\x1b[1;1R\x1b[?1;2c");
  const std::string& all = corpus(which);
  chunks(state, all, [&](std::string_view c) { (void)d->WriteTo(&out, c, true); });
  double fed = double(state.iterations()) * double(all.size());
  state.counters["out/in"] = fed > 0 ? double(out.bytes) / fed : 0;
  state.counters["writes/chunk"] = fed > 0 ? double(out.writes) / (fed / double(kChunk)) : 0;
}
BENCHMARK(BM_DisplayWrite)->ArgsProduct({benchmark::CreateDenseRange(0, kRecorded, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The emulator alone on the same 64 MiB and chunks, sized as the status-row
// display sizes its emulator (one row less).
void BM_EmulatorSameChunks(benchmark::State& state) {
  int which = int(state.range(0));
  state.SetLabel(label(which));
  vt::Emulator emu(kCols, kRows - 1);
  chunks(state, corpus(which), [&](std::string_view c) { (void)emu.Write(c); });
}
BENCHMARK(BM_EmulatorSameChunks)->Name("BM_Emulator/64MiB")->DenseRange(0, kRecorded, 1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zolva::vtbench
BENCHMARK_MAIN();
