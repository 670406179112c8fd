/*
 * Turns code points into tokens on demand, each call to Next() resuming at pos_, the one cursor
 * the member functions share. Next() skips blanks and picks a path from the first character:
 * number() and integer() for numerals, quoted() for strings, inline code for words and
 * punctuation. Peeking past the end reads as 0, so lookahead needs no bounds check. A failure
 * comes back as an error token, and the input then counts as used up.
 */
#include "cel/lexer.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace zolva::cel {

namespace {

bool isDigit(uint32_t c) { return c >= '0' && c <= '9'; }
bool isHex(uint32_t c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isIdentStart(uint32_t c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isIdentPart(uint32_t c) { return isIdentStart(c) || isDigit(c); }
// Needs a character isHex() accepts. Setting bit 0x20 folds upper case to lower: 'F' becomes 'f',
// giving 5 + 10 = 15.
uint32_t hexValue(uint32_t c) {
  if (isDigit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

}  // namespace

// Matches whole words, case included. "in", "true", "false" and "null" are absent because Next()
// turns them into tokens of their own.
bool IsReservedWord(const std::string& word) {
  static const std::array<const char*, 17> kReserved = {
      "as", "break", "const", "continue", "else", "for", "function", "if", "import",
      "let", "loop", "package", "namespace", "return", "var", "void", "while"};
  for (const char* r : kReserved) {
    if (word == r) return true;
  }
  return false;
}

Token Lexer::error(int32_t offset, std::string message) {
  Token t;
  t.kind = Tok::kError;
  t.offset = offset;
  t.text = std::move(message);
  // Jumping to the end makes the following Next() return kEnd, so one bad character can't set off
  // a string of further errors.
  pos_ = static_cast<int32_t>(cps_.size());
  return t;
}

void Lexer::skipSpaceAndComments() {
  while (more(pos_)) {
    uint32_t c = at(pos_);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      ++pos_;
    } else if (c == '/' && at(pos_ + 1) == '/') {
      while (more(pos_) && at(pos_) != '\n') ++pos_;
    } else {
      break;
    }
  }
}

Token Lexer::Next() {
  skipSpaceAndComments();
  Token t;
  t.offset = pos_;
  // A fresh Token is already kEnd, so the end of input needs no more work and can be asked for
  // repeatedly.
  if (!more(pos_)) return t;
  uint32_t c = at(pos_);
  // A dot starts a number only when a digit follows: ".5" is a double, while ".x" is a dot and
  // then a name.
  if (isDigit(c) || (c == '.' && isDigit(at(pos_ + 1)))) return number();
  if (isIdentStart(c)) {
    int32_t start = pos_;
    std::string word;
    while (more(pos_) && isIdentPart(at(pos_))) word += static_cast<char>(at(pos_++));
    // String prefixes: r, b and both, in either order and case.
    uint32_t q = at(pos_);
    // Only a word of one or two letters touching a quote can be a prefix. A repeated letter, as in
    // rr"x", clears the flag, and the word is then read as an identifier with the string as the
    // next token.
    if ((q == '"' || q == '\'') && word.size() <= 2) {
      bool raw = false, bytes = false, prefix = true;
      for (char ch : word) {
        if ((ch == 'r' || ch == 'R') && !raw) raw = true;
        else if ((ch == 'b' || ch == 'B') && !bytes) bytes = true;
        else prefix = false;
      }
      if (prefix) return quoted(start, raw, bytes);
    }
    if (word == "true" || word == "false") {
      t.kind = Tok::kLiteral;
      t.literal.kind = Constant::Kind::kBool;
      t.literal.bool_value = word == "true";
    } else if (word == "null") {
      t.kind = Tok::kLiteral;
      t.literal.kind = Constant::Kind::kNull;
    } else if (word == "in") {
      t.kind = Tok::kIn;
    } else {
      t.kind = Tok::kIdent;
      t.text = std::move(word);
    }
    return t;
  }
  if (c == '"' || c == '\'') return quoted(pos_, false, false);
  ++pos_;
  // Runs after the first character is consumed and takes the second only on a match, so "<=" gives
  // kLe and "<5" gives kLt with the 5 still unread.
  auto two = [&](uint32_t second, Tok yes, Tok no) {
    if (at(pos_) == second) {
      ++pos_;
      return yes;
    }
    return no;
  };
  switch (c) {
    case '(': t.kind = Tok::kLParen; break;
    case ')': t.kind = Tok::kRParen; break;
    case '[': t.kind = Tok::kLBracket; break;
    case ']': t.kind = Tok::kRBracket; break;
    case '{': t.kind = Tok::kLBrace; break;
    case '}': t.kind = Tok::kRBrace; break;
    case '.': t.kind = Tok::kDot; break;
    case ',': t.kind = Tok::kComma; break;
    case ':': t.kind = Tok::kColon; break;
    case '?': t.kind = Tok::kQuestion; break;
    case '+': t.kind = Tok::kPlus; break;
    case '-': t.kind = Tok::kMinus; break;
    case '*': t.kind = Tok::kStar; break;
    case '/': t.kind = Tok::kSlash; break;
    case '%': t.kind = Tok::kPercent; break;
    case '!': t.kind = two('=', Tok::kNe, Tok::kBang); break;
    case '<': t.kind = two('=', Tok::kLe, Tok::kLt); break;
    case '>': t.kind = two('=', Tok::kGe, Tok::kGt); break;
    case '=':
      // A single '=' has no meaning here, nor do a single '&' or '|'; each must be doubled.
      if (at(pos_) != '=') return error(t.offset, "Syntax error: token recognition error at: '='");
      ++pos_;
      t.kind = Tok::kEq;
      break;
    case '&':
      if (at(pos_) != '&') return error(t.offset, "Syntax error: token recognition error at: '&'");
      ++pos_;
      t.kind = Tok::kAnd;
      break;
    case '|':
      if (at(pos_) != '|') return error(t.offset, "Syntax error: token recognition error at: '|'");
      ++pos_;
      t.kind = Tok::kOr;
      break;
    default: {
      std::string shown;
      AppendUtf8(shown, c);
      return error(t.offset, "Syntax error: token recognition error at: '" + shown + "'");
    }
  }
  return t;
}

Token Lexer::number() {
  Token t;
  t.offset = pos_;
  t.kind = Tok::kLiteral;
  int32_t start = pos_;
  std::string digits;
  if (at(pos_) == '0' && (at(pos_ + 1) == 'x' || at(pos_ + 1) == 'X')) {
    // The prefix is dropped so that integer() gets bare digits along with the base: "0x1F" passes
    // "1F" and 16, giving 31.
    pos_ += 2;
    while (isHex(at(pos_))) digits += static_cast<char>(at(pos_++));
    if (digits.empty()) return error(start, "Syntax error: invalid hexadecimal literal");
    return integer(t, digits, 16);
  }
  bool is_float = false;
  while (isDigit(at(pos_))) digits += static_cast<char>(at(pos_++));
  // A dot without a digit after it is left alone, so "1.size()" reads as the int 1, a dot and a
  // name.
  if (at(pos_) == '.' && isDigit(at(pos_ + 1))) {
    is_float = true;
    digits += static_cast<char>(at(pos_++));
    while (isDigit(at(pos_))) digits += static_cast<char>(at(pos_++));
  }
  if (at(pos_) == 'e' || at(pos_) == 'E') {
    int32_t mark = pos_;
    std::string exp = "e";
    ++pos_;
    if (at(pos_) == '+' || at(pos_) == '-') exp += static_cast<char>(at(pos_++));
    // An 'e' after the digits commits to an exponent: "1e" and "1e+" are errors rather than a
    // number followed by a name.
    if (!isDigit(at(pos_))) {
      pos_ = mark;
      return error(start, "Syntax error: invalid exponent");
    }
    while (isDigit(at(pos_))) exp += static_cast<char>(at(pos_++));
    digits += exp;
    is_float = true;
  }
  if (is_float) {
    // Rejects a double that runs straight into a letter, digit, underscore or second dot, such as
    // "1.5x" or "1.2.3".
    if (isIdentPart(at(pos_)) || at(pos_) == '.') return error(start, "Syntax error: invalid number literal");
    t.literal.kind = Constant::Kind::kDouble;
    t.literal.double_value = std::strtod(digits.c_str(), nullptr);  // overflow gives infinity
    return t;
  }
  return integer(t, digits, 10);
}

// The suffix and value of an int or uint literal whose digits are read.
Token Lexer::integer(Token t, const std::string& digits, int base) {
  bool is_uint = at(pos_) == 'u' || at(pos_) == 'U';
  if (is_uint) ++pos_;
  // Checked after the suffix, so "12u" passes while "12ab" and "12ux" fail instead of splitting
  // into two tokens.
  if (isIdentPart(at(pos_))) return error(t.offset, "Syntax error: invalid number literal");
  // strtoull sets errno on overflow but never clears it, so an old ERANGE would otherwise condemn
  // a good literal.
  errno = 0;
  unsigned long long v = std::strtoull(digits.c_str(), nullptr, base);
  if (errno == ERANGE) return error(t.offset, is_uint ? "invalid uint literal" : "invalid int literal");
  if (is_uint) {
    t.literal.kind = Constant::Kind::kUint;
    t.literal.uint_value = v;
    return t;
  }
  constexpr unsigned long long kMax = std::numeric_limits<int64_t>::max();
  // Lets through one value above the int64 maximum, 2^63, because its negation is the int64
  // minimum. The sign isn't known here, so negatable_int marks the token and the parser decides.
  if (v > kMax + 1) return error(t.offset, "invalid int literal");
  t.negatable_int = v == kMax + 1;
  t.literal.kind = Constant::Kind::kInt;
  t.literal.int_value = static_cast<int64_t>(v);
  return t;
}

// Expects pos_ on the opening quote, while start may lie earlier, on the prefix, so that errors
// about the whole literal point at its beginning.
Token Lexer::quoted(int32_t start, bool raw, bool bytes) {
  Token t;
  t.offset = start;
  t.kind = Tok::kLiteral;
  uint32_t quote = at(pos_);
  // Three quotes in a row open the long form. With just two, the first opens the literal and the
  // loop closes it at once on the second, giving an empty string.
  bool triple = at(pos_ + 1) == quote && at(pos_ + 2) == quote;
  pos_ += triple ? 3 : 1;
  std::string out;
  auto appendRune = [&](uint32_t r) { AppendUtf8(out, r); };
  for (;;) {
    if (!more(pos_)) return error(start, "Syntax error: unterminated string literal");
    uint32_t c = at(pos_);
    if (triple) {
      if (c == quote && at(pos_ + 1) == quote && at(pos_ + 2) == quote) {
        pos_ += 3;
        break;
      }
    } else {
      if (c == quote) {
        ++pos_;
        break;
      }
      if (c == '\n' || c == '\r') return error(start, "Syntax error: unterminated string literal");
    }
    // In raw mode a backslash is an ordinary character and doesn't protect a quote: r"\" is a
    // complete string of one backslash.
    if (c != '\\' || raw) {
      appendRune(c);
      ++pos_;
      continue;
    }
    int32_t esc = pos_;
    uint32_t e = at(pos_ + 1);
    pos_ += 2;
    switch (e) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '\\': case '?': case '"': case '\'': case '`': out += static_cast<char>(e); break;
      case 'x': case 'X': case 'u': case 'U': {
        int n = (e == 'u') ? 4 : (e == 'U') ? 8 : 2;
        if (e == 'U' && bytes) return error(esc, "Syntax error: \\U escapes are not valid in bytes literals");
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
          if (!isHex(at(pos_))) return error(esc, "Syntax error: invalid escape sequence");
          v = v * 16 + hexValue(at(pos_++));
        }
        // \x names a byte in a bytes literal but a code point in a string: \xff is one byte in the
        // first and the two-byte UTF-8 form of U+00FF in the second.
        if (n == 2 && bytes) {
          out += static_cast<char>(v);
        } else {
          // Surrogates and values above U+10FFFF are not characters UTF-8 can encode.
          if ((v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) {
            return error(esc, "Syntax error: invalid unicode code point in escape sequence");
          }
          appendRune(v);
        }
        break;
      }
      // Octal escapes take exactly three digits. With a first digit of at most 3 the value stays
      // within a byte: \101 is 1, then 8, then 65, and \377 is 255.
      case '0': case '1': case '2': case '3': {
        uint32_t v = e - '0';
        for (int i = 0; i < 2; ++i) {
          uint32_t d = at(pos_);
          if (d < '0' || d > '7') return error(esc, "Syntax error: invalid escape sequence");
          v = v * 8 + (d - '0');
          ++pos_;
        }
        if (bytes) out += static_cast<char>(v);
        else appendRune(v);
        break;
      }
      default:
        return error(esc, "Syntax error: invalid escape sequence");
    }
  }
  t.literal.kind = bytes ? Constant::Kind::kBytes : Constant::Kind::kString;
  t.literal.text = std::move(out);
  return t;
}

}  // namespace zolva::cel
