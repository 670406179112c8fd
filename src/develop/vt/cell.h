// One terminal column (Cell), the SGR pen (Style) and OSC 8 hyperlinks
// (Link), with the conversions between styles and SGR text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "develop/vt/color.h"
#include "develop/vt/params.h"

namespace zolva::vt {

enum Attr : uint8_t {
  kBold = 1,
  kFaint = 2,
  kItalic = 4,
  kSlowBlink = 8,
  kRapidBlink = 16,
  kReverse = 32,
  kConceal = 64,
  kStrikethrough = 128,
};

enum Underline : uint8_t {
  kUnderlineNone = 0,
  kUnderlineSingle = 1,
  kUnderlineDouble = 2,
  kUnderlineCurly = 3,
  kUnderlineDotted = 4,
  kUnderlineDashed = 5,
};

struct Link {
  std::string URL;
  std::string Params;

  const std::string& String() const { return URL; }
  bool Equal(const Link* other) const { return other && URL == other->URL && Params == other->Params; }
  bool Equal(const Link& other) const { return URL == other.URL && Params == other.Params; }
  bool IsZero() const { return URL.empty() && Params.empty(); }
};

struct Style {
  OptColor Fg;
  OptColor Bg;
  OptColor UnderlineColor;
  uint8_t Underline = 0;
  uint8_t Attrs = 0;

  bool Equal(const Style& o) const {
    return Attrs == o.Attrs && Underline == o.Underline && colorEqual(Fg, o.Fg) && colorEqual(Bg, o.Bg) &&
           colorEqual(UnderlineColor, o.UnderlineColor);
  }
  bool IsZero() const { return Attrs == 0 && Underline == 0 && !Fg && !Bg && !UnderlineColor; }
  // The complete SGR sequence for this style; ESC[m for the zero style.
  std::string String() const;
  std::string Styled(std::string_view text) const;
  // The smallest SGR text that turns `from` into this style.
  std::string Diff(const Style* from) const;
};

// The SGR text that changes the rendition from `from` to `to` (either may
// be absent).
std::string StyleDiff(const Style* from, const Style* to);
// Appends the SGR parameter list of a complete style (no ESC[ or m).
void AppendStyleParams(std::string& out, const Style& s);

// Applies parsed SGR parameters to the style in place.
void ReadStyle(const Params& params, Style& style);

// The ITU T.416 colour forms as xterm reads them, starting at params[i]
// (the 38/48/58 code). Returns the number consumed (0: nothing read);
// `absent` is set for the "0" form (back to the default).
struct ColorRead {
  int consumed = 0;
  bool absent = false;
  Color color;
};
ColorRead ReadColor(const Params& params, int i);

struct Cell {
  std::string Content;
  vt::Style Style;
  vt::Link Link;
  int Width = 0;

  Cell() = default;
  Cell(std::string content, vt::Style style, vt::Link link, int width)
      : Content(std::move(content)), Style(style), Link(std::move(link)), Width(width) {}
  Cell(const Cell&) = default;
  Cell(Cell&&) noexcept = default;
  Cell& operator=(Cell&&) noexcept = default;
  // Most cells carry no link, so the two link strings are only touched when
  // either side has one.
  Cell& operator=(const Cell& o) {
    Content = o.Content;
    Style = o.Style;
    if (!o.Link.IsZero() || !Link.IsZero()) Link = o.Link;
    Width = o.Width;
    return *this;
  }

  const std::string& String() const { return Content; }
  bool Equal(const Cell* other) const {
    return other && Width == other->Width && Content == other->Content && Style.Equal(other->Style) &&
           Link.Equal(other->Link);
  }
  bool Equal(const std::optional<Cell>& other) const { return other && Equal(&*other); }
  bool IsZero() const { return Width == 0 && Content.empty() && Style.IsZero() && Link.IsZero(); }
  // The blank every buffer is filled with: one space, width 1, no style.
  bool IsEmptyCell() const {
    return Width == 1 && Content.size() == 1 && Content[0] == ' ' && Style.IsZero() && Link.IsZero();
  }
  Cell Clone() const { return *this; }
  void Empty() {
    Content.assign(1, ' ');
    Width = 1;
  }
};

inline Cell MakeEmptyCell() { return Cell{" ", {}, {}, 1}; }
extern const Cell EmptyCell;

}  // namespace zolva::vt
