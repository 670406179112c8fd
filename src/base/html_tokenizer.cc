/*
 * Cuts HTML into tokens in one forward pass, with pos_ marking the first unread byte. Next chooses
 * between raw text, markup and plain text, and the reader it picks moves pos_ past what it took. A
 * start tag such as script leaves its name in rawTag_, which makes the following call read the
 * element's body as text instead of markup. Text and attribute values go through the same
 * reference decoder, which UnescapeString also offers on its own.
 */
#include "base/html_tokenizer.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <system_error>

#include "base/decimal.h"
#include "base/gorune.h"

namespace zolva::html {

namespace {

struct Entity {
  const char* name;
  const char* value;
};

// Must stay sorted by name in byte order, because findEntity does a binary search. A name that
// ends in ";" is stored with it, and a legacy name that may go without is stored bare.
constexpr Entity kEntities[] = {
#include "base/html_entities.inc"
};

const char* findEntity(std::string_view name) {
  auto it = std::lower_bound(std::begin(kEntities), std::end(kEntities), name,
                             [](const Entity& e, std::string_view n) { return std::string_view(e.name) < n; });
  if (it == std::end(kEntities) || std::string_view(it->name) != name) return nullptr;
  return it->value;
}

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isAlpha(c) || isDigit(c); }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The code points that numeric references in the C1 range stand for (the
// Windows-1252 reading browsers give them).
uint32_t replaceC1(uint32_t cp) {
  static constexpr uint16_t table[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  // The table is indexed from 0x80: "&#128;" gives entry 0, U+20AC. Entries such as 0x0081 map to
  // themselves.
  if (cp >= 0x80 && cp <= 0x9F) return table[cp - 0x80];
  // NUL, surrogates and values past U+10FFFF are no characters that could be written as UTF-8 text
  // here, so they become the replacement character.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  return cp;
}

// A numeric reference's digits as a code point; a larger value, of any
// length, comes back as U+110000, which replaceC1 turns into U+FFFD.
uint32_t codePoint(std::string_view digits, bool hex) {
  constexpr uint32_t kMax = 0x10FFFF, kOutOfRange = kMax + 1;
  if (!hex) return decimal::Parse(digits, uint32_t{0}, kMax, decimal::Sign::kNone).value_or(kOutOfRange);
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 16);
  // On overflow from_chars reports an error and leaves v at 0, so testing v alone would turn a
  // huge reference into NUL.
  return ec == std::errc() && end == digits.data() + digits.size() && v <= kMax ? v : kOutOfRange;
}

// One reference at text[i] == '&'; appends its meaning and returns the
// bytes read, or 0 when it is no reference (the "&" stays as written).
size_t unescapeOne(std::string_view text, size_t i, bool inAttribute, std::string* out) {
  size_t j = i + 1;
  if (j < text.size() && text[j] == '#') {
    ++j;
    bool hex = j < text.size() && (text[j] == 'x' || text[j] == 'X');
    if (hex) ++j;
    size_t start = j;
    while (j < text.size() && (isDigit(text[j]) || (hex && lower(text[j]) >= 'a' && lower(text[j]) <= 'f'))) ++j;
    // "&#" or "&#x" with no digit after it is plain text.
    if (j == start) return 0;
    uint32_t cp = codePoint(text.substr(start, j - start), hex);
    // The ";" is optional after digits: "&#65;B" and "&#65 B" both start with "A", reading 5 and 4
    // bytes.
    if (j < text.size() && text[j] == ';') ++j;
    gorune::AppendRune(*out, replaceC1(cp));
    return j - i;
  }
  size_t start = j;
  while (j < text.size() && isAlnum(text[j])) ++j;
  if (j == start) return 0;
  std::string_view name = text.substr(start, j - start);
  // The full name with its ";" is tried first. If it is unknown, the search goes on with bare
  // prefixes, so "&notit;" can still yield the legacy "not" followed by "it;".
  if (j < text.size() && text[j] == ';') {
    std::string withSemi(name);
    withSemi.push_back(';');
    if (const char* v = findEntity(withSemi)) {
      out->append(v);
      return j + 1 - i;
    }
  }
  // A legacy reference may omit the ";": the longest such name that starts
  // the run counts (the longest legacy name has 6 letters).
  for (size_t n = std::min<size_t>(name.size(), 6); n > 1; --n) {
    const char* v = findEntity(name.substr(0, n));
    if (!v) continue;
    size_t after = start + n;
    // Keeps query strings in attributes whole: in "?a=1&copy=2" the "=" after the legacy name
    // "copy" leaves the "&" as written. Shorter prefixes are not tried after that.
    if (inAttribute && after < text.size() && (isAlnum(text[after]) || text[after] == '=')) return 0;
    out->append(v);
    return after - i;
  }
  return 0;
}

bool startsWithFold(std::string_view text, size_t at, std::string_view word) {
  // `at` must not exceed text.size(), or the subtraction wraps. `word` must already be lower case,
  // since only the text is folded.
  if (text.size() - at < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k)
    if (lower(text[at + k]) != word[k]) return false;
  return true;
}

}  // namespace

std::string UnescapeString(std::string_view text, bool inAttribute) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  // Decoded output is not scanned again, so "&amp;lt;" becomes "&lt;" and not "<".
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '&') {
      if (size_t n = unescapeOne(text, i, inAttribute, &out)) {
        i += n;
        continue;
      }
    }
    out.push_back(text[i++]);
  }
  return out;
}

bool Tokenizer::Next(Token* out) {
  *out = Token{};
  if (!rawTag_.empty()) {
    readRawText(out);
    // An empty body, as in "<title></title>", gives no text token; the end tag is read in this
    // same call.
    if (!out->Data.empty()) return true;
  }
  if (pos_ >= in_.size()) return false;
  // readTag returns false only for "</" at the very end of the input. It has not moved pos_ then,
  // and the two bytes come out as text.
  if (opensMarkup(pos_) && readTag(out)) return true;
  // Text up to the next "<" that opens markup.
  size_t end = pos_ + 1;
  while (end < in_.size()) {
    end = in_.find('<', end);
    if (end == std::string_view::npos) {
      end = in_.size();
      break;
    }
    if (opensMarkup(end)) break;
    ++end;
  }
  out->Type = TokenType::Text;
  out->Data = UnescapeString(in_.substr(pos_, end - pos_));
  pos_ = end;
  return true;
}

bool Tokenizer::opensMarkup(size_t at) const {
  // `at` must lie inside the input. A "<" as the last byte is text.
  if (in_[at] != '<' || at + 1 >= in_.size()) return false;
  char c = in_[at + 1];
  return isAlpha(c) || c == '/' || c == '!' || c == '?';
}

bool Tokenizer::readTag(Token* out) {
  size_t p = pos_ + 1;
  char c = in_[p];
  if (c == '!' || c == '?') return readMarkup(out);
  bool end = c == '/';
  if (end) {
    ++p;
    if (p >= in_.size()) return false;
    if (in_[p] == '>') {  // "</>" is dropped
      pos_ = p + 1;
      out->Type = TokenType::Comment;
      return true;
    }
    if (!isAlpha(in_[p])) {  // "</ foo>" is a bogus comment up to ">"
      size_t gt = in_.find('>', p);
      out->Type = TokenType::Comment;
      out->Data = std::string(in_.substr(p, (gt == std::string_view::npos ? in_.size() : gt) - p));
      pos_ = gt == std::string_view::npos ? in_.size() : gt + 1;
      return true;
    }
  }
  size_t nameStart = p;
  while (p < in_.size() && !isSpace(in_[p]) && in_[p] != '/' && in_[p] != '>') ++p;
  out->Data.reserve(p - nameStart);
  for (size_t k = nameStart; k < p; ++k) out->Data.push_back(lower(in_[k]));
  pos_ = p;
  // The type is set before the attributes are read, because readAttributes turns a StartTag into a
  // SelfClosingTag when it meets "/>".
  out->Type = end ? TokenType::EndTag : TokenType::StartTag;
  readAttributes(out);
  // An end tag's attributes are read only to move pos_ past its ">".
  if (end) out->Attr.clear();
  if (!end && (out->Data == "script" || out->Data == "style" || out->Data == "textarea" || out->Data == "title") &&
      out->Type == TokenType::StartTag) {
    rawTag_ = out->Data;
  }
  return true;
}

// Leaves pos_ after the closing ">" or at the end of the input. Repeated names are all kept, in
// written order.
void Tokenizer::readAttributes(Token* out) {
  while (pos_ < in_.size()) {
    while (pos_ < in_.size() && isSpace(in_[pos_])) ++pos_;
    if (pos_ >= in_.size()) return;
    char c = in_[pos_];
    if (c == '>') {
      ++pos_;
      return;
    }
    if (c == '/') {
      ++pos_;
      if (pos_ < in_.size() && in_[pos_] == '>') {
        ++pos_;
        if (out->Type == TokenType::StartTag) out->Type = TokenType::SelfClosingTag;
        return;
      }
      // A "/" not followed by ">" merely separates: "<a/b>" has the attribute "b".
      continue;
    }
    Attribute a;
    size_t keyStart = pos_;
    ++pos_;  // a first "=" belongs to the name
    while (pos_ < in_.size() && !isSpace(in_[pos_]) && in_[pos_] != '/' && in_[pos_] != '>' && in_[pos_] != '=') ++pos_;
    for (size_t k = keyStart; k < pos_; ++k) a.Key.push_back(lower(in_[k]));
    while (pos_ < in_.size() && isSpace(in_[pos_])) ++pos_;
    if (pos_ < in_.size() && in_[pos_] == '=') {
      ++pos_;
      while (pos_ < in_.size() && isSpace(in_[pos_])) ++pos_;
      if (pos_ < in_.size() && (in_[pos_] == '"' || in_[pos_] == '\'')) {
        char q = in_[pos_++];
        // Inside quotes a ">" is part of the value. With no closing quote the value runs to the
        // end of the input.
        size_t close = in_.find(q, pos_);
        if (close == std::string_view::npos) close = in_.size();
        a.Val = UnescapeString(in_.substr(pos_, close - pos_), true);
        pos_ = close < in_.size() ? close + 1 : close;
      } else {
        size_t valStart = pos_;
        while (pos_ < in_.size() && !isSpace(in_[pos_]) && in_[pos_] != '>') ++pos_;
        a.Val = UnescapeString(in_.substr(valStart, pos_ - valStart), true);
      }
    }
    out->Attr.push_back(std::move(a));
  }
}

bool Tokenizer::readMarkup(Token* out) {
  size_t p = pos_ + 2;
  if (in_[pos_ + 1] == '!' && in_.substr(p, 2) == "--") {
    size_t close = in_.find("-->", p + 2);
    size_t stop = close == std::string_view::npos ? in_.size() : close;
    out->Type = TokenType::Comment;
    out->Data = std::string(in_.substr(p + 2, stop - (p + 2)));
    pos_ = close == std::string_view::npos ? in_.size() : close + 3;
    return true;
  }
  size_t gt = in_.find('>', p);
  size_t stop = gt == std::string_view::npos ? in_.size() : gt;
  if (in_[pos_ + 1] == '!' && startsWithFold(in_, p, "doctype")) {
    out->Type = TokenType::Doctype;
    // The length cannot wrap: the search for ">" began at p and the seven letters matched hold
    // none, so stop is at least p + 7.
    std::string_view rest = in_.substr(p + 7, stop - (p + 7));
    while (!rest.empty() && isSpace(rest.front())) rest.remove_prefix(1);
    out->Data = std::string(rest);
  } else {
    out->Type = TokenType::Comment;  // "<!x>" and "<?x>" are bogus comments
    // The added bool skips the "!" but keeps a "?": "<!x>" gives "x" and "<?x>" gives "?x".
    out->Data = std::string(in_.substr(pos_ + 1 + (in_[pos_ + 1] == '!'), stop - (pos_ + 1 + (in_[pos_ + 1] == '!'))));
  }
  pos_ = gt == std::string_view::npos ? in_.size() : gt + 1;
  return true;
}

void Tokenizer::readRawText(Token* out) {
  size_t p = pos_;
  for (;;) {
    size_t lt = in_.find("</", p);
    if (lt == std::string_view::npos) {
      p = in_.size();
      break;
    }
    size_t after = lt + 2 + rawTag_.size();
    // The name must end here as well, so "</scripts>" does not close a script.
    if (startsWithFold(in_, lt + 2, rawTag_) &&
        (after >= in_.size() || isSpace(in_[after]) || in_[after] == '>' || in_[after] == '/')) {
      // Stops before the end tag, leaving it for Next to return as a token of its own.
      p = lt;
      break;
    }
    p = lt + 2;
  }
  std::string_view raw = in_.substr(pos_, p - pos_);
  bool escapable = rawTag_ == "textarea" || rawTag_ == "title";
  out->Type = TokenType::Text;
  out->Data = escapable ? UnescapeString(raw) : std::string(raw);
  pos_ = p;
  // Cleared last, since the name is needed above; left set, it would make the content after the
  // end tag raw text too.
  rawTag_.clear();
}

}  // namespace zolva::html
