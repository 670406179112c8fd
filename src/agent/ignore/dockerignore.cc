#include "agent/ignore/dockerignore.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <re2/re2.h>
#include <re2/set.h>

#include "base/files.h"
#include "base/gopath.h"
#include "base/gorune.h"
#include "base/gotext.h"

namespace zolva::agent::ignore {

// The patterns in sets of a bounded size each: one set of a file's many
// thousand patterns outgrows any memory budget RE2 can be given.
struct IgnoreMatcher::Compiled {
  struct Part {
    std::unique_ptr<re2::RE2::Set> set;
    size_t first = 0;  // the index of its first pattern
  };
  std::vector<bool> exclusion;  // per pattern, in file order
  bool hasExclusions = false;
  std::vector<Part> parts;
};

IgnoreMatcher::IgnoreMatcher() = default;
IgnoreMatcher::~IgnoreMatcher() = default;
IgnoreMatcher::IgnoreMatcher(IgnoreMatcher&&) noexcept = default;
IgnoreMatcher& IgnoreMatcher::operator=(IgnoreMatcher&&) noexcept = default;

namespace {

constexpr size_t kMaxLine = 64 * 1024;
constexpr size_t kMaxFile = 16 * 1024 * 1024;
// A set's share: patterns and expression bytes, and the memory RE2 may take
// for its program and its matcher's states. A line is at most kMaxLine, so
// its expression fits one set's budget.
constexpr size_t kPatternsPerSet = 1000;
constexpr size_t kExpressionBytesPerSet = 256 * 1024;
constexpr int64_t kSetMemory = 64 << 20;

// Characters of a regular expression that mean nothing to a pattern and
// are taken literally; "^" is not among them, as in Docker's matcher.
bool isMeta(char c) { return c != '\0' && std::strchr(".+()|{}$", c) != nullptr; }

std::string trimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string quoted(std::string_view s) { return re2::RE2::QuoteMeta(re2::StringPiece(s.data(), s.size())); }

// A line as the .dockerignore reader hands it on: trimmed, a "!" kept in
// front of the cleaned pattern, one leading "/" dropped.
std::string normalizeLine(std::string_view line) {
  std::string p = trimSpace(line);
  bool exclusion = !p.empty() && p[0] == '!';
  if (exclusion) p = trimSpace(std::string_view(p).substr(1));
  if (!p.empty()) {
    p = gopath::Clean(p);
    if (p.size() > 1 && p[0] == '/') p.erase(0, 1);
  }
  return exclusion ? "!" + p : p;
}

}  // namespace

// Docker compares a pattern without wildcards whole, one of plain text
// ending in "**" as a prefix, and one beginning with "**" followed by no
// wildcard as a suffix ("**.log" ends any path in ".log"; "**/a" also
// matches "a" itself); any other becomes a regular expression. The first
// three are given here as the expressions that say the same.
std::string patternRegexp(std::string_view p) {
  enum class Kind { kExact, kPrefix, kSuffix, kRegexp } kind = Kind::kExact;
  std::string re = "^";
  for (size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '*' && i + 1 < p.size() && p[i + 1] == '*') {
      bool first = i == 0;
      ++i;
      if (i + 1 < p.size() && p[i + 1] == '/') ++i;  // "**/" is "**"
      if (i + 1 < p.size()) {
        re += "(.*/)?";
        kind = Kind::kRegexp;
      } else if (kind == Kind::kExact) {
        kind = Kind::kPrefix;
      } else {
        re += ".*";
        kind = Kind::kRegexp;
      }
      if (first) kind = Kind::kSuffix;
    } else if (c == '*') {
      re += "[^/]*";
      kind = Kind::kRegexp;
    } else if (c == '?') {
      re += "[^/]";
      kind = Kind::kRegexp;
    } else if (isMeta(c)) {
      re += '\\';
      re += c;
    } else if (c == '\\' && i + 1 < p.size()) {
      re += '\\';
      re += p[++i];
      kind = Kind::kRegexp;
    } else if (c == '\\') {
      re += "\\\\";
    } else {
      if (c == '[' || c == ']') kind = Kind::kRegexp;
      re += c;
    }
  }
  switch (kind) {
    case Kind::kExact: return "^" + quoted(p) + "$";
    case Kind::kPrefix: return "^" + quoted(p.substr(0, p.size() - 2)) + "(?s:.*)$";
    case Kind::kSuffix: {
      std::string_view suffix = p.substr(2);
      std::string alt = "(?s:.*)" + quoted(suffix);
      if (!suffix.empty() && suffix[0] == '/') alt += "|" + quoted(suffix.substr(1));
      return "^(?:" + alt + ")$";
    }
    case Kind::kRegexp: break;
  }
  return re + "$";
}

namespace {

// RE2 writes its own complaints to standard error unless told not to.
re2::RE2::Options setOptions() {
  re2::RE2::Options opts;
  opts.set_log_errors(false);
  opts.set_max_mem(kSetMemory);
  return opts;
}

}  // namespace

Result<IgnoreMatcher> IgnoreMatcher::FromPatterns(const std::vector<std::string>& lines) {
  IgnoreMatcher m;
  if (lines.empty()) return m;
  auto c = std::make_unique<Compiled>();
  const re2::RE2::Options opts = setOptions();
  size_t partBytes = 0;
  auto finishPart = [&]() -> Status {
    if (c->parts.empty() || !c->parts.back().set->Compile())
      return NewError("compiling .dockerignore patterns: out of memory");
    return OkStatus();
  };
  for (const std::string& line : lines) {
    std::string p = trimSpace(normalizeLine(line));
    if (p.empty()) continue;
    p = gopath::Clean(p);
    bool exclusion = false;
    if (p[0] == '!') {
      if (p.size() == 1) return NewError("illegal exclusion pattern: \"!\"");
      exclusion = true;
      p.erase(0, 1);
    }
    if (!gopath::ValidPattern(p)) return Errorf("invalid .dockerignore pattern {}: {}", gotext::Quote(line), gopath::kErrBadPatternText);
    std::string expression = patternRegexp(p);
    bool full = !c->parts.empty() && (c->exclusion.size() - c->parts.back().first >= kPatternsPerSet ||
                                      partBytes + expression.size() > kExpressionBytesPerSet);
    if (full) ZOLVA_RETURN_IF_ERROR(finishPart());
    if (c->parts.empty() || full) {
      c->parts.push_back({std::make_unique<re2::RE2::Set>(opts, re2::RE2::ANCHOR_BOTH), c->exclusion.size()});
      partBytes = 0;
    }
    std::string err;
    if (c->parts.back().set->Add(expression, &err) < 0) {
      return Errorf("invalid .dockerignore pattern {}: {}", gotext::Quote(line), err);
    }
    partBytes += expression.size();
    c->exclusion.push_back(exclusion);
    c->hasExclusions = c->hasExclusions || exclusion;
  }
  if (c->exclusion.empty()) return m;
  ZOLVA_RETURN_IF_ERROR(finishPart());
  m.c_ = std::move(c);
  return m;
}

namespace {

// The path as Go's matcher reads it: each byte of a malformed sequence is
// U+FFFD, which "*" and "?" match (the expressions match no malformed
// text, so "*" would let a file named "\xff" through).
std::string_view asRunes(std::string_view path, std::string& buf) {
  if (gorune::ValidString(path)) return path;
  buf.clear();
  while (!path.empty()) {
    gorune::Decoded d = gorune::DecodeRune(path);
    if (d.valid) buf.append(path.substr(0, d.width));
    else buf.append("\xEF\xBF\xBD");
    path.remove_prefix(d.width);
  }
  return buf;
}

template <class Parts>
void markHits(const Parts& parts, std::string_view s, std::vector<bool>& hit) {
  std::vector<int> idx;
  for (const auto& part : parts) {
    if (!part.set->Match(re2::StringPiece(s.data(), s.size()), &idx)) continue;
    for (int i : idx) hit[part.first + static_cast<size_t>(i)] = true;
  }
}

// Later patterns override earlier ones; a "!" pattern takes a path back.
bool fold(const std::vector<bool>& exclusion, const std::vector<bool>& hit) {
  bool matched = false;
  for (size_t i = 0; i < hit.size(); ++i) {
    if (exclusion[i] != matched) continue;
    if (hit[i]) matched = !exclusion[i];
  }
  return matched;
}

}  // namespace

Result<bool> IgnoreMatcher::Matches(std::string_view raw) const {
  if (!c_) return false;
  std::string buf;
  std::string_view path = asRunes(raw, buf);
  std::vector<bool> hit(c_->exclusion.size(), false);
  markHits(c_->parts, path, hit);
  for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    markHits(c_->parts, path.substr(0, slash), hit);
  }
  return fold(c_->exclusion, hit);
}

bool IgnoreMatcher::MatchesUnder(std::string_view path, const std::vector<bool>& parent, std::vector<bool>& hits) const {
  if (!c_) return false;
  hits = parent.empty() ? std::vector<bool>(c_->exclusion.size(), false) : parent;
  std::string buf;
  markHits(c_->parts, asRunes(path, buf), hits);
  return fold(c_->exclusion, hits);
}

bool IgnoreMatcher::MatchesSelf(std::string_view raw) const {
  if (!c_) return false;
  std::string buf;
  std::string_view path = asRunes(raw, buf);
  re2::StringPiece text(path.data(), path.size());
  return std::any_of(c_->parts.begin(), c_->parts.end(),
                     [&](const Compiled::Part& part) { return part.set->Match(text, nullptr); });
}

bool IgnoreMatcher::HasExclusions() const { return c_ && c_->hasExclusions; }
bool IgnoreMatcher::Empty() const { return !c_; }

namespace {

// A regular file only (a pipe in its place cannot block), at most kMaxFile
// bytes, read as the build context holds it: a link is followed only while
// it stays inside the context, so a file outside never chooses what the
// agent may see.
Result<std::string> readBounded(const std::string& path, const std::string& context) {
  return files::ReadBounded(gopath::Clean(path), kMaxFile, files::Confinement::Within(context));
}

Result<std::vector<std::string>> patternLines(const std::string& path, std::string_view text) {
  text.remove_prefix(gorune::ByteOrderMarkLength(text));
  std::vector<std::string> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.size() > kMaxLine) return Errorf("reading {}: line too long", path);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    out.emplace_back(line);
  }
  return out;
}

}  // namespace

Result<std::vector<std::string>> readDockerignore(const std::string& path) {
  ZOLVA_ASSIGN_OR_RETURN(std::string text, readBounded(path, gopath::Dir(path)));
  return patternLines(path, text);
}

Result<IgnoreMatcher> NewIgnoreMatcher(const std::string& context_dir) {
  std::string path = context_dir + "/.dockerignore";
  Result<std::string> text = readBounded(path, context_dir);
  if (!text.ok()) {
    if (files::IsNotExist(text.error())) return IgnoreMatcher();
    return text.error();
  }
  ZOLVA_ASSIGN_OR_RETURN(std::vector<std::string> lines, patternLines(path, *text));
  return IgnoreMatcher::FromPatterns(lines);
}

}  // namespace zolva::agent::ignore
