/*
 * Turns the allowed-tools value of a YAML node into a list of tool patterns, and judges single
 * patterns. Decoding runs through UnmarshalYAML: the node's structure is checked first, then its
 * text is split, then the list must survive being joined and split again before the output is
 * written. The grammar of a pattern is a separate step, reached through ValidateToolPattern, so a
 * decoded list may still hold patterns that it refuses. locateAllowedTools works one level up, on
 * the mapping, and applies the same structural check to the value it finds.
 */
#include "skills/skillspec/tools.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include "base/gorune.h"
#include "base/gotext.h"
#include "skills/skillspec/errors.h"

namespace zolva::skillspec {

namespace {

// Both limits count bytes, not characters, and are inclusive: a pattern of exactly 512 bytes
// passes.
constexpr size_t kMaxPatternBytes = 512;
constexpr size_t kMaxToolNameBytes = 128;

bool isSeparator(uint32_t r) { return r == '\t' || r == '\n' || r == '\r' || r == ' ' || r == ','; }

void appendRune(std::string& out, uint32_t r) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(r), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

// Blank tokens are dropped, so a run of separators adds no empty entries: in "Read, Write" the
// comma flushes "Read" and the space after it flushes nothing. The token is cleared either way,
// ready for the next one.
void flush(std::string& token, std::vector<std::string>& out) {
  std::string trimmed = gotext::TrimSpace(token);
  if (!trimmed.empty()) out.push_back(std::move(trimmed));
  token.clear();
}

bool isControl(uint32_t r) { return r <= 0x1F || (r >= 0x7F && r <= 0x9F); }
// Format characters, such as the zero-width joiner U+200D, are invisible when printed, so they are
// looked up by Unicode category rather than by range.
bool isFormat(uint32_t r) { return utf8proc_category(static_cast<utf8proc_int32_t>(r)) == UTF8PROC_CATEGORY_CF; }

bool validToolName(std::string_view name) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (name.empty() || !letter(name[0])) return false;
  for (char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '_' && c != '-') return false;
  }
  return true;
}

std::string codePoint(uint32_t r) { return fmt::format("U+{:04X}", r); }

// The first backslash, brace, control or format character of the scope.
std::string scopeCharacterProblem(std::string_view scope) {
  for (size_t i = 0; i < scope.size();) {
    // Whole code points are decoded because the controls U+0080 to U+009F take two bytes in UTF-8;
    // a test on single bytes would mistake parts of ordinary letters for them.
    gorune::Decoded d = gorune::DecodeRune(scope.substr(i));
    i += d.width;
    uint32_t r = d.rune;
    if (r == '\\') return "scope contains a backslash; write literal characters, not escape sequences";
    if (r == '{' || r == '}') return "scope contains a brace; write a literal command, not a {placeholder}";
    // Tab and line feed count as controls, so they are refused within a scope even though
    // SplitAllowedTools keeps them there.
    if (isControl(r) || isFormat(r)) return "scope contains control or format character " + codePoint(r);
  }
  return "";
}

Error toolsError(Error err) { return Error(std::make_shared<ToolsError>(std::move(err))); }

constexpr char kNotStrings[] = "allowed-tools must be a string or a list of strings";

bool isNull(const yaml::Node& n) { return n.IsScalar() && n.Tag == "!!null"; }

}  // namespace

std::string AllowedTools::String() const { return gotext::Join(items, ", "); }

// Separators end a token only outside parentheses: "Bash(git add, x) Read" gives "Bash(git add,
// x)" and "Read". An unclosed "(" keeps the depth above 0, so all the text after it stays in one
// token.
std::vector<std::string> SplitAllowedTools(std::string_view text) {
  std::vector<std::string> out;
  std::string token;
  int depth = 0;
  for (size_t i = 0; i < text.size();) {
    gorune::Decoded d = gorune::DecodeRune(text.substr(i));
    i += d.width;
    uint32_t r = d.rune;
    if (r == '(') {
      ++depth;
    } else if (r == ')') {
      // A stray ")" must not take the depth below 0, or the depth == 0 test would fail at the next
      // separator and the tokens after it would run together. The character itself stays in the
      // token for toolPatternProblem to report.
      if (depth > 0) --depth;
    } else if (depth == 0 && isSeparator(r)) {
      flush(token, out);
      continue;
    }
    appendRune(token, r);
  }
  // The last token usually has no separator after it, so it is flushed here.
  flush(token, out);
  return out;
}

// Catches entries that are fine alone but merge with their neighbours once joined. The list
// "Bash(a", "Read" becomes "Bash(a, Read", which splits into one token that differs from "Bash(a",
// so entry 0 is reported.
Status checkRoundTrip(const std::vector<std::string>& tools) {
  std::string canonical = gotext::Join(tools, ", ");
  std::vector<std::string> again = SplitAllowedTools(canonical);
  for (size_t i = 0; i < tools.size(); ++i) {
    if (i >= again.size() || again[i] != tools[i]) {
      return Errorf("allowed-tools entry {} does not survive as its own tool in the canonical string {}",
                    gotext::Quote(tools[i]), gotext::Quote(canonical));
    }
  }
  // The loop has already refused a shorter result, so a different size here means extra tools.
  if (again.size() != tools.size()) {
    return Errorf("allowed-tools canonical string {} does not split back into the same {} tools",
                  gotext::Quote(canonical), tools.size());
  }
  return OkStatus();
}

Status unmarshalYAML(const yaml::Node& value, AllowedTools* out) {
  // Runs first so that aliases, anchors and foreign tags are refused before any text is read.
  // Offset 0 reports lines as the YAML node counts them, not as lines of SKILL.md.
  ZOLVA_RETURN_IF_ERROR(checkToolsValue(value, 0));
  std::vector<std::string> list;
  if (value.IsSequence()) {
    for (const yaml::Node& item : value.Content) {
      if (!item.IsScalar()) return Errorf("{}: list entries must be strings", kNotStrings);
      // Null and blank list entries are skipped, not refused.
      if (isNull(item)) continue;
      std::string text = gotext::TrimSpace(item.Value);
      if (text.empty()) continue;
      std::vector<std::string> split = SplitAllowedTools(text);
      // A list entry must be exactly one token: "Read Write" splits in two and is refused. An
      // entry with invalid bytes fails as well, since splitting replaces them with U+FFFD and the
      // texts then differ.
      if (split.size() != 1 || split[0] != text) {
        return Errorf("allowed-tools list entry {} is not a single tool pattern", gotext::Quote(text));
      }
      list.push_back(std::move(text));
    }
  } else if (value.IsScalar()) {
    // A null value, as in a key with nothing after it, gives an empty list; without this test a
    // written null such as "~" would become a tool name.
    if (!isNull(value)) list = SplitAllowedTools(value.Value);
  } else {
    return NewError(kNotStrings);
  }
  ZOLVA_RETURN_IF_ERROR(checkRoundTrip(list));
  // Assigned only after the checks pass, so a failure leaves the caller's list as it was.
  out->items = std::move(list);
  return OkStatus();
}

Status UnmarshalYAML(const yaml::Node& value, AllowedTools* out) {
  Status s = unmarshalYAML(value, out);
  if (!s.ok()) return toolsError(s.error());
  return OkStatus();
}

std::string toolPatternProblem(std::string_view pattern) {
  if (pattern.size() > kMaxPatternBytes) {
    return fmt::format("exceeds {} bytes (got {})", kMaxPatternBytes, pattern.size());
  }
  // Must come before the loops that decode code points, so that they see only well-formed text.
  if (!gorune::ValidString(pattern)) return "not valid UTF-8";
  for (size_t i = 0; i < pattern.size();) {
    gorune::Decoded d = gorune::DecodeRune(pattern.substr(i));
    i += d.width;
    // These two belong to the separator categories, not to Cf, so isFormat would let them through.
    if (d.rune == 0x2028 || d.rune == 0x2029) return "contains line or paragraph separator " + codePoint(d.rune);
  }
  size_t open = pattern.find('(');
  // Without a "(" the position is npos and the name is the whole pattern.
  std::string_view name = pattern.substr(0, open);
  // Tested before the name's grammar so that "Read)" gets a message about the parenthesis rather
  // than the general one.
  if (name.find(')') != std::string_view::npos) return "\")\" without a matching \"(\"";
  if (name.empty()) return "tool name is empty";
  if (name.size() > kMaxToolNameBytes) {
    return fmt::format("tool name exceeds {} bytes (got {})", kMaxToolNameBytes, name.size());
  }
  if (!validToolName(name)) return "tool name must match [A-Za-z][A-Za-z0-9_-]*";
  if (open == std::string_view::npos) return "";
  std::string_view rest = pattern.substr(open + 1);
  // The closing parenthesis must be the last character: "Bash(ls" lacks it, while "Bash(ls) x" has
  // text after it.
  bool closes = !rest.empty() && rest.back() == ')';
  if (!closes) {
    if (rest.find(')') == std::string_view::npos) return "missing closing \")\"";
    return "unexpected text after the closing \")\"";
  }
  // The subtraction cannot wrap, because a pattern that closes has at least the ")" in rest.
  std::string_view scope = rest.substr(0, rest.size() - 1);
  if (scope.find_first_of("()") != std::string_view::npos) {
    return "scope must be a single parenthesized group with no nested or unbalanced parentheses";
  }
  if (gotext::TrimSpace(scope).empty()) return "scope is empty";
  if (std::string p = scopeCharacterProblem(scope); !p.empty()) return p;
  // The first ":*" must end the scope, which also rules out a second one. In "git:*" it is at 3
  // and 3 + 2 equals the size 5; in "a:*:*" it is at 1 and 3 is not 5.
  size_t star = scope.find(":*");
  if (star != std::string_view::npos && star + 2 != scope.size()) return "\":*\" may appear only at the end of the scope";
  return "";
}

Status ValidateToolPattern(std::string_view pattern) {
  std::string problem = toolPatternProblem(pattern);
  if (problem.empty()) return OkStatus();
  return WrapText(ErrToolPatternValidation(),
                  fmt::format("{}: {}: {}", ErrToolPatternValidation().Message(), gotext::Quote(pattern), problem));
}

// Walks the value and its children. A node's own problem ends the check of that node, while
// problems among its children are collected and reported together. A plain mapping passes here and
// is refused by unmarshalYAML.
Status checkToolsValue(const yaml::Node& value, int lineOffset) {
  int line = value.Start.Line + lineOffset;
  if (value.Kind == yaml::NodeKind::kAlias) return Errorf("allowed-tools cannot use an alias (line {})", line);
  if (!value.Anchor.empty()) return Errorf("allowed-tools cannot carry an anchor (line {})", line);
  // Only tags written out in the file are judged; those resolved by the parser are left alone.
  if (value.ExplicitTag) {
    bool allowed = (value.IsSequence() && value.Tag == "!!seq") ||
                   (value.IsScalar() && (value.Tag == "!!str" || value.Tag == "!!null"));
    if (!allowed) {
      return Errorf("{}: tag {} at line {} is not allowed", kNotStrings, gotext::Quote(value.Tag), line);
    }
  }
  std::vector<Error> problems;
  for (const yaml::Node& child : value.Content) {
    Status s = checkToolsValue(child, lineOffset);
    if (!s.ok()) problems.push_back(s.error());
  }
  if (problems.empty()) return OkStatus();
  if (problems.size() == 1) return problems[0];
  return Join(std::move(problems));
}

// Content alternates keys and values, so the loop steps by two and the value of the key at i is at
// i + 1. The loop goes on after a match, because a later key may be a duplicate or of a forbidden
// kind.
Result<int> locateAllowedTools(const yaml::Node& mapping, int lineOffset) {
  int found = -1, foundLine = 0;
  for (size_t i = 0; i + 1 < mapping.Content.size(); i += 2) {
    const yaml::Node& key = mapping.Content[i];
    int line = key.Start.Line + lineOffset;
    if (key.Kind == yaml::NodeKind::kAlias) {
      return Errorf("SKILL.md: frontmatter key at line {} is an alias; aliases cannot be used as keys", line);
    }
    if (key.IsScalar()) {
      // A merge key could bring in allowed-tools from another mapping, where this search would not
      // see it.
      if (key.Tag == "!!merge") return Errorf("SKILL.md: frontmatter merge key (<<) at line {} is not allowed", line);
      if (!key.Anchor.empty()) {
        return Errorf("SKILL.md: frontmatter key {} at line {} has an anchor; anchors cannot be used on keys",
                      gotext::Quote(key.Value), line);
      }
      if (key.ExplicitTag && key.Tag != "!!str") {
        return Errorf("SKILL.md: frontmatter key {} at line {} has tag {}; only !!str is allowed on keys",
                      gotext::Quote(key.Value), line, gotext::Quote(key.Tag));
      }
      if (key.Value == "allowed-tools") {
        // found starts at -1 because 0 is a valid position, that of the first key.
        if (found >= 0) return Errorf("SKILL.md: duplicate allowed-tools key (lines {} and {})", foundLine, line);
        found = static_cast<int>(i);
        foundLine = line;
      }
      continue;
    }
    return Errorf("SKILL.md: frontmatter key at line {} must be a string", line);
  }
  if (found >= 0) {
    // The value is checked after the loop, so problems with keys are reported first.
    Status s = checkToolsValue(mapping.Content[found + 1], lineOffset);
    if (!s.ok()) return Wrap(s.error(), "SKILL.md");
  }
  return found;
}

}  // namespace zolva::skillspec
