// The same corpus and chunks fed to Debian's libvterm with its screen layer,
// for a side-by-side figure with the emulator benchmark.
#include <benchmark/benchmark.h>

#include <string_view>

extern "C" {
#include <vterm.h>
}

#include "corpus.h"

namespace zolva::vtbench {
namespace {

void BM_LibVTerm(benchmark::State& state) {
  Kind kind = Kind(state.range(0));
  const std::string& corpus = Corpus(kind);
  state.SetLabel(KindName(kind));
  VTerm* vt = vterm_new(kRows, kCols);
  vterm_set_utf8(vt, 1);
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
BENCHMARK(BM_LibVTerm)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zolva::vtbench

BENCHMARK_MAIN();
