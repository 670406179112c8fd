/*
 * Draws a one-line progress bar as styled text: filled cells, empty cells, then a count. Options
 * adjust a Model once in New; Render then works from that model, its two numbers and the current
 * colour profile. The count is laid out first, because the bar gets only the columns the count
 * leaves. With a ramp, each filled cell takes its own blended colour, passed on as hex text like
 * any other.
 */
#include "ui/progress.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ui/text.h"

namespace zolva::ui::progress {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

double toLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double fromLinear(double c) { return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055; }

// D65 white point.
constexpr double kWx = 0.95047, kWy = 1.0, kWz = 1.08883;

struct Luv {
  double l, u, v;
};

Luv toLuv(const RGB& c) {
  double r = toLinear(c.r), g = toLinear(c.g), b = toLinear(c.b);
  double x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
  double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  double z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
  double yr = y / kWy;
  double l = yr > 216.0 / 24389 ? 116 * std::cbrt(yr) - 16 : 24389.0 / 27 * yr;
  double d = x + 15 * y + 3 * z, dw = kWx + 15 * kWy + 3 * kWz;
  if (d == 0) return {l, 0, 0};
  double up = 4 * x / d, vp = 9 * y / d, uw = 4 * kWx / dw, vw = 9 * kWy / dw;
  return {l, 13 * l * (up - uw), 13 * l * (vp - vw)};
}

RGB fromLuv(const Luv& c) {
  // Black has no hue to recover, and returning here also avoids dividing by 13 * l when l is 0.
  if (c.l <= 0) return {};
  double dw = kWx + 15 * kWy + 3 * kWz;
  double uw = 4 * kWx / dw, vw = 9 * kWy / dw;
  // The limit of 8 matches the break in toLuv: 24389 / 27 * 216 / 24389 = 8.
  double y = c.l > 8 ? std::pow((c.l + 16) / 116, 3) : c.l * 27.0 / 24389;
  double up = c.u / (13 * c.l) + uw, vp = c.v / (13 * c.l) + vw;
  double x = y * 9 * up / (4 * vp);
  double z = y * (12 - 3 * up - 20 * vp) / (4 * vp);
  double r = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
  double g = -0.9692660 * x + 1.8760108 * y + 0.0415560 * z;
  double b = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
  // A blend of two displayable colours can land outside what sRGB can show, so each channel is cut
  // to 0..1.
  auto clamp01 = [](double v) { return std::clamp(v, 0.0, 1.0); };
  return {clamp01(fromLinear(r)), clamp01(fromLinear(g)), clamp01(fromLinear(b))};
}

}  // namespace

RGB ParseColor(const std::string& text) {
  if (text.empty() || text[0] != '#' || (text.size() != 7 && text.size() != 4)) return {};
  // One or two digits per channel. A single digit is doubled, so "#abc" gives 10 * 16 + 10 = 170
  // for red, the same as "#aabbcc".
  size_t step = (text.size() - 1) / 3;
  double ch[3];
  for (int i = 0; i < 3; ++i) {
    int hi = hexValue(text[1 + i * step]);
    int lo = step == 2 ? hexValue(text[2 + i * step]) : hi;
    if (hi < 0 || lo < 0) return {};
    ch[i] = (hi * 16 + lo) / 255.0;
  }
  return {ch[0], ch[1], ch[2]};
}

std::string HexColor(const RGB& c) {
  auto byte = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  return fmt::format("#{:02x}{:02x}{:02x}", byte(c.r), byte(c.g), byte(c.b));
}

RGB BlendLuv(const RGB& a, const RGB& b, double t) {
  Luv x = toLuv(a), y = toLuv(b);
  return fromLuv({x.l + t * (y.l - x.l), x.u + t * (y.u - x.u), x.v + t * (y.v - x.v)});
}

Option WithGradient(const std::string& a, const std::string& b) {
  return [a, b](Model& m) {
    m.useRamp = true;
    m.scaleRamp = false;
    m.rampColorA = ParseColor(a);
    m.rampColorB = ParseColor(b);
  };
}
Option WithDefaultGradient() { return WithGradient("#4445E7", "#EB47E4"); }
Option WithColor(bool on) {
  return [on](Model& m) { m.color = on; };
}

Model New(const std::vector<Option>& options) {
  Model m;
  // Set before the options run so that WithColor can override it; a later option wins over an
  // earlier one.
  m.color = ColorOn();
  for (const Option& o : options) o(m);
  return m;
}

style::Trusted Model::ofView(long long done, long long total) const {
  // Padding done to the digits of total keeps the count's width steady while done grows from 5 to
  // 100 of 100.
  int digits = static_cast<int>(fmt::format("{}", total).size());
  std::string text = fmt::format(" {:>{}}/{}", done, digits, total);
  Style inline_ = OutOfOfStyle;
  // Paint would turn this spacing into extra columns and line breaks, which would split the count
  // from the bar.
  inline_.paddingLeft = inline_.paddingBottom = inline_.marginLeft = inline_.marginTop = inline_.marginBottom = 0;
  return ui::Paint(inline_, style::Trusted::Cleaned(text), color);
}

style::Trusted Model::barView(long long done, long long total, int countWidth) const {
  double fraction = static_cast<double>(done) / static_cast<double>(total);
  // 0 of 0 is NaN and draws an empty bar; 5 of 0 is infinite and clamps to a full one.
  if (!std::isnan(fraction)) fraction = std::clamp(fraction, 0.0, 1.0);
  int tw = std::max(0, Width - countWidth);
  // With Width 40 and a count 6 columns wide, tw is 34, so 5 of 10 fills 17 cells.
  int fw = std::isnan(fraction) ? 0 : std::clamp(static_cast<int>(std::round(tw * fraction)), 0, tw);
  style::Trusted out;
  auto run = [&](const std::string& ch, int n, const std::string& colour) {
    std::string cells;
    for (int i = 0; i < n; ++i) cells += ch;
    const style::Sgr sgr = color ? ColorParams(colour, ColorProfile()) : style::Sgr();
    if (n > 0) out += style::Trusted::Painted(sgr, style::Trusted::Cleaned(cells));
  };
  if (useRamp) {
    for (int i = 0; i < fw; ++i) {
      // Dividing by tw spreads the ramp over the whole bar, so a half-full bar shows only its
      // first half; dividing by fw fits the ramp into the filled part.
      double at = static_cast<double>(i) / (scaleRamp ? fw : tw);
      run(Full, 1, HexColor(BlendLuv(rampColorA, rampColorB, at)));
    }
  } else {
    run(Full, fw, FullColor);
  }
  run(Empty, tw - fw, EmptyColor);
  return out;
}

style::Trusted Model::Render(long long done, long long total) const {
  style::Trusted count = ofView(done, total);
  return barView(done, total, ui::Width(count.str())) + count;
}

}  // namespace zolva::ui::progress
