// Heap bytes one terminal holds, per screen size and corpus: the emulator,
// the snapshot terminal the display keeps per PTY, and, when its
// development package is present, libvterm with its screen layer and
// alternate screen, side by side. Each figure is the growth of the heap
// (glibc's in-use and mmapped bytes) from before the terminal is made to
// after 1 MiB of the corpus went through it in 16 KiB writes.
//   vt_memory
#include <malloc.h>

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "corpus.h"
#include "develop/vt/emulator.h"
#include "develop/vtsnap/terminal.h"

#if defined(ZOLVA_HAVE_VTERM)
extern "C" {
#include <vterm.h>
}
#endif

namespace zolva::vtbench {
namespace {

size_t inUse() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// Heap growth while `make` builds a terminal and `feed` runs the corpus
// through it; the terminal is freed after the count.
template <class T>
long long held(const std::function<T*()>& make, const std::function<void(T*, std::string_view)>& feed,
               const std::function<void(T*)>& drop, const std::string& corpus) {
  malloc_trim(0);
  size_t before = inUse();
  T* t = make();
  std::string_view all = corpus;
  for (size_t off = 0; off < all.size(); off += kChunk) feed(t, all.substr(off, kChunk));
  long long grown = (long long)inUse() - (long long)before;
  drop(t);
  return grown;
}

long long emulator(int cols, int rows, const std::string& corpus) {
  return held<vt::Emulator>([&] { return new vt::Emulator(cols, rows); },
                            [](vt::Emulator* e, std::string_view b) { (void)e->Write(b); },
                            [](vt::Emulator* e) { delete e; }, corpus);
}

long long terminal(int cols, int rows, const std::string& corpus) {
  return held<vtsnap::Terminal>([&] { return vtsnap::Terminal::New(rows, cols).release(); },
                                [](vtsnap::Terminal* t, std::string_view b) { (void)t->Write(b); },
                                [](vtsnap::Terminal* t) { delete t; }, corpus);
}

#if defined(ZOLVA_HAVE_VTERM)
long long libvterm(int cols, int rows, const std::string& corpus) {
  return held<VTerm>(
      [&] {
        VTerm* vt = vterm_new(rows, cols);
        vterm_set_utf8(vt, 1);
        VTermScreen* screen = vterm_obtain_screen(vt);
        vterm_screen_enable_altscreen(screen, 1);
        vterm_screen_reset(screen, 1);
        return vt;
      },
      [](VTerm* vt, std::string_view b) { vterm_input_write(vt, b.data(), b.size()); },
      [](VTerm* vt) { vterm_free(vt); }, corpus);
}
#endif

void report(int cols, int rows) {
  std::printf("%dx%d (%d cell positions)\n", cols, rows, cols * rows);
  std::printf("  %-12s%14s%14s%14s%16s\n", "corpus", "emulator B", "terminal B", "libvterm B", "terminal B/pos");
  const std::string none;
  for (int k = -1; k < kKinds; k++) {
    const std::string& corpus = k < 0 ? none : Corpus(Kind(k), 1 << 20);
    const char* name = k < 0 ? "(fresh)" : KindName(Kind(k));
    long long e = emulator(cols, rows, corpus), t = terminal(cols, rows, corpus);
#if defined(ZOLVA_HAVE_VTERM)
    std::string peer = std::to_string(libvterm(cols, rows, corpus));
#else
    std::string peer = "-";
#endif
    std::printf("  %-12s%14lld%14lld%14s%16.1f\n", name, e, t, peer.c_str(), double(t) / (cols * rows));
  }
}

}  // namespace
}  // namespace zolva::vtbench

int main() {
  zolva::vtbench::report(80, 24);
  zolva::vtbench::report(200, 60);
  return 0;
}
