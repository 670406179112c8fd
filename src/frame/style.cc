#include "frame/style.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "base/gotext.h"
#include "frame/config.h"
#include "frame/sanitize.h"
#include "frame/zolverr.h"

namespace zolva::style {

namespace {

struct Renderer {
  std::once_flag detected;
  std::atomic<int> profile{static_cast<int>(Profile::Ascii)};
  std::atomic<bool> dark{true};
  std::atomic<bool> forced{false};
};

Renderer& renderer() {
  static Renderer* r = new Renderer();
  return *r;
}

Profile detectProfile() {
  if (!::isatty(STDOUT_FILENO)) return Profile::Ascii;
  const char* term = std::getenv("TERM");
  std::string t = term ? term : "";
  if (t == "dumb") return Profile::Ascii;
  const char* ct = std::getenv("COLORTERM");
  std::string colorterm = ct ? gotext::ToLower(ct) : "";
  if (colorterm == "truecolor" || colorterm == "24bit") return Profile::TrueColor;
  if (t.find("256color") != std::string::npos) return Profile::ANSI256;
  return Profile::ANSI;
}

// COLORFGBG ("15;0") names the background's palette colour; without it we
// take the common dark background.
bool detectDark() {
  const char* v = std::getenv("COLORFGBG");
  if (!v) return true;
  std::string s = v;
  auto semi = s.rfind(';');
  int bg = std::atoi(s.substr(semi == std::string::npos ? 0 : semi + 1).c_str());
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
  static const RGB system[16] = {{0, 0, 0},     {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                 {0, 0, 128},   {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                 {128, 128, 128}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
                                 {0, 0, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
  if (n < 16) return system[n];
  if (n < 232) {
    static const int level[6] = {0, 95, 135, 175, 215, 255};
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

int nearest(RGB c, int from, int to) {
  int best = from, bestDist = INT_MAX;
  for (int i = from; i < to; ++i) {
    int d = distance(c, paletteRGB(i));
    if (d < bestDist) best = i, bestDist = d;
  }
  return best;
}

bool parseHex(std::string_view s, RGB* out) {
  if (s.size() != 7 || s[0] != '#') return false;
  unsigned v = 0;
  for (char c : s.substr(1)) {
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    v = v * 16 + static_cast<unsigned>(d);
  }
  *out = {int(v >> 16), int((v >> 8) & 0xff), int(v & 0xff)};
  return true;
}

bool parsePalette(std::string_view s, int* out) {
  if (s.empty() || s.size() > 3) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > 255) return false;
  *out = v;
  return true;
}

// The SGR parameters of one colour for the profile; "" for none.
std::string colorSequence(std::string_view name, Profile p, bool background) {
  if (name.empty() || p == Profile::Ascii) return "";
  RGB rgb;
  int index;
  bool isHex = parseHex(name, &rgb);
  if (!isHex && !parsePalette(name, &index)) return "";
  auto ansi = [&](int n) {
    int base = n < 8 ? (background ? 40 : 30) + n : (background ? 100 : 90) + (n - 8);
    return std::to_string(base);
  };
  const char* ext = background ? "48" : "38";
  if (!isHex) {
    if (index < 16) return ansi(index);
    if (p == Profile::ANSI) return ansi(nearest(paletteRGB(index), 0, 16));
    return fmt::format("{};5;{}", ext, index);
  }
  switch (p) {
    case Profile::TrueColor: return fmt::format("{};2;{};{};{}", ext, rgb.r, rgb.g, rgb.b);
    case Profile::ANSI256: return fmt::format("{};5;{}", ext, nearest(rgb, 16, 256));
    case Profile::ANSI: return ansi(nearest(rgb, 0, 16));
    case Profile::Ascii: break;
  }
  return "";
}

std::string pick(const std::optional<AdaptiveColor>& c) {
  if (!c) return "";
  return renderer().dark ? c->Dark : c->Light;
}

Style signal(std::initializer_list<Opt> opts, AdaptiveColor color) {
  std::vector<Opt> all(opts);
  all.push_back(Adaptive(std::move(color)));
  return New(all);
}

std::string configuredColor(std::string config::Color::*field) {
  if (!config::Initialized()) return "";
  auto c = config::Decode();
  return c.ok() ? (*c).Output.Color.*field : "";
}

}  // namespace

std::string Style::Render(std::string_view text) const {
  Profile p = ColorProfile();
  if (p == Profile::Ascii) return std::string(text);
  std::vector<std::string> params;
  if (bold_) params.push_back("1");
  if (auto fg = colorSequence(pick(fg_), p, false); !fg.empty()) params.push_back(fg);
  if (auto bg = colorSequence(pick(bg_), p, true); !bg.empty()) params.push_back(bg);
  if (params.empty()) return std::string(text);
  std::string open = "\x1b[" + gotext::Join(params, ";") + "m";
  std::string out;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty()) out += open + std::string(line) + "\x1b[0m";
    if (nl == std::string_view::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

Style New(std::initializer_list<Opt> opts) { return New(std::vector<Opt>(opts)); }

Style New(const std::vector<Opt>& opts) {
  Style s;
  for (const auto& o : opts)
    if (o) o(s);
  return s;
}

Opt Bold() {
  return [](Style& s) { s.SetBold(true); };
}
Opt FG(std::string color) {
  return [color = std::move(color)](Style& s) { s.SetForeground({color, color}); };
}
Opt BG(std::string color) {
  return [color = std::move(color)](Style& s) { s.SetBackground({color, color}); };
}
Opt Adaptive(AdaptiveColor pair) {
  return [pair = std::move(pair)](Style& s) { s.SetForeground(pair); };
}

std::function<bool()>& ColorOff() {
  static std::function<bool()> test = [] { return config::NoColor(); };
  return test;
}

AdaptiveColor colorOrFallback(const std::string& override, std::string light, std::string dark) {
  if (ColorOff()()) {
    std::string fg = config::TermForegroundRGB();
    return {fg, fg};
  }
  if (!override.empty()) return {override, override};
  return {std::move(light), std::move(dark)};
}

AdaptiveColor PassColor() { return colorOrFallback(configuredColor(&config::Color::Pass), "#228B22", "#20b320"); }
AdaptiveColor WarnColor() { return colorOrFallback(configuredColor(&config::Color::Warn), "#ff8C00", "#ffaa00"); }
AdaptiveColor FailColor() { return colorOrFallback(configuredColor(&config::Color::Fail), "#8f0000", "#ff0000"); }
AdaptiveColor HighlightColor() {
  return colorOrFallback(configuredColor(&config::Color::Highlight), "#3200AF", "#6226fb");
}

const Style& Highlight() {
  static const Style s = New({Bold(), Adaptive(HighlightColor())});
  return s;
}

std::string Pass(std::string_view text, std::initializer_list<Opt> opts) {
  return signal(opts, PassColor()).Render(text);
}
std::string Warn(std::string_view text, std::initializer_list<Opt> opts) {
  return signal(opts, WarnColor()).Render(text);
}
std::string Fail(std::string_view text, std::initializer_list<Opt> opts) {
  return signal(opts, FailColor()).Render(text);
}

Profile ColorProfile() {
  detect();
  return static_cast<Profile>(renderer().profile.load());
}

void SetColorProfile(Profile p) {
  Renderer& r = renderer();
  r.forced = true;
  detect();
  r.profile = static_cast<int>(p);
}

void SetDarkBackground(bool dark) {
  detect();
  renderer().dark = dark;
}

bool SupportsTrueColor() {
  const char* ct = std::getenv("COLORTERM");
  std::string colorterm = ct ? gotext::ToLower(ct) : "";
  return colorterm == "truecolor" || colorterm == "24bit";
}

void InstallErrorStyles() {
  zolverr::SetPrefixStyler([](std::string_view text, const zolverr::PrefixStyle& ps) {
    std::vector<Opt> opts;
    if (ps.bold) opts.push_back(Bold());
    if (!ps.foreground.empty()) opts.push_back(FG(ps.foreground));
    return New(opts).Render(text);
  });
  zolverr::SetColorOffTest([] { return config::NoColor(); });
  zolverr::SetStatusSanitizer([](std::string_view m) { return SanitizeStripNewlines(m); });
}

}  // namespace zolva::style
