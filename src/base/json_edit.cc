/*
 * Edits JSON as text, so that bytes outside an edit keep their order and spacing. Scanning
 * functions find values as byte ranges (Span) without building a tree. MemberEditor checks a
 * member's present value through them and plans each change in a Splicer, which holds replacements
 * and insertions by their offsets in the original data and writes the result in Apply. ObjectIndex
 * answers repeated lookups in one object with a single pass. The scanners check strings and
 * bracket nesting but take numbers and literals as they stand, so they are no validator.
 */
#include "base/json_edit.h"

#include <algorithm>
#include <cstring>

#include "base/gorune.h"
#include "base/gotext.h"
#include "base/json.h"

namespace zolva::jsonedit {

namespace {

const char kReplacementChar[] = "\xEF\xBF\xBD";

// Go's %q of a single byte: the character in single quotes.
std::string quoteByte(char c) {
  // The shared quoter writes double quotes, so the two quote characters, whose escaping differs
  // between the styles, are settled first. For other bytes it is enough to swap the outer quotes.
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string q = gotext::Quote(std::string_view(&c, 1));
  q.front() = '\'';
  q.back() = '\'';
  return q;
}

// Length of the valid UTF-8 sequence at p (at most n bytes), or 0.
size_t utf8SequenceLength(const unsigned char* p, size_t n) {
  // `n` must be at least 1, as the lead byte is read at once.
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  size_t len;
  uint32_t min;
  uint32_t cp;
  if ((c & 0xE0) == 0xC0) {
    len = 2, min = 0x80, cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, min = 0x800, cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, cp = c & 0x07;
  } else {
    return 0;
  }
  if (n < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // Refuses overlong forms, values past the Unicode range and surrogates. C3 A9 gives 0xE9, above
  // the two-byte minimum of 0x80, so its length is 2; C0 80 gives 0 and is refused.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool allASCII(std::string_view s) {
  // Bit 7 survives the OR if a single byte has it, so one comparison at the end decides. Empty
  // text counts as ASCII.
  unsigned char any = 0;
  for (char c : s) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

// The text with every invalid UTF-8 byte replaced by U+FFFD.
std::string toValidUTF8(std::string_view s) {
  if (allASCII(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size();) {
    size_t len = utf8SequenceLength(p + i, s.size() - i);
    if (len == 0) {
      // Moves on by one byte only: a cut-off E2 82 becomes two replacement characters, and a valid
      // sequence right after a bad byte is still found.
      out += kReplacementChar;
      ++i;
    } else {
      out.append(s.data() + i, len);
      i += len;
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads four hex digits at body[i..i+4); -1 with an error on a bad digit.
Result<uint32_t> readHex4(std::string_view body, size_t i) {
  uint32_t v = 0;
  for (size_t k = 0; k < 4; ++k) {
    // The body stops just before the closing quote, so when the digits run out that quote is the
    // offending character, and the message names it.
    if (i + k >= body.size())
      return NewError("invalid character '\"' in \\u hexadecimal character escape");
    int h = hexValue(body[i + k]);
    if (h < 0)
      return Errorf("invalid character {} in \\u hexadecimal character escape", quoteByte(body[i + k]));
    v = (v << 4) | static_cast<uint32_t>(h);
  }
  return v;
}

// Decodes the bytes between the quotes; `out` may be null to validate only.
Status decodeStringBody(std::string_view body, std::string* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(body.data());
  for (size_t i = 0; i < body.size();) {
    unsigned char c = p[i];
    // Raw control characters are refused, while bytes that are not UTF-8 are let through and
    // decode to U+FFFD.
    if (c < 0x20) return Errorf("invalid character {} in string literal", quoteByte(static_cast<char>(c)));
    if (c != '\\') {
      if (c < 0x80) {
        if (out) *out += static_cast<char>(c);
        ++i;
        continue;
      }
      size_t len = utf8SequenceLength(p + i, body.size() - i);
      if (out) {
        if (len == 0) {
          *out += kReplacementChar;
        } else {
          out->append(body.data() + i, len);
        }
      }
      i += len == 0 ? 1 : len;
      continue;
    }
    // The closing-quote scan guarantees a byte after every backslash.
    char e = body[i + 1];
    char simple = 0;
    switch (e) {
      case '"': simple = '"'; break;
      case '\\': simple = '\\'; break;
      case '/': simple = '/'; break;
      case 'b': simple = '\b'; break;
      case 'f': simple = '\f'; break;
      case 'n': simple = '\n'; break;
      case 'r': simple = '\r'; break;
      case 't': simple = '\t'; break;
      case 'u': break;
      default: return Errorf("invalid character {} in string escape code", quoteByte(e));
    }
    if (simple) {
      if (out) *out += simple;
      i += 2;
      continue;
    }
    ZOLVA_ASSIGN_OR_RETURN(uint32_t cp, readHex4(body, i + 2));
    i += 6;
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < body.size() && body[i] == '\\' && body[i + 1] == 'u') {
      auto low = readHex4(body, i + 2);
      if (low.ok() && *low >= 0xDC00 && *low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
        i += 6;
      }
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // unpaired surrogate
    if (out) gorune::AppendRune(*out, cp);
  }
  return OkStatus();
}

// Finds the closing quote of the string opening at `start`; returns the
// offset just past it.
Result<size_t> stringEnd(std::string_view data, size_t start) {
  if (start >= data.size() || data[start] != '"') return NewError("expected JSON string");
  const char* base = data.data();
  size_t i = start + 1;
  // Starts behind `i` to force the first search. A quote once found is kept until `i` passes it,
  // so a string with many backslashes is not searched for the same quote again and again.
  size_t qi = start;  // the next double quote at or after i, once found
  while (i < data.size()) {
    if (qi < i) {
      const char* q = static_cast<const char*>(std::memchr(base + i, '"', data.size() - i));
      if (!q) break;
      qi = static_cast<size_t>(q - base);
    }
    // Only a backslash before that quote can escape it; look no further.
    const char* b = static_cast<const char*>(std::memchr(base + i, '\\', qi - i));
    if (!b) return qi + 1;
    // Steps over the backslash and the byte it escapes. In "a\"b" the first quote found is at 3;
    // the backslash at 2 moves `i` to 4, past it, so the search goes on to the quote at 5 and 6 is
    // returned.
    i = static_cast<size_t>(b - base) + 2;
  }
  return NewError("unterminated JSON string");
}

// Skips a string, refusing what readJSONString refuses, without building it.
Result<size_t> skipJSONString(std::string_view data, size_t start) {
  ZOLVA_ASSIGN_OR_RETURN(size_t end, stringEnd(data, start));
  // `end` lies past the closing quote, so taking off 2 leaves out both quotes; an empty string
  // gives an empty body.
  std::string_view body = data.substr(start + 1, end - start - 2);
  // Most strings are plain ASCII without escapes: nothing to check further.
  bool plain = true;
  for (char c : body) {
    auto u = static_cast<unsigned char>(c);
    plain &= u >= 0x20 && u < 0x80 && c != '\\';
  }
  // Decoding into null runs for its errors alone, so a string fails alike whether it is skipped or
  // read.
  if (!plain) ZOLVA_RETURN_IF_ERROR(decodeStringBody(body, nullptr));
  return end;
}

}  // namespace

// Just the four characters JSON allows; std::isspace takes others as well and depends on the
// locale.
bool isJSONWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skipJSONWhitespace(std::string_view data, size_t pos) {
  while (pos < data.size() && isJSONWhitespace(data[pos])) ++pos;
  return pos;
}

// A run of commas counts as one separator, and commas before the first member or before the
// closing bracket are passed over too.
size_t skipJSONWhitespaceAndCommas(std::string_view data, size_t pos) {
  while (pos < data.size() && (isJSONWhitespace(data[pos]) || data[pos] == ',')) ++pos;
  return pos;
}

Result<StringRead> readJSONString(std::string_view data, size_t start) {
  ZOLVA_ASSIGN_OR_RETURN(size_t end, stringEnd(data, start));
  StringRead r;
  r.end = end;
  std::string_view body = data.substr(start + 1, end - start - 2);
  // Plain text is copied as it stands. The first byte that needs decoding or checking ends this
  // scan and sends the whole body through the decoder.
  bool plain = true;
  for (char c : body) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x80 || c == '\\') {
      plain = false;
      break;
    }
  }
  if (plain) {
    r.text.assign(body);
    return r;
  }
  // A starting size, not a bound: escapes shrink when decoded, while an invalid byte grows from
  // one byte to three.
  r.text.reserve(body.size());
  ZOLVA_RETURN_IF_ERROR(decodeStringBody(body, &r.text));
  return r;
}

Result<size_t> jsonCompositeEnd(std::string_view data, size_t start) {
  if (start >= data.size() || (data[start] != '{' && data[start] != '['))
    return NewError("composite boundary is invalid");
  // The open brackets, innermost last. The first is pushed here and the function returns as soon
  // as the stack empties, so back() always has an element.
  std::string stack(1, data[start]);
  size_t i = start + 1;
  while (i < data.size()) {
    char c = data[i];
    if (c == '"') {
      // Strings are skipped whole, so brackets in them do not count. In {"a":[1,"]"]} the bracket
      // at 9 is passed over, the one at 11 closes the array, and the brace at 12 empties the
      // stack, giving 13.
      ZOLVA_ASSIGN_OR_RETURN(i, skipJSONString(data, i));
      continue;
    }
    if (c == '{' || c == '[') {
      stack += c;
    } else if (c == '}' || c == ']') {
      char want = c == '}' ? '{' : '[';
      if (stack.back() != want) return NewError("mismatched JSON composite");
      stack.pop_back();
      if (stack.empty()) return i + 1;
    }
    ++i;
  }
  return NewError("unterminated JSON composite");
}

Result<size_t> jsonValueEnd(std::string_view data, size_t start) {
  if (start >= data.size()) return NewError("value is missing");
  char c = data[start];
  if (c == '"') return skipJSONString(data, start);
  if (c == '{' || c == '[') return jsonCompositeEnd(data, start);
  // A number or literal runs to the next delimiter or the end of the data and then loses its
  // trailing white space. For "12 ," the scan stops at 3 and trims back to 2. The characters
  // themselves are not checked.
  size_t end = start;
  while (end < data.size() && data[end] != ',' && data[end] != ']' && data[end] != '}') ++end;
  while (end > start && isJSONWhitespace(data[end - 1])) --end;
  // Met when a delimiter stands where the value should, as in {"a":}.
  if (end == start) return NewError("value is empty");
  return end;
}

Result<Span> jsonRootObject(std::string_view data) {
  // What follows the root object is not looked at.
  size_t pos = skipJSONWhitespace(data, 0);
  if (pos >= data.size() || data[pos] != '{') return NewError("JSON root is not an object");
  ZOLVA_ASSIGN_OR_RETURN(size_t end, jsonCompositeEnd(data, pos));
  return Span{pos, end};
}

namespace {

struct MemberRead {
  std::string name;
  Span value;
};

// Reads the member at `pos` (past white space and commas already), returning
// its decoded name and value range.
Result<MemberRead> readMember(std::string_view data, size_t pos, size_t objectEnd) {
  ZOLVA_ASSIGN_OR_RETURN(StringRead key, readJSONString(data, pos));
  size_t p = skipJSONWhitespace(data, key.end);
  if (p >= objectEnd || data[p] != ':')
    return Errorf("object key {} has no value separator", gotext::Quote(key.text));
  p = skipJSONWhitespace(data, p + 1);
  auto end = jsonValueEnd(data, p);
  if (!end.ok()) return Wrapf(end.error(), "object key {}", gotext::Quote(key.text));
  return MemberRead{std::move(key.text), Span{p, *end}};
}

Status checkObjectStart(std::string_view data, size_t objectStart) {
  if (objectStart >= data.size() || data[objectStart] != '{') return NewError("object boundary is invalid");
  return OkStatus();
}

Result<Span> checkComposite(std::optional<Span> found, std::string_view data, std::string_view name,
                            char open) {
  // An absent member is an error here, where findJSONObjectMemberValue reports it as an empty
  // optional.
  if (!found) return Errorf("member {} was not found", gotext::Quote(name));
  // The first byte can be read without a test, since jsonValueEnd refuses an empty value.
  if (data[found->start] != open)
    return Errorf("member {} is not a {} composite", gotext::Quote(name), quoteByte(open));
  return *found;
}

}  // namespace

Result<std::optional<Span>> findJSONObjectMemberValue(std::string_view data, size_t objectStart,
                                                      size_t objectEnd, std::string_view name) {
  // Each call scans from the first member, so its time is linear in the object. The first member
  // of that name wins and nothing after it is read, so a malformed member further on goes
  // unreported.
  ZOLVA_RETURN_IF_ERROR(checkObjectStart(data, objectStart));
  size_t pos = objectStart + 1;
  for (;;) {
    if (pos >= objectEnd) return std::optional<Span>();
    pos = skipJSONWhitespaceAndCommas(data, pos);
    if (pos >= objectEnd || data[pos] == '}') return std::optional<Span>();
    ZOLVA_ASSIGN_OR_RETURN(MemberRead m, readMember(data, pos, objectEnd));
    if (m.name == name) return std::optional<Span>(m.value);
    pos = m.value.end;
  }
}

Result<Span> findJSONObjectCompositeMember(std::string_view data, size_t objectStart, size_t objectEnd,
                                           std::string_view name, char open) {
  ZOLVA_ASSIGN_OR_RETURN(auto found, findJSONObjectMemberValue(data, objectStart, objectEnd, name));
  return checkComposite(found, data, name, open);
}

Result<Span> findJSONArrayElement(std::string_view data, size_t arrayStart, size_t arrayEnd, size_t index) {
  if (arrayStart >= data.size() || data[arrayStart] != '[') return NewError("array boundary is invalid");
  size_t pos = arrayStart + 1;
  // Elements count from 0, and those before the wanted one are skipped whole: in [7,[8,9],5] the
  // nested array is one element and index 2 is the 5.
  for (size_t i = 0;; ++i) {
    if (pos >= arrayEnd) break;
    pos = skipJSONWhitespaceAndCommas(data, pos);
    if (pos >= arrayEnd || data[pos] == ']') break;
    ZOLVA_ASSIGN_OR_RETURN(size_t end, jsonValueEnd(data, pos));
    if (i == index) return Span{pos, end};
    pos = end;
  }
  return NewError("element does not exist");
}

std::string encodeJSONString(std::string_view value) {
  // Printable ASCII that no rule escapes is written as it stands.
  bool plain = true;
  // The short way must leave out what the long way may change: `<`, `>` and `&` for the web-safe
  // step, and also DEL and bytes past ASCII.
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    plain &= u >= 0x20 && u < 0x7F && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  }
  if (plain) {
    std::string out;
    out.reserve(value.size() + 2);
    out += '"';
    out += value;
    out += '"';
    return out;
  }
  // The library's encoder gives the standard escapes; the web-safe rule is
  // the shared Go-compatible one.
  nlohmann::json j = std::string(value);
  // The replace handler writes U+FFFD for invalid UTF-8, where the default strict one would throw.
  // The false leaves non-ASCII characters unescaped by dump.
  return gotext::WebSafeJSON(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// ---- Splicer ----

bool Splicer::overlaps(size_t start, size_t end) const {
  // Held replacements never overlap one another, so the two neighbours of `start` are enough to
  // look at. Ranges are half open: beside [10, 20), the range [5, 11) overlaps and [20, 25) does
  // not.
  auto next = replaced_.lower_bound(start);
  if (next != replaced_.end() && next->first < end) return true;
  if (next != replaced_.begin()) {
    auto prev = std::prev(next);
    if (prev->second.end > start) return true;
  }
  return false;
}

std::string_view Splicer::Current(size_t start, size_t end) const {
  // Only the exact range of an edit gives its new text; another range, even one that overlaps an
  // edit, reads the original bytes. The view points into the held text, so it does not survive a
  // later Replace of that range.
  auto it = replaced_.find(start);
  if (it != replaced_.end() && it->second.end == end) return it->second.text;
  return data_.substr(start, end - start);
}

Status Splicer::Replace(size_t start, size_t end, std::string text) {
  // An empty range is refused because Apply knows an insertion by its start equalling its end.
  if (start >= end || end > data_.size()) return NewError("edit range is invalid");
  auto it = replaced_.find(start);
  // Planning the same range again swaps its text; the later edit stands.
  if (it != replaced_.end() && it->second.end == end) {
    it->second.text = std::move(text);
    return OkStatus();
  }
  if (overlaps(start, end)) return NewError("edit overlaps another edit");
  // An insertion at either end of the range may stay, but one strictly inside would have no place
  // once those bytes are replaced.
  for (const Piece& ins : inserts_)
    if (ins.start > start && ins.start < end) return NewError("edit overlaps another edit");
  replaced_.emplace(start, Piece{start, end, std::move(text), 0});
  return OkStatus();
}

Status Splicer::Insert(size_t pos, std::string text) {
  if (pos > data_.size()) return NewError("edit range is invalid");
  // Steps back to the last replacement that starts at or before `pos`. With [10, 20) replaced,
  // insertions at 10 and 20 are taken and one at 15 is refused.
  auto next = replaced_.upper_bound(pos);
  if (next != replaced_.begin() && std::prev(next)->second.end > pos && std::prev(next)->first < pos)
    return NewError("edit overlaps another edit");
  // The count so far becomes the piece's order, which settles ties at one offset, and is also its
  // index in `inserts_`.
  inserts_.push_back(Piece{pos, pos, std::move(text), inserts_.size()});
  return OkStatus();
}

std::string Splicer::Apply() const {
  std::vector<const Piece*> pieces;
  pieces.reserve(replaced_.size() + inserts_.size());
  size_t grow = 0;
  for (const auto& [start, piece] : replaced_) {
    pieces.push_back(&piece);
    grow += piece.text.size();
  }
  for (const Piece& piece : inserts_) {
    pieces.push_back(&piece);
    grow += piece.text.size();
  }
  // Insertions before a replacement that starts at the same offset; several
  // insertions at one offset in planning order.
  std::stable_sort(pieces.begin(), pieces.end(), [](const Piece* a, const Piece* b) {
    if (a->start != b->start) return a->start < b->start;
    bool ai = a->start == a->end, bi = b->start == b->end;
    if (ai != bi) return ai;
    return a->order < b->order;
  });
  std::string out;
  out.reserve(data_.size() + grow);
  // Copies the untouched bytes before each piece, then its text, then jumps over what it replaces.
  // With abcdef, Y inserted at 2 and [2, 4) replaced by X, the output is abYXef. The pieces are
  // sorted and do not overlap, so `p->start - pos` does not wrap.
  size_t pos = 0;
  for (const Piece* p : pieces) {
    out.append(data_.data() + pos, p->start - pos);
    out += p->text;
    pos = p->end;
  }
  out.append(data_.data() + pos, data_.size() - pos);
  return out;
}

// ---- MemberEditor ----

Status MemberEditor::ReplaceStringMember(Span object, std::string_view name, std::string_view oldValue,
                                         std::string_view newValue, bool insertIfMissing) {
  // Slots are keyed by the object's offset in the original data and the member's name, so a second
  // edit of a member meets the outcome of the first and not the old bytes.
  auto key = std::make_pair(object.start, std::string(name));
  std::string encoded = encodeJSONString(newValue);
  auto it = slots_.find(key);
  if (it != slots_.end()) {
    // The member exists now (read as planned, or inserted by an earlier edit).
    Slot& slot = it->second;
    if (slot.value != oldValue)
      return Errorf("member {} bytes no longer match parsed value", gotext::Quote(name));
    // A later edit's oldValue is compared with this, so it is kept with invalid bytes already
    // replaced, as they are in the encoded text.
    slot.value = toValidUTF8(newValue);
    if (slot.inserted) {
      // An inserted member has no range in the original data. Its insertion is rewritten whole,
      // with the comma, indentation and name kept in `prefix`.
      splicer_.SetInsertion(slot.insertion, slot.prefix + encoded);
      return OkStatus();
    }
    // The range is exactly the one planned before, so the splicer swaps the text instead of
    // reporting an overlap.
    return splicer_.Replace(slot.range.start, slot.range.end, std::move(encoded));
  }

  ZOLVA_ASSIGN_OR_RETURN(auto found, findJSONObjectMemberValue(data_, object.start, object.end, name));
  if (found) {
    auto str = readJSONString(data_, found->start);
    // A value that opens with anything but a quote fails the read, so numbers, null and composites
    // are refused here.
    if (!str.ok() || str->end != found->end)
      return Errorf("member {} is not a JSON string", gotext::Quote(name));
    if (str->text != oldValue)
      return Errorf("member {} bytes no longer match parsed value", gotext::Quote(name));
    ZOLVA_RETURN_IF_ERROR(splicer_.Replace(found->start, found->end, std::move(encoded)));
    Slot slot;
    slot.value = toValidUTF8(newValue);
    slot.range = *found;
    slots_.emplace(std::move(key), std::move(slot));
    return OkStatus();
  }
  // A missing member counts as an empty old value: a caller that expects other text gets an error
  // even where insertion is allowed.
  if (!insertIfMissing || !oldValue.empty()) return Errorf("member {} was not found", gotext::Quote(name));

  // Insert after the last non-white-space byte of the object's content, so
  // the white space and "}" that close it stay after the new member.
  size_t open = object.start;
  size_t closing = object.end - 1;
  size_t at = closing;
  while (at > open + 1 && isJSONWhitespace(data_[at - 1])) --at;
  size_t first = skipJSONWhitespace(data_, open + 1);
  // An object is multi-line when a line break stands before its first member. In an empty one
  // `first` equals `closing`, so it is filled on one line.
  bool multiLine = first < closing &&
                   std::memchr(data_.data() + open + 1, '\n', first - (open + 1)) != nullptr;
  // `data_` does not change as edits are planned, so a second insertion into an empty object still
  // sees no content there; this count is what gives it a comma.
  size_t& earlier = insertionsByObject_[object.start];
  bool hasContent = at > open + 1 || earlier > 0;
  std::string prefix;
  if (hasContent) prefix += ',';
  if (multiLine) {
    // The line break and indentation before the first member: a CRLF
    // file gains no bare LF.
    size_t lineStart = data_.rfind('\n', first - 1) + 1;
    prefix += lineStart >= 2 && data_[lineStart - 2] == '\r' ? "\r\n" : "\n";
    // Take a brace, LF, two spaces, "a": "x", LF and a brace. The first name is at 4 and lineStart
    // is 2, so the prefix opens with a comma, LF and two spaces, and the member goes in at 12,
    // before the last LF.
    prefix.append(data_.data() + lineStart, first - lineStart);
  }
  prefix += encodeJSONString(name);
  prefix += multiLine ? ": " : ":";
  // Read before Insert, when the count is still the index the new piece will get; SetInsertion
  // needs it later.
  size_t index = splicer_.InsertionCount();
  ZOLVA_RETURN_IF_ERROR(splicer_.Insert(at, prefix + encoded));
  ++earlier;
  Slot slot;
  slot.value = toValidUTF8(newValue);
  slot.inserted = true;
  slot.insertion = index;
  slot.prefix = std::move(prefix);
  slots_.emplace(std::move(key), std::move(slot));
  return OkStatus();
}

Result<std::string> replaceJSONObjectStringMember(std::string_view data, size_t objectStart,
                                                  size_t objectEnd, std::string_view name,
                                                  std::string_view oldValue, std::string_view newValue,
                                                  bool insertIfMissing) {
  ZOLVA_RETURN_IF_ERROR(checkObjectStart(data, objectStart));
  // ReplaceStringMember takes `object.end - 1` as the closing brace, so the end must lie past the
  // start and within the data.
  if (objectEnd <= objectStart || objectEnd > data.size()) return NewError("object boundary is invalid");
  MemberEditor editor(data);
  ZOLVA_RETURN_IF_ERROR(
      editor.ReplaceStringMember(Span{objectStart, objectEnd}, name, oldValue, newValue, insertIfMissing));
  return editor.Apply();
}

// ---- ObjectIndex ----

ObjectIndex::ObjectIndex(std::string_view data, Span object)
    : data_(data), object_(object), pos_(object.start + 1) {}

Result<std::optional<Span>> ObjectIndex::Find(std::string_view name) {
  // Names already read are answered from the map, even after a later member proved malformed.
  if (auto it = seen_.find(std::string(name)); it != seen_.end()) return std::optional<Span>(it->second);
  if (!done_) {
    if (auto st = checkObjectStart(data_, object_.start); !st.ok()) {
      done_ = true;
      err_ = st.error();
    }
  }
  // Goes on where the last call stopped. In {"a":1,"b":2,"c":3}, looking up b reads a and b, a
  // then comes from the map, and c reads one member more.
  while (!done_) {
    if (pos_ >= object_.end) break;
    pos_ = skipJSONWhitespaceAndCommas(data_, pos_);
    if (pos_ >= object_.end || data_[pos_] == '}') break;
    auto m = readMember(data_, pos_, object_.end);
    if (!m.ok()) {
      done_ = true;
      err_ = m.error();
      break;
    }
    pos_ = m->value.end;
    // Compared before the name is moved into the map below.
    bool match = m->name == name;
    Span value = m->value;
    // The first of several members with one name is kept, as in findJSONObjectMemberValue.
    seen_.try_emplace(std::move(m->name), value);
    if (match) return std::optional<Span>(value);
  }
  // The object has been read to its end or to a malformed member. After an error a name not yet
  // seen gets that error and not "absent", since it may stand beyond the break.
  done_ = true;
  if (err_) return err_;
  return std::optional<Span>();
}

Result<Span> ObjectIndex::FindComposite(std::string_view name, char open) {
  ZOLVA_ASSIGN_OR_RETURN(auto found, Find(name));
  return checkComposite(found, data_, name, open);
}

}  // namespace zolva::jsonedit
