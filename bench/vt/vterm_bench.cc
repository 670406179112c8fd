// The same corpus and chunks fed to Debian's libvterm with its screen layer,
// for a side-by-side figure with the emulator benchmark.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string_view>

extern "C" {
#include <vterm.h>
}

#include "corpus.h"

namespace zolva::vtbench {
namespace {

// The terminal is made once, outside the timed loop, so each iteration continues from the screen
// the previous one left.
void BM_LibVTerm(benchmark::State& state) {
  Kind kind = Kind(state.range(0));
  const std::string& corpus = Corpus(kind);
  state.SetLabel(KindName(kind));
  // Rows come first here, the reverse of the emulator's constructor.
  VTerm* vt = vterm_new(kRows, kCols);
  vterm_set_utf8(vt, 1);
  // Obtaining the screen attaches the cell-storing layer, so its work is part of the measured
  // time. The screen belongs to vt and is released with it.
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_enable_altscreen(screen, 1);
  vterm_screen_reset(screen, 1);
  for (auto _ : state) {
    std::string_view all = corpus;
    for (size_t off = 0; off < all.size(); off += kChunk) {
      std::string_view chunk = all.substr(off, kChunk);
      vterm_input_write(vt, chunk.data(), chunk.size());
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(corpus.size()));
  vterm_free(vt);
}
BENCHMARK(BM_LibVTerm)->DenseRange(0, kKinds - 1)->Unit(benchmark::kMillisecond);

void BM_LibVTermLongCluster(benchmark::State& state) {
  const std::string& flood = LongCluster();
  // An argument of 0 sends all 200,001 bytes in one write; 4096 gives 49 writes, the last of 3393
  // bytes. The boundaries between those writes fall inside two-byte marks, so the decoder has to
  // carry partial characters over.
  size_t chunk = state.range(0) == 0 ? flood.size() : size_t(state.range(0));
  state.SetLabel(state.range(0) == 0 ? "flood_whole" : "flood_4k");
  for (auto _ : state) {
    // A new terminal per iteration keeps one flood from adding to the last, at the price of timing
    // its setup and release too.
    VTerm* vt = vterm_new(kRows, kCols);
    vterm_set_utf8(vt, 1);
    vterm_screen_reset(vterm_obtain_screen(vt), 1);
    for (size_t off = 0; off < flood.size(); off += chunk)
      vterm_input_write(vt, flood.data() + off, std::min(chunk, flood.size() - off));
    vterm_free(vt);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(flood.size()));
}
BENCHMARK(BM_LibVTermLongCluster)->Arg(0)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zolva::vtbench

BENCHMARK_MAIN();
