// Parsed control-sequence parameters and packed commands, as the parser
// hands them to handlers.
#pragma once

#include <cstdint>

namespace zolva::vt {

// A parameter: value in the low 31 bits, bit 31 set when the next parameter
// is a colon sub-parameter of this one. kMissing marks an empty parameter.
constexpr uint32_t kHasMore = 0x80000000u;
constexpr uint32_t kMissing = 0x7FFFFFFFu;

struct Params {
  const uint32_t* p = nullptr;
  int n = 0;

  int size() const { return n; }
  bool empty() const { return n == 0; }
  uint32_t raw(int i) const { return p[i]; }
  // The value, or def when absent or missing; an explicit 0 stays 0.
  int Param(int i, int def) const {
    if (i < 0 || i >= n) return def;
    uint32_t v = p[i] & kMissing;
    return v == kMissing ? def : int(v);
  }
  // A count (of a move, a scroll, an edit): absent, missing or an explicit
  // 0 reads as 1.
  int Count(int i) const {
    int v = Param(i, 1);
    return v == 0 ? 1 : v;
  }
  bool IsMissing(int i) const { return i >= n || (p[i] & kMissing) == kMissing; }
  bool HasMore(int i) const { return i < n && (p[i] & kHasMore) != 0; }
  Params From(int i) const { return i >= n ? Params{p + n, 0} : Params{p + i, n - i}; }
};

// Packed command: final byte, prefix byte << 8, intermediate byte << 16.
constexpr int Command(char prefix, char intermediate, char final) {
  return (int)(unsigned char)final | ((int)(unsigned char)prefix << 8) | ((int)(unsigned char)intermediate << 16);
}
constexpr int CmdFinal(int cmd) { return cmd & 0xFF; }
constexpr int CmdPrefix(int cmd) { return (cmd >> 8) & 0xFF; }
constexpr int CmdIntermediate(int cmd) { return (cmd >> 16) & 0xFF; }

}  // namespace zolva::vt
