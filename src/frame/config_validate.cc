// Checks of the keys whose values form a closed set or a fixed syntax. A
// value the user gave is used as given (in its normal form: a colour name
// as its digits, a boolean word as a boolean) or refused by name: the key,
// where the value came from and why. No default stands in for it. The
// normal forms go into the top layer; the file never changes.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "base/gotext.h"
#include "frame/config_store.h"
#include "frame/endpoint_check.h"
#include "frame/loglevel.h"
#include "frame/zolverr.h"
#include "primitives/uidp/uidp.h"

namespace zolva::config::internal {

namespace {

constexpr char kColorReference[] = "https://www.w3.org/TR/css-color-3/#svg-color";
constexpr char kDurationReference[] = "https://pkg.go.dev/time#ParseDuration";

// The colour keywords of CSS Color Module Level 3 (the SVG 1.1 names).
// Sorted by name, for a binary search: every command validates the colours,
// and a table built at run time would cost each start its allocations.
struct ColorName {
  std::string_view name;
  unsigned rgb;
};
constexpr ColorName kColorNames[] = {
      {"aliceblue", 0xf0f8ff}, {"antiquewhite", 0xfaebd7}, {"aqua", 0x00ffff}, {"aquamarine", 0x7fffd4},
      {"azure", 0xf0ffff}, {"beige", 0xf5f5dc}, {"bisque", 0xffe4c4}, {"black", 0x000000},
      {"blanchedalmond", 0xffebcd}, {"blue", 0x0000ff}, {"blueviolet", 0x8a2be2}, {"brown", 0xa52a2a},
      {"burlywood", 0xdeb887}, {"cadetblue", 0x5f9ea0}, {"chartreuse", 0x7fff00}, {"chocolate", 0xd2691e},
      {"coral", 0xff7f50}, {"cornflowerblue", 0x6495ed}, {"cornsilk", 0xfff8dc}, {"crimson", 0xdc143c},
      {"cyan", 0x00ffff}, {"darkblue", 0x00008b}, {"darkcyan", 0x008b8b}, {"darkgoldenrod", 0xb8860b},
      {"darkgray", 0xa9a9a9}, {"darkgreen", 0x006400}, {"darkgrey", 0xa9a9a9}, {"darkkhaki", 0xbdb76b},
      {"darkmagenta", 0x8b008b}, {"darkolivegreen", 0x556b2f}, {"darkorange", 0xff8c00}, {"darkorchid", 0x9932cc},
      {"darkred", 0x8b0000}, {"darksalmon", 0xe9967a}, {"darkseagreen", 0x8fbc8f}, {"darkslateblue", 0x483d8b},
      {"darkslategray", 0x2f4f4f}, {"darkslategrey", 0x2f4f4f}, {"darkturquoise", 0x00ced1},
      {"darkviolet", 0x9400d3}, {"deeppink", 0xff1493}, {"deepskyblue", 0x00bfff}, {"dimgray", 0x696969},
      {"dimgrey", 0x696969}, {"dodgerblue", 0x1e90ff}, {"firebrick", 0xb22222}, {"floralwhite", 0xfffaf0},
      {"forestgreen", 0x228b22}, {"fuchsia", 0xff00ff}, {"gainsboro", 0xdcdcdc}, {"ghostwhite", 0xf8f8ff},
      {"gold", 0xffd700}, {"goldenrod", 0xdaa520}, {"gray", 0x808080}, {"green", 0x008000},
      {"greenyellow", 0xadff2f}, {"grey", 0x808080}, {"honeydew", 0xf0fff0}, {"hotpink", 0xff69b4}, {"indianred", 0xcd5c5c},
      {"indigo", 0x4b0082}, {"ivory", 0xfffff0}, {"khaki", 0xf0e68c}, {"lavender", 0xe6e6fa},
      {"lavenderblush", 0xfff0f5}, {"lawngreen", 0x7cfc00}, {"lemonchiffon", 0xfffacd}, {"lightblue", 0xadd8e6},
      {"lightcoral", 0xf08080}, {"lightcyan", 0xe0ffff}, {"lightgoldenrodyellow", 0xfafad2},
      {"lightgray", 0xd3d3d3}, {"lightgreen", 0x90ee90}, {"lightgrey", 0xd3d3d3}, {"lightpink", 0xffb6c1},
      {"lightsalmon", 0xffa07a}, {"lightseagreen", 0x20b2aa}, {"lightskyblue", 0x87cefa},
      {"lightslategray", 0x778899}, {"lightslategrey", 0x778899}, {"lightsteelblue", 0xb0c4de},
      {"lightyellow", 0xffffe0}, {"lime", 0x00ff00}, {"limegreen", 0x32cd32}, {"linen", 0xfaf0e6},
      {"magenta", 0xff00ff}, {"maroon", 0x800000}, {"mediumaquamarine", 0x66cdaa}, {"mediumblue", 0x0000cd},
      {"mediumorchid", 0xba55d3}, {"mediumpurple", 0x9370db}, {"mediumseagreen", 0x3cb371},
      {"mediumslateblue", 0x7b68ee}, {"mediumspringgreen", 0x00fa9a}, {"mediumturquoise", 0x48d1cc},
      {"mediumvioletred", 0xc71585}, {"midnightblue", 0x191970}, {"mintcream", 0xf5fffa},
      {"mistyrose", 0xffe4e1}, {"moccasin", 0xffe4b5}, {"navajowhite", 0xffdead}, {"navy", 0x000080},
      {"oldlace", 0xfdf5e6}, {"olive", 0x808000}, {"olivedrab", 0x6b8e23}, {"orange", 0xffa500},
      {"orangered", 0xff4500}, {"orchid", 0xda70d6}, {"palegoldenrod", 0xeee8aa}, {"palegreen", 0x98fb98},
      {"paleturquoise", 0xafeeee}, {"palevioletred", 0xdb7093}, {"papayawhip", 0xffefd5},
      {"peachpuff", 0xffdab9}, {"peru", 0xcd853f}, {"pink", 0xffc0cb}, {"plum", 0xdda0dd},
      {"powderblue", 0xb0e0e6}, {"purple", 0x800080}, {"red", 0xff0000}, {"rosybrown", 0xbc8f8f},
      {"royalblue", 0x4169e1}, {"saddlebrown", 0x8b4513}, {"salmon", 0xfa8072}, {"sandybrown", 0xf4a460},
      {"seagreen", 0x2e8b57}, {"seashell", 0xfff5ee}, {"sienna", 0xa0522d}, {"silver", 0xc0c0c0},
      {"skyblue", 0x87ceeb}, {"slateblue", 0x6a5acd}, {"slategray", 0x708090}, {"slategrey", 0x708090},
      {"snow", 0xfffafa}, {"springgreen", 0x00ff7f}, {"steelblue", 0x4682b4}, {"tan", 0xd2b48c},
      {"teal", 0x008080}, {"thistle", 0xd8bfd8}, {"tomato", 0xff6347}, {"turquoise", 0x40e0d0},
      {"violet", 0xee82ee}, {"wheat", 0xf5deb3}, {"white", 0xffffff}, {"whitesmoke", 0xf5f5f5},
      {"yellow", 0xffff00}, {"yellowgreen", 0x9acd32},
};
static_assert(std::ranges::is_sorted(kColorNames, {}, &ColorName::name));

const ColorName* findColorName(std::string_view name) {
  auto it = std::ranges::lower_bound(kColorNames, name, {}, &ColorName::name);
  return it != std::end(kColorNames) && it->name == name ? it : nullptr;
}

// "#rrggbb" or "rrggbb" in hexadecimal digits of either case.
bool isHexColor(std::string_view v) {
  if (!v.empty() && v.front() == '#') v.remove_prefix(1);
  return v.size() == 6 && std::ranges::all_of(v, [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// Accepted sign-in provider name → the name stored.
const std::vector<std::pair<std::string, std::string>>& socialLogins() {
  static const std::vector<std::pair<std::string, std::string>> table = {
      {"email", "email"}, {"github", "github"}, {"gitlab", "gitlab"},
      {"google", "google-oauth2"}, {"google-oauth2", "google-oauth2"}};
  return table;
}

const Field& field(const char* key) { return *FindField(key); }
std::string text(const char* key) { return AsText(Merged(field(key))); }

// The value as a refusal names it: a scalar as it was written, quoted.
std::string shown(const Value& v) {
  if (v.kind == Value::Complex) return "a mapping or list";
  if (v.kind == Value::Int || v.kind == Value::Float) return gotext::Quote(v.text);
  return gotext::Quote(AsText(v));
}

void refuse(Findings& found, const Field& f, const Value& v, std::string_view why) {
  found.refused.push_back(
      {f.key, fmt::format("{} from {} is not a valid value for {}: {}", shown(v), SourceOf(f), f.key, why)});
}

// A mapping or a list where the record holds a text.
void checkTexts(Findings& found) {
  for (const Field& f : Fields()) {
    if (f.type != FieldType::Text) continue;
    Value v = Merged(f);
    if (v.kind == Value::Complex) refuse(found, f, v, "it must be a text");
  }
}

void checkColors(Findings& found) {
  for (const char* key : {"output.color.pass", "output.color.fail", "output.color.warn", "output.color.info",
                          "output.color.highlight", "output.color.secondary", "output.color.special"}) {
    std::string v = text(key);
    if (const ColorName* named = findColorName(v)) {
      SetOverride(key, Value::OfText(fmt::format("#{:06x}", named->rgb)));
    } else if (!v.empty() && !isHexColor(v)) {
      refuse(found, field(key), Merged(field(key)),
             fmt::format("it is neither a colour name in lower case nor six hexadecimal digits; see {}",
                         kColorReference));
    }
  }
}

void checkActiveWithin(Findings& found) {
  const Field& f = field("default.active-within");
  Value merged = Merged(f);
  if (merged.kind == Value::Dur && merged.integer >= 0) return;
  auto d = ParseDuration(AsText(merged));
  if (!d.ok()) {
    refuse(found, f, merged, fmt::format("it is not a duration such as 24h or 1h30m; see {}", kDurationReference));
  } else if (d->count() < 0) {
    refuse(found, f, merged, "a duration must not be negative");
  }
}

void checkSocialLogin(Findings& found) {
  const char* key = "default.social-login";
  std::string v = text(key);
  if (v.empty()) return;
  if (const std::string* stored = StoredSocialLogin(v)) {
    SetOverride(key, Value::OfText(*stored));
    return;
  }
  std::vector<std::string> names;
  for (const auto& [accepted, stored] : socialLogins()) names.push_back(accepted);
  refuse(found, field(key), Merged(field(key)), "it must be one of " + gotext::Join(names, ", "));
}

// Used as given: the platform judges an identifier, and the old spelling of
// a sign-in provider still chooses it.
void checkIdentityProvider(Findings& found) {
  std::string v = text("default.identity-provider");
  if (const std::string* stored = StoredSocialLogin(v)) {
    found.notes.push_back(
        "default.identity-provider is deprecated for specifying default social login provider (Google, Github, "
        "Gitlab). Please use default.social-login.");
    if (text("default.social-login").empty()) SetOverride("default.social-login", Value::OfText(*stored));
  }
  if (!v.empty() && !uidp::Valid(v))
    found.notes.push_back(fmt::format("identity provider is not a valid ID, got {}", gotext::Quote(v)));
}

// An endpoint is the user's choice of where their credentials go.
void checkPlatform(Findings& found) {
  for (const char* key : kEndpointKeys) {
    if (Merged(field(key)).kind == Value::Complex) continue;  // refused as no text
    std::string problem = endpoints::Problem(key, SourceOf(field(key)), text(key));
    if (!problem.empty()) found.refused.push_back({key, std::move(problem)});
  }
}

void checkBooleans(Findings& found) {
  for (const Field& f : Fields()) {
    if (f.type != FieldType::Bool) continue;
    Value v = Merged(f);
    if (v.kind == Value::Bool) continue;
    bool converted;
    if (coerceBool(v, &converted)) SetOverride(f.key, Value::OfBool(converted));
    else refuse(found, f, v, "it must be true or false");
  }
}

// The value as a whole number: YAML's integers, a float with no fraction,
// or a text that reads as one (Go's strconv.ParseInt(text, 0, 64), "10.0"
// too). None for anything else, a number past 64 bits included.
std::optional<int64_t> wholeNumber(const Value& v) {
  switch (v.kind) {
    case Value::Int: return v.integer;
    case Value::Float: {
      // 2^63 is exact as a double; every double below it converts.
      constexpr double kLimit = 9223372036854775808.0;
      if (!(v.real >= -kLimit && v.real < kLimit) || std::trunc(v.real) != v.real) return std::nullopt;
      return static_cast<int64_t>(v.real);
    }
    case Value::Text: {
      std::string_view t = v.text;
      const size_t dot = t.find('.');
      if (dot != std::string_view::npos && t.find_first_not_of('0', dot + 1) == std::string_view::npos)
        t = t.substr(0, dot);
      return ReadWholeNumber(t).value;
    }
    default: return std::nullopt;
  }
}

void checkAutocloseTimeout(Findings& found) {
  const Field& f = field("default.autoclose-timeout");
  const Value given = Merged(f);
  std::optional<int64_t> v = wholeNumber(given);
  if (!v || *v < 0) {
    refuse(found, f, given, "it must be a whole number, 0 or more");
    return;
  }
  // Its normal form is its decimal digits: the success page reads the
  // number in base 10, where "0x1F", "0o17" or "1_000" would be another.
  if (std::string digits = std::to_string(*v); AsText(given) != digits) SetOverride(f.key, Value::OfText(digits));
}

void checkAuthMode(Findings& found) {
  std::string v = text("auth.mode");
  if (v.empty() || v == "browser" || v == "headless") return;
  refuse(found, field("auth.mode"), Merged(field("auth.mode")), "it must be browser or headless");
}

// The levels --log-level takes.
void checkLogLevel(Findings& found) {
  std::string v = text("default.log-level");
  if (v.empty() || loglevel::Parse(v).ok()) return;
  refuse(found, field("default.log-level"), Merged(field("default.log-level")),
         "it must be a log level: debug, info, warn or error");
}

}  // namespace

bool coerceBool(const Value& v, bool* out) {
  switch (v.kind) {
    case Value::Bool: *out = v.boolean; return true;
    case Value::Int: *out = v.integer != 0; return true;
    case Value::Float: *out = v.real != 0; return true;
    case Value::Text: {
      if (v.text.empty()) return *out = false, true;
      if (auto b = gotext::ParseBool(v.text)) return *out = *b, true;
      return false;
    }
    default: return false;
  }
}

Findings Validate() {
  Findings found;
  checkTexts(found);
  checkColors(found);
  checkActiveWithin(found);
  checkSocialLogin(found);
  checkIdentityProvider(found);
  checkPlatform(found);
  checkBooleans(found);
  checkAutocloseTimeout(found);
  checkAuthMode(found);
  checkLogLevel(found);
  return found;
}

}  // namespace zolva::config::internal

namespace zolva::config {

const std::string* StoredSocialLogin(const std::string& name) {
  for (const auto& [accepted, stored] : internal::socialLogins())
    if (accepted == name) return &stored;
  return nullptr;
}

}  // namespace zolva::config
