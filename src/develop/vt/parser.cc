/*
 * Turns a byte stream into sink calls by keeping its state between bytes, so a sequence may be cut
 * anywhere between two Feed calls. Feed takes shortcuts for text and plain CSI sequences while
 * nothing is half read; other bytes go through Advance to step, which picks the handler for the
 * current state. The handlers gather parameters, prefix, intermediate and string data in shared
 * members, and the dispatch methods pass views of these to the sink. Later input overwrites them,
 * so a sink must copy what it wants to keep. StripAnsi runs the same machine to reduce text to its
 * printable part and plain controls.
 */
#include "develop/vt/parser.h"

#include <iterator>

#include "base/decimal.h"
#include "develop/vt/width.h"

namespace zolva::vt {

namespace {

// Past every OSC command there is: a larger number is kept here.
constexpr int kOscCeiling = 1000000;

}  // namespace

// The sink is not owned and must outlive the parser.
Parser::Parser(ParserSink* sink) : sink_(sink) { data_.reserve(256); }

// Drops a half-read sequence or character without telling the sink. data_ may keep old bytes,
// because the start of the next string clears it.
void Parser::Reset() {
  state_ = State::Ground;
  utf8Need_ = 0;
  afterStringEsc_ = false;
  clear();
}

// Without this, leftovers would leak into the next command: after ESC[?25h, a plain ESC[m would
// still carry the '?' prefix.
void Parser::clear() {
  nparams_ = 0;
  paramStarted_ = false;
  overflow_ = false;
  params_[0] = kMissing;
  prefix_ = 0;
  intermediate_ = 0;
}

// Starting a sequence or a string wipes what the last one collected. Steps within a sequence, such
// as CsiEntry to CsiParam, assign state_ directly instead, since they must keep the prefix and
// parameters read so far.
void Parser::enter(State s) {
  state_ = s;
  switch (s) {
    case State::Escape:
    case State::CsiEntry:
    case State::DcsEntry:
      clear();
      break;
    case State::OscString:
    case State::String:
      data_.clear();
      break;
    default:
      break;
  }
}

void Parser::Feed(std::string_view bytes) {
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p < end) {
    if (state_ == State::Ground && utf8Need_ == 0 && !afterStringEsc_) {
      const char* run = p;
      while (p < end && (unsigned char)*p >= 0x20 && (unsigned char)*p < 0x7F) p++;
      if (p > run) {
        sinceGround_ = 0;
        sink_->PrintAscii(run, size_t(p - run));
        continue;
      }
      if ((unsigned char)*p >= 0xC2 && wholeUTF8(p, end)) continue;
      // The length test guarantees that p[1] and at least one byte after the '[' can be read.
      if (*p == 0x1B && end - p > 2 && p[1] == '[' && fastCsi(p, end)) continue;
    }
    Advance((uint8_t)*p++);
  }
}

// Whole, valid UTF-8 characters at p (text heavy in non-ASCII letters and
// combining marks) are printed without the byte-wise states; a C1 control
// in its UTF-8 form, a malformed or a cut character is left to them.
[[gnu::noinline]] bool Parser::wholeUTF8(const char*& p, const char* end) {
  const char* start = p;
  // Handed over in batches: one call for many characters.
  char32_t batch[64];
  // Lead and continuation bytes are checked before anything is consumed, so p stops exactly at the
  // first character left to the byte-wise path. For example C3 A9 gives 0x03 << 6 | 0x29, which is
  // U+00E9.
  size_t got = 0;
  while (p < end) {
    auto b = (unsigned char)p[0];
    char32_t cp;
    size_t n;
    if (b >= 0xC2 && b <= 0xDF) {
      if (end - p < 2 || ((unsigned char)p[1] & 0xC0) != 0x80) break;
      cp = char32_t(b & 0x1F) << 6 | ((unsigned char)p[1] & 0x3F);
      // U+0080 to U+009F are controls and must reach c1(), not be printed.
      if (cp < 0xA0) break;
      n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      if (end - p < 3) break;
      auto c1 = (unsigned char)p[1], c2 = (unsigned char)p[2];
      unsigned char lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
      if (c1 < lo || c1 > hi || (c2 & 0xC0) != 0x80) break;
      cp = char32_t(b & 0x0F) << 12 | char32_t(c1 & 0x3F) << 6 | (c2 & 0x3F);
      n = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      if (end - p < 4) break;
      auto c1 = (unsigned char)p[1], c2 = (unsigned char)p[2], c3 = (unsigned char)p[3];
      unsigned char lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
      if (c1 < lo || c1 > hi || (c2 & 0xC0) != 0x80 || (c3 & 0xC0) != 0x80) break;
      cp = char32_t(b & 0x07) << 18 | char32_t(c1 & 0x3F) << 12 | char32_t(c2 & 0x3F) << 6 | (c3 & 0x3F);
      n = 4;
    } else {
      break;
    }
    batch[got++] = cp;
    p += n;
    if (got == std::size(batch)) {
      sink_->PrintRunes(batch, got);
      got = 0;
    }
  }
  // Flushed even when the loop broke off, so the characters before a bad or cut one still go out
  // ahead of it.
  if (got > 0) sink_->PrintRunes(batch, got);
  if (p == start) return false;
  sinceGround_ = 0;
  return true;
}

// A whole, plain CSI sequence (prefix, parameters, at most one intermediate,
// final) found in the buffer is dispatched without the byte-wise states.
// Anything else, or a sequence cut by the buffer's end, returns false with
// nothing consumed, and the byte-wise path takes it.
bool Parser::fastCsi(const char*& p, const char* end) {
  const char* q = p + 2;
  // This path skips enter(), so it has to clear by itself. On a false return the half-filled
  // members do no harm: p still points at the ESC, and the Escape state clears them again.
  clear();
  if (q < end && (unsigned char)*q >= 0x3C && (unsigned char)*q <= 0x3F) prefix_ = uint8_t(*q++);
  while (q < end) {
    uint8_t c = uint8_t(*q);
    if ((c >= '0' && c <= '9') || c == ';' || c == ':') {
      param(c);
      q++;
      continue;
    }
    if (c >= 0x20 && c <= 0x2F) {
      // A single intermediate must be followed directly by the final byte. Two intermediates, or a
      // digit after one, go to the byte-wise states.
      if (q + 1 >= end || uint8_t(q[1]) < 0x40 || uint8_t(q[1]) > 0x7E) return false;
      intermediate_ = c;
      c = uint8_t(*++q);
    }
    if (c < 0x40 || c > 0x7E) return false;
    p = q + 1;
    sinceGround_ = 0;
    dispatchCsi(c);
    return true;
  }
  return false;
}

// Transitions that apply in every state except inside strings.
bool Parser::anywhere(uint8_t b) {
  // CAN and SUB abort the sequence and are reported to the sink; ESC abandons it silently and
  // starts a new one.
  if (b == 0x18 || b == 0x1A) {
    sink_->Execute(b);
    enter(State::Ground);
    return true;
  }
  if (b == 0x1B) {
    enter(State::Escape);
    return true;
  }
  return false;
}

// A partly read UTF-8 character also counts as being away from ground, since Ground() looks at
// utf8Need_ too.
void Parser::Advance(uint8_t b) {
  step(b);
  sinceGround_ = Ground() ? 0 : sinceGround_ + 1;
}

void Parser::step(uint8_t b) {
  // The string was already dispatched when its ESC came, so a '\' here only closes it and must not
  // be reported through Esc(). Any other byte falls through to the Escape state, so ESC ] 0;x ESC
  // [ m yields the OSC and then the CSI.
  if (afterStringEsc_) {
    afterStringEsc_ = false;
    if (b == '\\') {  // the rest of ST
      state_ = State::Ground;
      return;
    }
  }
  switch (state_) {
    case State::Ground:
      ground(b);
      return;
    case State::Escape:
    case State::EscapeIntermediate:
      escape(b);
      return;
    case State::CsiEntry:
    case State::CsiParam:
    case State::CsiIntermediate:
    case State::CsiIgnore:
      csi(b);
      return;
    case State::DcsEntry:
    case State::DcsParam:
    case State::DcsIntermediate:
    case State::DcsPassthrough:
    case State::DcsIgnore:
      dcs(b);
      return;
    case State::OscString:
    case State::String:
      string(b);
      return;
  }
}

void Parser::ground(uint8_t b) {
  if (utf8Need_ > 0) {
    utf8(b);
    return;
  }
  if (b < 0x20) {
    if (b == 0x1B) {
      enter(State::Escape);
    } else {
      sink_->Execute(b);
    }
    return;
  }
  if (b < 0x7F) {
    sink_->Print(b);
    return;
  }
  if (b == 0x7F) return;
  // Input is UTF-8: a byte 0x80-0xBF outside a character is malformed
  // input, never a C1 control (those come as U+0080-U+009F).
  if (b >= 0xC2 && b <= 0xDF) {
    utf8Need_ = 1;
    utf8Cp_ = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    utf8Need_ = 2;
    utf8Cp_ = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    utf8Need_ = 3;
    utf8Cp_ = b & 0x07;
  } else {
    sink_->Print(0xFFFD);
    return;
  }
  // Only the second byte has a narrower range. After E0 and F0 the raised lower bound rejects
  // overlong forms; after ED the lowered upper bound rejects surrogates, and after F4 it rejects
  // values above U+10FFFF.
  utf8Lo_ = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
  utf8Hi_ = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
}

void Parser::utf8(uint8_t b) {
  if (b < utf8Lo_ || b > utf8Hi_) {
    // Must be zeroed before step(b), or ground() would send the byte straight back here without
    // end. For E2 82 41 the sink gets U+FFFD and then 'A'.
    utf8Need_ = 0;
    sink_->Print(0xFFFD);
    step(b);  // the offending byte starts afresh
    return;
  }
  utf8Lo_ = 0x80;
  utf8Hi_ = 0xBF;
  utf8Cp_ = (utf8Cp_ << 6) | (b & 0x3F);
  if (--utf8Need_ > 0) return;
  // A C1 control arrives as two bytes: C2 9B decodes to U+009B and opens a CSI sequence just as
  // ESC [ does.
  if (utf8Cp_ >= 0x80 && utf8Cp_ < 0xA0) {
    c1(uint8_t(utf8Cp_));
    return;
  }
  sink_->Print(utf8Cp_);
}

// C1 controls, given by their code point U+0080-U+009F.
void Parser::c1(uint8_t b) {
  switch (b) {
    case 0x90: enter(State::DcsEntry); return;
    case 0x9B: enter(State::CsiEntry); return;
    case 0x9D: enter(State::OscString); return;
    case 0x98: stringKind_ = StringKind::Sos; enter(State::String); return;
    case 0x9E: stringKind_ = StringKind::Pm; enter(State::String); return;
    case 0x9F: stringKind_ = StringKind::Apc; enter(State::String); return;
    case 0x9C: return;  // a stray ST
    default: sink_->Execute(b); return;
  }
}

void Parser::escape(uint8_t b) {
  if (anywhere(b)) return;
  if (b < 0x20) {
    sink_->Execute(b);
    return;
  }
  if (b == 0x7F) return;
  // A later intermediate replaces an earlier one; only the last is packed into the command.
  if (b < 0x30) {
    intermediate_ = b;
    state_ = State::EscapeIntermediate;
    return;
  }
  // A non-ASCII byte abandons the sequence and is then read as the start of a character, so the
  // text after a broken escape is kept.
  if (b >= 0x80) {
    enter(State::Ground);
    ground(b);
    return;
  }
  // These bytes open longer sequences only directly after ESC. Behind an intermediate they are
  // plain final bytes. ESC ( B, for instance, becomes 0x28 << 16 | 0x42 = 0x280042.
  if (state_ == State::Escape) {
    switch (b) {
      case '[': enter(State::CsiEntry); return;
      case ']': enter(State::OscString); return;
      case 'P': enter(State::DcsEntry); return;
      case 'X': stringKind_ = StringKind::Sos; enter(State::String); return;
      case '^': stringKind_ = StringKind::Pm; enter(State::String); return;
      case '_': stringKind_ = StringKind::Apc; enter(State::String); return;
      default: break;
    }
  }
  int cmd = Command(0, char(intermediate_), char(b));
  state_ = State::Ground;
  sink_->Esc(cmd);
}

void Parser::param(uint8_t b) {
  // The first digit or separator creates parameter 0, so ESC[m reports no parameters, while
  // ESC[;5H reports a missing one followed by 5.
  if (nparams_ == 0 && !paramStarted_) {
    nparams_ = 1;
    params_[0] = kMissing;
  }
  paramStarted_ = true;
  // Past the room, every further parameter and sub-parameter is dropped;
  // the sequence still runs to its final byte.
  if (overflow_) return;
  if (b == ';' || b == ':') {
    if (nparams_ == kMaxParams) {
      overflow_ = true;
      return;
    }
    // The flag goes on the parameter before the colon: 4:3 is stored as 4 with kHasMore, then 3.
    if (b == ':') params_[size_t(nparams_ - 1)] |= kHasMore;
    params_[size_t(nparams_)] = kMissing;
    nparams_++;
    return;
  }
  uint32_t& p = params_[size_t(nparams_ - 1)];
  uint32_t more = p & kHasMore;
  uint32_t v = p & kMissing;
  if (v == kMissing) v = 0;
  // The ceiling is one below kMissing, so a huge number can neither read as an empty parameter nor
  // spill into the kHasMore bit.
  if (!decimal::AppendDigit(v, char(b), kMissing - 1)) v = kMissing - 1;  // saturate
  p = v | more;
}

void Parser::dispatchCsi(uint8_t final) {
  // The parser is back in ground before the sink runs. ESC[?25h arrives as 0x3F << 8 | 0x68 =
  // 0x3F68 with the single parameter 25.
  state_ = State::Ground;
  sink_->Csi(Command(char(prefix_), char(intermediate_), char(final)), params());
}

void Parser::csi(uint8_t b) {
  if (anywhere(b)) return;
  // Controls inside a CSI sequence act at once, and the sequence then carries on.
  if (b < 0x20) {
    sink_->Execute(b);
    return;
  }
  if (b == 0x7F) return;
  if (b >= 0x80) {
    enter(State::Ground);
    ground(b);
    return;
  }
  // A malformed sequence is swallowed up to its final byte, so that its tail does not appear as
  // text.
  if (state_ == State::CsiIgnore) {
    if (b >= 0x40) state_ = State::Ground;
    return;
  }
  if (b >= 0x40) {
    dispatchCsi(b);
    return;
  }
  if (b < 0x30) {  // intermediate
    intermediate_ = b;
    state_ = State::CsiIntermediate;
    return;
  }
  // Parameter or prefix bytes may not follow an intermediate.
  if (state_ == State::CsiIntermediate) {
    state_ = State::CsiIgnore;
    return;
  }
  if (b >= 0x3C) {  // private prefix
    if (state_ == State::CsiEntry) {
      prefix_ = b;
      state_ = State::CsiParam;
    } else {
      state_ = State::CsiIgnore;
    }
    return;
  }
  state_ = State::CsiParam;
  param(b);
}

void Parser::collectData(uint8_t b) {
  // Data past the limit of 1048576 bytes is dropped, but the string still runs to its end and is
  // dispatched cut short.
  if (data_.size() < kMaxData) data_.push_back(char(b));
}

void Parser::dispatchDcs() {
  sink_->Dcs(dcsCmd_, params(), data_);
  data_.clear();
}

void Parser::dcs(uint8_t b) {
  if (state_ == State::DcsPassthrough || state_ == State::DcsIgnore) {
    // Cancelling discards the payload; the sink hears neither of the DCS nor of the control byte.
    if (b == 0x18 || b == 0x1A) {
      enter(State::Ground);
      return;
    }
    if (b == 0x1B) {
      // Has to come before enter(), which clears the parameters that belong to this DCS.
      if (state_ == State::DcsPassthrough) dispatchDcs();
      enter(State::Escape);
      afterStringEsc_ = true;
      return;
    }
    if (state_ == State::DcsPassthrough) collectData(b);
    return;
  }
  if (anywhere(b)) return;
  // Unlike in a CSI sequence, controls in the DCS header are dropped rather than executed.
  if (b < 0x20 || b == 0x7F) return;
  if (b >= 0x80) {
    state_ = State::DcsIgnore;
    return;
  }
  if (b >= 0x40) {
    // The command is packed now and kept in dcsCmd_ until the payload ends. The parameters stay in
    // params_, which passthrough does not touch.
    dcsCmd_ = Command(char(prefix_), char(intermediate_), char(b));
    data_.clear();
    state_ = State::DcsPassthrough;
    return;
  }
  if (b < 0x30) {
    intermediate_ = b;
    state_ = State::DcsIntermediate;
    return;
  }
  if (state_ == State::DcsIntermediate) {
    state_ = State::DcsIgnore;
    return;
  }
  if (b >= 0x3C) {
    if (state_ == State::DcsEntry) {
      prefix_ = b;
      state_ = State::DcsParam;
    } else {
      state_ = State::DcsIgnore;
    }
    return;
  }
  state_ = State::DcsParam;
  param(b);
}

void Parser::dispatchOsc() {
  // The number before the first ";".
  std::string_view head = std::string_view(data_).substr(0, data_.find(';'));
  // For "0;title" the head is "0" and cmd is 0; a head that is empty or not all digits gives -1.
  // The sink receives the data whole, with the number and the ";" still in it.
  int cmd = head.empty() || decimal::LeadingDigits(head) != head.size()
                ? -1
                : decimal::Parse(head, 0, kOscCeiling, decimal::Sign::kNone).value_or(kOscCeiling);
  sink_->Osc(cmd, data_);
}

void Parser::dispatchString() {
  switch (stringKind_) {
    case StringKind::Sos: sink_->Sos(data_); break;
    case StringKind::Pm: sink_->Pm(data_); break;
    case StringKind::Apc: sink_->Apc(data_); break;
  }
}

void Parser::string(uint8_t b) {
  bool osc = state_ == State::OscString;
  if (b == 0x18 || b == 0x1A) {
    enter(State::Ground);
    return;
  }
  if (b == 0x1B) {
    // Dispatched on the ESC itself, without waiting for the '\' that completes ST.
    osc ? dispatchOsc() : dispatchString();
    enter(State::Escape);
    afterStringEsc_ = true;
    return;
  }
  // BEL ends only an OSC; in the other strings it is dropped like any control. Bytes from 0x80 up
  // are collected, so UTF-8 text in a title survives.
  if (b == 0x07 && osc) {
    dispatchOsc();
    state_ = State::Ground;
    return;
  }
  if (b < 0x20) return;  // other controls inside strings are dropped
  collectData(b);
}

namespace {

// Writes printed characters back as UTF-8 and keeps controls such as newline and tab. C1 controls
// are left out, since a lone byte from 0x80 up would break the UTF-8 output.
class StripSink final : public ParserSink {
 public:
  explicit StripSink(std::string& out) : out_(out) {}
  void Print(char32_t ch) override { AppendUTF8(out_, ch); }
  void PrintAscii(const char* s, size_t n) override { out_.append(s, n); }
  void Execute(uint8_t b) override {
    if (b < 0x80) out_.push_back(char(b));
  }
  void Csi(int, const Params&) override {}
  void Esc(int) override {}
  void Dcs(int, const Params&, std::string_view) override {}
  void Osc(int, std::string_view) override {}
  void Apc(std::string_view) override {}
  void Sos(std::string_view) override {}
  void Pm(std::string_view) override {}

 private:
  std::string& out_;
};

}  // namespace

// ESC[31mred ESC[0m comes out as "red". A sequence or character still unfinished at the end of the
// text leaves nothing behind.
std::string StripAnsi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  StripSink sink(out);
  Parser p(&sink);
  p.Feed(text);
  return out;
}

}  // namespace zolva::vt
