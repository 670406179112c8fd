/*
 * Reads the module path out of go.mod text in two passes. The lexer first cuts the whole input
 * into lines of tokens, dropping blanks and comments, and then ParseLax walks those lines and
 * hands each statement, or each line of a parenthesised block, to one directive handler. That
 * handler interprets only the module verb. Errors carry the file name and a line number, and the
 * first one ends the parse.
 */
#include "libraries/gomod/modfile.h"

#include <vector>

#include <fmt/format.h>

namespace zolva::gomod {

namespace {

struct Token {
  std::string text;
  bool punct = false;  // one of ( ) [ ] { } ,
};

// Lines without tokens are not kept, so tokens is never empty in the lexer's output and number can
// skip values.
struct Line {
  int number = 0;
  std::vector<Token> tokens;
};

// The newline is left out because it ends a Line and must reach the lexer's own branch.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool isPunct(char c) { return c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}' || c == ','; }

// Serves for one pass, since lines() does not reset the position. It holds views, so file and data
// must outlive it; the tokens own their text.
class Lexer {
 public:
  Lexer(std::string_view file, std::string_view data) : file_(file), data_(data) {}

  Result<std::vector<Line>> lines() {
    std::vector<Line> out;
    Line current{1, {}};
    while (pos_ < data_.size()) {
      const char c = data_[pos_];
      if (c == '\n') {
        if (!current.tokens.empty()) out.push_back(std::move(current));
        ++pos_;
        ++line_;
        current = Line{line_, {}};
      } else if (isSpace(c)) {
        ++pos_;
      } else if (data_.substr(pos_, 2) == "//") {
        while (pos_ < data_.size() && data_[pos_] != '\n') ++pos_;
      } else if (data_.substr(pos_, 2) == "/*") {
        return fail("mod files must use // comments, not /* */ comments");
      } else if (isPunct(c)) {
        current.tokens.push_back({std::string(1, c), true});
        ++pos_;
      } else if (c == '"' || c == '`') {
        ZOLVA_ASSIGN_OR_RETURN(std::string s, quoted(c));
        current.tokens.push_back({std::move(s), false});
      } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
        return fail(fmt::format("unexpected input character {:#x}", static_cast<unsigned char>(c)));
      } else {
        // The branches above have ruled out every character that stops this loop, so at least one
        // is consumed and the outer loop advances. A "//" ends a word: "example.com/a//b" gives
        // "example.com/a" and a comment. The unsigned cast lets UTF-8 bytes through where char is
        // signed.
        const size_t start = pos_;
        while (pos_ < data_.size() && !isSpace(data_[pos_]) && data_[pos_] != '\n' && !isPunct(data_[pos_]) &&
               data_[pos_] != '"' && data_[pos_] != '`' && data_.substr(pos_, 2) != "//" &&
               static_cast<unsigned char>(data_[pos_]) >= 0x20 && data_[pos_] != 0x7f) {
          ++pos_;
        }
        current.tokens.push_back({std::string(data_.substr(start, pos_ - start)), false});
      }
    }
    if (!current.tokens.empty()) out.push_back(std::move(current));
    return out;
  }

 private:
  Error fail(const std::string& why) const { return Errorf("{}:{}: {}", file_, line_, why); }

  // The string's token text, quotes included (checked here, read later).
  Result<std::string> quoted(char quote) {
    const size_t start = pos_++;
    while (pos_ < data_.size()) {
      const char c = data_[pos_];
      if (c == quote) {
        ++pos_;
        return std::string(data_.substr(start, pos_ - start));
      }
      if (c == '\n' && quote == '"') return fail("unexpected newline in string");
      // A raw string may span lines. Counting them keeps later numbers right, while the current
      // Line keeps the number it began with.
      if (c == '\n') ++line_;
      // The character after a backslash is stepped over, so an escaped quote does not end the
      // string.
      if (c == '\\' && quote == '"') ++pos_;
      ++pos_;
    }
    return fail("unexpected EOF in string");
  }

  std::string_view file_, data_;
  size_t pos_ = 0;
  int line_ = 1;
};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Go's strconv.Unquote for the escapes a module path can use; others fail.
Result<std::string> unquote(const std::string& token) {
  if (token.front() == '`') return token.substr(1, token.size() - 2);
  if (token.front() != '"') return token;
  std::string out;
  for (size_t i = 1; i + 1 < token.size(); ++i) {
    char c = token[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i + 2 >= token.size()) return NewError("invalid syntax");
    c = token[++i];
    switch (c) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'x': {
        // i stands on the x, and two digits plus the closing quote must follow. In "\x2f" i is 2
        // and the size 6, so 5 < 6 passes and 2 * 16 + 15 = 47 gives '/'.
        if (i + 3 >= token.size() || hexValue(token[i + 1]) < 0 || hexValue(token[i + 2]) < 0) {
          return NewError("invalid syntax");
        }
        out += static_cast<char>(hexValue(token[i + 1]) * 16 + hexValue(token[i + 2]));
        i += 2;
        break;
      }
      default:
        return NewError("invalid syntax");
    }
  }
  return out;
}

}  // namespace

// A file without a module statement still parses: hasModule stays false and the caller must check
// it. It is the flag to test, as module "" sets it and leaves modulePath empty.
Result<ModFile> ParseLax(std::string_view file, std::string_view data) {
  ZOLVA_ASSIGN_OR_RETURN(std::vector<Line> lines, Lexer(file, data).lines());
  ModFile out;
  auto at = [&](const Line& l, const std::string& why) { return Errorf("{}:{}: {}", file, l.number, why); };
  auto directive = [&](const std::string& verb, const Line& l, const std::vector<Token>& args) -> Status {
    if (verb != "module") return OkStatus();
    if (out.hasModule) return at(l, "repeated module statement");
    out.hasModule = true;
    // A lone "module" arrives with no arguments and fails here too.
    if (args.size() != 1 || args[0].punct) return at(l, "usage: module module/path");
    auto path = unquote(args[0].text);
    if (!path.ok()) return at(l, "invalid quoted string: " + path.error().Message());
    out.modulePath = *path;
    return OkStatus();
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    const std::vector<Token>& t = l.tokens;
    if (t[0].punct) return at(l, fmt::format("syntax error (unexpected {})", t[0].text));
    const bool block = t.size() == 2 && t[1].punct && t[1].text == "(";
    if (!block) {
      for (const Token& tok : t) {
        if (tok.punct && tok.text != ",") return at(l, fmt::format("syntax error (unexpected {})", tok.text));
      }
      ZOLVA_RETURN_IF_ERROR(directive(t[0].text, l, {t.begin() + 1, t.end()}));
      continue;
    }
    const std::string verb = t[0].text;
    // The index is shared with the outer loop, which resumes after the closing parenthesis. l
    // still refers to the opening line, so an unterminated block is reported where it began.
    for (++i;; ++i) {
      if (i == lines.size()) return at(l, "syntax error (unterminated block started at this line)");
      const Line& inner = lines[i];
      if (inner.tokens.size() == 1 && inner.tokens[0].punct && inner.tokens[0].text == ")") break;
      for (const Token& tok : inner.tokens) {
        if (tok.punct && tok.text != ",") return at(inner, fmt::format("syntax error (unexpected {})", tok.text));
      }
      // Inner lines carry no verb of their own, so the block's verb is passed along: two paths
      // inside "module (" count as a repeated statement.
      ZOLVA_RETURN_IF_ERROR(directive(verb, inner, inner.tokens));
    }
  }
  return out;
}

}  // namespace zolva::gomod
