// The lexis of CEL over the code points of a Source: numbers, strings and
// bytes in every quoting (raw, triple-quoted) with their escapes decoded,
// identifiers, keywords and punctuation; white space and // comments skipped.
#pragma once

#include <cstdint>
#include <string>

#include "cel/ast.h"
#include "cel/source.h"

namespace zolva::cel {

enum class Tok {
  kEnd, kError, kIdent, kLiteral,
  kLParen, kRParen, kLBracket, kRBracket, kLBrace, kRBrace,
  kDot, kComma, kColon, kQuestion,
  kPlus, kMinus, kStar, kSlash, kPercent, kBang,
  kEq, kNe, kLt, kLe, kGt, kGe, kAnd, kOr, kIn,
};

struct Token {
  Tok kind = Tok::kEnd;
  int32_t offset = 0;
  std::string text;    // identifier name, or the error's message
  Constant literal;    // kLiteral
  bool negatable_int = false;  // 9223372036854775808, valid only after "-"
};

class Lexer {
 public:
  explicit Lexer(const Source& source) : cps_(source.code_points()) {}
  Token Next();

 private:
  uint32_t at(int32_t i) const { return i < static_cast<int32_t>(cps_.size()) ? cps_[i] : 0; }
  bool more(int32_t i) const { return i < static_cast<int32_t>(cps_.size()); }
  void skipSpaceAndComments();
  Token number();
  Token integer(Token t, const std::string& digits, int base);
  Token quoted(int32_t start, bool raw, bool bytes);
  Token error(int32_t offset, std::string message);

  const std::vector<uint32_t>& cps_;
  int32_t pos_ = 0;
};

// The words that can never name an identifier or a global function.
bool IsReservedWord(const std::string& word);

}  // namespace zolva::cel
