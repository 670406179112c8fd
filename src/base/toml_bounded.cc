#include "base/toml_bounded.h"

#include <algorithm>
#include <new>
#include <optional>

#include <fmt/format.h>

#include "base/parse_budget.h"

namespace zolva::boundedtoml {
namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }
bool lineBreak(char c) { return c == '\n' || c == '\r'; }

// The scan, one pass over the text. It reads what toml++ builds from:
// table headers, keys, and values with their strings, arrays and inline
// tables; wherever the text is no valid TOML it reads on as best it can
// (toml++ refuses it there, having built no more than the scan counted). A
// key's parts are counted as its dots outside quotes, whatever its bytes,
// so no text toml++ takes can hold more than the scan counts.
class Scan {
 public:
  explicit Scan(std::string_view text) : text_(text) {}

  Status Run() {
    for (size_t at = 0;;) {
      at = skipTrivia(at, true);
      if (at >= text_.size() || refusal_) break;
      at = text_[at] == '[' ? header(at) : statement(at);
      at = lineEnd(at);
    }
    if (refusal_) return *refusal_;
    return OkStatus();
  }

 private:
  // "[a.b]" or "[[a.b]]": the table of its last part, two levels a part.
  size_t header(size_t at) {
    size_t from = at;
    at += text_.substr(at, 2) == "[[" ? 2 : 1;
    int parts = 0;
    at = keyParts(at, "]", &parts);
    tableDepth_ = 2 * parts;
    nodes(from, 2 * static_cast<uint64_t>(parts));
    depth(from, tableDepth_);
    return at;
  }

  // "key = value" in the table of the last header.
  size_t statement(size_t at) {
    size_t key = at;
    int parts = 0;
    at = keyParts(at, "=", &parts);
    nodes(key, static_cast<uint64_t>(parts));
    if (!depth(key, tableDepth_ + parts) || at >= text_.size() || text_[at] != '=') return at;
    return value(at + 1, tableDepth_ + parts);
  }

  // Reads a key up to one of `stops` (or the line's end), counting its
  // parts: one, and one more for each dot outside a quoted part.
  size_t keyParts(size_t at, std::string_view stops, int* parts) {
    *parts = 1;
    while (at < text_.size() && !lineBreak(text_[at]) && stops.find(text_[at]) == std::string_view::npos) {
      char c = text_[at];
      if (c == '"' || c == '\'') {
        at = string(at);
        continue;
      }
      if (c == '.') ++*parts;
      ++at;
    }
    return at;
  }

  // A value standing `level` levels deep; just past it.
  size_t value(size_t at, int level) {
    at = skipTrivia(at, false);
    if (at >= text_.size()) return at;
    nodes(at, 1);
    if (!depth(at, level)) return text_.size();
    switch (text_[at]) {
      case '"':
      case '\'': return string(at);
      case '[': return array(at + 1, level);
      case '{': return inlineTable(at + 1, level);
      default: break;
    }
    // A number, a boolean or a date (which may hold a blank).
    while (at < text_.size() && !lineBreak(text_[at]) && std::string_view(",]}#").find(text_[at]) == std::string_view::npos)
      ++at;
    return at;
  }

  // An array's elements (over lines, with comments), one level deeper.
  size_t array(size_t at, int level) {
    for (;;) {
      at = skipTrivia(at, true);
      if (at >= text_.size() || refusal_) return text_.size();
      char c = text_[at];
      if (c == ']') return at + 1;
      if (c == ',' || c == '}' || c == '=') {
        ++at;  // toml++ refuses a stray one; the scan reads on
        continue;
      }
      at = value(at, level + 1);
    }
  }

  // An inline table's keys and values.
  size_t inlineTable(size_t at, int level) {
    for (;;) {
      at = skipTrivia(at, true);
      if (at >= text_.size() || refusal_) return text_.size();
      char c = text_[at];
      if (c == '}') return at + 1;
      if (c == ',' || c == ']') {
        ++at;
        continue;
      }
      int parts = 0;
      size_t key = at;
      at = keyParts(at, "=,}", &parts);
      nodes(key, static_cast<uint64_t>(parts));
      if (!depth(key, level + parts)) return text_.size();
      if (at < text_.size() && text_[at] == '=') at = value(at + 1, level + parts);
      else if (at == key) ++at;
    }
  }

  // Just past the string at `at`: basic or literal, on one line or many.
  size_t string(size_t at) {
    char quote = text_[at];
    std::string_view triple = quote == '"' ? "\"\"\"" : "'''";
    bool multiline = text_.substr(at, 3) == triple;
    size_t i = at + (multiline ? 3 : 1);
    while (i < text_.size()) {
      char c = text_[i];
      if (c == '\\' && quote == '"') {
        i += 2;
      } else if (c == quote) {
        if (!multiline) return i + 1;
        size_t run = i;
        while (run < text_.size() && text_[run] == quote) ++run;
        if (run - i >= 3) return run;  // the closing quotes, and up to two of the text's before them
        i = run;
      } else if (!multiline && lineBreak(c)) {
        return i;  // toml++ refuses the line break
      } else {
        ++i;
      }
    }
    return text_.size();
  }

  size_t skipTrivia(size_t at, bool lines) {
    while (at < text_.size()) {
      char c = text_[at];
      if (blank(c) || (lines && lineBreak(c))) {
        ++at;
      } else if (c == '#') {
        while (at < text_.size() && !lineBreak(text_[at])) ++at;
      } else {
        break;
      }
    }
    return at;
  }

  // Past the rest of a statement's or a header's line, which holds a
  // comment at most.
  size_t lineEnd(size_t at) {
    while (at < text_.size() && !lineBreak(text_[at])) {
      char c = text_[at];
      if (c == '#') {
        while (at < text_.size() && !lineBreak(text_[at])) ++at;
        break;
      }
      at = (c == '"' || c == '\'') ? string(at) : at + 1;
    }
    return at;
  }

  bool depth(size_t at, int level) {
    if (level <= kMaxDepth) return true;
    refuse(at, fmt::format("nesting exceeds {} levels", kMaxDepth));
    return false;
  }

  void nodes(size_t at, uint64_t count) {
    nodes_ += count;
    if (nodes_ > kMaxNodes) refuse(at, fmt::format("the document is too large to read: {} nodes", kMaxNodes));
  }

  void refuse(size_t at, std::string problem) {
    if (refusal_) return;
    size_t line = 1, lineStart = 0;
    for (size_t i = 0; i < at && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        lineStart = i + 1;
      }
    }
    size_t column = 1;
    for (size_t i = lineStart; i < at && i < text_.size(); ++i)
      if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) ++column;
    refusal_ = Errorf("line {}, column {}: {}", line, column, problem);
  }

  std::string_view text_;
  int tableDepth_ = 0;
  uint64_t nodes_ = 0;
  std::optional<Error> refusal_;
};

}  // namespace

Status CheckShape(std::string_view text) { return Scan(text).Run(); }

Result<toml::table> Parse(std::string_view text) {
  ZOLVA_RETURN_IF_ERROR(CheckShape(text));
  ParseBudget budget(text.size());
  std::optional<Error> err;
  try {
    toml::table doc = toml::parse(text);
    if (!budget.Exhausted()) return doc;
  } catch (const toml::parse_error& e) {
    err = Errorf("line {}, column {}: {}", e.source().begin.line, e.source().begin.column, e.description());
  } catch (const std::bad_alloc&) {
    if (!budget.Exhausted()) err = NewError("out of memory reading the TOML document");
  }
  if (budget.Exhausted()) return budget.Refusal("the TOML document");
  return *err;
}

}  // namespace zolva::boundedtoml
