/*
 * Parses JSON text into a tree of Values, storing only what a Shape asks for and refusing an
 * object that repeats a name, even among members it drops. Parse tries DirectReader first; when
 * that gives up for whatever reason, ParseWithLibrary reads the same bytes again from the start
 * through TreeBuilder, and its result or error is final. A change to the grammar or the shape
 * rules in one reader therefore belongs in the other too. The Read functions then take typed
 * members out of a parsed object, treating an absent member and a null one alike.
 */
#include "base/strict_json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <deque>

#include "base/gorune.h"
#include "base/json.h"
#include "base/parse_budget.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "base/gotext.h"

namespace zolva::strictjson {

namespace {

using json = nlohmann::json;

// The longest 64-bit integers, such as -9223372036854775808, take 20 characters, so the 32-byte
// buffer suffices and the error code is not looked at.
std::string numberText(auto v) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

// The first repeated name among an object's member names, if any.
const std::string* duplicateName(const std::vector<const std::string*>& names) {
  size_t n = names.size();
  if (n < 2) return nullptr;
  // Up to 8 names are compared pairwise without allocating: for a, b, a it stops at i = 2, j = 0
  // and returns the second a.
  if (n <= 8) {
    for (size_t i = 1; i < n; ++i)
      for (size_t j = 0; j < i; ++j)
        if (*names[i] == *names[j]) return names[i];
    return nullptr;
  }
  // Sorting pointers brings equal names side by side without copying strings. With several
  // repeated names, the one reported here is the first in sort order, not in the text.
  std::vector<const std::string*> sorted = names;
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return *a < *b; });
  for (size_t i = 1; i < n; ++i)
    if (*sorted[i] == *sorted[i - 1]) return sorted[i];
  return nullptr;
}

// Builds the tree without recursion: open containers live on a stack and are
// moved into their parent when they close. Values outside the shape are
// checked (member names included) but not stored.
class TreeBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  explicit TreeBuilder(const Shape* shape) : rootShape_(shape) {}

  // Null goes straight to scalar, which calls place for this kind alone. The number and string
  // handlers call place first and so prepare no text for a dropped value.
  bool null() { return scalar(Kind::kNull, {}); }
  bool boolean(bool b) {
    if (!place()) return true;
    Value v;
    v.kind = Kind::kBool;
    v.boolean = b;
    return insert(std::move(v));
  }
  bool number_integer(number_integer_t n) { return place() ? scalar(Kind::kNumber, numberText(n)) : true; }
  bool number_unsigned(number_unsigned_t n) { return place() ? scalar(Kind::kNumber, numberText(n)) : true; }
  // Only non-integers and integers beyond 64 bits arrive here, with their text.
  bool number_float(number_float_t, const string_t& s) { return place() ? scalar(Kind::kNumber, s) : true; }
  bool string(string_t& s) { return place() ? scalar(Kind::kString, std::move(s)) : true; }
  bool binary(binary_t&) { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) { return open(Kind::kObject); }
  bool key(string_t& k) {
    Frame& f = stack_.back();
    // Held in the frame until the value arrives: insert then moves it into the member, or place
    // moves it to skippedNames.
    f.key = std::move(k);
    return true;
  }
  bool end_object() {
    // Names are checked when the object closes, stored and skipped ones together, so a repeat is
    // caught even if the shape keeps neither. The pointers refer into the frame and must be used
    // before close moves it away.
    Frame& f = stack_.back();
    std::vector<const std::string*> names;
    names.reserve(f.value.members.size() + f.skippedNames.size());
    for (const auto& m : f.value.members) names.push_back(&m.name);
    for (const auto& n : f.skippedNames) names.push_back(&n);
    if (const std::string* dup = duplicateName(names)) return fail("duplicate member name " + gotext::Quote(*dup));
    return close();
  }
  bool start_array(std::size_t) { return open(Kind::kArray); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string_view what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (!what.empty() && what.front() == '[') {
      size_t close = what.find("] ");
      if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return fail(std::string(what));
  }

  const std::string& error() const { return error_; }
  // Moves the tree out, so it is to be called once, after a parse that succeeded.
  Value take() { return std::move(root_); }

 private:
  // One open container. With keep false its contents are still walked for their names, and
  // everything nested inside inherits keep false through place.
  struct Frame {
    Value value;
    bool keep = true;
    const Shape* shape = nullptr;
    std::string key;  // the pending member name
    std::vector<std::string> skippedNames;  // names of members not stored
  };

  bool fail(std::string message) {
    // The first message wins; returning false makes the library stop parsing.
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  // Decides whether the value that starts now is stored and with which
  // shape; false when it is not. Names of members not stored are kept for
  // the duplicate check.
  bool place(const Shape** childShape = nullptr) {
    // Must run exactly once per value, while the parent is still on top of the stack, because it
    // may consume the parent's pending key.
    const Shape* child = nullptr;
    bool keep;
    if (stack_.empty()) {
      keep = true;
      child = rootShape_;
    } else {
      Frame& p = stack_.back();
      keep = p.keep;
      // A kept parent without a shape keeps everything below it. With a shape, a listed member
      // name decides first, then keepOthers; array elements have no names, so keepOthers alone
      // decides for them.
      if (keep && p.shape) {
        keep = false;
        if (p.value.kind == Kind::kObject) {
          for (const auto& [name, shape] : p.shape->members)
            if (name == p.key) {
              keep = true;
              child = shape;
              break;
            }
        }
        if (!keep && p.shape->keepOthers) {
          keep = true;
          child = p.shape->others;
        }
      }
      if (p.value.kind == Kind::kObject && !keep) p.skippedNames.push_back(std::move(p.key));
    }
    if (childShape) *childShape = child;
    return keep;
  }
  bool scalar(Kind kind, std::string text) {
    // Other kinds come in already placed. A second call for a dropped member would record an extra
    // name and could fake a duplicate.
    if (kind == Kind::kNull && !place()) return true;
    Value v;
    v.kind = kind;
    v.text = std::move(text);
    return insert(std::move(v));
  }
  bool open(Kind kind) {
    // Counts the containers already open, so kMaxDepth of them may nest and the next one fails.
    if (stack_.size() >= static_cast<size_t>(kMaxDepth)) return fail("exceeded max depth");
    const Shape* shape = nullptr;
    // The parent must still be on top here, so this comes before the new frame is pushed.
    bool keep = place(&shape);
    stack_.emplace_back();
    Frame& f = stack_.back();
    f.value.kind = kind;
    f.keep = keep;
    f.shape = shape;
    return true;
  }
  bool close() {
    bool keep = stack_.back().keep;
    // The frame is popped before insert, which expects the parent on top, with the key that has
    // waited there while the child was read.
    Value v = std::move(stack_.back().value);
    stack_.pop_back();
    return keep ? insert(std::move(v)) : true;
  }
  bool insert(Value v) {
    // An empty stack means this value is the whole document.
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Value& parent = stack_.back().value;
    if (parent.kind == Kind::kArray) {
      parent.elements.push_back(std::move(v));
    } else {
      parent.members.push_back(Member{std::move(stack_.back().key), std::move(v)});
    }
    return true;
  }

  const Shape* rootShape_;
  std::vector<Frame> stack_;
  Value root_;
  std::string error_;
};

// A direct reader for the documents the library reader accepts: one pass
// over the bytes, strings copied once, member names of values not kept held
// as views of the input. It gives up on anything it refuses or does not
// handle (deep nesting, a number that may not fit a double), and the library
// reader then decides, so every refusal keeps the library's positioned
// message.
class DirectReader {
 public:
  explicit DirectReader(std::string_view data)
      : begin_(data.data()), p_(data.data()), end_(data.data() + data.size()) {}

  // False means undecided, not malformed, and `out` may then hold part of a tree, which
  // ParseDirect discards. Text after the value also gives false.
  bool Read(const Shape* shape, Value* out) {
    skipSpace();
    if (!value(shape, true, out, 0)) return false;
    skipSpace();
    return p_ == end_;
  }

 private:
  // Nesting the recursion handles; deeper documents go to the library reader.
  static constexpr int kDepth = 128;

  // Bytes that stand for themselves in a string.
  static constexpr auto kPlain = [] {
    // Control bytes, the quote, the backslash and bytes from 0x80 up stay false, so that string
    // looks at each of them itself.
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) t[static_cast<size_t>(c)] = c != '"' && c != '\\';
    return t;
  }();

  // Past the bytes from `p` on that stand for themselves, 16 at a time
  // where it can.
  const char* skipPlain(const char* p) const {
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
    // Whole blocks of 16 only, so the load does not read past the end; the shorter rest goes
    // through the table loop.
    while (end_ - p >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      // A signed compare counts bytes of 0x80 and above as below a space too.
      __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                     _mm_cmplt_epi8(v, space));
      // The lowest mask bit stands for the first byte: for a block starting ab" the lowest set bit
      // is bit 2, and the scan stops at p + 2.
      if (int mask = _mm_movemask_epi8(special)) return p + __builtin_ctz(static_cast<unsigned>(mask));
      p += 16;
    }
#endif
    while (p < end_ && kPlain[static_cast<unsigned char>(*p)]) ++p;
    return p;
  }

  void skipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool at(char c) const { return p_ < end_ && *p_ == c; }

  bool value(const Shape* shape, bool keep, Value* out, int depth) {
    // `out` may be null for a dropped value, so the code below touches it only when `keep` is
    // true. For a kept value, start and end are offsets that enclose its bytes without surrounding
    // white space, which callers skip first.
    if (!keep) return scalarOrComposite(shape, false, out, depth);
    out->start = static_cast<size_t>(p_ - begin_);
    if (!scalarOrComposite(shape, true, out, depth)) return false;
    out->end = static_cast<size_t>(p_ - begin_);
    return true;
  }

  bool scalarOrComposite(const Shape* shape, bool keep, Value* out, int depth) {
    if (p_ >= end_) return false;
    switch (*p_) {
      case '{': return object(shape, keep, out, depth + 1);
      case '[': return array(shape, keep, out, depth + 1);
      case '"': {
        if (!keep) return string(nullptr, nullptr);
        out->kind = Kind::kString;
        std::string_view raw;
        if (!string(&out->text, &raw)) return false;
        // An unescaped string comes back as a view and is copied here; an escaped one is already
        // decoded in out->text. The test is on data() rather than emptiness, so that "" counts as
        // unescaped.
        if (raw.data()) out->text.assign(raw);
        return true;
      }
      case 't': return literal("true", Kind::kBool, true, keep, out);
      case 'f': return literal("false", Kind::kBool, false, keep, out);
      case 'n': return literal("null", Kind::kNull, false, keep, out);
      default: return number(keep, out);
    }
  }

  bool literal(std::string_view word, Kind kind, bool b, bool keep, Value* out) {
    // A longer word such as truex passes here and fails in the caller, which finds x where a
    // separator, a closing bracket or the end must be.
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    if (keep) {
      out->kind = kind;
      out->boolean = b;
    }
    return true;
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // The library keeps an integer that fits 64 bits as its value (so "-0"
  // reads as "0") and any other number as written, once it is known to be a
  // finite double.
  bool number(bool keep, Value* out) {
    const char* start = p_;
    if (at('-')) ++p_;
    // A leading zero ends the integer part, so 01 leaves the 1 unread and the caller gives up on
    // it.
    if (at('0')) {
      ++p_;
    } else if (p_ < end_ && *p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && digit(*p_)) ++p_;
    } else {
      return false;
    }
    bool integer = true;
    if (at('.')) {
      ++p_;
      if (p_ >= end_ || !digit(*p_)) return false;
      while (p_ < end_ && digit(*p_)) ++p_;
      integer = false;
    }
    if (at('e') || at('E')) {
      ++p_;
      if (at('+') || at('-')) ++p_;
      if (p_ >= end_ || !digit(*p_)) return false;
      while (p_ < end_ && digit(*p_)) ++p_;
      integer = false;
    }
    std::string_view text(start, static_cast<size_t>(p_ - start));
    // An integer too wide for 64 bits has to pass the same double conversion as a fraction, and
    // keeps its digits as text.
    if (integer && !fits64(text)) integer = false;
    if (!integer) {
      double d = 0;
      auto [end, ec] = std::from_chars(start, p_, d);
      if (ec != std::errc() || end != p_) return false;  // the library decides
    }
    if (keep) {
      out->kind = Kind::kNumber;
      out->text.assign(text == "-0" ? std::string_view("0") : text);
    }
    return true;
  }

  static bool fits64(std::string_view text) {
    size_t digits = text.size() - (text.front() == '-' ? 1 : 0);
    // Up to 18 digits always fit, since 10^18 is below 2^63. Beyond that the conversion decides,
    // unsigned where there is no minus: 18446744073709551615 fits, 18446744073709551616 does not.
    if (digits < 19) return true;
    const char* e = text.data() + text.size();
    if (text.front() == '-') {
      int64_t v;
      return std::from_chars(text.data(), e, v).ec == std::errc();
    }
    uint64_t v;
    return std::from_chars(text.data(), e, v).ec == std::errc();
  }

  // A string from its opening quote. Without escapes `*raw` is its text in
  // the input; with escapes `raw` stays empty and `decoded` (when given)
  // receives the text.
  bool string(std::string* decoded, std::string_view* raw) {
    const char* start = ++p_;
    bool escaped = false;
    while (true) {
      const char* run = p_;
      p_ = skipPlain(p_);
      // Nothing is copied until the first escape. For ab\nc, ab is assigned at the backslash,
      // escape appends the newline, and c is appended here on the next round.
      if (escaped && decoded) decoded->append(run, p_);
      if (p_ >= end_) return false;
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        if (!escaped && raw) *raw = std::string_view(start, static_cast<size_t>(p_ - start));
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const char* from = p_;
        if (!utf8()) return false;
        if (escaped && decoded) decoded->append(from, p_);
        continue;
      }
      // A backslash: what came before is copied once, the rest decoded.
      if (!escaped && decoded) decoded->assign(start, p_);
      escaped = true;
      if (!escape(decoded)) return false;
    }
  }

  // One well-formed UTF-8 sequence from a lead byte of 0x80 or more.
  bool utf8() {
    // Past the end it yields 0, which no continuation range admits, so a sequence cut off by the
    // end of the input is refused.
    auto byte = [&](size_t i) -> unsigned {
      return p_ + i < end_ ? static_cast<unsigned char>(p_[i]) : 0u;
    };
    unsigned lead = byte(0);
    auto in = [](unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
    size_t n;
    // C0 and C1 could only start overlong forms, so two-byte leads begin at C2.
    if (in(lead, 0xC2, 0xDF)) {
      n = 2;
      if (!in(byte(1), 0x80, 0xBF)) return false;
    } else if (in(lead, 0xE0, 0xEF)) {
      n = 3;
      // After E0, a second byte below A0 would be overlong; after ED, one above 9F would encode a
      // surrogate.
      unsigned lo = lead == 0xE0 ? 0xA0 : 0x80, hi = lead == 0xED ? 0x9F : 0xBF;
      if (!in(byte(1), lo, hi) || !in(byte(2), 0x80, 0xBF)) return false;
    } else if (in(lead, 0xF0, 0xF4)) {
      n = 4;
      // F0 needs 90 or more to rule out overlong forms, and F4 stops at 8F to stay within
      // U+10FFFF.
      unsigned lo = lead == 0xF0 ? 0x90 : 0x80, hi = lead == 0xF4 ? 0x8F : 0xBF;
      if (!in(byte(1), lo, hi) || !in(byte(2), 0x80, 0xBF) || !in(byte(3), 0x80, 0xBF)) return false;
    } else {
      return false;
    }
    p_ += n;
    return true;
  }

  // Four hexadecimal digits in either case, or -1. The position may have moved on failure, which
  // does not matter because the whole read is then given up.
  int hex4() {
    if (end_ - p_ < 4) return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = *p_++;
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }

  // One escape from its backslash; surrogates must pair.
  bool escape(std::string* out) {
    ++p_;
    if (p_ >= end_) return false;
    char c = *p_++;
    char simple = 0;
    switch (c) {
      case '"': simple = '"'; break;
      case '\\': simple = '\\'; break;
      case '/': simple = '/'; break;
      case 'b': simple = '\b'; break;
      case 'f': simple = '\f'; break;
      case 'n': simple = '\n'; break;
      case 'r': simple = '\r'; break;
      case 't': simple = '\t'; break;
      case 'u': break;
      default: return false;
    }
    // Zero marks the u escape, as no simple escape decodes to 0; an escaped NUL takes the code
    // point path below.
    if (simple) {
      if (out) out->push_back(simple);
      return true;
    }
    int cp = hex4();
    if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      int low = hex4();
      if (low < 0xDC00 || low > 0xDFFF) return false;
      // For the pair D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if (out) gorune::AppendRune(*out, static_cast<uint32_t>(cp));
    return true;
  }

  // A member name as a view: of the input, or of its decoded copy.
  bool name(std::string_view* out) {
    std::string decoded;
    std::string_view raw;
    if (!string(&decoded, &raw)) return false;
    if (raw.data()) {
      *out = raw;
    } else {
      *out = decodedNames_.emplace_back(std::move(decoded));
    }
    return true;
  }

  // The shape of the member `name` of a kept object, and whether it is kept.
  static bool placeMember(const Shape* shape, std::string_view name, const Shape** child) {
    *child = nullptr;
    // The same rule as TreeBuilder's place: no shape keeps all, listed names come first, and
    // keepOthers decides the rest.
    if (!shape) return true;
    for (const auto& [n, s] : shape->members)
      if (n == name) {
        *child = s;
        return true;
      }
    *child = shape->others;
    return shape->keepOthers;
  }

  bool object(const Shape* shape, bool keep, Value* out, int depth) {
    if (depth > kDepth) return false;
    ++p_;
    if (keep) out->kind = Kind::kObject;
    // All open objects share names_, each owning the part from its base on. An index is kept
    // rather than a pointer because inner objects may make the vector reallocate.
    const size_t base = names_.size();
    skipSpace();
    if (at('}')) {
      ++p_;
      return true;
    }
    while (true) {
      if (!at('"')) return false;
      std::string_view n;
      if (!name(&n)) return false;
      // Recorded before the shape is consulted, so dropped members count in the duplicate check.
      names_.push_back(n);
      skipSpace();
      if (!at(':')) return false;
      ++p_;
      skipSpace();
      const Shape* childShape = nullptr;
      if (keep && placeMember(shape, n, &childShape)) {
        // The reference stays valid through the recursion, which writes inside `m` and adds
        // nothing to out->members.
        Member& m = out->members.emplace_back();
        m.name.assign(n);
        if (!value(childShape, true, &m.value, depth)) return false;
      } else if (!value(nullptr, false, nullptr, depth)) {
        return false;
      }
      skipSpace();
      if (at(',')) {
        ++p_;
        // The loop then requires a quote, so a comma right before the closing brace is refused.
        skipSpace();
        continue;
      }
      if (!at('}')) return false;
      ++p_;
      break;
    }
    // Inner objects have cut names_ back to their own base by now, so what lies above this base is
    // exactly this object's names.
    bool unique = !hasDuplicate(names_.data() + base, names_.size() - base);
    names_.resize(base);
    return unique;
  }

  bool array(const Shape* shape, bool keep, Value* out, int depth) {
    if (depth > kDepth) return false;
    ++p_;
    if (keep) out->kind = Kind::kArray;
    // A kept array whose shape has keepOthers false is stored empty, though its elements are still
    // checked.
    bool keepElements = keep && (!shape || shape->keepOthers);
    const Shape* elementShape = shape ? shape->others : nullptr;
    skipSpace();
    if (at(']')) {
      ++p_;
      return true;
    }
    while (true) {
      if (keepElements) {
        if (!value(elementShape, true, &out->elements.emplace_back(), depth)) return false;
      } else if (!value(nullptr, false, nullptr, depth)) {
        return false;
      }
      skipSpace();
      if (at(',')) {
        ++p_;
        skipSpace();
        continue;
      }
      if (!at(']')) return false;
      ++p_;
      return true;
    }
  }

  static bool hasDuplicate(const std::string_view* names, size_t n) {
    if (n < 2) return false;
    if (n <= 8) {
      for (size_t i = 1; i < n; ++i)
        for (size_t j = 0; j < i; ++j)
          if (names[i] == names[j]) return true;
      return false;
    }
    // Open addressing over a power-of-two table at most half full.
    size_t size = 16;
    while (size < 2 * n) size *= 2;
    // For 9 names the size grows from 16 to 32. Free slots always remain, so the probing below
    // ends.
    std::vector<const std::string_view*> table(size, nullptr);
    std::hash<std::string_view> hash;
    for (size_t i = 0; i < n; ++i) {
      size_t at = hash(names[i]) & (size - 1);
      while (table[at]) {
        if (*table[at] == names[i]) return true;
        at = (at + 1) & (size - 1);
      }
      table[at] = &names[i];
    }
    return false;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  std::vector<std::string_view> names_;  // names of the open objects, innermost last
  // A deque leaves its elements in place as it grows at the end, so the views in names_ stay
  // valid; a vector could move the strings and break them.
  std::deque<std::string> decodedNames_;  // names written with escapes, decoded
};

Error kindError(std::string_view name, Kind got, std::string_view want) {
  return Errorf("member {}: cannot read {} as {}", gotext::Quote(name), KindName(got), want);
}

}  // namespace

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kNull: return "null";
    case Kind::kBool: return "boolean";
    case Kind::kNumber: return "number";
    case Kind::kString: return "string";
    case Kind::kArray: return "array";
    case Kind::kObject: return "object";
  }
  // Reached by a Kind without a case above.
  return "value";
}

// Linear search; a parsed object holds no second match. The pointer goes into `members` and is
// good only while that vector is unchanged.
const Value* Value::Find(std::string_view name) const {
  for (const auto& m : members)
    if (m.name == name) return &m.value;
  return nullptr;
}

Result<Value> Parse(std::string_view data, const Shape* shape) {
  // The tree is built under the read's budget (base/parse_budget.h).
  return ReadWithinBudget(data.size(), "the JSON text", [&]() -> Result<Value> {
    if (std::optional<Value> direct = internal::ParseDirect(data, shape)) return std::move(*direct);
    return internal::ParseWithLibrary(data, shape);
  });
}

namespace internal {

std::optional<Value> ParseDirect(std::string_view data, const Shape* shape) {
  if (gorune::ByteOrderMarkLength(data) > 0) return std::nullopt;
  DirectReader direct(data);
  Value root;
  if (!direct.Read(shape, &root)) return std::nullopt;
  return root;
}

Result<Value> ParseWithLibrary(std::string_view data, const Shape* shape) {
  // The library skips a UTF-8 mark silently, so it has to be refused ahead of the parse.
  if (gorune::ByteOrderMarkLength(data) > 0)
    return NewError("invalid character at offset 0: byte-order mark before the JSON value");
  TreeBuilder builder(shape);
  bool ok = false;
  try {
    // The last two arguments make text after the value an error and leave comments unsupported.
    ok = json::sax_parse(data.begin(), data.end(), &builder, json::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    return NewError(e.what());
  }
  if (!ok) return NewError(builder.error().empty() ? "invalid JSON" : builder.error());
  return builder.take();
}

}  // namespace internal

Result<int64_t> NumberAsInt(const Value& number) {
  // Works on the number's text: 1e3 and 1.0 are not integers here, as the conversion stops at the
  // e or the point, and 9223372036854775808 overflows.
  const std::string& t = number.text;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec == std::errc::result_out_of_range)
    return Errorf("number {} overflows a 64-bit integer", t);
  if (ec != std::errc() || end != t.data() + t.size())
    return Errorf("number {} is not an integer", t);
  return v;
}

Status ReadString(const Value& object, std::string_view name, std::string* out) {
  const Value* v = object.Find(name);
  // Absent and null succeed and leave `out` as it was, so a default the caller put there survives.
  if (!v || v->IsNull()) return OkStatus();
  if (!v->IsString()) return kindError(name, v->kind, "string");
  *out = v->text;
  return OkStatus();
}

Status ReadInt(const Value& object, std::string_view name, int64_t* out, bool* present) {
  *present = false;
  const Value* v = object.Find(name);
  if (!v || v->IsNull()) return OkStatus();
  if (v->kind != Kind::kNumber) return kindError(name, v->kind, "integer");
  auto n = NumberAsInt(*v);
  // On this error `present` stays false and `out` is untouched.
  if (!n.ok()) return Wrapf(n.error(), "member {}", gotext::Quote(name));
  *out = *n;
  *present = true;
  return OkStatus();
}

Status ReadStringList(const Value& object, std::string_view name, std::vector<std::string>* out) {
  const Value* v = object.Find(name);
  if (!v || v->IsNull()) return OkStatus();
  if (!v->IsArray()) return kindError(name, v->kind, "list of strings");
  // The list is emptied only once the member is known to be an array. If a later element has the
  // wrong kind, the elements before it are already in `out` when the error returns.
  out->clear();
  out->reserve(v->elements.size());
  for (const Value& e : v->elements) {
    // A null element becomes an empty string, so the other elements keep their positions.
    if (e.IsNull()) {
      out->emplace_back();
    } else if (e.IsString()) {
      out->push_back(e.text);
    } else {
      return Errorf("member {}: cannot read {} as string", gotext::Quote(name), KindName(e.kind));
    }
  }
  return OkStatus();
}

}  // namespace zolva::strictjson
