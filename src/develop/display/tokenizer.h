// Cuts a guest program's output into tokens (text, controls, ESC and CSI
// sequences, strings, clipboard copies, tmux passthroughs) without reading
// their meaning. Partial characters and sequences carry across feeds; every
// buffer kept for a sequence is bounded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zolva::display {

enum Kind : uint8_t {
  kindText = 0,
  kindControl = 1,
  kindEscape = 2,
  kindCSI = 3,
  kindOSC = 4,
  kindClip = 5,
  kindDCS = 6,
  kindString = 7,
  kindOpaque = 8,
  kindPassOpen = 9,
  kindPassClose = 10,
  kindPassPause = 11,
  // Only when the feed is given Runs: bytes its receiver passes on as they
  // are, handed over in one piece instead of token by token.
  kindRun = 12,
};

// Why a clipboard copy was refused.
enum ClipRefusal : int {
  ClipTooLarge = 0,
  ClipRateLimited = 1,
  ClipMalformed = 2,
};

// What the tokenizer captured of one OSC 52 sequence.
struct ClipSeq {
  std::string body;  // every non-control character after "52;"
  int semi = -1;     // index of the first ';' in body
  bool query = false;
  bool over = false;  // refused while read; body emptied
  ClipRefusal why = ClipTooLarge;
  bool c1End = false;  // ended by the 8-bit ST, which raw lacks
};

// The raw cap of an OSC 52 sequence: the padded base64 length of 1 MiB plus 32.
inline constexpr size_t kMaxClipRaw = 1398136;
// The longest string held whole; longer ones leave in opaque chunks.
inline constexpr size_t kMaxString = (1u << 20) + 1;
inline constexpr size_t kMaxCSI = 257;
// Intermediates an ESC sequence may carry before it is read to its end and dropped.
inline constexpr size_t kMaxEscIntermediates = 32;

// The decimal number a parameter text reads as, or -1 when it is empty or
// not a number.
int decimal(std::string_view s);

// One piece of output. The views point into the tokenizer's buffers and are
// valid only during the callback.
struct Token {
  Kind kind = kindText;
  std::string_view raw;
  bool nested = false;
  bool c1 = false;
  char final = 0;
  char pre = 0;
  std::string_view inter;
  std::string_view param;
  std::string_view data;
  const ClipSeq* clip = nullptr;

  // The ;-separated parameters, each the number before its first ':', -1 when absent.
  std::vector<int> ints() const;
  // The same numbers one at a time, without the list.
  template <class F>
  void eachInt(F&& f) const {
    if (param.empty()) return;
    for (size_t start = 0;;) {
      size_t semi = param.find(';', start);
      std::string_view part = param.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
      f(decimal(part.substr(0, part.find(':'))));
      if (semi == std::string_view::npos) return;
      start = semi + 1;
    }
  }
  // ints()[i], or -1 when there are fewer.
  int intAt(size_t i) const;
  // The parameters in the parser's form (sub-parameter marks, missing values).
  std::vector<uint32_t> params() const;
  void params(std::vector<uint32_t>& out) const;  // into a reused list
  // The number in data in front of the first ';', or -1.
  int oscNum() const;
  // The 7-bit form of a token introduced by a C1 control.
  std::string normalized() const;
};

Token csiToken(std::string_view raw, bool c1);

// The ;-separated parts of a parameter text (one empty part for "").
std::vector<std::string_view> splitParams(std::string_view s);
// The parts joined by ';'.
std::string joinParams(const std::vector<std::string_view>& parts);

// The receiver of tokens: a reference to any callable taking Token&.
class Emit {
 public:
  Emit() = default;
  template <class F>
  Emit(F& f) : obj_(&f), call_([](void* o, Token& t) { (*static_cast<F*>(o))(t); }) {}  // NOLINT
  void operator()(Token& t) const {
    if (call_) call_(obj_, t);
  }

 private:
  void* obj_ = nullptr;
  void (*call_)(void*, Token&) = nullptr;
};

// What a receiver passes on unchanged, so that the tokenizer may hand it
// over as kindRun tokens: text, the C0 controls and DEL marked in
// `controls`, and the 7-bit CSI sequences without private marker or
// intermediates that `csi` accepts (given their parameters and final byte).
// A run holds only whole characters and sequences read in the ground state
// of one feed; everything else takes the token path as before.
struct Runs {
  bool controls[128] = {};
  bool (*csi)(const void* ctx, std::string_view param, char final) = nullptr;
  const void* ctx = nullptr;
};

class Tokenizer {
 public:
  Tokenizer() = default;
  explicit Tokenizer(bool nested) : nested_(nested) {}
  Tokenizer(const Tokenizer& o);
  Tokenizer& operator=(const Tokenizer& o);
  Tokenizer(Tokenizer&& o) noexcept;
  Tokenizer& operator=(Tokenizer&& o) noexcept;

  void feed(std::string_view bytes, Emit emit, const Runs* runs = nullptr);
  // Emits pending text; inside a passthrough also a kindPassPause token.
  void pause(Emit emit);
  // Ends the stream: pending bytes flushed, an open passthrough closed, an
  // unfinished sequence discarded.
  void drop(Emit emit);
  void reset();

  bool passOpen() const { return st_ == stPass || st_ == stPassEsc; }

 private:
  enum State : uint8_t {
    stGround,
    stEscape,
    stCSI,
    stOSCNum,
    stClip,
    stClipEsc,
    stString,
    stStringEsc,
    stDCSHead,
    stPass,
    stPassEsc,
    stDCSIgnore,
    stDCSIgnoreEsc,
  };
  struct Unit {
    const char* b;
    int n;
    int c1;  // the C1 code, or -1
    // The ASCII byte of a one-byte unit; -1 for every other unit.
    int byte() const { return n == 1 && (unsigned char)b[0] < 0x80 ? (unsigned char)b[0] : -1; }
    bool is(int c) const { return n == 1 && (unsigned char)b[0] == c; }
  };

  void push(unsigned char b);
  void badChar();
  void unit(const Unit& u);
  void ground(const Unit& u);
  void escape(const Unit& u);
  void csi(const Unit& u);
  void oscNum(const Unit& u);
  void clip(const Unit& u);
  void clipEsc(const Unit& u);
  void string(const Unit& u);
  void stringEsc(const Unit& u);
  void dcsHead(const Unit& u);
  void pass(const Unit& u);
  void passEsc(const Unit& u);
  void dcsIgnore(const Unit& u);
  void dcsIgnoreEsc(const Unit& u);
  void again(const Unit& u);  // reset, then the unit from ground

  static size_t textRun(const unsigned char* p, size_t n);
  static size_t runLength(const unsigned char* p, size_t n, const Runs& r);
  void finishCSI(char final);
  void begin(const Unit& u, bool c1);
  void emitText();
  void emitRaw(Kind k, std::string_view raw, bool c1);
  void toString(const Unit& u);
  void clipRefuse();
  void finishClip(bool c1End);
  void finishString(size_t end);
  void releaseString();
  void closePass(std::string_view term);
  void pushInner(const char* b, int n);
  void drainPending();
  void deliver(Token& t);
  void adopt();  // points the inner tokenizer back at this one
  int introLen() const;

  bool nested_ = false;
  unsigned char pend_[4] = {};
  int npend_ = 0;
  State st_ = stGround;
  std::string buf_, text_, one_;
  char intro_ = 0;
  bool c1_ = false;
  size_t strOff_ = 0;
  bool over_ = false;
  long num_ = 0;
  int digits_ = 0;
  ClipSeq clip_;
  int dcsMatch_ = 0;
  std::unique_ptr<Tokenizer> inner_;
  Tokenizer* outer_ = nullptr;
  Emit emit_;
};

}  // namespace zolva::display
