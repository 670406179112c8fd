/*
 * Resolves terminal colours to 16-bit RGBA and parses X11 colour specs. Palette entries are built
 * from 8-bit levels and widened, so Basic and Indexed colours end up on the same scale as True
 * ones, which return their stored channels. Equality is judged on these resolved channels. The
 * parser returns nothing on the first malformed component, never a partial colour.
 */
#include "develop/vt/color.h"

#include <array>

namespace zolva::vt {
namespace {

constexpr std::array<uint8_t, 48> kSystemColors = {
    0,   0,   0,   128, 0,   0,   0,   128, 0,   128, 128, 0,   0,   0,   128, 128,
    0,   128, 0,   128, 128, 192, 192, 192, 128, 128, 128, 255, 0,   0,   0,   255,
    0,   255, 255, 0,   0,   0,   255, 255, 0,   255, 0,   255, 255, 255, 255, 255};

constexpr uint8_t cubeLevel(int v) { return v == 0 ? 0 : uint8_t(55 + 40 * v); }

// Multiplying by 257 repeats the byte in both halves, so 0x80 becomes 0x8080 and 255 becomes
// exactly 0xFFFF.
RGBA16 widen(uint8_t r, uint8_t g, uint8_t b) {
  return {uint16_t(r * 257), uint16_t(g * 257), uint16_t(b * 257), 0xFFFF};
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One hex component of 1 to 4 digits scaled to 16 bits (X11 rules).
std::optional<uint16_t> hexComponent(std::string_view s) {
  if (s.empty() || s.size() > 4) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    int d = hexDigit(c);
    if (d < 0) return std::nullopt;
    v = v * 16 + uint32_t(d);
  }
  // Scales by the largest value the digit count can hold: "8" gives 8 * 65535 / 15 = 0x8888. Four
  // digits give at most 0xFFFF * 0xFFFF, which still fits 32 bits.
  uint32_t max = (1u << (4 * s.size())) - 1;
  return uint16_t(v * 0xFFFF / max);
}

}  // namespace

RGBA16 XtermPalette(uint8_t i) {
  if (i < 16) return widen(kSystemColors[i * 3], kSystemColors[i * 3 + 1], kSystemColors[i * 3 + 2]);
  if (i < 232) {
    // Base-6 digits, red first: i = 196 gives c = 180, digits 5, 0, 0, and so pure red.
    int c = i - 16;
    return widen(cubeLevel(c / 36), cubeLevel((c / 6) % 6), cubeLevel(c % 6));
  }
  uint8_t grey = uint8_t(8 + 10 * (i - 232));
  return widen(grey, grey, grey);
}

RGBA16 Color::RGBA() const {
  switch (kind) {
    case Kind::Basic:
      // A Basic index above 15 resolves to opaque black, not to a cube entry.
      return index > 15 ? RGBA16{0, 0, 0, 0xFFFF} : XtermPalette(index);
    case Kind::Indexed:
      return XtermPalette(index);
    case Kind::True:
      break;
  }
  return rgba;
}

bool colorEqual(const OptColor& a, const OptColor& b) {
  if (!a || !b) return !a && !b;
  if (a->kind == b->kind && a->kind != Color::Kind::True && a->index == b->index) return true;
  // Across kinds the channels decide, so Basic 1 equals Indexed 1.
  return a->RGBA() == b->RGBA();
}

std::optional<RGBA16> ParseXColor(std::string_view spec) {
  if (!spec.empty() && spec[0] == '#') {
    std::string_view hex = spec.substr(1);
    if (hex.empty() || hex.size() % 3 != 0 || hex.size() > 12) return std::nullopt;
    size_t n = hex.size() / 3;
    auto r = hexComponent(hex.substr(0, n)), g = hexComponent(hex.substr(n, n)),
         b = hexComponent(hex.substr(2 * n, n));
    if (!r || !g || !b) return std::nullopt;
    return RGBA16{*r, *g, *b, 0xFFFF};
  }
  bool alpha = spec.starts_with("rgba:");
  if (!alpha && !spec.starts_with("rgb:")) return std::nullopt;
  std::string_view rest = spec.substr(alpha ? 5 : 4);
  std::array<uint16_t, 4> comp = {0, 0, 0, 0xFFFF};
  size_t want = alpha ? 4 : 3;
  for (size_t i = 0; i < want; i++) {
    size_t slash = rest.find('/');
    bool last = i + 1 == want;
    // A slash must follow each component but the last, which rejects both too few and too many.
    if (last != (slash == std::string_view::npos)) return std::nullopt;
    auto v = hexComponent(rest.substr(0, slash));
    if (!v) return std::nullopt;
    comp[i] = *v;
    rest = last ? std::string_view() : rest.substr(slash + 1);
  }
  return RGBA16{comp[0], comp[1], comp[2], comp[3]};
}

}  // namespace zolva::vt
