/*
 * Cuts a terminal's output bytes into tokens (text, controls, escapes, CSI, OSC, DCS and other
 * strings) and hands each to an emit callback. feed takes bytes cut at any point: fast paths
 * handle plain text and CSI bodies, while push assembles the rest into UTF-8 units that unit
 * passes to the handler of the current state. buf_ gathers the open sequence and text_ the text
 * before it, so text_ has to go out before a sequence starts. A tmux passthrough runs an inner
 * tokenizer whose tokens climb through outer_ to the same callback. Token views point into these
 * buffers, so they hold only during the callback.
 */
#include "develop/display/tokenizer.h"

#include "base/decimal.h"
#include "develop/vt/params.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zolva::display {
namespace {

constexpr int BEL = 0x07, CAN = 0x18, SUB = 0x1A, ESC = 0x1B, DEL = 0x7F;
// Each of these minus 0x40 is the second byte of the ESC form, which ground and normalized rely
// on: 0x9D gives 0x5D, ']'.
constexpr int C1_DCS = 0x90, C1_SOS = 0x98, C1_CSI = 0x9B, C1_ST = 0x9C, C1_OSC = 0x9D, C1_PM = 0x9E,
              C1_APC = 0x9F;
constexpr std::string_view kTmux = "tmux;";

// True for the controls that do not end a sequence being read: BEL, CAN, SUB and ESC are left out
// because the states act on them.
bool absorbed(int b) {
  return (b >= 0x00 && b <= 0x06) || (b >= 0x08 && b <= 0x17) || b == 0x19 || (b >= 0x1C && b <= 0x1F) ||
         b == DEL;
}

// How many bytes a lead byte announces, and whether `b` may follow `lead` at `pos`.
int utf8Len(unsigned char lead) { return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2; }
bool continues(unsigned char lead, int pos, unsigned char b) {
  if (pos == 1) {
    // Only the second byte has a narrower range for some leads. E0 and F0 would otherwise admit
    // overlong forms, ED surrogates and F4 values above U+10FFFF, so ED A0 is refused while ED 9F
    // passes.
    switch (lead) {
      case 0xE0: return b >= 0xA0 && b <= 0xBF;
      case 0xED: return b >= 0x80 && b <= 0x9F;
      case 0xF0: return b >= 0x90 && b <= 0xBF;
      case 0xF4: return b >= 0x80 && b <= 0x8F;
      default: return b >= 0x80 && b <= 0xBF;
    }
  }
  return b >= 0x80 && b <= 0xBF;
}

}  // namespace

// Returns -1 for text that Parse gives no value for; the lower bound of 0 keeps that apart from a
// real number.
int decimal(std::string_view s) {
  return zolva::decimal::Parse(s, 0, 999999999, zolva::decimal::Sign::kNone).value_or(-1);
}

// Empty fields are kept: "1;;2" gives three parts and an empty string gives one empty part. The
// parts are views into `s` and must not outlive its bytes.
std::vector<std::string_view> splitParams(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t semi = s.find(';', start);
    out.push_back(s.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start));
    if (semi == std::string_view::npos) return out;
    start = semi + 1;
  }
}

std::string joinParams(const std::vector<std::string_view>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); i++) {
    if (i) out += ';';
    out.append(parts[i]);
  }
  return out;
}

// ---- token accessors ----

std::vector<int> Token::ints() const {
  std::vector<int> out;
  eachInt([&](int n) { out.push_back(n); });
  return out;
}

// Walks the whole list even after the hit; an index past the end leaves -1.
int Token::intAt(size_t i) const {
  int v = -1;
  size_t k = 0;
  eachInt([&](int n) {
    if (k++ == i) v = n;
  });
  return v;
}

std::vector<uint32_t> Token::params() const {
  std::vector<uint32_t> out;
  params(out);
  return out;
}

// Turns param into numbers, marking with kHasMore each one that a ':' follows. "4:3;1" becomes 4
// with kHasMore, then 3, then 1. An empty param still yields one entry, kMissing.
void Token::params(std::vector<uint32_t>& out) const {
  out.clear();
  size_t start = 0;
  while (true) {
    size_t end = start;
    while (end < param.size() && param[end] != ';' && param[end] != ':') end++;
    int v = decimal(param.substr(start, end - start));
    uint32_t p = v < 0 ? vt::kMissing : uint32_t(v);
    if (end < param.size() && param[end] == ':') p |= vt::kHasMore;
    out.push_back(p);
    // Tested after the push, so a trailing separator counts: "1;" gives 1 and then kMissing.
    if (end >= param.size()) break;
    start = end + 1;
  }
}

// Without a ';' the whole of data is taken as the number.
int Token::oscNum() const { return decimal(data.substr(0, data.find(';'))); }

// Rewrites a token that began with a C1 control into its ESC form, so later readers need to know
// one spelling only. Kinds not handled here come back as their raw bytes.
std::string Token::normalized() const {
  if (!c1) return std::string(raw);
  switch (kind) {
    case kindControl: {
      unsigned char code = 0;
      if (raw.size() == 1) code = (unsigned char)raw[0];
      // In UTF-8 the second byte after C2 equals the control's code: C2 85 gives 0x85 and comes
      // out as ESC E.
      if (raw.size() == 2 && (unsigned char)raw[0] == 0xC2) code = (unsigned char)raw[1];
      if (code < 0x80 || code > 0x9F) return std::string(raw);
      return std::string{char(ESC), char(code - 0x40)};
    }
    case kindCSI: {
      std::string s = "\x1b[";
      if (pre) s += pre;
      // Built from the parsed fields and not from raw, so stray bytes that csiToken skipped are
      // gone and parameters stand before intermediates.
      s.append(param).append(inter);
      s += final;
      return s;
    }
    case kindOSC: {
      std::string s = "\x1b]";
      s.append(data).append("\x1b\\");
      return s;
    }
    default: return std::string(raw);
  }
}

// Expects the whole sequence, introducer and final byte included. The token's fields are views
// into raw unless the side buffers below are used.
Token csiToken(std::string_view raw, bool c1) {
  Token t;
  t.kind = kindCSI;
  t.raw = raw;
  t.c1 = c1;
  t.final = raw.empty() ? 0 : raw.back();
  // ESC [ and C2 9B both take two bytes; a lone C1 byte takes one.
  size_t intro = (c1 && !raw.empty() && (unsigned char)raw[0] != 0xC2) ? 1 : 2;
  size_t end = raw.empty() ? 0 : raw.size() - 1;
  size_t i = intro;
  if (i < end && raw[i] >= 0x3C && raw[i] <= 0x3F) t.pre = raw[i++];
  // Parameters come first and intermediates after them; bytes of neither
  // class are skipped. The views stay contiguous in the common case.
  size_t pStart = i, pEnd = i;
  while (i < end && raw[i] >= 0x30 && raw[i] <= 0x3F) i++;
  pEnd = i;
  size_t iStart = i;
  while (i < end && raw[i] >= 0x20 && raw[i] <= 0x2F) i++;
  t.param = raw.substr(pStart, pEnd - pStart);
  t.inter = raw.substr(iStart, i - iStart);
  if (i < end) {
    // Unusual order or stray bytes: collect into a side buffer owned by
    // the raw text's thread-local scratch.
    static thread_local std::string params, inters;
    // The buffers are shared by all calls on this thread, so a token filled from them is good only
    // until the next call that comes this way.
    params.assign(t.param);
    inters.assign(t.inter);
    // Sorts the remaining bytes by class: ESC [ 1 $ 2 p ends with param "12" and inter "$".
    for (; i < end; i++) {
      char c = raw[i];
      if (c >= 0x30 && c <= 0x3F) params += c;
      else if (c >= 0x20 && c <= 0x2F) inters += c;
    }
    t.param = params;
    t.inter = inters;
  }
  return t;
}

// ---- construction ----

Tokenizer::Tokenizer(const Tokenizer& o)
    : nested_(o.nested_), npend_(o.npend_), st_(o.st_), buf_(o.buf_), text_(o.text_), intro_(o.intro_), c1_(o.c1_),
      strOff_(o.strOff_), over_(o.over_), num_(o.num_), digits_(o.digits_), clip_(o.clip_), dcsMatch_(o.dcsMatch_),
      outer_(nullptr) {
  // emit_ is left out of every copy and move, because feed, pause and drop each set it before
  // delivering. outer_ starts null, as the new object has no holder yet.
  std::copy(std::begin(o.pend_), std::end(o.pend_), pend_);
  if (o.inner_) inner_ = std::make_unique<Tokenizer>(*o.inner_);
  adopt();
}

Tokenizer& Tokenizer::operator=(const Tokenizer& o) {
  if (this != &o) {
    // The copy is made first, so a failed allocation leaves this object as it was.
    Tokenizer copy(o);
    *this = std::move(copy);
  }
  return *this;
}

Tokenizer::Tokenizer(Tokenizer&& o) noexcept
    : nested_(o.nested_), npend_(o.npend_), st_(o.st_), buf_(std::move(o.buf_)), text_(std::move(o.text_)),
      intro_(o.intro_), c1_(o.c1_), strOff_(o.strOff_), over_(o.over_), num_(o.num_), digits_(o.digits_),
      clip_(std::move(o.clip_)), dcsMatch_(o.dcsMatch_), inner_(std::move(o.inner_)), outer_(nullptr) {
  std::copy(std::begin(o.pend_), std::end(o.pend_), pend_);
  adopt();
}

Tokenizer& Tokenizer::operator=(Tokenizer&& o) noexcept {
  if (this == &o) return *this;
  nested_ = o.nested_;
  std::copy(std::begin(o.pend_), std::end(o.pend_), pend_);
  npend_ = o.npend_;
  st_ = o.st_;
  buf_ = std::move(o.buf_);
  text_ = std::move(o.text_);
  intro_ = o.intro_;
  c1_ = o.c1_;
  strOff_ = o.strOff_;
  over_ = o.over_;
  num_ = o.num_;
  digits_ = o.digits_;
  clip_ = std::move(o.clip_);
  dcsMatch_ = o.dcsMatch_;
  inner_ = std::move(o.inner_);
  // outer_ is not taken over: this object keeps its own holder, while the inner tokenizer it
  // received still points at `o` until adopt corrects that.
  adopt();
  return *this;
}

// Has to run whenever inner_ is set or moved; the inner tokenizer delivers through this pointer,
// and a stale one would reach the wrong object.
void Tokenizer::adopt() {
  if (inner_) inner_->outer_ = this;
}

// ---- the public operations ----

// The length of the printable text at the front of `p`: printable ASCII,
// whole, valid UTF-8 characters other than C1 controls, and the bytes that
// are not valid UTF-8, which the ground state would append to the text one
// unit at a time. A character that may still be completed by the next
// bytes ends the run.
size_t Tokenizer::textRun(const unsigned char* p, size_t n) {
  size_t i = 0;
  while (i < n) {
#if defined(__SSE2__)
    // Printable ASCII sixteen bytes at a time; a signed compare puts bytes
    // from 0x80 up below 0x20 too.
    const __m128i below = _mm_set1_epi8(0x20), del = _mm_set1_epi8(0x7F);
    while (n - i >= 16) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi8(x, below), _mm_cmpeq_epi8(x, del)));
      if (mask) {
        // The lowest set bit is the first byte that is not plain text: mask 0x0010 moves i on by
        // 4. The byte found may still open a UTF-8 character, so the code below judges it.
        i += size_t(__builtin_ctz(unsigned(mask)));
        break;
      }
      i += 16;
    }
    // The blocks may have used up all bytes, and p[i] would then read past the end.
    if (i >= n) break;
#endif
    unsigned char b = p[i];
    if (b >= 0x20 && b < 0x7F) {
      i++;
      continue;
    }
    if (b < 0x80) break;
    if (b < 0xC2 || b > 0xF4) {
      i++;  // a byte that starts no character
      continue;
    }
    size_t len = size_t(utf8Len(b)), k = 1;
    while (k < len && i + k < n && continues(b, int(k), p[i + k])) k++;
    if (k < len) {
      // The start of a character is left to push, which holds it in pend_ until the next feed.
      if (i + k >= n) break;  // cut by the end of the bytes
      // E2 82 41 costs E2 here, then 82 as a stray byte, and 41 is read as 'A'.
      i++;  // an invalid sequence costs its lead byte; the rest are read afresh
      continue;
    }
    if (b == 0xC2 && p[i + 1] <= 0x9F) break;  // a C1 control in UTF-8
    i += len;
  }
  return i;
}

// The length of the run at the front of `p`: text, passing controls and
// whole passing CSI sequences, as the ground state would cut them.
size_t Tokenizer::runLength(const unsigned char* p, size_t n, const Runs& r) {
  size_t i = 0;
  while (i < n) {
    i += textRun(p + i, n - i);
    if (i >= n) break;
    unsigned char b = p[i];
    if (b < 0x80 && b != ESC && r.controls[b]) {
      i++;
      continue;
    }
    if (b != ESC || i + 1 >= n || p[i + 1] != '[' || !r.csi) break;
    size_t j = i + 2;
    if (j < n && p[j] >= 0x3C && p[j] <= 0x3F) break;  // a private marker
    while (j < n && p[j] >= 0x30 && p[j] <= 0x3F) j++;
    // Cut short, with intermediates or controls inside, or over-long: the
    // token path reads it.
    if (j >= n || p[j] < 0x40 || p[j] > 0x7E || j - i >= kMaxCSI) break;
    std::string_view param(reinterpret_cast<const char*>(p) + i + 2, j - i - 2);
    // A refusal ends the run before this ESC. If the run was not empty, feed calls again from the
    // same ESC, so r.csi can be asked twice about one refused sequence.
    if (!r.csi(r.ctx, param, char(p[j]))) break;
    i = j + 1;
  }
  return i;
}

void Tokenizer::feed(std::string_view bytes, Emit emit, const Runs* runs) {
  emit_ = emit;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  for (size_t i = 0; i < n;) {
    // The shortcuts apply only with no character pending, since the next byte may continue it and
    // has to go through push.
    if (npend_ == 0 && st_ == stGround) {
      if (runs) {
        size_t run = runLength(p + i, n - i, *runs);
        if (run > 0) {
          // Text gathered by the slower path is older than this run and must go out first.
          emitText();
          emitRaw(kindRun, bytes.substr(i, run), false);
          i += run;
          continue;
        }
      }
      // Runs of text go to the text in one step.
      size_t run = textRun(p + i, n - i);
      if (run > 0) {
        text_.append(bytes.data() + i, run);
        i += run;
        continue;
      }
      // ESC [ starts a CSI without passing through the escape state.
      if (p[i] == ESC && i + 1 < n && p[i + 1] == '[') {
        // Leaves the same state as ESC and '[' passing through ground and escape. When '[' falls
        // in the next feed, those two handlers do the work.
        emitText();
        reset();
        buf_.assign("\x1b[");
        st_ = stCSI;
        i += 2;
        continue;
      }
    } else if (npend_ == 0 && st_ == stCSI) {
      // Parameter and intermediate bytes of a CSI, likewise.
      if (p[i] >= 0x20 && p[i] < 0x40) {
        size_t j = i + 1;
        while (j < n && p[j] >= 0x20 && p[j] < 0x40) j++;
        buf_.append(bytes.data() + i, j - i);
        i = j;
        if (buf_.size() >= kMaxCSI) {
          // Drops the bytes to bound memory but stays in the CSI state; over_ makes finishCSI
          // swallow the sequence at its final byte.
          buf_.clear();
          over_ = true;
        }
        continue;
      }
      if (p[i] >= 0x40 && p[i] <= 0x7E) {
        finishCSI(char(p[i++]));
        continue;
      }
    }
    push(p[i++]);
  }
  // Text is not held between feeds; an open sequence or a cut character is. While an inner
  // tokenizer exists, this one's text was already sent when the passthrough began.
  if (inner_) inner_->emitText();
  emitText();
}

// Sends the text read so far and marks an open passthrough as paused. State and buffers stay, so a
// later feed carries on in mid-sequence.
void Tokenizer::pause(Emit emit) {
  emit_ = emit;
  emitText();
  if (passOpen()) {
    if (inner_) inner_->emitText();
    Token t;
    t.kind = kindPassPause;
    deliver(t);
  }
}

void Tokenizer::drop(Emit emit) {
  emit_ = emit;
  // Comes before the passthrough is closed because the held bytes may be part of its content.
  drainPending();
  if (passOpen() && inner_) {
    inner_->drainPending();
    inner_->emitText();
    // No terminator arrived, so one is made up: a receiver that saw kindPassOpen also gets its
    // kindPassClose.
    one_ = "\x1b\\";
    Token t;
    t.kind = kindPassClose;
    t.raw = one_;
    deliver(t);
  }
  emitText();
  // Whatever sequence was still open is discarded without a token.
  reset();
}

// Returns to ground but leaves text_ and pend_ alone, so callers that need the text sent first do
// that themselves.
void Tokenizer::reset() {
  buf_.clear();
  c1_ = false;
  over_ = false;
  strOff_ = 0;
  num_ = 0;
  digits_ = 0;
  dcsMatch_ = 0;
  // Only a clipboard copy being read fills clip_; every way into that state
  // starts from a fresh one.
  if (st_ == stClip || st_ == stClipEsc) clip_ = ClipSeq{};
  if (inner_) inner_.reset();
  // Has to follow the clip_ test above, which reads the old state.
  st_ = stGround;
}

// ---- units ----

void Tokenizer::push(unsigned char b) {
  if (npend_ == 0) {
    if (b >= 0xC2 && b <= 0xF4) {
      pend_[0] = b;
      npend_ = 1;
      return;
    }
    // In UTF-8 a byte 0x80-0xBF that continues nothing is an invalid
    // character like any other stray byte, never a C1 control: a cut
    // character must not open a string that holds back all later output.
    char c = char(b);
    unit(Unit{&c, 1, -1});
    return;
  }
  if (continues(pend_[0], npend_, b)) {
    pend_[npend_++] = b;
    if (npend_ < utf8Len(pend_[0])) return;
    char bytes[4];
    int n = npend_;
    for (int i = 0; i < n; i++) bytes[i] = char(pend_[i]);
    npend_ = 0;
    // C2 9B becomes control 0x9B; other characters carry -1.
    int c1 = (n == 2 && pend_[0] == 0xC2 && pend_[1] <= 0x9F) ? int(pend_[1]) : -1;
    unit(Unit{bytes, n, c1});
    return;
  }
  // The byte that broke the character is stored as well, so that badChar reads it afresh. There is
  // room: four bytes at most, since a full character is cleared above.
  pend_[npend_++] = b;
  badChar();
}

// Gives up the lead byte as a stray unit and pushes the others again: E2 followed by 'A' yields
// the stray E2 and then 'A'. The others are copied out first because push writes to pend_.
void Tokenizer::badChar() {
  unsigned char rest[4];
  int n = npend_ - 1;
  for (int i = 0; i < n; i++) rest[i] = pend_[i + 1];
  char first = char(pend_[0]);
  npend_ = 0;
  unit(Unit{&first, 1, -1});
  for (int i = 0; i < n; i++) push(rest[i]);
}

void Tokenizer::drainPending() {
  while (npend_ > 0) badChar();
}

void Tokenizer::unit(const Unit& u) {
  switch (st_) {
    case stGround: ground(u); break;
    case stEscape: escape(u); break;
    case stCSI: csi(u); break;
    case stOSCNum: oscNum(u); break;
    case stClip: clip(u); break;
    case stClipEsc: clipEsc(u); break;
    case stString: string(u); break;
    case stStringEsc: stringEsc(u); break;
    case stDCSHead: dcsHead(u); break;
    case stPass: pass(u); break;
    case stPassEsc: passEsc(u); break;
    case stDCSIgnore: dcsIgnore(u); break;
    case stDCSIgnoreEsc: dcsIgnoreEsc(u); break;
  }
}

// Abandons the open sequence without a token and reads the unit as if nothing preceded it: ESC
// starts a new escape, CAN becomes a control token.
void Tokenizer::again(const Unit& u) {
  reset();
  ground(u);
}

void Tokenizer::begin(const Unit& u, bool c1) {
  emitText();
  // Must precede the assignment, as reset empties buf_ and clears c1_.
  reset();
  buf_.assign(u.b, size_t(u.n));
  c1_ = c1;
}

// Climbs to the outermost tokenizer, whose emit_ is the one called, and marks the token as nested
// on the way.
void Tokenizer::deliver(Token& t) {
  if (outer_) {
    t.nested = true;
    outer_->deliver(t);
    return;
  }
  emit_(t);
}

void Tokenizer::emitText() {
  if (text_.empty()) return;
  Token t;
  t.kind = kindText;
  t.raw = text_;
  deliver(t);
  // Cleared only after delivery, because the token's raw is a view of text_.
  text_.clear();
}

void Tokenizer::emitRaw(Kind k, std::string_view raw, bool c1) {
  Token t;
  t.kind = k;
  t.raw = raw;
  t.c1 = c1;
  deliver(t);
}

int Tokenizer::introLen() const { return (c1_ && !buf_.empty() && (unsigned char)buf_[0] != 0xC2) ? 1 : 2; }

void Tokenizer::ground(const Unit& u) {
  int b = u.byte();
  if (b == ESC) {
    begin(u, false);
    st_ = stEscape;
    return;
  }
  switch (u.c1) {
    case C1_CSI:
      begin(u, true);
      st_ = stCSI;
      return;
    case C1_OSC:
      begin(u, true);
      intro_ = ']';
      st_ = stOSCNum;
      return;
    case C1_DCS:
      // A nested tokenizer opens no DCS, which limits passthrough to one level; the control goes
      // out as an ordinary one below.
      if (nested_) break;
      begin(u, true);
      intro_ = 'P';
      st_ = stDCSHead;
      return;
    case C1_SOS:
    case C1_PM:
    case C1_APC:
      begin(u, true);
      intro_ = char(u.c1 - 0x40);
      strOff_ = buf_.size();
      st_ = stString;
      return;
    default: break;
  }
  if (u.c1 >= 0 || (b >= 0 && (b < 0x20 || b == DEL))) {
    emitText();
    one_.assign(u.b, size_t(u.n));
    emitRaw(kindControl, one_, u.c1 >= 0);
    return;
  }
  text_.append(u.b, size_t(u.n));
}

void Tokenizer::escape(const Unit& u) {
  int b = u.byte();
  switch (b) {
    case '[':
      buf_ += '[';
      st_ = stCSI;
      return;
    case ']':
      buf_ += ']';
      intro_ = ']';
      st_ = stOSCNum;
      return;
    case 'P':
      if (nested_) break;
      buf_ += 'P';
      intro_ = 'P';
      st_ = stDCSHead;
      return;
    case '_':
    case '^':
    case 'X':
      buf_ += char(b);
      intro_ = char(b);
      strOff_ = buf_.size();
      st_ = stString;
      return;
    case ESC:
      // ESC after ESC starts over, and the earlier one is dropped with its intermediates.
      buf_.assign(1, char(ESC));
      over_ = false;
      return;
    default: break;
  }
  if (b == CAN || b == SUB || u.c1 == C1_OSC || u.c1 == C1_DCS) return again(u);
  if (b >= 0 && b < 0x20) {
    one_.assign(u.b, size_t(u.n));
    // The escape stays open around the control: ESC, LF, '7' gives the LF first and then ESC 7.
    emitRaw(kindControl, one_, false);
    return;
  }
  if (b < 0 || b == DEL) {
    one_.assign(u.b, size_t(u.n));
    emitRaw(kindOpaque, one_, false);
    return;
  }
  if (b >= 0x20 && b <= 0x2F) {
    // An escape with too many intermediates is read to its end and dropped.
    if (buf_.size() - 1 >= kMaxEscIntermediates) {
      over_ = true;
      return;
    }
    buf_ += char(b);
    return;
  }
  buf_ += char(b);
  if (!over_) {
    Token t;
    t.kind = kindEscape;
    t.raw = buf_;
    t.final = char(b);
    // The bytes between ESC and the final: ESC ( B has size 3, so one byte, "(", is taken.
    t.inter = std::string_view(buf_).substr(1, buf_.size() - 2);
    deliver(t);
  }
  reset();
}

void Tokenizer::csi(const Unit& u) {
  int b = u.byte();
  if (b == ESC || b == CAN || b == SUB || u.c1 >= 0) return again(u);
  if (b >= 0x40 && b <= 0x7E) return finishCSI(char(b));
  // Controls inside the sequence land here too; csiToken later skips them.
  buf_.append(u.b, size_t(u.n));
  if (buf_.size() >= kMaxCSI) {
    buf_.clear();
    over_ = true;
  }
}

void Tokenizer::finishCSI(char final) {
  buf_ += final;
  if (!over_) {
    Token t = csiToken(buf_, c1_);
    deliver(t);
  }
  reset();
}

void Tokenizer::toString(const Unit& u) {
  intro_ = ']';
  // data starts right after the introducer and so includes the number, which Token::oscNum reads.
  // The unit itself is then handled by string, as it may already end the sequence.
  strOff_ = size_t(introLen());
  st_ = stString;
  string(u);
}

// Enters the clipboard state with over set, so the rest is swallowed up to its terminator and one
// token still reports why.
void Tokenizer::clipRefuse() {
  clip_ = ClipSeq{};
  clip_.over = true;
  clip_.why = ClipMalformed;
  buf_.clear();
  st_ = stClip;
}

// Reads the number of an OSC until it is known whether it is 52, which goes to the clipboard
// state; other numbers become a plain string.
void Tokenizer::oscNum(const Unit& u) {
  int b = u.byte();
  bool abort = b == ESC || b == CAN || b == SUB || u.c1 >= 0;
  bool isAbsorbed = b >= 0 && absorbed(b);
  // Five digits making 52, as in "00052", close the number: whatever comes next, even another
  // digit, belongs to the clipboard state.
  if (digits_ == 5 && num_ == 52 && !abort && !isAbsorbed) {
    clip_ = ClipSeq{};
    st_ = stClip;
    if (b == ';') {
      buf_ += ';';
      return;
    }
    clip(u);
    return;
  }
  if (isAbsorbed) {
    buf_ += char(b);
    if (buf_.size() >= 49) clipRefuse();
    return;
  }
  if (b >= '0' && b <= '9') {
    buf_ += char(b);
    (void)zolva::decimal::AppendDigit(num_, char(b), 999L);  // past 52 the state ends below
    digits_++;
    // More digits cannot bring the number back to 52, so the string state can take over at once.
    if (num_ > 52) {
      intro_ = ']';
      strOff_ = size_t(introLen());
      st_ = stString;
    } else if (digits_ > 16) {
      clipRefuse();
    }
    return;
  }
  if (b == ';' && digits_ > 0 && num_ == 52) {
    buf_ += ';';
    clip_ = ClipSeq{};
    st_ = stClip;
    return;
  }
  if (abort) return again(u);
  if (digits_ > 0 && num_ == 52) {
    clip_ = ClipSeq{};
    st_ = stClip;
    clip(u);
    return;
  }
  toString(u);
}

void Tokenizer::clip(const Unit& u) {
  int b = u.byte();
  if (b == BEL) {
    if (!clip_.over) buf_ += char(BEL);
    return finishClip(false);
  }
  // The terminator is not added to the raw bytes; c1End records its form instead.
  if (u.c1 == C1_ST) return finishClip(true);
  if (b == ESC) {
    if (!clip_.over) buf_ += char(ESC);
    st_ = stClipEsc;
    return;
  }
  if (b == CAN || b == SUB || u.c1 >= 0) return again(u);
  if (b >= 0 && absorbed(b)) {
    // Kept in the raw bytes but not in body, so controls scattered through the payload do not
    // disturb it.
    if (!clip_.over) buf_ += char(b);
  } else if (!clip_.over) {
    buf_.append(u.b, size_t(u.n));
    // Offset in body of the first ';': for "c;QUJD" it is 1.
    if (b == ';' && clip_.semi < 0) clip_.semi = int(clip_.body.size());
    if (b == '?') clip_.query = true;
    clip_.body.append(u.b, size_t(u.n));
  }
  // From here nothing is stored, but reading goes on so the terminator is still found and the
  // token can report ClipTooLarge.
  if (!clip_.over && buf_.size() > kMaxClipRaw) {
    clip_.over = true;
    clip_.why = ClipTooLarge;
    buf_.clear();
    clip_.body.clear();
    clip_.body.shrink_to_fit();
  }
}

void Tokenizer::clipEsc(const Unit& u) {
  if (u.is('\\')) {
    if (!clip_.over) buf_ += '\\';
    return finishClip(false);
  }
  // The copy is abandoned without a token, and the ESC already read opens a new escape that this
  // unit continues.
  reset();
  buf_.assign(1, char(ESC));
  st_ = stEscape;
  escape(u);
}

void Tokenizer::finishClip(bool c1End) {
  ClipSeq copy = clip_;
  copy.c1End = c1End;
  Token t;
  t.kind = kindClip;
  t.raw = buf_;
  t.c1 = c1_;
  // Points to a local, so the receiver must copy what it wants to keep past the callback.
  t.clip = &copy;
  deliver(t);
  reset();
}

void Tokenizer::string(const Unit& u) {
  int b = u.byte();
  // BEL ends only an OSC; in the other strings it is content.
  if (b == BEL && intro_ == ']') {
    buf_ += char(BEL);
    return finishString(buf_.size() - 1);
  }
  if (b == ESC) {
    buf_ += char(ESC);
    st_ = stStringEsc;
    return;
  }
  if (u.c1 == C1_ST) {
    buf_.append(u.b, size_t(u.n));
    // finishString wants the offset where the terminator begins, so that data leaves it out while
    // raw keeps it.
    return finishString(buf_.size() - size_t(u.n));
  }
  if (b == CAN || b == SUB || u.c1 >= 0) {
    releaseString();
    return ground(u);
  }
  buf_.append(u.b, size_t(u.n));
  if (buf_.size() >= kMaxString) {
    // An over-long string goes out in opaque pieces; over_ makes finishString send the tail the
    // same way.
    emitRaw(kindOpaque, buf_, c1_);
    buf_.clear();
    over_ = true;
  }
}

void Tokenizer::stringEsc(const Unit& u) {
  if (u.is('\\')) {
    buf_ += '\\';
    return finishString(buf_.size() - 2);
  }
  // This ESC belongs to the next escape and not to the unfinished string.
  buf_.pop_back();
  releaseString();
  buf_.assign(1, char(ESC));
  st_ = stEscape;
  escape(u);
}

void Tokenizer::finishString(size_t end) {
  if (over_) {
    emitRaw(kindOpaque, buf_, c1_);
  } else {
    Token t;
    t.kind = intro_ == 'P' ? kindDCS : intro_ == ']' ? kindOSC : kindString;
    t.raw = buf_;
    t.c1 = c1_;
    // Keeps the length below from wrapping round if the end lies before the offset.
    size_t off = std::min(strOff_, end);
    t.data = std::string_view(buf_).substr(off, end - off);
    deliver(t);
  }
  reset();
}

void Tokenizer::releaseString() {
  if (!buf_.empty()) emitRaw(kindOpaque, buf_, c1_);
  reset();
}

void Tokenizer::dcsHead(const Unit& u) {
  int b = u.byte();
  if (b == ESC || b == CAN || b == SUB || u.c1 >= 0) return again(u);
  if (buf_.size() >= 64) {
    // A head this long is not searched further; the whole DCS is read to its end without a token.
    buf_.clear();
    st_ = stDCSIgnore;
    return dcsIgnore(u);
  }
  // Parameters, intermediates and controls may come before "tmux;", but not once its first letter
  // has matched.
  if (dcsMatch_ == 0 && (b < 0 || absorbed(b) || (b >= 0x20 && b <= 0x3F))) {
    buf_.append(u.b, size_t(u.n));
    return;
  }
  if (b == kTmux[size_t(dcsMatch_)]) {
    buf_ += char(b);
    if (++dcsMatch_ == int(kTmux.size())) {
      emitRaw(kindPassOpen, buf_, c1_);
      buf_.clear();
      inner_ = std::make_unique<Tokenizer>(true);
      adopt();
      st_ = stPass;
    }
    return;
  }
  // Not a passthrough after all. buf_ still holds everything read, so a partial match such as "tm"
  // stays in the string's data.
  intro_ = 'P';
  strOff_ = size_t(introLen());
  st_ = stString;
  string(u);
}

void Tokenizer::pushInner(const char* b, int n) {
  for (int i = 0; i < n; i++) inner_->push((unsigned char)b[i]);
}

void Tokenizer::pass(const Unit& u) {
  if (u.is(ESC)) {
    st_ = stPassEsc;
    return;
  }
  // A C1 terminator counts only when a C1 control opened the passthrough; otherwise it is content
  // for the inner tokenizer.
  if (u.c1 == C1_ST && c1_) return closePass(std::string_view(u.b, size_t(u.n)));
  pushInner(u.b, u.n);
}

void Tokenizer::passEsc(const Unit& u) {
  st_ = stPass;
  if (u.is(ESC)) {
    char e = char(ESC);
    // Content carries each ESC doubled, so ESC ESC [ m reaches the inner tokenizer as ESC [ m.
    pushInner(&e, 1);
    return;
  }
  if (u.is('\\')) return closePass("\x1b\\");
  pushInner(u.b, u.n);
}

void Tokenizer::closePass(std::string_view term) {
  std::string t(term);
  // The inner tokenizer has to empty itself before the close token, or its last text would arrive
  // after it. The reset below then destroys it.
  inner_->drainPending();
  inner_->emitText();
  one_ = t;
  emitRaw(kindPassClose, one_, false);
  reset();
}

// Skips an over-long DCS without emitting or storing anything until a terminator, CAN or SUB.
void Tokenizer::dcsIgnore(const Unit& u) {
  int b = u.byte();
  if (b == ESC) {
    st_ = stDCSIgnoreEsc;
    return;
  }
  if (u.c1 == C1_ST) return reset();
  if (b == CAN || b == SUB) return again(u);
}

void Tokenizer::dcsIgnoreEsc(const Unit& u) {
  int b = u.byte();
  if (b == CAN || b == SUB) return again(u);
  if (b == '\\') return reset();
  st_ = stDCSIgnore;
}

}  // namespace zolva::display
