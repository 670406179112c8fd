#include "agent/ignore/dockerignore.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include <re2/re2.h>
#include <re2/set.h>

#include "base/gopath.h"
#include "base/gotext.h"

namespace zolva::agent::ignore {

struct IgnoreMatcher::Compiled {
  std::vector<bool> exclusion;  // per pattern, in file order
  bool hasExclusions = false;
  std::unique_ptr<re2::RE2::Set> set;
};

IgnoreMatcher::IgnoreMatcher() = default;
IgnoreMatcher::~IgnoreMatcher() = default;
IgnoreMatcher::IgnoreMatcher(IgnoreMatcher&&) noexcept = default;
IgnoreMatcher& IgnoreMatcher::operator=(IgnoreMatcher&&) noexcept = default;

namespace {

constexpr size_t kMaxLine = 64 * 1024;

bool isMeta(char c) { return std::strchr(".+()|{}$^", c) != nullptr && c != '\0'; }

std::string trimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace

std::string patternRegexp(std::string_view p) {
  std::string re = "^";
  for (size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '*') {
      if (i + 1 < p.size() && p[i + 1] == '*') {
        ++i;
        if (i + 1 < p.size() && p[i + 1] == '/') ++i;  // "**/" is "**"
        re += (i + 1 == p.size()) ? ".*" : "(.*/)?";
      } else {
        re += "[^/]*";
      }
    } else if (c == '?') {
      re += "[^/]";
    } else if (c == '\\') {
      if (i + 1 < p.size()) {
        re += '\\';
        re += p[++i];
      } else {
        re += "\\\\";
      }
    } else if (isMeta(c)) {
      re += '\\';
      re += c;
    } else {
      re += c;
    }
  }
  re += "$";
  return re;
}

Result<IgnoreMatcher> IgnoreMatcher::FromPatterns(const std::vector<std::string>& lines) {
  IgnoreMatcher m;
  if (lines.empty()) return m;
  auto c = std::make_unique<Compiled>();
  re2::RE2::Options opts;
  opts.set_log_errors(false);
  opts.set_dot_nl(true);
  c->set = std::make_unique<re2::RE2::Set>(opts, re2::RE2::ANCHOR_BOTH);
  for (const std::string& line : lines) {
    std::string p = trimSpace(line);
    if (p.empty()) continue;
    bool exclusion = false;
    if (p[0] == '!') {
      if (p.size() == 1) return NewError("illegal exclusion pattern: \"!\"");
      exclusion = true;
      p = trimSpace(std::string_view(p).substr(1));
    }
    p = gopath::Clean(p);
    while (!p.empty() && p[0] == '/') p.erase(0, 1);
    if (p.empty()) p = ".";
    if (!gopath::ValidPattern(p)) return Errorf("invalid .dockerignore pattern {}: {}", gotext::Quote(line), gopath::kErrBadPatternText);
    std::string err;
    if (c->set->Add(patternRegexp(p), &err) < 0) {
      return Errorf("invalid .dockerignore pattern {}: {}", gotext::Quote(line), err);
    }
    c->exclusion.push_back(exclusion);
    c->hasExclusions = c->hasExclusions || exclusion;
  }
  if (c->exclusion.empty()) return m;
  if (!c->set->Compile()) return NewError("compiling .dockerignore patterns: out of memory");
  m.c_ = std::move(c);
  return m;
}

namespace {

void markHits(const re2::RE2::Set& set, std::string_view s, std::vector<bool>& hit) {
  std::vector<int> idx;
  if (set.Match(re2::StringPiece(s.data(), s.size()), &idx)) {
    for (int i : idx) hit[i] = true;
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

Result<bool> IgnoreMatcher::Matches(std::string_view path) const {
  if (!c_) return false;
  std::vector<bool> hit(c_->exclusion.size(), false);
  markHits(*c_->set, path, hit);
  for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    markHits(*c_->set, path.substr(0, slash), hit);
  }
  return fold(c_->exclusion, hit);
}

bool IgnoreMatcher::MatchesUnder(std::string_view path, const std::vector<bool>& parent, std::vector<bool>& hits) const {
  if (!c_) return false;
  hits = parent.empty() ? std::vector<bool>(c_->exclusion.size(), false) : parent;
  markHits(*c_->set, path, hits);
  return fold(c_->exclusion, hits);
}

bool IgnoreMatcher::MatchesSelf(std::string_view path) const {
  return c_ && c_->set->Match(re2::StringPiece(path.data(), path.size()), nullptr);
}

bool IgnoreMatcher::HasExclusions() const { return c_ && c_->hasExclusions; }
bool IgnoreMatcher::Empty() const { return !c_; }

Result<std::vector<std::string>> readDockerignore(const std::string& path) {
  std::ifstream in(gopath::Clean(path), std::ios::binary);
  if (!in) return Errorf("open {}: {}", path, std::strerror(errno));
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > kMaxLine) return Errorf("reading {}: line too long", path);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    out.push_back(line);
  }
  if (in.bad()) return Errorf("reading {}: {}", path, std::strerror(errno));
  return out;
}

Result<IgnoreMatcher> NewIgnoreMatcher(const std::string& context_dir) {
  std::string path = context_dir + "/.dockerignore";
  errno = 0;
  std::ifstream probe(path);
  if (!probe) {
    if (errno == ENOENT) return IgnoreMatcher();
  }
  probe.close();
  ZOLVA_ASSIGN_OR_RETURN(std::vector<std::string> lines, readDockerignore(path));
  return IgnoreMatcher::FromPatterns(lines);
}

}  // namespace zolva::agent::ignore
