/*
 * Reads version numbers in a strict or a lenient form, orders them, and decides whether one lies
 * in a range. Both forms go through one parser, the lenient one leaving missing parts at zero. A
 * range is split at "||" into alternatives, and each alternative becomes a list of comparators
 * that must all hold; carets, tildes, wildcards and hyphen ranges are rewritten into plain bounds
 * on the way. Checking a version then needs only Compare and one further rule about prereleases.
 */
#include "base/semver.h"

#include <charconv>

#include "base/gotext.h"

namespace zolva::semver {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIdentChar(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool allDigits(std::string_view s) {
  for (char c : s)
    if (!isDigit(c)) return false;
  // Empty text is no number, which is how "1..2" and a bare "v" come to be rejected.
  return !s.empty();
}

Result<uint64_t> parseNumber(std::string_view part, std::string_view what, bool strict) {
  if (!allDigits(part)) return Errorf("{} version {} is not a number", what, gotext::Quote(part));
  // "01" fails in strict form and reads as 1 in lenient form; a lone "0" passes in both.
  if (strict && part.size() > 1 && part[0] == '0')
    return Errorf("{} version {} has a leading zero", what, gotext::Quote(part));
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
  // The digits were checked above, so what can still fail is the size: 18446744073709551615 is the
  // largest value taken.
  if (ec != std::errc() || end != part.data() + part.size())
    return Errorf("{} version {} overflows 64 bits", what, gotext::Quote(part));
  return v;
}

Result<std::vector<std::string>> parseIdentifiers(std::string_view text, bool prerelease) {
  std::vector<std::string> out;
  std::string_view what = prerelease ? "prerelease" : "build metadata";
  size_t pos = 0;
  for (;;) {
    size_t dot = text.find('.', pos);
    std::string_view id = text.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    // Catches "1.0.0-" as well as "1.0.0-a..b", since text without a dot still yields one piece.
    if (id.empty()) return Errorf("{} has an empty identifier", what);
    for (char c : id)
      if (!isIdentChar(c)) return Errorf("{} identifier {} has an invalid character", what, gotext::Quote(id));
    // Build metadata may have leading zeros: "+001" is kept as written, while "-001" is refused.
    if (prerelease && allDigits(id) && id.size() > 1 && id[0] == '0')
      return Errorf("prerelease identifier {} has a leading zero", gotext::Quote(id));
    out.emplace_back(id);
    if (dot == std::string_view::npos) return out;
    pos = dot + 1;
  }
}

Result<Version> parse(std::string_view text, bool strict) {
  // Checked first, so the length of the input bounds all the work below.
  if (text.size() > kMaxLength) return Errorf("version is longer than {} characters", kMaxLength);
  if (text.empty()) return NewError("version is empty");
  std::string_view core = text;
  if (!strict && (core[0] == 'v' || core[0] == 'V')) core.remove_prefix(1);
  std::string_view pre, build;
  bool hasPre = false, hasBuild = false;
  // The build part is cut off before the dash is looked for, because it may contain dashes itself:
  // "1.0.0+a-b" has no prerelease. The first dash then ends the core, and later ones belong to the
  // prerelease.
  size_t plus = core.find('+');
  if (plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    hasBuild = true;
  }
  size_t dash = core.find('-');
  if (dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    hasPre = true;
  }
  std::vector<std::string_view> parts;
  size_t pos = 0;
  for (;;) {
    size_t dot = core.find('.', pos);
    parts.push_back(core.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos));
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  // Lenient form takes one to three parts, so "v1.2" is read as 1.2.0.
  if (strict ? parts.size() != 3 : parts.size() > 3)
    return NewError("version must have exactly three numeric parts (major.minor.patch)");
  Version v;
  static constexpr std::string_view kWhat[] = {"major", "minor", "patch"};
  uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (size_t i = 0; i < parts.size(); ++i) {
    ZOLVA_ASSIGN_OR_RETURN(*fields[i], parseNumber(parts[i], kWhat[i], strict));
  }
  if (hasPre) {
    ZOLVA_ASSIGN_OR_RETURN(v.prerelease, parseIdentifiers(pre, true));
  }
  if (hasBuild) {
    ZOLVA_ASSIGN_OR_RETURN(v.build, parseIdentifiers(build, false));
  }
  // The full form ("v1" is "1.0.0") must itself be a version.
  if (!strict && v.String().size() > kMaxLength)
    return Errorf("version is longer than {} characters when written in full", kMaxLength);
  return v;
}

// Numbers rank below words, and words compare byte by byte. Two numbers compare by value: "2" is
// below "10" because it has fewer digits, where a plain text comparison would put it above.
int compareIdentifier(const std::string& a, const std::string& b) {
  bool an = allDigits(a), bn = allDigits(b);
  if (an && bn) {
    // Numeric identifiers carry no leading zeros in valid versions; compare by
    // length first so values beyond 64 bits still order correctly.
    std::string_view x = a, y = b;
    while (x.size() > 1 && x[0] == '0') x.remove_prefix(1);
    while (y.size() > 1 && y[0] == '0') y.remove_prefix(1);
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    int c = x.compare(y);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (an != bn) return an ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

std::string Version::String() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!prerelease.empty()) s += "-" + gotext::Join(prerelease, ".");
  if (!build.empty()) s += "+" + gotext::Join(build, ".");
  return s;
}

Result<Version> ParseStrict(std::string_view text) { return parse(text, true); }
bool IsStrict(std::string_view text) { return parse(text, true).ok(); }
Result<Version> ParseLenient(std::string_view text) { return parse(text, false); }

// Build metadata takes no part, so 1.0.0+a and 1.0.0+b compare equal.
int Compare(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A release ranks above its own prereleases: 1.0.0-rc is below 1.0.0.
  if (a.prerelease.empty() || b.prerelease.empty()) {
    if (a.prerelease.empty() == b.prerelease.empty()) return 0;
    return a.prerelease.empty() ? 1 : -1;
  }
  size_t n = std::min(a.prerelease.size(), b.prerelease.size());
  for (size_t i = 0; i < n; ++i)
    if (int c = compareIdentifier(a.prerelease[i], b.prerelease[i])) return c;
  // All shared identifiers are equal, so the shorter list is lower: "alpha" comes before
  // "alpha.1".
  if (a.prerelease.size() == b.prerelease.size()) return 0;
  return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
}

// ---- ranges ----

namespace {

using Comparator = Constraint::Comparator;
using Op = Comparator::Op;

// A partial version of a range: missing or wildcard parts are counted.
struct Partial {
  // Has a prerelease or build metadata only when all three numbers were given.
  Version v;
  int given = 0;  // numeric parts present (0 to 3)
};

bool isWildcard(std::string_view s) { return s == "x" || s == "X" || s == "*"; }

Result<Partial> parsePartial(std::string_view text) {
  Partial p;
  // Nothing given stands for every release, which also covers an operator without a version.
  if (text.empty() || isWildcard(text)) return p;
  if (text[0] == 'v' || text[0] == 'V') text.remove_prefix(1);
  if (text.empty()) return Errorf("invalid version in range");
  std::string_view core = text, rest;
  size_t cut = core.find_first_of("-+");
  if (cut != std::string_view::npos) {
    rest = core.substr(cut);
    core = core.substr(0, cut);
  }
  std::string_view parts[3];
  int n = 0;
  size_t pos = 0;
  for (;;) {
    // Refuses a fourth part before it could be written past the end of `parts`.
    if (n == 3) return Errorf("invalid version {} in range", gotext::Quote(text));
    size_t dot = core.find('.', pos);
    parts[n++] = core.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  uint64_t* fields[] = {&p.v.major, &p.v.minor, &p.v.patch};
  for (int i = 0; i < n; ++i) {
    // The first wildcard ends the numbers: "1.x" counts one part, just as "1" does.
    if (isWildcard(parts[i])) break;
    static constexpr std::string_view kWhat[] = {"major", "minor", "patch"};
    ZOLVA_ASSIGN_OR_RETURN(*fields[i], parseNumber(parts[i], kWhat[i], false));
    p.given = i + 1;
  }
  if (!rest.empty()) {
    // A suffix needs a full version before it: "1.2-beta" is an error. The whole text is then
    // parsed again, which checks the identifiers and fills in prerelease and build.
    if (p.given != 3) return Errorf("invalid version {} in range", gotext::Quote(text));
    ZOLVA_ASSIGN_OR_RETURN(Version full, ParseLenient(text));
    p.v = std::move(full);
  }
  return p;
}

// The first version past those that agree with `p` up to `part` (0 major, 1 minor, otherwise
// patch), with lower parts dropped: 1.2.3 at part 1 gives 1.3.0-0.
Version bump(const Partial& p, int part) {
  Version v;
  if (part == 0) {
    v.major = p.v.major + 1;
  } else if (part == 1) {
    v.major = p.v.major;
    v.minor = p.v.minor + 1;
  } else {
    v.major = p.v.major;
    v.minor = p.v.minor;
    v.patch = p.v.patch + 1;
  }
  // "<X" excludes the prereleases of X: they are below it but not in range.
  v.prerelease = {"0"};
  return v;
}

Comparator cmp(Op op, Version v) { return Comparator{op, std::move(v)}; }

// The lowest version the partial one covers: "1.2" gives 1.2.0. A full version keeps its
// prerelease.
Version floor(const Partial& p) {
  Version v = p.v;
  if (p.given < 3) v.patch = 0;
  if (p.given < 2) v.minor = 0;
  if (p.given < 1) v.major = 0;
  return v;
}

// An x-range or a plain version: "1", "1.2", "1.2.3", "*".
void addXRange(const Partial& p, std::vector<Comparator>& out) {
  if (p.given == 0) {
    out.push_back(cmp(Op::kAny, {}));
  } else if (p.given == 3) {
    out.push_back(cmp(Op::kEq, p.v));
  } else {
    out.push_back(cmp(Op::kGe, floor(p)));
    // `given - 1` is the index of the last number given: "1.2" becomes >=1.2.0 and <1.3.0-0, "1"
    // becomes >=1.0.0 and <2.0.0-0.
    out.push_back(cmp(Op::kLt, bump(p, p.given - 1)));
  }
}

void addCaret(const Partial& p, std::vector<Comparator>& out) {
  if (p.given == 0) return out.push_back(cmp(Op::kAny, {}));
  out.push_back(cmp(Op::kGe, floor(p)));
  int part;
  // The leftmost nonzero number must not change, or the last one given if all are zero. So ^1.2.3
  // ends before 2.0.0-0, ^0.2.3 before 0.3.0-0 and ^0.0.3 before 0.0.4-0, while ^0 ends before
  // 1.0.0-0 and ^0.0 before 0.1.0-0.
  if (p.v.major != 0 || p.given == 1) {
    part = 0;
  } else if (p.v.minor != 0 || p.given == 2) {
    part = 1;
  } else {
    part = 2;
  }
  out.push_back(cmp(Op::kLt, bump(p, part)));
}

void addTilde(const Partial& p, std::vector<Comparator>& out) {
  if (p.given == 0) return out.push_back(cmp(Op::kAny, {}));
  out.push_back(cmp(Op::kGe, floor(p)));
  // Only the patch may move once a minor is given: ~1.2.3 ends before 1.3.0-0, but ~1 before
  // 2.0.0-0.
  out.push_back(cmp(Op::kLt, bump(p, p.given == 1 ? 0 : 1)));
}

Status addComparison(std::string_view op, const Partial& p, std::vector<Comparator>& out) {
  if (op.empty() || op == "=") {
    addXRange(p, out);
  } else if (p.given == 0) {
    // ">*" and the like: anything, or nothing for "<*".
    if (op == "<" || op == ">") {
      // The bound becomes 0.0.0-0, the lowest version in Compare's order, so no version satisfies
      // it.
      out.push_back(cmp(Op::kLt, Version{}));
      out.back().version.prerelease = {"0"};
    } else {
      out.push_back(cmp(Op::kAny, {}));
    }
  } else if (op == ">=") {
    out.push_back(cmp(Op::kGe, floor(p)));
  } else if (op == "<") {
    out.push_back(cmp(Op::kLt, p.given == 3 ? p.v : floor(p)));
  } else if (op == ">") {
    // Above a partial version means past everything it covers: ">1.2" becomes >=1.3.0. The
    // prerelease set by bump is cleared, as 1.3.0-0 as a lower bound would let in prereleases of
    // 1.3.0.
    out.push_back(p.given == 3 ? cmp(Op::kGt, p.v) : cmp(Op::kGe, bump(p, p.given - 1)));
    if (p.given < 3) out.back().version.prerelease.clear();
  } else if (op == "<=") {
    out.push_back(p.given == 3 ? cmp(Op::kLe, p.v) : cmp(Op::kLt, bump(p, p.given - 1)));
  } else {
    return Errorf("invalid operator {} in range", gotext::Quote(op));
  }
  return OkStatus();
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

Result<std::vector<Comparator>> parseSet(std::string_view text) {
  std::vector<std::string_view> ws = words(text);
  std::vector<Comparator> out;
  // The dash must stand alone between blanks; without them it starts a prerelease. "1.2.3 - 2.3"
  // becomes >=1.2.3 and <2.4.0-0, since a partial upper end includes all it covers. A wildcard end
  // adds no bound.
  if (ws.size() == 3 && ws[1] == "-") {
    ZOLVA_ASSIGN_OR_RETURN(Partial lo, parsePartial(ws[0]));
    ZOLVA_ASSIGN_OR_RETURN(Partial hi, parsePartial(ws[2]));
    if (lo.given > 0) out.push_back(cmp(Op::kGe, floor(lo)));
    if (hi.given == 3) {
      out.push_back(cmp(Op::kLe, hi.v));
    } else if (hi.given > 0) {
      out.push_back(cmp(Op::kLt, bump(hi, hi.given - 1)));
    }
    if (out.empty()) out.push_back(cmp(Op::kAny, {}));
    return out;
  }
  // An operator may stand apart from its version (">= 1.2.3").
  for (size_t i = 0; i < ws.size(); ++i) {
    std::string_view w = ws[i];
    size_t opLen = 0;
    while (opLen < w.size() && (w[opLen] == '<' || w[opLen] == '>' || w[opLen] == '=' || w[opLen] == '^' ||
                                w[opLen] == '~'))
      ++opLen;
    std::string_view op = w.substr(0, opLen);
    std::string_view ver = w.substr(opLen);
    // Takes the next word as the version and steps over it, so the loop does not read it again as
    // a comparator of its own.
    if (ver.empty() && !op.empty() && i + 1 < ws.size()) ver = ws[++i];
    if (op == "~>") op = "~";
    ZOLVA_ASSIGN_OR_RETURN(Partial p, parsePartial(ver));
    if (op == "^") {
      addCaret(p, out);
    } else if (op == "~") {
      addTilde(p, out);
    } else {
      ZOLVA_RETURN_IF_ERROR(addComparison(op, p, out));
    }
  }
  // Blank text matches any release. This also keeps the set from being empty, which Check would
  // accept for prereleases too.
  if (out.empty()) out.push_back(cmp(Op::kAny, {}));
  return out;
}

bool satisfies(const Comparator& c, const Version& v) {
  // A prerelease passes only comparators that name one themselves. All comparators of a set must
  // hold, so ^1.2.3 refuses 1.3.0-beta through its lower bound, whereas ^1.2.3-rc admits it, both
  // of its bounds having a prerelease.
  if (!v.prerelease.empty() && c.version.prerelease.empty() && c.op != Op::kAny) return false;
  if (c.op == Op::kAny) return v.prerelease.empty();
  int r = Compare(v, c.version);
  switch (c.op) {
    case Op::kEq: return r == 0;
    case Op::kLt: return r < 0;
    case Op::kLe: return r <= 0;
    case Op::kGt: return r > 0;
    case Op::kGe: return r >= 0;
    case Op::kAny: return true;
  }
  return false;
}

}  // namespace

Result<Constraint> Constraint::Parse(std::string_view text) {
  Constraint c;
  size_t pos = 0;
  for (;;) {
    size_t bar = text.find("||", pos);
    std::string_view part = text.substr(pos, bar == std::string_view::npos ? std::string_view::npos : bar - pos);
    auto set = parseSet(part);
    // One bad alternative fails the whole range, even if the others are valid.
    if (!set.ok()) return Wrapf(set.error(), "invalid version range {}", gotext::Quote(text));
    c.alternatives_.push_back(std::move(*set));
    if (bar == std::string_view::npos) break;
    // Text that ends in "||" goes round once more with an empty part, which adds an alternative
    // matching any release.
    pos = bar + 2;
  }
  return c;
}

// One alternative is enough, but within it every comparator must hold.
bool Constraint::Check(const Version& v) const {
  for (const auto& set : alternatives_) {
    bool all = true;
    for (const auto& c : set) {
      if (!satisfies(c, v)) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
  return false;
}

}  // namespace zolva::semver
