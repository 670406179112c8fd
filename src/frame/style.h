// Text styles and the four signal colours (pass, warning, failure,
// highlight). One process-wide renderer turns styles into escape sequences
// for the colour profile of standard output, or into plain text.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sanitize.h"
#include "ui/style.h"

namespace zolva::style {

// A light and a dark variant; the renderer picks one by the terminal's
// background. A colour name is "#rrggbb" or a palette number ("3"); the empty
// name is the terminal's own colour.
struct AdaptiveColor {
  std::string Light, Dark;
  friend bool operator==(const AdaptiveColor&, const AdaptiveColor&) = default;
};

class Style {
 public:
  Style& SetBold(bool on) { bold_ = on; return *this; }
  Style& SetForeground(AdaptiveColor c) { fg_ = std::move(c); return *this; }
  Style& SetBackground(AdaptiveColor c) { bg_ = std::move(c); return *this; }
  bool Bold() const { return bold_; }
  const std::optional<AdaptiveColor>& Foreground() const { return fg_; }
  // Outside text cleaned (style::SanitizeKeepingTabs: line feeds and tabs
  // kept, every escape sequence dropped), then styled: fit for a
  // printable::Writer as the program's own. Each line is styled on its own;
  // line breaks stay outside the sequences.
  Trusted Paint(std::string_view text) const;
  // The program's own text, styled as it stands.
  Trusted Paint(const Trusted& text) const;

 private:
  // The style's SGR parameters for the current colour profile.
  Sgr params() const;

  bool bold_ = false;
  std::optional<AdaptiveColor> fg_, bg_;
};

// A style option; options apply in order, a later one wins.
using Opt = std::function<void(Style&)>;

Style New(std::initializer_list<Opt> opts = {});
Style New(const std::vector<Opt>& opts);
Opt Bold();
Opt FG(std::string color);
Opt BG(std::string color);
Opt Adaptive(AdaptiveColor pair);

// The colours, read afresh on every call (configuration overrides apply
// once the configuration is initialised).
AdaptiveColor PassColor();
AdaptiveColor WarnColor();
AdaptiveColor FailColor();
AdaptiveColor HighlightColor();
AdaptiveColor colorOrFallback(const std::string& override, std::string light, std::string dark);

// Bold in the highlight colour, built once on first use (before the
// configuration is read it takes the built-in pair).
const Style& Highlight();

// The text in the signal colour; a foreground among `opts` never shows.
// Outside text is cleaned as Style::Paint cleans it.
Trusted Pass(std::string_view text, std::initializer_list<Opt> opts = {});
Trusted Warn(std::string_view text, std::initializer_list<Opt> opts = {});
Trusted Fail(std::string_view text, std::initializer_list<Opt> opts = {});
Trusted Pass(const Trusted& text, std::initializer_list<Opt> opts = {});
Trusted Warn(const Trusted& text, std::initializer_list<Opt> opts = {});
Trusted Fail(const Trusted& text, std::initializer_list<Opt> opts = {});

// ---- the shared renderer (the toolkit's, ui/style.h) ----
using Profile = ui::Profile;

// Detected from standard output on first use (not a terminal: Ascii);
// --force-color sets ANSI, tests set what they need.
using ui::ColorProfile;
using ui::SetColorProfile;
using ui::SetDarkBackground;
// Whether the terminal says it shows 24-bit colour (COLORTERM).
using ui::SupportsTrueColor;

// Whether colour is off: the configuration's test (config::NoColor) unless
// a test replaces it.
std::function<bool()>& ColorOff();

// Installs the styles into the error printer (prefix colours, colour test
// and status sanitiser).
void InstallErrorStyles();

}  // namespace zolva::style
