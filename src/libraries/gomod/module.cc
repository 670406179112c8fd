/*
 * Validates Go module paths, file paths and semantic versions, and turns accepted ones into the
 * escaped form used by module proxies. Path checks run from the outside in: the whole string, then
 * each element between slashes, then, for module paths, the stricter rules of the first element
 * and of the version suffix. The version functions share one parser that cuts a version into text
 * parts, and Check joins the two halves by comparing the version's major with the path's suffix.
 * Inner checks return bare reasons, which CheckPath and CheckFilePath wrap with the quoted path.
 */
#include "libraries/gomod/module.h"

#include <re2/re2.h>
#include <utf8proc.h>

#include "base/gotext.h"

namespace zolva::gomod {

namespace {

enum class Kind { kModule, kFile };

bool modPathOK(char32_t r) {
  return r < 0x80 && (r == '-' || r == '.' || r == '_' || r == '~' || (r >= '0' && r <= '9') ||
                      (r >= 'A' && r <= 'Z') || (r >= 'a' && r <= 'z'));
}

bool fileNameOK(char32_t r) {
  if (r < 0x80) {
    static constexpr std::string_view kAllowed = "!#$%&()+,-.=@[]^_{}~ ";
    if ((r >= '0' && r <= '9') || (r >= 'A' && r <= 'Z') || (r >= 'a' && r <= 'z')) return true;
    // The set leaves out both quotes, the backquote, the backslash and * / : ; < > ? |, and
    // control characters fail as well. The cast loses nothing because r is below 0x80 here.
    return kAllowed.find(static_cast<char>(r)) != std::string_view::npos;
  }
  const utf8proc_category_t c = utf8proc_category(static_cast<utf8proc_int32_t>(r));
  // Beyond ASCII only letters pass; combining marks, symbols and digits of other scripts are
  // refused.
  return c == UTF8PROC_CATEGORY_LU || c == UTF8PROC_CATEGORY_LL || c == UTF8PROC_CATEGORY_LT ||
         c == UTF8PROC_CATEGORY_LM || c == UTF8PROC_CATEGORY_LO;
}

// Decodes `s` into code points; false on invalid UTF-8.
bool decode(std::string_view s, std::u32string& out) {
  out.clear();
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // Stops at the first bad sequence, leaving in out the code points decoded before it.
    if (n <= 0) return false;
    out.push_back(static_cast<char32_t>(cp));
    p += n;
    left -= n;
  }
  return true;
}

std::string quoteRune(char32_t r) {
  std::string s;
  utf8proc_uint8_t buf[4];
  const utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(r), buf);
  s.assign(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  if (s == "'") return "'\\''";
  return "'" + s + "'";
}

// Compares whole names without regard to case: "con" and "Con" match, "console" does not.
bool badWindowsName(std::string_view s) {
  static const char* const kNames[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                       "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                       "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
  for (const char* n : kNames) {
    if (gotext::ToLower(s) == gotext::ToLower(n)) return true;
  }
  return false;
}

Status checkElem(std::string_view elem, Kind kind) {
  if (elem.empty()) return NewError("empty path element");
  // Catches elements made only of dots, such as "." and "..", before the narrower dot rules below
  // can give a less fitting reason.
  if (elem.find_first_not_of('.') == std::string_view::npos) {
    return Errorf("invalid path element {}", gotext::Quote(elem));
  }
  // A file may start with a dot (".gitignore"), a module path element may not.
  if (elem.front() == '.' && kind == Kind::kModule) return NewError("leading dot in path element");
  if (elem.back() == '.') return NewError("trailing dot in path element");
  std::u32string runes;
  decode(elem, runes);
  for (char32_t r : runes) {
    if (!(kind == Kind::kModule ? modPathOK(r) : fileNameOK(r))) return Errorf("invalid char {}", quoteRune(r));
  }
  // The reserved name counts even with an extension, so "aux.go" is tested as "aux". Without a
  // dot, find gives npos and the whole element is taken.
  const std::string_view shortName = elem.substr(0, elem.find('.'));
  if (badWindowsName(shortName)) {
    return Errorf("{} disallowed as path element component on Windows", gotext::Quote(shortName));
  }
  if (kind == Kind::kFile) return OkStatus();
  // Refuses names shaped like Windows short names. For "abc~12.d" the short name is "abc~12", the
  // tilde is at 3 and the rest "12" is all digits, so it fails; "abc~" and "abc~1x" pass.
  const size_t tilde = shortName.rfind('~');
  if (tilde != std::string_view::npos && tilde + 1 < shortName.size() &&
      shortName.substr(tilde + 1).find_first_not_of("0123456789") == std::string_view::npos) {
    return NewError("trailing tilde and digits in path element");
  }
  return OkStatus();
}

Status checkPath(std::string_view path, Kind kind) {
  std::u32string runes;
  // Decoding comes first so that the later checks, which work on bytes, see valid UTF-8; the
  // emptiness test must precede front() and back().
  if (!decode(path, runes)) return NewError("invalid UTF-8");
  if (path.empty()) return NewError("empty string");
  if (path.front() == '-' && kind != Kind::kFile) return NewError("leading dash");
  if (path.find("//") != std::string_view::npos) return NewError("double slash");
  if (path.back() == '/') return NewError("trailing slash");
  size_t start = 0;
  // Runs one step past the last byte so that the final element, which no slash follows, is checked
  // too: "a/b" yields "a" at i = 1 and "b" at i = 3.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      ZOLVA_RETURN_IF_ERROR(checkElem(path.substr(start, i - start), kind));
      start = i + 1;
    }
  }
  return OkStatus();
}

// Narrower than modPathOK: the first element, which plays the part of a host name, takes no
// upper-case letters, "_" or "~".
bool firstPathOK(char c) { return c == '-' || c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }

Status checkModulePath(std::string_view path) {
  ZOLVA_RETURN_IF_ERROR(checkPath(path, Kind::kModule));
  const size_t slash = path.find('/');
  const std::string_view first = path.substr(0, slash);
  if (first.empty()) return NewError("leading slash");
  if (first.find('.') == std::string_view::npos) return NewError("missing dot in first path element");
  if (path.front() == '-') return NewError("leading dash in first path element");
  for (char c : first) {
    if (!firstPathOK(c)) return Errorf("invalid char {} in first path element", quoteRune(static_cast<unsigned char>(c)));
  }
  // Refuses suffixes such as "/v1", "/v0" or "/v2.1", which SplitPathVersion reports as not ok.
  if (!SplitPathVersion(path).ok) return NewError("invalid version");
  return OkStatus();
}

// --- semantic versions ---

struct Parsed {
  // The numbers stay text, so their length is unlimited and cannot overflow. prerelease keeps its
  // leading "-" and build its leading "+". shortSuffix is what a short version lacks: ".0.0" for
  // "v1", ".0" for "v1.2", otherwise empty.
  std::string major, minor, patch, shortSuffix, prerelease, build;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIdentChar(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

bool parseInt(std::string_view& v, std::string& out) {
  size_t i = 0;
  while (i < v.size() && isDigit(v[i])) ++i;
  // Needs at least one digit and no leading zero: "0" and "10" pass, "01" fails. On failure v is
  // left as it was.
  if (i == 0 || (v[0] == '0' && i != 1)) return false;
  out = std::string(v.substr(0, i));
  v.remove_prefix(i);
  return true;
}

// A numeric identifier with a leading zero is bad: "01" is, while "0" and "0a" are not.
bool isBadNum(std::string_view v) {
  return v.size() > 1 && v[0] == '0' && v.find_first_not_of("0123456789") == std::string_view::npos;
}

// "-" (pre-release, up to a "+") or "+" (build metadata, to the end) and
// dot-separated non-empty identifiers.
bool parseIdentifiers(std::string_view& v, bool prerelease, std::string& out) {
  // Index 0 is the sign, so identifiers start at 1. For "-rc.1+b" the loop stops at i = 5, out
  // becomes "-rc.1" and v is left as "+b".
  size_t i = 1, start = 1;
  for (; i < v.size() && !(prerelease && v[i] == '+'); ++i) {
    if (!isIdentChar(v[i]) && v[i] != '.') return false;
    if (v[i] == '.') {
      if (start == i || (prerelease && isBadNum(v.substr(start, i - start)))) return false;
      start = i + 1;
    }
  }
  // The last identifier has no dot after it and is checked here; this also refuses a lone "-" or
  // "+" and a trailing dot.
  if (start == i || (prerelease && isBadNum(v.substr(start, i - start)))) return false;
  out = std::string(v.substr(0, i));
  v.remove_prefix(i);
  return true;
}

// Consumes v from the left and succeeds only when nothing remains. The short forms "v1" and "v1.2"
// are accepted but cannot carry a pre-release or build part, so "v1-rc" fails.
bool parse(std::string_view v, Parsed& p) {
  if (v.empty() || v[0] != 'v') return false;
  v.remove_prefix(1);
  if (!parseInt(v, p.major)) return false;
  if (v.empty()) {
    p.minor = p.patch = "0";
    p.shortSuffix = ".0.0";
    return true;
  }
  if (v[0] != '.') return false;
  v.remove_prefix(1);
  if (!parseInt(v, p.minor)) return false;
  if (v.empty()) {
    p.patch = "0";
    p.shortSuffix = ".0";
    return true;
  }
  if (v[0] != '.') return false;
  v.remove_prefix(1);
  if (!parseInt(v, p.patch)) return false;
  if (!v.empty() && v[0] == '-' && !parseIdentifiers(v, true, p.prerelease)) return false;
  if (!v.empty() && v[0] == '+' && !parseIdentifiers(v, false, p.build)) return false;
  return v.empty();
}

}  // namespace

Status CheckPath(std::string_view path) {
  Status s = checkModulePath(path);
  if (!s.ok()) return Errorf("malformed module path {}: {}", gotext::Quote(path), s.error().Message());
  return OkStatus();
}

Status CheckFilePath(std::string_view path) {
  Status s = checkPath(path, Kind::kFile);
  if (!s.ok()) return Errorf("malformed file path {}: {}", gotext::Quote(path), s.error().Message());
  return OkStatus();
}

bool IsValidVersion(std::string_view v) {
  Parsed p;
  return parse(v, p);
}

std::string Canonical(std::string_view v) {
  Parsed p;
  if (!parse(v, p)) return "";
  // Build metadata is the tail of v, so cutting its length is enough: "v1.2.3+meta" gives
  // "v1.2.3". A version with metadata is never a short form, so there is no suffix to add.
  if (!p.build.empty()) return std::string(v.substr(0, v.size() - p.build.size()));
  return std::string(v) + p.shortSuffix;
}

std::string Major(std::string_view v) {
  Parsed p;
  if (!parse(v, p)) return "";
  return "v" + p.major;
}

std::string CanonicalVersion(std::string_view v) {
  std::string cv = Canonical(v);
  Parsed p;
  if (parse(v, p) && p.build == "+incompatible") cv += "+incompatible";
  return cv;
}

bool IsPseudoVersion(std::string_view v) {
  static const RE2 re(
      "^v[0-9]+\\.(0\\.0-|\\d+\\.\\d+-([^+]*\\.)?0\\.)\\d{14}-[A-Za-z0-9]+(\\+[0-9A-Za-z-]+(\\.[0-9A-Za-z-]+)*)?$");
  // Every shape the expression accepts holds at least two dashes, one before the 14 digits' part
  // and one after them, so counting them spares most versions the match.
  size_t dashes = 0;
  for (char c : v) dashes += c == '-';
  return dashes >= 2 && IsValidVersion(v) && RE2::FullMatch(re2::StringPiece(v.data(), v.size()), re);
}

PathVersion SplitPathVersion(std::string_view path) {
  const std::string whole(path);
  if (gotext::HasPrefix(path, "gopkg.in/")) {
    size_t i = path.size();
    // Steps over the 9 characters of "-unstable" to find the digits; the marker itself stays in
    // pathMajor, as in ".v3-unstable".
    if (gotext::HasSuffix(path, "-unstable")) i -= 9;
    while (i > 0 && isDigit(path[i - 1])) --i;
    // The i <= 1 test guards the read of path[i - 2]. Here the suffix is mandatory:
    // "gopkg.in/yaml.v3" splits into "gopkg.in/yaml" and ".v3", and a path without one is not ok.
    if (i <= 1 || path[i - 1] != 'v' || path[i - 2] != '.') return {whole, "", false};
    const std::string prefix(path.substr(0, i - 2)), major(path.substr(i - 2));
    if (major.size() <= 2 || (major[2] == '0' && major != ".v0")) return {whole, "", false};
    return {prefix, major, true};
  }
  size_t i = path.size();
  bool dot = false;
  while (i > 0 && (isDigit(path[i - 1]) || path[i - 1] == '.')) {
    dot = dot || path[i - 1] == '.';
    --i;
  }
  // No "/v" before the trailing digits means no major suffix, which is fine: "example.com/m2"
  // comes back whole with ok set.
  if (i <= 1 || i == path.size() || path[i - 1] != 'v' || path[i - 2] != '/') return {whole, "", true};
  const std::string prefix(path.substr(0, i - 2)), major(path.substr(i - 2));
  // "/v0", "/v1", "/v02" and "/v2.1" look like suffixes but are refused; major 0 and 1 are written
  // without one.
  if (dot || major.size() <= 2 || major[2] == '0' || major == "/v1") return {whole, "", false};
  return {prefix, major, true};
}

Status Check(std::string_view path, std::string_view version) {
  ZOLVA_RETURN_IF_ERROR(CheckPath(path));
  const std::string at = std::string(path) + "@" + std::string(version);
  if (!IsValidVersion(version)) return Errorf("{}: invalid version: not a semantic version", at);
  // "-unstable" is dropped so that ".v3-unstable" compares like ".v3".
  std::string pathMajor = SplitPathVersion(path).pathMajor;
  if (gotext::HasPrefix(pathMajor, ".v") && gotext::HasSuffix(pathMajor, "-unstable")) {
    pathMajor.resize(pathMajor.size() - 9);
  }
  // A ".v1" path also takes versions starting "v0.0.0-", though their major is v0.
  if (gotext::HasPrefix(version, "v0.0.0-") && pathMajor == ".v1") return OkStatus();
  const std::string m = Major(version);
  Parsed p;
  parse(version, p);
  std::string want;
  if (pathMajor.empty()) {
    // With no suffix, "+incompatible" lets a higher major through, as in "v5.0.0+incompatible".
    if (m == "v0" || m == "v1" || p.build == "+incompatible") return OkStatus();
    want = "v0 or v1";
  } else {
    if (m == pathMajor.substr(1)) return OkStatus();
    want = pathMajor.substr(1);
  }
  const char* noun = IsPseudoVersion(version) ? "pseudo-version" : "version";
  return Errorf("{}: invalid {}: should be {}, not {}", at, noun, want, m);
}

namespace {

Result<std::string> escapeString(std::string_view s) {
  std::string out;
  for (char c : s) {
    // "!" marks an upper-case letter in the output; letting it through would give "!a" and "A" the
    // same escaped form.
    if (c == '!' || static_cast<unsigned char>(c) >= 0x80) return NewError("internal error: inconsistency in escaping");
    if (c >= 'A' && c <= 'Z') {
      out += '!';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

Result<std::string> EscapePath(std::string_view path) {
  ZOLVA_RETURN_IF_ERROR(CheckPath(path));
  return escapeString(path);
}

Result<std::string> EscapeVersion(std::string_view version) {
  // The version is held to the rules of one file name, not to semantic versioning, so a name like
  // "master" passes and one with a slash fails. "!" needs its own test because file names may
  // contain it.
  if (!checkElem(version, Kind::kFile).ok() || version.find('!') != std::string_view::npos) {
    return Errorf("version {} invalid: disallowed version string", gotext::Quote(version));
  }
  return escapeString(version);
}

}  // namespace zolva::gomod
