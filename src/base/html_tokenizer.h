// A small HTML tokenizer: start and end tags with their attributes, text
// and comments, with character references unescaped. It reads the way a
// browser's tokenizer does for well-formed and common broken input, without
// building a tree; callers walk the tokens.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zolva::html {

enum class TokenType { Text, StartTag, EndTag, SelfClosingTag, Comment, Doctype };

struct Attribute {
  std::string Key;  // lower case
  std::string Val;  // unescaped
};

struct Token {
  TokenType Type = TokenType::Text;
  std::string Data;  // the tag name in lower case, or the unescaped text
  std::vector<Attribute> Attr;
};

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view input) : in_(input) {}
  // The next token; false at the end of the input.
  bool Next(Token* out);

 private:
  bool opensMarkup(size_t at) const;
  bool readTag(Token* out);
  bool readMarkup(Token* out);
  void readAttributes(Token* out);
  void readRawText(Token* out);

  std::string_view in_;
  size_t pos_ = 0;
  std::string rawTag_;  // set after <script>, <style>, <textarea>, <title>
};

// Character references of `text` replaced by what they stand for;
// `inAttribute` keeps a legacy reference followed by a letter, digit or "="
// as written, as attribute values do.
std::string UnescapeString(std::string_view text, bool inAttribute = false);

}  // namespace zolva::html
