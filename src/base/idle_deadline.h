// The idle deadline of every network read: a peer that sends no byte for
// this long (60 s unless ZOLVA_NETWORK_IDLE_TIMEOUT says otherwise) ends the
// call with an error naming it, however long the call's own deadline is.
// A peer that is slow but alive keeps the call going; one that accepts and
// never answers, or stops in the middle of a body, does not.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"

namespace zolva::netidle {

inline constexpr char kIdleTimeoutEnv[] = "ZOLVA_NETWORK_IDLE_TIMEOUT";
inline constexpr std::chrono::milliseconds kDefaultIdleTimeout{60000};

// The setting: a positive duration ("90s", "1m", "500ms") or whole seconds;
// unset or empty, the default. A value it cannot read is refused by name.
Result<std::chrono::milliseconds> ReadIdleTimeout();
// The same where an error cannot go: the default for a refused value (the
// root command refuses to run with one, so a command never meets it).
std::chrono::milliseconds IdleTimeout();

// The kinds, for Is(): a peer that went quiet, a body shorter than its
// Content-Length.
const Error& ErrNoAnswer();
const Error& ErrShortBody();

// "no answer from HOST for 60 s".
Error NoAnswer(std::string_view host, std::chrono::milliseconds idle);
// The same for a request that a deadline of its own ended before any
// answer came, after `waited` (in whole seconds from 1 s up).
Error NoAnswerWithin(std::string_view host, Clock::duration waited);
// "short body from HOST: 10 of 1000 bytes" when the peer closed early;
// with a stall, ", then no answer for 60 s" follows (both kinds match).
Error ShortBody(std::string_view host, int64_t got, int64_t declared);
Error StalledBody(std::string_view host, int64_t got, int64_t declared, std::chrono::milliseconds idle);
// What ended a transfer that went quiet: a short body when part of a body
// with a known length came, else no answer.
Error Stalled(std::string_view host, int64_t got, int64_t declared, std::chrono::milliseconds idle);

// The host (and port, as written) a URL names, or the text itself when it
// does not parse: the name the errors above give.
std::string HostOf(std::string_view url);

// "60 s", "1.5 s".
std::string Seconds(std::chrono::milliseconds d);

// Watches one transfer from the thread that drives it: every byte that
// moves either way restarts the clock. A transfer paused by its own reader
// restarts it when it resumes, so only the peer's silence counts.
class IdleWatch {
 public:
  explicit IdleWatch(std::chrono::milliseconds idle = IdleTimeout()) : idle_(idle), last_(Clock::now()) {}
  void Moved() { last_ = Clock::now(); }
  // Byte totals as a transfer counts them; a change is a byte moving.
  void Progress(int64_t down, int64_t up) {
    if (down != down_ || up != up_) {
      down_ = down;
      up_ = up;
      Moved();
    }
  }
  bool Expired() const { return Clock::now() - last_ >= idle_; }
  std::chrono::milliseconds idle() const { return idle_; }

 private:
  std::chrono::milliseconds idle_;
  Clock::time_point last_;
  int64_t down_ = 0, up_ = 0;
};

}  // namespace zolva::netidle
