/*
 * Converts between Style values and SGR escape sequences, in both directions. Writing goes through
 * AppendStyleParams for a whole style or StyleDiff for the change between two, both of which
 * collect parameters joined by ";" before wrapSGR adds the escape. Reading goes through ReadStyle,
 * which walks the parameters with one index and applies them to an existing style, so what isn't
 * mentioned stays. Extended colours are parsed by ReadColor, which reports how many parameters it
 * used so that the caller can move on.
 */
#include "develop/vt/cell.h"

#include <algorithm>

#include <fmt/format.h>

namespace zolva::vt {

const Cell EmptyCell = MakeEmptyCell();

namespace {

enum class Slot { Fg, Bg, Underline };

void addParam(std::string& out, std::string_view p) {
  // The separator depends on `out` being non-empty, so `out` may hold nothing but parameters; an
  // escape prefix in it would be followed by a stray ";".
  if (!out.empty()) out.push_back(';');
  out.append(p);
}

// Values below 256 are taken as 8-bit already; larger ones are cut from 16 bits, so 200 stays 200
// and 0xFFFF gives 255.
unsigned channel8(uint16_t v) { return v < 256 ? v : v / 256; }

void addColor(std::string& out, const Color& c, Slot slot) {
  if (!out.empty()) out.push_back(';');
  auto it = std::back_inserter(out);
  const char* ext = slot == Slot::Fg ? "38" : slot == Slot::Bg ? "48" : "58";
  switch (c.kind) {
    case Color::Kind::Basic:
      // Underline colours have no short codes, so a basic colour is written in the indexed form.
      if (slot == Slot::Underline) {
        fmt::format_to(it, "58;5;{}", c.index);
      } else if (c.index < 8) {
        fmt::format_to(it, "{}", (slot == Slot::Fg ? 30 : 40) + c.index);
      } else if (c.index < 16) {
        // The bright half has its own code range: foreground index 9 gives 90 + 9 - 8 = 91. An
        // index of 16 or more falls back to the default colour.
        fmt::format_to(it, "{}", (slot == Slot::Fg ? 90 : 100) + c.index - 8);
      } else {
        out.append(slot == Slot::Fg ? "39" : "49");
      }
      return;
    case Color::Kind::Indexed:
      fmt::format_to(it, "{};5;{}", ext, c.index);
      return;
    case Color::Kind::True:
      fmt::format_to(it, "{};2;{};{};{}", ext, channel8(c.rgba.r), channel8(c.rgba.g), channel8(c.rgba.b));
      return;
  }
}

// In a diff a colour that is no longer set has to be switched off by its own default code, as
// leaving it out would keep the old one.
void addColorOrReset(std::string& out, const OptColor& c, Slot slot) {
  if (c) {
    addColor(out, *c, slot);
  } else {
    addParam(out, slot == Slot::Fg ? "39" : slot == Slot::Bg ? "49" : "59");
  }
}

// Indexed by the bit number in Attrs. Code 4 is absent because underline is kept in its own field.
constexpr const char* kAttrCodes[8] = {"1", "2", "3", "5", "6", "7", "8", "9"};

// Returns null for no underline and for unknown values, and addParam must not get that null.
const char* underlineParam(uint8_t u) {
  switch (u) {
    case 1: return "4";
    case 2: return "4:2";
    case 3: return "4:3";
    case 4: return "4:4";
    case 5: return "4:5";
    default: return nullptr;
  }
}

std::string wrapSGR(const std::string& params) { return "\x1b[" + params + "m"; }

uint8_t clamp8(int v) { return uint8_t(std::clamp(v, 0, 255)); }

Color cmyk(int c, int m, int y, int k) {
  // Multiplying by 0x101 spreads 8 bits over 16, so 255 becomes 0xFFFF. The product of two such
  // values still fits in 32 bits. With k = 255, w is 0 and every channel comes out black.
  uint32_t w = 0xFFFF - uint32_t(clamp8(k)) * 0x101;
  auto ch = [&](int v) { return uint16_t((0xFFFF - uint32_t(clamp8(v)) * 0x101) * w / 0xFFFF); };
  return Color::RGB16({ch(c), ch(m), ch(y), 0xFFFF});
}

// Value of a parameter where a missing one counts as 0.
int value(const Params& p, int i) { return p.Param(i, 0); }

ColorRead readColonColor(const Params& p, int i) {
  // The group: p[i] and every sub-parameter chained to it by ':'.
  int end = i + 1;
  while (end < p.size() && p.HasMore(end - 1)) end++;
  int subs = end - i - 1;  // values after the 38/48/58
  if (subs < 1) return {};
  int form = value(p, i + 1);
  int ch = i + 2;  // first value after the form number
  int rest = subs - 1;
  ColorRead r;
  switch (form) {
    case 0:
      return {2, true, {}};
    case 1:
      // Alpha 0 marks a transparent colour: the parameters are consumed, but applyColor leaves the
      // style's colour alone.
      return {2, false, Color::RGB16({0, 0, 0, 0})};
    case 5:
      if (rest < 1) return {};
      return {3, false, Color::Indexed(clamp8(value(p, ch)))};
    case 2:
    case 6: {
      int want = form == 2 ? 3 : 4;
      if (rest < want) return {};
      // One value more than needed means that a colour-space identifier comes first. 38:2:10:20:30
      // has rest = 3 and skips nothing, using 5 parameters; 38:2::10:20:30 has rest = 4, skips the
      // empty one and uses 6.
      int skip = rest > want ? 1 : 0;  // colour-space identifier
      int b = ch + skip;
      uint8_t a = form == 6 ? clamp8(value(p, b + 3)) : 255;
      r.color = Color::RGB8(clamp8(value(p, b)), clamp8(value(p, b + 1)), clamp8(value(p, b + 2)), a);
      r.consumed = 2 + skip + want;
      return r;
    }
    case 3:
    case 4: {
      int want = form == 3 ? 3 : 4;
      if (rest < want) return {};
      int skip = rest > want ? 1 : 0;
      int b = ch + skip;
      r.color = cmyk(value(p, b), value(p, b + 1), value(p, b + 2), form == 4 ? value(p, b + 3) : 0);
      r.consumed = 2 + skip + want;
      return r;
    }
    default:
      return {};
  }
}

// Semicolon form: every value must be a parameter of its own.
bool plainRun(const Params& p, int from, int count) {
  if (from + count > p.size()) return false;
  for (int k = from; k < from + count; k++) {
    if (p.HasMore(k)) return false;
  }
  return true;
}

ColorRead readSemicolonColor(const Params& p, int i) {
  // Refuses a form number that is missing or has sub-parameters of its own, since mixed separators
  // aren't read as one colour.
  if (i + 1 >= p.size() || p.HasMore(i + 1)) return {};
  switch (value(p, i + 1)) {
    case 0:
      return {2, true, {}};
    case 1:
      return {2, false, Color::RGB16({0, 0, 0, 0})};
    case 5:
      if (!plainRun(p, i + 2, 1)) return {};
      return {3, false, Color::Indexed(clamp8(value(p, i + 2)))};
    case 2:
      if (!plainRun(p, i + 2, 3)) return {};
      return {5, false, Color::RGB8(clamp8(value(p, i + 2)), clamp8(value(p, i + 3)), clamp8(value(p, i + 4)))};
    default:
      return {};
  }
}

void applyColor(const Params& p, int& i, OptColor& slot) {
  ColorRead r = ReadColor(p, i);
  // Stepping over the bare 38, 48 or 58 keeps ReadStyle's loop moving; the values after it are
  // then read as codes of their own.
  if (r.consumed == 0) {
    i++;
    return;
  }
  if (r.absent) {
    slot.reset();
  } else if (r.color.RGBA().a != 0) {
    slot = r.color;
  }
  i += r.consumed;
}

}  // namespace

// The separator after the first parameter picks the syntax. A result with consumed = 0 means that
// no colour could be read.
ColorRead ReadColor(const Params& p, int i) {
  if (i >= p.size()) return {};
  return p.HasMore(i) ? readColonColor(p, i) : readSemicolonColor(p, i);
}

// Describes the style from a clean state: it switches nothing off, so it suits output after a
// reset. Use StyleDiff to move from another style.
void AppendStyleParams(std::string& out, const Style& s) {
  for (int bit = 0; bit < 8; bit++) {
    if (s.Attrs & (1 << bit)) addParam(out, kAttrCodes[bit]);
  }
  if (const char* u = underlineParam(s.Underline)) addParam(out, u);
  if (s.Fg) addColor(out, *s.Fg, Slot::Fg);
  if (s.Bg) addColor(out, *s.Bg, Slot::Bg);
  if (s.UnderlineColor) addColor(out, *s.UnderlineColor, Slot::Underline);
}

std::string Style::String() const {
  std::string params;
  // With nothing set the parameters stay empty and the result is "\x1b[m", a full reset.
  AppendStyleParams(params, *this);
  return wrapSGR(params);
}

std::string Style::Styled(std::string_view text) const {
  if (IsZero()) return std::string(text);
  return String() + std::string(text) + "\x1b[m";
}

std::string Style::Diff(const Style* from) const { return StyleDiff(from, this); }

// A null pointer stands for no known style: a null `from` yields the target in full, and a null or
// zero `to` yields a reset. Otherwise only differences are written, with the codes that switch
// attributes off ahead of those that switch them on.
std::string StyleDiff(const Style* from, const Style* to) {
  if (!from && !to) return "";
  if (from && to && from->Equal(*to)) return "";
  if (!from) return to->String();
  if (!to || to->IsZero()) return "\x1b[m";

  std::string out;
  if (!colorEqual(from->Fg, to->Fg)) addColorOrReset(out, to->Fg, Slot::Fg);
  if (!colorEqual(from->Bg, to->Bg)) addColorOrReset(out, to->Bg, Slot::Bg);
  if (!colorEqual(from->UnderlineColor, to->UnderlineColor))
    addColorOrReset(out, to->UnderlineColor, Slot::Underline);

  auto on = [](const Style* s, uint8_t a) { return (s->Attrs & a) != 0; };
  auto turnedOff = [&](uint8_t a) { return on(from, a) && !on(to, a); };
  auto turnedOn = [&](uint8_t a) { return !on(from, a) && on(to, a); };
  auto differs = [&](uint8_t a) { return on(from, a) != on(to, a); };

  bool boldChanged = differs(kBold), faintChanged = differs(kFaint);
  // SGR 22 ends bold and faint together, so the one that should remain has to be sent again. Going
  // from bold and faint to faint alone, both are marked changed and the result is "22;2". Adding
  // faint to bold needs no 22 and gives just "2".
  if ((boldChanged || faintChanged) && (turnedOff(kBold) || turnedOff(kFaint))) {
    addParam(out, "22");
    boldChanged = faintChanged = true;
  }
  if (turnedOff(kItalic)) addParam(out, "23");
  bool underlineDiffers = from->Underline != to->Underline;
  if (underlineDiffers && to->Underline == 0) addParam(out, "24");
  bool slowChanged = differs(kSlowBlink), rapidChanged = differs(kRapidBlink);
  // The same holds for 25, which ends both kinds of blinking.
  if ((slowChanged || rapidChanged) && (turnedOff(kSlowBlink) || turnedOff(kRapidBlink))) {
    addParam(out, "25");
    slowChanged = rapidChanged = true;
  }
  if (turnedOff(kReverse)) addParam(out, "27");
  if (turnedOff(kConceal)) addParam(out, "28");
  if (turnedOff(kStrikethrough)) addParam(out, "29");

  if (boldChanged && on(to, kBold)) addParam(out, "1");
  if (faintChanged && on(to, kFaint)) addParam(out, "2");
  if (turnedOn(kItalic)) addParam(out, "3");
  if (underlineDiffers && to->Underline == 1) addParam(out, "4");
  if (slowChanged && on(to, kSlowBlink)) addParam(out, "5");
  if (rapidChanged && on(to, kRapidBlink)) addParam(out, "6");
  if (turnedOn(kReverse)) addParam(out, "7");
  if (turnedOn(kConceal)) addParam(out, "8");
  if (turnedOn(kStrikethrough)) addParam(out, "9");
  // The range check keeps underlineParam from returning null here. A change from single to curly
  // sends only "4:3", without a 24 first.
  if (underlineDiffers && to->Underline >= 2 && to->Underline <= 5) addParam(out, underlineParam(to->Underline));
  return wrapSGR(out);
}

void ReadStyle(const Params& p, Style& s) {
  // A sequence without parameters means the same as a single 0.
  if (p.empty()) {
    s = Style{};
    return;
  }
  int i = 0;
  while (i < p.size()) {
    int code = value(p, i);
    switch (code) {
      case 0: s = Style{}; break;
      case 1: s.Attrs |= kBold; break;
      case 2: s.Attrs |= kFaint; break;
      case 3: s.Attrs |= kItalic; break;
      case 4:
        // A sub-parameter selects the underline kind, and the extra step keeps it from being read
        // as a code: in 4:3 the 3 is not italic. 4:0 removes the underline.
        if (p.HasMore(i) && i + 1 < p.size()) {
          int sub = value(p, i + 1);
          if (sub >= 0 && sub <= 5) {
            s.Underline = uint8_t(sub);
            i++;
          }
        } else {
          s.Underline = kUnderlineSingle;
        }
        break;
      case 5: s.Attrs |= kSlowBlink; break;
      case 6: s.Attrs |= kRapidBlink; break;
      case 7: s.Attrs |= kReverse; break;
      case 8: s.Attrs |= kConceal; break;
      case 9: s.Attrs |= kStrikethrough; break;
      case 22: s.Attrs &= uint8_t(~(kBold | kFaint)); break;
      case 23: s.Attrs &= uint8_t(~kItalic); break;
      case 24: s.Underline = 0; break;
      case 25: s.Attrs &= uint8_t(~(kSlowBlink | kRapidBlink)); break;
      case 27: s.Attrs &= uint8_t(~kReverse); break;
      case 28: s.Attrs &= uint8_t(~kConceal); break;
      case 29: s.Attrs &= uint8_t(~kStrikethrough); break;
      // applyColor has already moved `i` past the colour, so `continue` skips the increment at the
      // end of the loop.
      case 38: applyColor(p, i, s.Fg); continue;
      case 39: s.Fg.reset(); break;
      case 48: applyColor(p, i, s.Bg); continue;
      case 49: s.Bg.reset(); break;
      case 58: applyColor(p, i, s.UnderlineColor); continue;
      case 59: s.UnderlineColor.reset(); break;
      default:
        if (code >= 30 && code <= 37) {
          s.Fg = Color::Basic(uint8_t(code - 30));
        } else if (code >= 40 && code <= 47) {
          s.Bg = Color::Basic(uint8_t(code - 40));
        } else if (code >= 90 && code <= 97) {
          // The bright codes map to indexes 8 to 15, the reverse of addColor: 94 gives 12, which
          // is written as 94 again. Codes outside these ranges are ignored.
          s.Fg = Color::Basic(uint8_t(code - 90 + 8));
        } else if (code >= 100 && code <= 107) {
          s.Bg = Color::Basic(uint8_t(code - 100 + 8));
        }
        break;
    }
    i++;
  }
}

}  // namespace zolva::vt
