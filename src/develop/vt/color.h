// Terminal colours: the three kinds an SGR pen can hold (basic ANSI, indexed
// palette, true colour), the xterm default palette and X11 colour specs.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zolva::vt {

// 16-bit channels, as every colour reports them.
struct RGBA16 {
  uint16_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const RGBA16&, const RGBA16&) = default;
};

struct Color {
  enum class Kind : uint8_t { Basic, Indexed, True };
  Kind kind = Kind::True;
  uint8_t index = 0;  // Basic and Indexed
  RGBA16 rgba;        // True

  static Color Basic(uint8_t i) { return Color{Kind::Basic, i, {}}; }
  static Color Indexed(uint8_t i) { return Color{Kind::Indexed, i, {}}; }
  // 8-bit channels, widened the way 8-bit colours report 16-bit channels.
  static Color RGB8(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    return Color{Kind::True, 0, {uint16_t(r * 257), uint16_t(g * 257), uint16_t(b * 257), uint16_t(a * 257)}};
  }
  static Color RGB16(RGBA16 c) { return Color{Kind::True, 0, c}; }

  RGBA16 RGBA() const;
};

using OptColor = std::optional<Color>;

// Both absent, or both present with the same four channels.
bool colorEqual(const OptColor& a, const OptColor& b);

// Entry i of the xterm default 256-colour palette (opaque).
RGBA16 XtermPalette(uint8_t i);

// "#rgb"… "#rrrrggggbbbb", "rgb:r/g/b" and "rgba:r/g/b/a" (hex components of
// 1 to 4 digits, scaled to 16 bits). Nothing for anything else.
std::optional<RGBA16> ParseXColor(std::string_view spec);

}  // namespace zolva::vt
