// Every filter walks the text by code points; an invalid UTF-8 byte becomes
// one U+FFFD. Runs of plain ASCII are skipped a vector at a time, and a text
// with nothing to drop is copied once, unchanged.
#include "base/sanitize.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/gotext.h"

namespace zolva::style {

// The soft hyphen and the zero-width joiner and non-joiner stay: a UTF-8
// terminal shows them (a hyphen where a line breaks, the joins of Persian
// and Hindi words and of emoji sequences), and text without them reads
// otherwise.
bool sanitizeRune(char32_t c) {
  if (c < 0x20) return c != 0x0A && c != 0x09;
  if (c < 0x7F) return false;
  if (c <= 0x9F) return true;
  if (c < 0x061C) return false;
  return c == 0x061C || c == 0x200B || c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) || c == 0x2060 ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF || (c >= 0xE0000 && c <= 0xE007F);
}

bool stripNewlineRune(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one code point at `p` (Go's rules: no overlongs, no surrogates,
// nothing above U+10FFFF); `width` is 1 for an invalid byte.
char32_t decode(const unsigned char* p, const unsigned char* end, int* width) {
  unsigned char b0 = p[0];
  *width = 1;
  auto cont = [&](int i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
  if (b0 < 0xC2) return kInvalid;
  if (b0 < 0xE0) {
    if (!cont(1)) return kInvalid;
    *width = 2;
    return (char32_t(b0 & 0x1F) << 6) | (p[1] & 0x3F);
  }
  if (b0 < 0xF0) {
    if (!cont(1) || !cont(2)) return kInvalid;
    if (b0 == 0xE0 && p[1] < 0xA0) return kInvalid;  // overlong
    if (b0 == 0xED && p[1] > 0x9F) return kInvalid;  // surrogate
    *width = 3;
    return (char32_t(b0 & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
  }
  if (b0 < 0xF5) {
    if (!cont(1) || !cont(2) || !cont(3)) return kInvalid;
    if (b0 == 0xF0 && p[1] < 0x90) return kInvalid;
    if (b0 == 0xF4 && p[1] > 0x8F) return kInvalid;
    *width = 4;
    return (char32_t(b0 & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  }
  return kInvalid;
}

// The first byte from `p` that a filter must look at: a control, delete or
// the start of a multi-byte sequence; line feed too unless `skipNewline`.
// Sixteen bytes at a time where SSE2 is there, eight otherwise.
template <bool skipNewline>
const unsigned char* nextSpecial(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
  const __m128i below = _mm_set1_epi8(0x20), del = _mm_set1_epi8(0x7F), lf = _mm_set1_epi8(0x0A);
  while (end - p >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed compare: bytes >= 0x80 are negative, so "< 0x20" catches them too.
    __m128i special = _mm_or_si128(_mm_cmplt_epi8(x, below), _mm_cmpeq_epi8(x, del));
    if (skipNewline) special = _mm_andnot_si128(_mm_cmpeq_epi8(x, lf), special);
    int mask = _mm_movemask_epi8(special);
    if (mask) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    unsigned char c = *p;
    if (c >= 0x80 || c == 0x7F || (c < 0x20 && !(skipNewline && c == 0x0A))) return p;
  }
  return end;
}

// Width of a well-formed sequence at `p` whose code point no filter drops
// (every dropped multi-byte character has lead byte C2, D8, E2, EF or F3),
// or 0 when it must be decoded and tested.
inline int keptSequence(const unsigned char* p, const unsigned char* end) {
  unsigned char b = p[0];
  auto cont = [&](int i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
  if (b >= 0xC3 && b <= 0xDF && b != 0xD8) return cont(1) ? 2 : 0;
  if ((b == 0xE1 || (b >= 0xE3 && b <= 0xEC) || b == 0xEE) && cont(1) && cont(2)) return 3;
  return 0;
}

// Where a cleaned text stands in an escape sequence (EscapeState::at).
constexpr uint8_t kGround = 0;        // in no sequence
constexpr uint8_t kEscape = 1;        // after ESC
constexpr uint8_t kEscapeMiddle = 2;  // after ESC and an intermediate byte
constexpr uint8_t kControl = 3;       // in a control sequence (CSI)

// A control string not ended within this many bytes of its introducer is
// none, as one a line feed cuts short: a stream holds no more of one back
// while it waits for its end, and the whole text is judged as the stream,
// so the two never differ and no text after the cut is lost.
constexpr size_t kMaxOpenString = 4096;

// How a control string's bytes end, looked at from its introducer.
enum class StringEnd {
  kTerminator,        // BEL, CAN or SUB, which is its own
  kStringTerminator,  // ST as U+009C, two bytes of its own
  kEscape,            // an ESC: the string ended before it, and it begins a sequence (ESC \ is ST)
  kLineFeed,          // before its end: it was no string
  kTooLong,           // kMaxOpenString bytes with no end
  kNone,              // the text ended first
};

// Where the control string whose bytes run from `p` ends, and how; `room`
// is how many more bytes it may run before it is too long.
std::pair<StringEnd, const unsigned char*> stringEnd(const unsigned char* p, const unsigned char* end, size_t room) {
  const unsigned char* limit = static_cast<size_t>(end - p) > room ? p + room : end;
  for (; p < limit; ++p) {
    switch (*p) {
      case 0x07:
      case 0x18:
      case 0x1A: return {StringEnd::kTerminator, p};
      case 0x1B: return {StringEnd::kEscape, p};
      case '\n': return {StringEnd::kLineFeed, p};
      case 0xC2:
        if (p + 1 < end && p[1] == 0x9C) return {StringEnd::kStringTerminator, p};
        break;
      default: break;
    }
  }
  return {limit == end ? StringEnd::kNone : StringEnd::kTooLong, p};
}

// Reads on through a sequence under way from `p`: where it ended (past its
// last byte), or the byte that broke it off (which is not its own), with
// `state` back in the ground; or `end`, with `state` still in it. A
// terminal reads ESC [ parameters, intermediates and a final byte; ESC,
// intermediates and a final byte; ESC ], P, X, ^ or _ and a string up to
// BEL, ST (ESC \ or U+009C), CAN or SUB. A string is one only once it has
// ended, within kMaxOpenString bytes: one that meets a line feed or the
// text's end first, or runs longer, is text from its introducer on, its
// ESC alone dropped, so that an ESC in a name ("a\x1b]b") takes nothing
// of the line after it. A stream's piece that ends inside one hands it to
// `held` (from its introducer), the stream's next pieces to say what it
// was; a whole text has none. Only ESC opens a sequence: a UTF-8 terminal reads the
// C1 code points (U+0080 to U+009F) as characters of no width, not as
// 8-bit introducers, and they come up in text encoded twice (the third
// byte of a typographic quote, Cyrillic letters), so each is dropped
// alone, taking nothing after it.
const unsigned char* skipSequence(const unsigned char* p, const unsigned char* end, uint8_t& state,
                                  std::string* held) {
  while (p < end) {
    const unsigned char b = *p;
    switch (state) {
      case kEscape:
        if (b == '[') {
          state = kControl;
        } else if (b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_') {
          const auto [how, at] = stringEnd(p, end, kMaxOpenString);
          switch (how) {
            case StringEnd::kTerminator: state = kGround; return at + 1;
            case StringEnd::kStringTerminator: state = kGround; return at + 2;
            case StringEnd::kEscape: p = at + 1; continue;  // state stays kEscape
            case StringEnd::kNone:
              if (held == nullptr) break;
              held->assign(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
              state = kGround;
              return end;
            case StringEnd::kTooLong:
            case StringEnd::kLineFeed: break;
          }
          state = kGround;
          return p;
        } else if (b >= 0x20 && b <= 0x2F) {
          state = kEscapeMiddle;
        } else if (b != 0x1B) {  // a second ESC starts the sequence over
          state = kGround;
          return b >= 0x30 && b <= 0x7E ? p + 1 : p;
        }
        ++p;
        break;
      case kEscapeMiddle:
        if (b < 0x20 || b > 0x2F) {
          state = kGround;
          return b >= 0x30 && b <= 0x7E ? p + 1 : p;
        }
        ++p;
        break;
      case kControl:
        if (b < 0x20 || b > 0x3F) {
          state = kGround;
          return b >= 0x40 && b <= 0x7E ? p + 1 : p;
        }
        ++p;
        break;
      default:
        state = kGround;
        return p;
    }
  }
  return end;
}

// Drops the code points `Drop` names; with `sequences`, every escape
// sequence whole, starting in the state `carried` holds (a stream's piece)
// and leaving it there at the end, or dropping an unfinished one. With
// `breaks`, a carriage return is shown as the line break it stands for on
// a terminal: a run of them that ends a line's content before more of it
// is one line feed, and one before a line feed or at a line's start moves
// nothing and is dropped, so no text glues onto another and none is lost.
template <bool (*Drop)(char32_t), bool keepsNewline, bool sequences, bool breaks = false>
std::string filter(std::string_view text, EscapeState* carried = nullptr) {
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = begin + text.size();
  std::string out;
  bool changed = false;
  const unsigned char* kept = begin;  // start of the stretch not yet copied
  auto flush = [&](const unsigned char* upto) {
    if (!changed) {
      out.reserve(text.size());
      changed = true;
    }
    out.append(reinterpret_cast<const char*>(kept), static_cast<size_t>(upto - kept));
  };
  uint8_t state = carried ? carried->at : kGround;
  bool midLine = carried && carried->midLine;
  bool carriage = carried && carried->carriage;
  const unsigned char* p = begin;
  // From `at` on, the sequence `state` names is dropped.
  auto dropSequence = [&](const unsigned char* at, const unsigned char* from) {
    flush(at);
    p = skipSequence(from, end, state, carried != nullptr ? &carried->held : nullptr);
    kept = p;
  };
  // A run of carriage returns from `at` (the piece's start for one the last
  // piece ended with): a line feed when it ends a line's content before
  // more text, else nothing; at the end of a stream's piece, held.
  // The text before `at` has been copied.
  auto carriageReturn = [&](const unsigned char* at, bool content) {
    const unsigned char* q = at;
    while (q < end && *q == '\r') ++q;
    carriage = q == end && carried != nullptr && content;
    if (q < end && *q != '\n' && content) out += '\n';
    p = kept = q;
  };
  if (breaks && carriage) {
    flush(begin);
    carriageReturn(begin, true);
  }
  if (sequences && state != kGround) dropSequence(p, p);
  while ((p = nextSpecial<keepsNewline>(p, end)) < end) {
    if (*p < 0x80) {
      if (sequences && *p == 0x1B) {
        state = kEscape;
        dropSequence(p, p + 1);
        continue;
      }
      if (breaks && *p == '\r') {
        flush(p);
        carriageReturn(p, out.empty() ? midLine : out.back() != '\n');
        continue;
      }
      if (Drop(*p)) {
        flush(p);
        kept = p + 1;
      }
      ++p;
      continue;
    }
    if (int kept = keptSequence(p, end)) {
      p += kept;
      continue;
    }
    int width;
    char32_t cp = decode(p, end, &width);
    if (cp == kInvalid) {
      flush(p);
      out += "\xEF\xBF\xBD";
      kept = p + 1;
    } else if (Drop(cp)) {
      flush(p);
      kept = p + width;
    }
    p += width;
  }
  if (changed) out.append(reinterpret_cast<const char*>(kept), static_cast<size_t>(end - kept));
  const std::string_view shown = changed ? std::string_view(out) : text;
  if (carried) {
    carried->at = state;
    carried->carriage = carriage;
    carried->midLine = carriage || (shown.empty() ? midLine : shown.back() != '\n');
  }
  return changed ? out : std::string(text);
}

// One line holds no tab either: a table lays its cells out in columns it
// counts itself.
bool oneLineRune(char32_t c) { return c == '\t' || sanitizeRune(c) || stripNewlineRune(c); }
bool noRune(char32_t) { return false; }

}  // namespace

std::string Sanitize(std::string_view text) { return filter<sanitizeRune, true, true, true>(text); }

std::string SanitizeStream(std::string_view piece, EscapeState& state) {
  auto clean = [&](std::string_view text) { return filter<sanitizeRune, true, true, true>(text, &state); };
  if (state.held.empty()) return clean(piece);
  // The last piece ended inside a control string: this one says what it was.
  const auto* begin = reinterpret_cast<const unsigned char*>(piece.data());
  const auto [how, at] = stringEnd(begin, begin + piece.size(), kMaxOpenString - std::min(state.held.size(), kMaxOpenString));
  const size_t offset = static_cast<size_t>(at - begin);
  switch (how) {
    case StringEnd::kNone: state.held.append(piece); return {};
    case StringEnd::kLineFeed:
    case StringEnd::kTooLong: {
      // It was none: what was held back is text.
      const std::string text = std::exchange(state.held, {});
      std::string out = clean(text);
      return out + clean(piece);
    }
    case StringEnd::kEscape: state.held.clear(); return clean(piece.substr(offset));
    case StringEnd::kTerminator: state.held.clear(); return clean(piece.substr(offset + 1));
    case StringEnd::kStringTerminator: state.held.clear(); return clean(piece.substr(offset + 2));
  }
  return {};
}

std::string SanitizeStreamEnd(EscapeState& state) {
  const std::string text = std::exchange(state.held, {});
  std::string out = text.empty() ? std::string() : filter<sanitizeRune, true, true, true>(text, &state);
  state = {};
  return out;
}

std::string DropEscapeSequences(std::string_view text) { return filter<noRune, true, true>(text); }

namespace {

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The bounds of `clean` without its spaces at either end.
std::pair<size_t, size_t> trimmed(const std::string& clean) {
  size_t from = 0, to = clean.size();
  while (from < to && isSpace(clean[from])) ++from;
  while (to > from && isSpace(clean[to - 1])) --to;
  return {from, to};
}

}  // namespace

std::string ChildText(std::string_view text, size_t cap) {
  // The tail is taken before cleaning too, so that a huge text costs no
  // more than its end (with room for what cleaning removes).
  if (text.size() > 4 * cap) text.remove_prefix(text.size() - 4 * cap);
  while (!text.empty() && isContinuation(text.front())) text.remove_prefix(1);
  std::string clean = Sanitize(text);
  auto [from, to] = trimmed(clean);
  if (to - from > cap) {
    from = to - cap;
    while (from < to && isContinuation(clean[from])) ++from;
  }
  return clean.substr(from, to - from);
}

std::string TerminalSafeJSON(std::string_view json) {
  const auto* begin = reinterpret_cast<const unsigned char*>(json.data());
  const auto* end = begin + json.size();
  std::string out;
  const unsigned char* kept = begin;
  auto escape = [&](const unsigned char* at, int width, char32_t cp) {
    out.append(reinterpret_cast<const char*>(kept), static_cast<size_t>(at - kept));
    char buf[16];
    if (cp < 0x10000) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
    } else {
      char32_t v = cp - 0x10000;
      std::snprintf(buf, sizeof buf, "\\u%04x\\u%04x", static_cast<unsigned>(0xD800 + (v >> 10)),
                    static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
    }
    out += buf;
    kept = at + width;
  };
  for (const unsigned char* p = begin; p < end;) {
    if (*p < 0x80) {
      if (*p == 0x7F) escape(p, 1, 0x7F);
      ++p;
      continue;
    }
    int width;
    char32_t cp = decode(p, end, &width);
    if (cp != kInvalid && sanitizeRune(cp)) escape(p, width, cp);
    p += width;
  }
  if (kept == begin) return std::string(json);
  out.append(reinterpret_cast<const char*>(kept), static_cast<size_t>(end - kept));
  return out;
}

std::string SanitizeBounded(std::string_view text, size_t cap) {
  // Only the start is read (with room for what cleaning removes), so that a
  // huge body costs no more than its head.
  bool cut = text.size() > 4 * cap;
  if (cut) text = text.substr(0, WholeCharacters(text.substr(0, 4 * cap)));
  // White space becomes spaces; line feeds only once cleaned, as one ends
  // a control string the body left open.
  std::string spaced(text);
  for (char& c : spaced) {
    if (isSpace(c) && c != '\n') c = ' ';
  }
  std::string clean = Sanitize(spaced);
  for (char& c : clean) {
    if (c == '\n') c = ' ';
  }
  auto [from, to] = trimmed(clean);
  if (to - from > cap) {
    to = from + cap;
    while (to > from && isContinuation(clean[to])) --to;
    cut = true;
  }
  std::string out = clean.substr(from, to - from);
  if (cut) out += "...";
  return out;
}

namespace {

// Whether SGR parameters set only colours and weight.
bool styleParameters(std::string_view params) {
  std::vector<int> codes;
  int value = -1;
  for (char c : params) {
    if (c == ';') {
      codes.push_back(value < 0 ? 0 : value);
      value = -1;
    } else if (c >= '0' && c <= '9') {
      value = (value < 0 ? 0 : value) * 10 + (c - '0');
      if (value > 255) return false;
    } else {
      return false;
    }
  }
  codes.push_back(value < 0 ? 0 : value);
  for (size_t i = 0; i < codes.size(); ++i) {
    const int c = codes[i];
    if (c == 38 || c == 48) {
      if (i + 2 < codes.size() && codes[i + 1] == 5) {
        i += 2;
        continue;
      }
      if (i + 4 < codes.size() && codes[i + 1] == 2) {
        i += 4;
        continue;
      }
      return false;
    }
    const bool kept = c == 0 || (c >= 1 && c <= 4) || (c >= 22 && c <= 24) || (c >= 30 && c <= 37) || c == 39 ||
                      (c >= 40 && c <= 47) || c == 49 || (c >= 90 && c <= 97) || (c >= 100 && c <= 107);
    if (!kept) return false;
  }
  return true;
}

}  // namespace

std::string SanitizeKeepingTabs(std::string_view text) { return Sanitize(text); }

Sgr& Sgr::Add(std::initializer_list<int> attribute) {
  std::string params;
  for (int value : attribute) {
    if (value < 0) return *this;
    if (!params.empty()) params += ';';
    params += std::to_string(value);
  }
  if (params.empty() || !styleParameters(params)) return *this;
  if (!params_.empty()) params_ += ';';
  params_ += params;
  return *this;
}

Sgr& Sgr::operator+=(const Sgr& more) {
  if (!params_.empty() && !more.params_.empty()) params_ += ';';
  params_ += more.params_;
  return *this;
}

Trusted Trusted::Painted(const Sgr& style, const Trusted& text) {
  if (style.empty()) return text;
  const std::string open = "\x1b[" + style.Params() + "m";
  std::string out;
  std::string_view rest = text.text_;
  while (true) {
    const size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    if (!line.empty()) out.append(open).append(line).append("\x1b[0m");
    if (nl == std::string_view::npos) break;
    out += '\n';
    rest.remove_prefix(nl + 1);
  }
  return Trusted(Checked{}, std::move(out));
}

std::vector<Trusted> Trusted::split(char separator) const {
  std::vector<Trusted> out;
  std::string_view rest = text_;
  while (true) {
    const size_t at = rest.find(separator);
    out.push_back(Trusted(Checked{}, std::string(rest.substr(0, at))));
    if (at == std::string_view::npos) return out;
    rest.remove_prefix(at + 1);
  }
}

Trusted Trusted::TrimmedSpace() const { return Trusted(Checked{}, gotext::TrimSpace(text_)); }

Trusted Trusted::TrimmedRight() const {
  const size_t end = text_.find_last_not_of(' ');
  return Trusted(Checked{}, text_.substr(0, end == std::string::npos ? 0 : end + 1));
}

Trusted Join(const std::vector<Trusted>& parts, const Trusted& separator) {
  Trusted out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

size_t WholeCharacters(std::string_view chunk) {
  // A sequence is at most four bytes: look back at most three for its lead.
  // Only a start that more bytes could still make a character (RFC 3629's
  // ranges for the second byte) is held back; anything else is whole as it
  // stands, to be cleaned at once.
  auto continuation = [](unsigned char c) { return c >= 0x80 && c <= 0xBF; };
  const size_t n = chunk.size();
  size_t lead = n;
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    if (!continuation(static_cast<unsigned char>(chunk[n - back]))) {
      lead = n - back;
      break;
    }
  }
  if (lead == n) return n;
  const size_t have = n - lead;
  const auto b0 = static_cast<unsigned char>(chunk[lead]);
  const size_t size = b0 >= 0xC2 && b0 <= 0xDF ? 2 : b0 >= 0xE0 && b0 <= 0xEF ? 3 : b0 >= 0xF0 && b0 <= 0xF4 ? 4 : 1;
  if (have >= size) return n;
  if (have == 1) return lead;
  const auto b1 = static_cast<unsigned char>(chunk[lead + 1]);
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 == 0xE0) lo = 0xA0;
  else if (b0 == 0xED) hi = 0x9F;
  else if (b0 == 0xF0) lo = 0x90;
  else if (b0 == 0xF4) hi = 0x8F;
  if (b1 < lo || b1 > hi) return n;
  if (have == 3 && !continuation(static_cast<unsigned char>(chunk[lead + 2]))) return n;
  return lead;
}
std::string StripNewlines(std::string_view text) { return filter<stripNewlineRune, false, false>(text); }
std::string SanitizeStripNewlines(std::string_view text) { return filter<oneLineRune, false, true>(text); }

}  // namespace zolva::style
