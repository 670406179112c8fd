/*
 * Turns style options into painted text and works out the signal colours. Options are applied in
 * order to a Style; Paint then asks params() for the escape parameters of the current profile and
 * background, so a stored Style follows later changes of either. A signal colour is worked out
 * afresh on each call by configuredColor and colorOrFallback: switched-off colour comes before a
 * configured override, and that before the built-in pair. InstallErrorStyles gives the error
 * printer the same painting.
 */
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
  // Added last so that it replaces a foreground set by the caller's options; their bold and
  // background still count.
  all.push_back(Adaptive(std::move(color)));
  return New(all);
}

// The member pointer says which colour to read. Empty means no override: before the configuration
// is initialised, or when decoding it fails, colorOrFallback moves on to the built-in pair.
std::string configuredColor(std::string config::Color::*field) {
  if (!config::Initialized()) return "";
  auto c = config::Decode();
  return c.ok() ? (*c).Output.Color.*field : "";
}

}  // namespace

Trusted Style::Paint(std::string_view text) const { return Paint(Trusted::CleanedKeepingTabs(text)); }

Trusted Style::Paint(const Trusted& text) const { return Trusted::Painted(params(), text); }

Sgr Style::params() const {
  Profile p = ColorProfile();
  Sgr sgr;
  // Returns before bold is added, so plain output carries no attribute at all, not just no colour.
  if (p == Profile::Ascii) return sgr;
  if (bold_) sgr.Add({1});
  sgr += ui::ColorParams(pick(fg_), p, false);
  sgr += ui::ColorParams(pick(bg_), p, true);
  return sgr;
}

Style New(std::initializer_list<Opt> opts) { return New(std::vector<Opt>(opts)); }

Style New(const std::vector<Opt>& opts) {
  Style s;
  // Calling an empty std::function would throw, so empty options are skipped.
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
  // Tested first, so with colour off even a configured override is ignored.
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
  // Only the colour pair is frozen here; the profile and the light or dark choice are still looked
  // up at each Paint.
  static const Style s = New({Bold(), Adaptive(HighlightColor())});
  return s;
}

Trusted Pass(std::string_view text, std::initializer_list<Opt> opts) { return signal(opts, PassColor()).Paint(text); }
Trusted Warn(std::string_view text, std::initializer_list<Opt> opts) { return signal(opts, WarnColor()).Paint(text); }
Trusted Fail(std::string_view text, std::initializer_list<Opt> opts) { return signal(opts, FailColor()).Paint(text); }
Trusted Pass(const Trusted& text, std::initializer_list<Opt> opts) { return signal(opts, PassColor()).Paint(text); }
Trusted Warn(const Trusted& text, std::initializer_list<Opt> opts) { return signal(opts, WarnColor()).Paint(text); }
Trusted Fail(const Trusted& text, std::initializer_list<Opt> opts) { return signal(opts, FailColor()).Paint(text); }

void InstallErrorStyles() {
  zolverr::SetPrefixStyler([](const Trusted& text, const zolverr::PrefixStyle& ps) {
    std::vector<Opt> opts;
    if (ps.bold) opts.push_back(Bold());
    if (!ps.foreground.empty()) opts.push_back(FG(ps.foreground));
    return New(opts).Paint(text);
  });
  zolverr::SetColorOffTest([] { return config::NoColor(); });
  zolverr::SetStatusSanitizer([](std::string_view m) { return SanitizeStripNewlines(m); });
}

}  // namespace zolva::style
