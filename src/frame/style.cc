#include "frame/style.h"

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/sanitize.h"
#include "frame/config.h"
#include "frame/zolverr.h"

namespace zolva::style {

namespace {

std::string pick(const std::optional<AdaptiveColor>& c) {
  if (!c) return "";
  return ui::DarkBackground() ? c->Dark : c->Light;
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

Trusted Style::Paint(std::string_view text) const { return Trusted::CleanedKeepingStyles(Render(Sanitize(text))); }

std::string Style::Render(std::string_view text) const {
  Profile p = ColorProfile();
  if (p == Profile::Ascii) return std::string(text);
  std::vector<std::string> params;
  if (bold_) params.push_back("1");
  if (auto fg = ui::ColorParams(pick(fg_), p, false); !fg.empty()) params.push_back(fg);
  if (auto bg = ui::ColorParams(pick(bg_), p, true); !bg.empty()) params.push_back(bg);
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
