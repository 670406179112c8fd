#include "fuzz_entry.h"

#include <cstdlib>
#include <string_view>

#include "develop/vtsnap/terminal.h"

namespace zolva::vt {

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void checkInvariants(const vtsnap::Terminal& t) {
  auto [rows, cols] = t.Size();
  vtsnap::Cursor c = t.Cursor();
  check(c.X >= 0 && c.X < cols && c.Y >= 0 && c.Y < rows);
  const Screen& s = t.Emulator().ActiveScreen();
  check(s.Buffer().Height() == rows && s.Buffer().Width() == cols);
  for (const Line& l : s.Buffer().lines) check(l.size() == cols);
}

}  // namespace

void FuzzEmulatorOnce(const uint8_t* data, size_t size) {
  if (size == 0) return;
  // The first byte picks the size; the rest is output, cut at 0xFE bytes
  // into writes, with 0xFD asking for a resize.
  int cols = 1 + data[0] % 100, rows = 1 + (data[0] / 3) % 40;
  auto t = vtsnap::Terminal::New(rows, cols, {vtsnap::WithScrollback(50)});
  t->Emulator().SetScrollbackSize(20);
  std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t start = 0;
  for (size_t i = 0; i <= in.size(); i++) {
    if (i < in.size() && (uint8_t)in[i] != 0xFE && (uint8_t)in[i] != 0xFD) continue;
    (void)t->Write(in.substr(start, i - start));
    checkInvariants(*t);
    if (i < in.size() && (uint8_t)in[i] == 0xFD && i + 1 < in.size()) {
      uint8_t k = (uint8_t)in[i + 1];
      t->Resize(1 + k % 30, 1 + k % 90);
      checkInvariants(*t);
    }
    start = i + 1;
  }
  // The snapshot must be accepted by a fresh terminal of the same size.
  std::string snap = t->Snapshot();
  auto [r, c] = t->Size();
  auto fresh = vtsnap::Terminal::New(r, c);
  (void)fresh->Write(snap);
  checkInvariants(*fresh);
  check(fresh->AtBoundary());
}

}  // namespace zolva::vt
