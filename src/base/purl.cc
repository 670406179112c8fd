#include "base/purl.h"

#include <algorithm>

#include "base/error.h"
#include "base/gotext.h"

namespace zolva::purl {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Folds ASCII letters only, whatever the locale; the bytes of multi-byte UTF-8 characters pass
// through unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes percent escapes only; a "+" stays a plus and does not become a space.
Result<std::string> unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Both hex digits must lie inside the text: "%4" fails here, before s[i + 2] would be read
    // past the end.
    if (i + 2 >= s.size()) return Errorf("invalid percent-encoding in {:?}", std::string(s));
    int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return Errorf("invalid percent-encoding in {:?}", std::string(s));
    // For "%2F" this is 2 * 16 + 15 = 47, the slash. The loop's own ++i then steps past the last
    // of the three characters.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// Everything but the unreserved characters and ":" is encoded.
std::string escape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (isAlpha(c) || isDigit(c) || c == '.' || c == '-' || c == '_' || c == '~' || c == ':') {
      out.push_back(c);
    } else {
      // Where char is signed, a byte from 0x80 up is negative and would index outside kHex; as
      // unsigned, 0xE9 gives "%E9".
      auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

// Keeps empty parts, and an empty text yields one empty part, so callers must expect them. The
// views point into the caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

// Segments decoded, empty ones dropped; for subpaths also "." and "..".
// A segment that decodes to text with a "/" is refused: printed again it
// would be segments of its own.
Result<std::string> decodeSegments(std::string_view s, bool subpath) {
  std::string out;
  for (std::string_view seg : split(s, '/')) {
    if (seg.empty()) continue;
    ZOLVA_ASSIGN_OR_RETURN(std::string decoded, unescape(seg));
    if (decoded.find('/') != std::string::npos) return Errorf("purl segment {:?} holds a \"/\" once decoded", std::string(seg));
    if (subpath && (decoded == "." || decoded == "..")) continue;
    // The separator goes in only once a segment has been kept, so "a//b/" becomes "a/b".
    if (!out.empty()) out.push_back('/');
    out += decoded;
  }
  return out;
}

// Splits first so that the separating slashes stay literal, while escape() would turn them into
// "%2F".
std::string encodeSegments(std::string_view s) {
  std::string out;
  for (std::string_view seg : split(s, '/')) {
    if (!out.empty()) out.push_back('/');
    out += escape(seg);
  }
  return out;
}

bool validType(std::string_view t) {
  if (t.empty() || isDigit(t[0])) return false;
  return std::all_of(t.begin(), t.end(), [](char c) { return isAlpha(c) || isDigit(c) || c == '.' || c == '+' || c == '-'; });
}

// The permitted characters are ones escape() leaves alone, which is why tail() can write keys as
// they stand.
bool validQualifierKey(std::string_view k) {
  if (k.empty() || isDigit(k[0])) return false;
  return std::all_of(k.begin(), k.end(), [](char c) { return isAlpha(c) || isDigit(c) || c == '.' || c == '-' || c == '_'; });
}

// The normalisations the type definitions ask for.
void normalize(PackageURL& p) {
  const std::string& t = p.type;
  if (t == "alpm" || t == "apk" || t == "bitbucket" || t == "composer" || t == "deb" || t == "github" ||
      t == "golang" || t == "hex" || t == "gitlab" || t == "npm") {
    p.namespace_ = lower(p.namespace_);
    p.name = lower(p.name);
  }
  if (t == "rpm" || t == "qpkg") p.namespace_ = lower(p.namespace_);
  if (t == "bitnami") p.name = lower(p.name);
  if (t == "pypi") {
    p.name = lower(p.name);
    std::replace(p.name.begin(), p.name.end(), '_', '-');
  }
}

Result<std::vector<std::pair<std::string, std::string>>> parseQualifiers(std::string_view s) {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::string_view pair : split(s, '&')) {
    if (pair.empty()) continue;
    // Only the first "=" separates: "k=a=b" has the value "a=b".
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return Errorf("invalid qualifier {:?}", std::string(pair));
    std::string key = lower(pair.substr(0, eq));
    if (!validQualifierKey(key)) return Errorf("invalid qualifier key {:?}", key);
    ZOLVA_ASSIGN_OR_RETURN(std::string value, unescape(pair.substr(eq + 1)));
    // A key with an empty value counts as absent and is skipped before the duplicate check, so
    // "a=&a=1" is accepted with a = 1.
    if (value.empty()) continue;
    for (const auto& [k, v] : out)
      if (k == key) return Errorf("duplicate qualifier key {:?}", key);
    out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

}  // namespace

Result<PackageURL> Parse(std::string_view text) {
  PackageURL p;
  std::string_view rest = text;
  // The subpath comes off first and the qualifiers next, so slashes, colons and "@" inside them
  // cannot disturb the searches below.
  if (size_t hash = rest.rfind('#'); hash != std::string_view::npos) {
    ZOLVA_ASSIGN_OR_RETURN(p.subpath, decodeSegments(rest.substr(hash + 1), true));
    rest = rest.substr(0, hash);
  }
  if (size_t q = rest.rfind('?'); q != std::string_view::npos) {
    ZOLVA_ASSIGN_OR_RETURN(p.qualifiers, parseQualifiers(rest.substr(q + 1)));
    rest = rest.substr(0, q);
  }
  size_t colon = rest.find(':');
  if (colon == std::string_view::npos || lower(rest.substr(0, colon)) != "pkg") {
    return NewError("purl scheme is not \"pkg\"");
  }
  rest = rest.substr(colon + 1);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return NewError("purl is missing its type or name");
  p.type = lower(rest.substr(0, slash));
  if (!validType(p.type)) return Errorf("invalid purl type {:?}", p.type);
  rest = rest.substr(slash + 1);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  // The version is cut off before the name is looked for, so a raw slash in it stays there:
  // "name@a/b" has version "a/b".
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) {
    ZOLVA_ASSIGN_OR_RETURN(p.version, unescape(rest.substr(at + 1)));
    rest = rest.substr(0, at);
  }
  size_t last = rest.rfind('/');
  std::string_view name = last == std::string_view::npos ? rest : rest.substr(last + 1);
  // Unlike a namespace segment, a name may decode to text with a slash; escape() prints it as
  // "%2F" again, so it stays one name.
  ZOLVA_ASSIGN_OR_RETURN(p.name, unescape(name));
  if (p.name.empty()) return NewError("purl is missing its name");
  if (last != std::string_view::npos) {
    ZOLVA_ASSIGN_OR_RETURN(p.namespace_, decodeSegments(rest.substr(0, last), false));
  }
  normalize(p);
  return p;
}

std::string PackageURL::head() const {
  std::string out = "pkg:" + type + "/";
  if (!namespace_.empty()) out += encodeSegments(namespace_) + "/";
  return out + escape(name);
}

std::string PackageURL::tail() const {
  // Sorts a copy, as the field keeps the written order. Parse refuses duplicate keys, so for its
  // results the values never decide the order.
  std::vector<std::pair<std::string, std::string>> sorted = qualifiers;
  std::sort(sorted.begin(), sorted.end());
  std::string out;
  for (size_t i = 0; i < sorted.size(); ++i) {
    out += i ? "&" : "?";
    out += sorted[i].first + "=" + escape(sorted[i].second);
  }
  if (!subpath.empty()) out += "#" + encodeSegments(subpath);
  return out;
}

std::string PackageURL::StringWithoutVersion() const { return head() + tail(); }

std::string PackageURL::String() const {
  // An empty version leaves out the "@" too, so "name@" and "name" print alike.
  if (version.empty()) return head() + tail();
  return head() + "@" + escape(version) + tail();
}

// Never fails: text that does not parse serves as its own key, compared exactly apart from the
// trimming.
std::string canonicalPurl(std::string_view text) {
  std::string trimmed = gotext::TrimSpace(text);
  Result<PackageURL> p = Parse(trimmed);
  return p.ok() ? p->String() : trimmed;
}

}  // namespace zolva::purl
