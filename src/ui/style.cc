/*
 * Turns colour names and Style records into terminal escape text for one process-wide profile.
 * Detection runs once, on the first call that needs it, and its results sit in atomics that the
 * setters can overwrite. ColorParams parses a name and degrades the colour to what the profile can
 * show; Paint and ForegroundEscape build on it. NoColor stands apart: it reads the environment
 * afresh at each call and leaves the profile alone.
 */
#include "ui/style.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "base/decimal.h"
#include "ui/terminal.h"
#include "ui/text.h"

namespace zolva::ui {

namespace {

struct Renderer {
  std::once_flag detected;
  std::atomic<int> profile{static_cast<int>(Profile::Ascii)};
  std::atomic<bool> dark{true};
  std::atomic<bool> forced{false};
};

Renderer& renderer() {
  static Renderer* r = new Renderer();  // never destroyed: output may be styled during exit
  return *r;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string lower(std::string s) {
  for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return s;
}

Profile detectProfile() {
  if (!term::IsTerminal(term::kStdout)) return Profile::Ascii;
  std::string t = env("TERM");
  // TERM=dumb is checked before COLORTERM, so it wins even when COLORTERM says truecolor.
  if (t == "dumb") return Profile::Ascii;
  if (SupportsTrueColor()) return Profile::TrueColor;
  if (t.find("256color") != std::string::npos) return Profile::ANSI256;
  return Profile::ANSI;
}

// COLORFGBG ("15;0") names the background's palette colour; without it we
// take the common dark background.
bool detectDark() {
  std::string s = env("COLORFGBG");
  if (s.empty()) return true;
  auto semi = s.rfind(';');
  // The background is the last field: "15;0" gives 0, dark, and "0;15" gives 15, light. A field
  // that is no number in 0..255 counts as 0, so as dark.
  int bg = decimal::Parse(std::string_view(s).substr(semi == std::string::npos ? 0 : semi + 1), 0, 255,
                          decimal::Sign::kNone)
               .value_or(0);
  return !(bg == 7 || bg == 15);
}

void detect() {
  Renderer& r = renderer();
  std::call_once(r.detected, [&] {
    if (!r.forced) r.profile = static_cast<int>(detectProfile());
    r.dark = detectDark();
  });
}

struct RGB {
  int r, g, b;
};

// The xterm palette: 16 system colours, the 6x6x6 cube, 24 greys.
RGB paletteRGB(int n) {
  static const RGB system[16] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0}, {128, 128, 0},
                                 {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                 {128, 128, 128}, {255, 0, 0},   {0, 255, 0}, {255, 255, 0},
                                 {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
  if (n < 16) return system[n];
  if (n < 232) {
    static const int level[6] = {0, 95, 135, 175, 215, 255};
    // Index 196 becomes 180: 180 / 36 = 5, 30 % 6 = 0 and 180 % 6 = 0, which gives 255, 0, 0.
    n -= 16;
    return {level[n / 36], level[(n / 6) % 6], level[n % 6]};
  }
  int g = 8 + (n - 232) * 10;
  return {g, g, g};
}

int distance(RGB a, RGB b) {
  int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}

// Searches from `from` up to but not including `to`; on a tie the lower index stays.
int nearest(RGB c, int from, int to) {
  int best = from, bestDist = INT_MAX;
  for (int i = from; i < to; ++i) {
    int d = distance(c, paletteRGB(i));
    if (d < bestDist) best = i, bestDist = d;
  }
  return best;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "#rrggbb" or "#rgb".
bool parseHex(std::string_view s, RGB* out) {
  if (s.empty() || s[0] != '#') return false;
  std::string_view hex = s.substr(1);
  if (hex.size() != 6 && hex.size() != 3) return false;
  size_t step = hex.size() / 3;
  int rgb[3];
  for (size_t c = 0; c < 3; ++c) {
    int hi = hexDigit(hex[c * step]);
    int lo = step == 2 ? hexDigit(hex[c * step + 1]) : hi;
    if (hi < 0 || lo < 0) return false;
    rgb[c] = hi * 16 + lo;
  }
  *out = {rgb[0], rgb[1], rgb[2]};
  return true;
}

bool parsePalette(std::string_view s, int* out) {
  std::optional<int> v = decimal::Parse(s, 0, 255, decimal::Sign::kNone);
  if (!v) return false;
  *out = *v;
  return true;
}

}  // namespace

Profile ColorProfile() {
  detect();
  return static_cast<Profile>(renderer().profile.load());
}

void SetColorProfile(Profile p) {
  Renderer& r = renderer();
  r.forced = true;
  // forced is set first so that detection leaves the profile alone. Calling detect before the
  // store also means that a detection already under way on another thread cannot overwrite p.
  detect();
  r.profile = static_cast<int>(p);
}

bool DarkBackground() {
  detect();
  return renderer().dark;
}

void SetDarkBackground(bool dark) {
  // Without this call, a first detection later on would replace the value set here, since dark has
  // no flag like forced.
  detect();
  renderer().dark = dark;
}

bool SupportsTrueColor() {
  std::string colorterm = lower(env("COLORTERM"));
  return colorterm == "truecolor" || colorterm == "24bit";
}

style::Sgr ColorParams(std::string_view name, Profile p, bool background) {
  style::Sgr sgr;
  if (name.empty() || p == Profile::Ascii) return sgr;
  RGB rgb;
  int index;
  bool isHex = parseHex(name, &rgb);
  if (!isHex && !parsePalette(name, &index)) return sgr;
  auto ansi = [&](int n) {
    // Colours 0..7 use 30..37 and 8..15 use 90..97, so 9 gives 91, or 101 as a background.
    return sgr.Add({n < 8 ? (background ? 40 : 30) + n : (background ? 100 : 90) + (n - 8)});
  };
  const int ext = background ? 48 : 38;
  if (!isHex) {
    // The first 16 colours keep their short codes in every profile but Ascii, so the terminal's
    // own theme decides how they look.
    if (index < 16) return ansi(index);
    if (p == Profile::ANSI) return ansi(nearest(paletteRGB(index), 0, 16));
    return sgr.Add({ext, 5, index});
  }
  switch (p) {
    case Profile::TrueColor: return sgr.Add({ext, 2, rgb.r, rgb.g, rgb.b});
    // The search starts at 16 because terminal themes commonly redefine the first 16 colours, so
    // their real values are not known.
    case Profile::ANSI256: return sgr.Add({ext, 5, nearest(rgb, 16, 256)});
    case Profile::ANSI: return ansi(nearest(rgb, 0, 16));
    case Profile::Ascii: break;
  }
  return sgr;
}

std::string ForegroundEscape(std::string_view color) {
  style::Sgr sgr = ColorParams(color, ColorProfile());
  // An empty parameter list would give "\x1b[m", which resets all attributes, so no escape is
  // returned at all.
  return sgr.empty() ? "" : "\x1b[" + sgr.Params() + "m";
}

style::Trusted Paint(const Style& style, const style::Trusted& text, bool color) {
  style::Sgr open;
  if (color && ColorProfile() != Profile::Ascii) {
    if (style.bold) open.Add({1});
    if (style.faint) open.Add({2});
    open += ColorParams(style.fg, ColorProfile());
  }
  style::Trusted out = style::Trusted::Cleaned(std::string(static_cast<size_t>(style.marginTop), '\n'));
  std::vector<style::Trusted> lines = text.Lines();
  // Bottom padding is added before the loop, so those lines get the left spacing too; marginBottom
  // adds bare line breaks.
  for (int i = 0; i < style.paddingBottom; ++i) lines.emplace_back();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\n";
    out += style::Trusted::Spaces(static_cast<size_t>(style.marginLeft + style.paddingLeft));
    out += style::Trusted::Painted(open, lines[i]);
  }
  out += style::Trusted::Cleaned(std::string(static_cast<size_t>(style.marginBottom), '\n'));
  return out;
}

std::string Render(const Style& style, std::string_view text, bool color) {
  return Paint(style, style::Trusted::Cleaned(text), color).str();
}

bool NoColor() {
  // env() would not do here, since it returns the same for an unset and an empty variable.
  if (std::getenv("NO_COLOR") != nullptr) return true;  // present, even empty
  if (env("TERM") == "dumb") return true;
  return !term::IsTerminal(term::kStdout);
}

}  // namespace zolva::ui
