// Text files: references on lines that something marks as being about an
// image (an image-named assignment, --image, docker run, FROM ...), and in
// Terraform the lines inside image-valued structures and the defaults of
// image-named variables.
#include <re2/re2.h>

#include "images/imageref/imageref.h"
#include "images/tree/tree.h"

namespace zolva::imageref {

namespace {

// Group 1 is the name with its registry, group 2 the tag and group 3 the digest.
// "ghcr.io/org/app:1.2" gives "ghcr.io/org/app" and "1.2". A first part counts as a registry when
// it has a dot or a port or is localhost, so the 5000 in "registry:5000/app:1" is read as a port,
// not as a tag.
const RE2& referencePattern() {
  static const RE2 re(
      R"(\b((?:(?:[a-z0-9][a-z0-9-]*(?:\.[a-z0-9-]+)+(?::\d+)?|[a-z0-9][a-z0-9-]*:\d+|localhost)/)?[a-z0-9][a-z0-9._-]*(?:/[a-z0-9][a-z0-9._-]*)*)(?::([a-zA-Z0-9][a-zA-Z0-9._-]{0,127}))?(?:@(sha256:[a-f0-9]{64}))?)");
  return re;
}
// Case is ignored, and words before "image" must be joined by "_" or "-": "base_image =" is a cue,
// while "baseImage =" is not, since no word boundary precedes its "Image".
const RE2& cuePattern() {
  static const RE2 re(
      R"((?i)(\b(?:[a-z0-9]+[_-])*image[a-z0-9_-]*\s*[?:+]?[:=]|--image[=\s]|\b(?:docker|podman|nerdctl)\s+(?:run|pull|push|build|tag|create)\b|\bcrane\s+(?:copy|cp|pull|digest|append)\b|\bko\s+(?:build|publish|apply|resolve)\b|\bFROM\s))");
  return re;
}
const RE2& variablePattern() {
  static const RE2 re(R"re(^\s*variable\s+"([^"]*)")re");
  return re;
}
// Takes a whole variable name, unlike cuePattern, which also wants the assignment sign after it.
const RE2& imageNamePattern() {
  static const RE2 re(R"((?i)^(?:[a-z0-9]+[_-])*image[a-z0-9_-]*$)");
  return re;
}
const RE2& defaultLinePattern() {
  static const RE2 re(R"(^\s*default\s*=)");
  return re;
}
// Finds a default that shares its line with the opening brace, which defaultLinePattern misses
// because it is anchored to the line start.
const RE2& inlineDefaultPattern() {
  static const RE2 re(R"([{\s]default\s*=)");
  return re;
}
const RE2& heredocPattern() {
  static const RE2 re(R"(^<<-?([A-Za-z_][A-Za-z0-9_]*))");
  return re;
}

bool cueMatches(std::string_view text) { return RE2::PartialMatch(text, cuePattern()); }

// Must agree with what \b in referencePattern treats as a word byte; scanText relies on that when
// it resumes in mid-line.
bool isRegexpWordByte(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool isDelimiter(char c) {
  static constexpr std::string_view kDelims = " \t\"'`=,()[]<>;|";
  return kDelims.find(c) != std::string_view::npos;
}

// The match is a piece of a larger expression (a path, a variable).
bool fragment(std::string_view text, size_t start, size_t end) {
  // The neighbouring bytes decide first: in "$REPO/app:1.0" the match "app:1.0" follows a slash,
  // so it is only the tail of a longer path.
  if (start > 0) {
    char b = text[start - 1];
    if (b == '/' || b == '$' || b == '{' || b == '}') return true;
  }
  if (end < text.size()) {
    char a = text[end];
    if (a == '@' || a == '$' || a == '{') return true;
  }
  // This has to come before the search for "$" below. In "${IMAGE:-nginx:1.25}" the match stands
  // between ":-" and "}", and is a complete reference although the surrounding expression holds a
  // "$".
  if (start >= 2 && end < text.size() && text[end] == '}') {
    std::string_view two = text.substr(start - 2, 2);
    if (two == ":-" || two == ":=") return false;  // a parameter expansion's default
  }
  // Widen the match to the nearest delimiters and reject it if a variable is glued on anywhere:
  // "app:1.0" in "$TAG-app:1.0" widens to the whole word and is dropped.
  size_t s = start, e = end;
  while (s > 0 && !isDelimiter(text[s - 1])) s--;
  while (e < text.size() && !isDelimiter(text[e])) e++;
  return text.substr(s, e - s).find('$') != std::string_view::npos;
}

// A digest or a port pair is no image name.
bool skipName(std::string_view name) {
  // In "8080:80" the pattern sees name "8080" and tag "80"; with no lowercase letter in the name
  // it is skipped. A name with a slash is left for Validate to judge.
  if (name.find('/') != std::string_view::npos) return false;
  if (name == "sha256") return true;
  for (char c : name)
    if (c >= 'a' && c <= 'z') return false;
  return true;
}

// The state of one Terraform file across its lines.
class hclScope {
 public:
  // The text to scan and whether it is cued.
  std::pair<std::string, bool> line(std::string_view raw) {
    // Heredoc bodies bypass code() and cued(), so their brackets, quotes and comment signs cannot
    // disturb the depth. A body line is cued by its own text alone, and the line holding just the
    // end word closes the heredoc.
    if (!heredocEnd_.empty()) {
      std::string_view t = raw;
      while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
      while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
      if (t == heredocEnd_) heredocEnd_.clear();
      return {std::string(raw), cueMatches(raw)};
    }
    std::string c = code(raw);
    bool cue = cued(c, cueMatches(c));
    return {std::move(c), cue};
  }

 private:
  // Returns the line without its comments. Strings are copied whole, so the "//" of a quoted URL
  // does not cut the line. A block comment carries over to later lines through inBlockComment_,
  // but a string never does.
  std::string code(std::string_view raw) {
    std::string out;
    bool inString = false;
    for (size_t i = 0; i < raw.size(); i++) {
      char c = raw[i];
      if (inBlockComment_) {
        if (raw.compare(i, 2, "*/") == 0) {
          inBlockComment_ = false;
          i++;
        }
        continue;
      }
      if (inString) {
        out.push_back(c);
        // The escaped byte is copied along with its backslash, so that \" does not end the string.
        if (c == '\\' && i + 1 < raw.size()) {
          out.push_back(raw[++i]);
        } else if (c == '"') {
          inString = false;
        }
        continue;
      }
      if (c == '"') {
        inString = true;
        out.push_back(c);
      } else if (c == '#' || raw.compare(i, 2, "//") == 0) {
        break;
      } else if (raw.compare(i, 2, "/*") == 0) {
        inBlockComment_ = true;
        i++;
      } else {
        std::string word;
        // Setting heredocEnd_ here affects the next line onward; the rest of the opening line is
        // still read as code. "<<-EOT" stores "EOT".
        if (c == '<' && RE2::PartialMatch(raw.substr(i), heredocPattern(), &word)) heredocEnd_ = word;
        out.push_back(c);
      }
    }
    return out;
  }

  // Expects text already stripped by code(). Brackets inside strings, such as those of
  // "${var.tag}", do not count.
  static int bracketDelta(std::string_view code) {
    int d = 0;
    bool inString = false;
    for (size_t i = 0; i < code.size(); i++) {
      char c = code[i];
      if (inString) {
        if (c == '\\') {
          i++;
        } else if (c == '"') {
          inString = false;
        }
        continue;
      }
      if (c == '"') inString = true;
      if (c == '[' || c == '{') d++;
      if (c == ']' || c == '}') d--;
    }
    return d;
  }

  bool cued(const std::string& code, bool cueMatched) {
    // Decided with the depth before this line. After "images = {" at depth 0, cueDepth_ is 0 and
    // depth_ is 1, so the entries below are cued, and so is the closing "}" line, which ends the
    // cue only afterwards.
    bool cue = cueMatched || (cueActive_ && cueDepth_ < depth_);
    std::string name;
    // Only a top-level block counts. Its attributes sit at depth 1, so a "default" nested deeper,
    // in an object type for example, is not taken for the variable's own.
    if (depth_ == 0 && RE2::PartialMatch(code, variablePattern(), &name) && RE2::FullMatch(name, imageNamePattern())) {
      inImageVariable_ = true;
      variableDepth_ = 1;
      if (RE2::PartialMatch(code, inlineDefaultPattern())) cue = true;
    } else if (inImageVariable_ && depth_ == variableDepth_ && RE2::PartialMatch(code, defaultLinePattern())) {
      cue = true;
    }
    int old = depth_;
    // Clamped at zero, so a surplus closing bracket cannot keep later top-level variables from
    // being recognised.
    depth_ = std::max(0, depth_ + bracketDelta(code));
    // An outer cue is kept when a nested line is cued too; otherwise the end of the inner
    // structure would end the outer one.
    if (cue && !cueActive_ && depth_ > old) {
      cueActive_ = true;
      cueDepth_ = old;
    }
    if (cueActive_ && cueDepth_ >= depth_) cueActive_ = false;
    // Also ends a one-line variable block, whose brackets balance and leave the depth at 0.
    if (inImageVariable_ && depth_ < variableDepth_) inImageVariable_ = false;
    return cue;
  }

  int depth_ = 0;
  bool inImageVariable_ = false;
  int variableDepth_ = 0;
  bool cueActive_ = false;
  int cueDepth_ = 0;
  bool inBlockComment_ = false;
  std::string heredocEnd_;
};

bool isTerraform(std::string_view path) {
  std::string_view base = images::tree::Base(path);
  auto ends = [&](std::string_view suf) {
    return base.size() >= suf.size() && base.compare(base.size() - suf.size(), suf.size(), suf) == 0;
  };
  return ends(".tf") || ends(".tfvars");
}

// Delivers the references of one cued text; false when the visitor ends.
bool scanText(std::string_view text, const std::string& path, int lineNo,
              const std::function<bool(const Ref&)>& visit) {
  const RE2& re = referencePattern();
  size_t pos = 0;
  while (pos <= text.size()) {
    std::string_view rest = text.substr(pos);
    re2::StringPiece groups[4];
    if (!re.Match(rest, 0, rest.size(), RE2::UNANCHORED, groups, 4)) return true;
    size_t start = pos + static_cast<size_t>(groups[0].data() - rest.data());
    size_t end = start + groups[0].size();
    // RE2 sees only the rest of the text, so \b holds at its start even in the middle of a word,
    // for instance after a digest's 64 hex digits when more follow. Move past that word and search
    // again.
    if (start == pos && pos != 0 && isRegexpWordByte(text[pos - 1])) {
      pos++;
      while (pos < text.size() && isRegexpWordByte(text[pos - 1])) pos++;
      if (pos >= text.size()) return true;
      continue;
    }
    bool tagged = !groups[2].empty() || !groups[3].empty();
    std::string_view name(groups[1].data(), groups[1].size());
    std::string_view matched = text.substr(start, end - start);
    // A bare name is not reported: on a cued line any word would match the pattern, and only a tag
    // or digest sets a reference apart.
    if (tagged && !fragment(text, start, end) && !skipName(name) && Validate(matched)) {
      Ref r;
      r.Image = std::string(matched);
      r.File = path;
      r.Line = lineNo;
      if (!visit(r)) return false;
    }
    pos = end > pos ? end : pos + 1;
  }
  return true;
}

}  // namespace

Status VisitText(const std::string& path, std::string_view content, const std::function<bool(const Ref&)>& visit) {
  std::optional<hclScope> scope;
  if (isTerraform(path)) scope.emplace();
  size_t start = 0;
  for (int lineNo = 1; start < content.size(); lineNo++) {
    size_t nl = content.find('\n', start);
    size_t end = nl == std::string_view::npos ? content.size() : nl;
    size_t withBreak = end - start + (nl == std::string_view::npos ? 0 : 1);
    // The limit counts the line break. References on earlier lines have already reached the
    // visitor when this error is returned.
    if (withBreak > kMaxTextLineBytes) return Errorf("scanning {}: token too long", path);
    std::string_view line = content.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end + 1;
    std::string text;
    bool cued = false;
    if (scope) {
      std::tie(text, cued) = scope->line(line);
    } else {
      text = std::string(line);
      cued = cueMatches(line);
    }
    // A visitor that asks to stop is not a failure, so the caller gets an OK status.
    if (cued && !scanText(text, path, lineNo, visit)) return OkStatus();
  }
  return OkStatus();
}

// When a line is too long, the references found before it are returned together with Err.
Extracted ExtractText(const std::string& path, std::string_view content) {
  Extracted out;
  Status st = VisitText(path, content, [&](const Ref& r) {
    out.Refs.Add(r);
    return true;
  });
  if (!st.ok()) out.Err = st.error();
  return out;
}

}  // namespace zolva::imageref
