// A DEC-compatible ANSI escape-sequence state machine fed one byte at a
// time. It assembles UTF-8 (U+FFFD for malformed input) and hands printable
// characters, controls and whole sequences to a sink.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "develop/vt/params.h"

namespace zolva::vt {

class ParserSink {
 public:
  virtual ~ParserSink() = default;
  virtual void Print(char32_t ch) = 0;
  // A run of printable ASCII (0x20-0x7E) received in the ground state.
  virtual void PrintAscii(const char* s, size_t n) {
    for (size_t i = 0; i < n; i++) Print(char32_t((unsigned char)s[i]));
  }
  // Characters (no C1 controls) received in the ground state, in order.
  virtual void PrintRunes(const char32_t* cps, size_t n) {
    for (size_t i = 0; i < n; i++) Print(cps[i]);
  }
  virtual void Execute(uint8_t b) = 0;
  virtual void Csi(int cmd, const Params& params) = 0;
  virtual void Esc(int cmd) = 0;
  virtual void Dcs(int cmd, const Params& params, std::string_view data) = 0;
  virtual void Osc(int cmd, std::string_view data) = 0;
  virtual void Apc(std::string_view data) = 0;
  virtual void Sos(std::string_view data) = 0;
  virtual void Pm(std::string_view data) = 0;
};

class Parser {
 public:
  static constexpr int kMaxParams = 32;
  static constexpr size_t kMaxData = 1 << 20;

  explicit Parser(ParserSink* sink);

  void Advance(uint8_t b);
  // Feeds bytes; printable ASCII runs in the ground state go out in bulk.
  void Feed(std::string_view bytes);
  bool Ground() const { return state_ == State::Ground && utf8Need_ == 0; }
  void Reset();
  // Bytes fed since the parser last left its ground state; 0 at a boundary.
  int64_t Partial() const { return sinceGround_; }

 private:
  enum class State : uint8_t {
    Ground,
    Escape,
    EscapeIntermediate,
    CsiEntry,
    CsiParam,
    CsiIntermediate,
    CsiIgnore,
    DcsEntry,
    DcsParam,
    DcsIntermediate,
    DcsPassthrough,
    DcsIgnore,
    OscString,
    String,  // SOS, PM, APC
  };
  enum class StringKind : uint8_t { Sos, Pm, Apc };

  void step(uint8_t b);
  bool wholeUTF8(const char*& p, const char* end);
  bool fastCsi(const char*& p, const char* end);
  void clear();
  void enter(State s);
  void ground(uint8_t b);
  void utf8(uint8_t b);
  void c1(uint8_t b);
  void escape(uint8_t b);
  void csi(uint8_t b);
  void dcs(uint8_t b);
  void string(uint8_t b);
  void param(uint8_t b);
  void collectData(uint8_t b);
  void dispatchCsi(uint8_t final);
  void dispatchDcs();
  void dispatchOsc();
  void dispatchString();
  bool anywhere(uint8_t b);
  Params params() const { return Params{params_.data(), nparams_}; }

  ParserSink* sink_;
  State state_ = State::Ground;
  StringKind stringKind_ = StringKind::Sos;
  // Set after a string ended on ESC: a following '\' completes ST.
  bool afterStringEsc_ = false;
  std::array<uint32_t, kMaxParams> params_{};
  int nparams_ = 0;
  bool paramStarted_ = false;
  bool overflow_ = false;  // more parameters than room: the rest are dropped
  uint8_t prefix_ = 0;
  uint8_t intermediate_ = 0;
  int dcsCmd_ = 0;
  std::string data_;
  char32_t utf8Cp_ = 0;
  int utf8Need_ = 0;
  uint8_t utf8Lo_ = 0x80, utf8Hi_ = 0xBF;
  int64_t sinceGround_ = 0;
};

// The text with every escape sequence and control string removed.
std::string StripAnsi(std::string_view text);

}  // namespace zolva::vt
