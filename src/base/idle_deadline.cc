#include "base/idle_deadline.h"

#include <cstdint>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "base/decimal.h"
#include "base/duration.h"
#include "base/gotext.h"
#include "base/url.h"

namespace zolva::netidle {

namespace {

std::optional<std::chrono::milliseconds> parseSetting(std::string_view text) {
  if (Result<Duration> d = ParseDuration(text); d.ok()) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*d);
    if (ms.count() > 0) return ms;
    return std::nullopt;
  }
  std::optional<int64_t> seconds = decimal::Parse<int64_t>(text, 1, INT64_MAX / 1000, decimal::Sign::kNone);
  if (!seconds) return std::nullopt;
  return std::chrono::seconds(*seconds);
}

}  // namespace

Result<std::chrono::milliseconds> ReadIdleTimeout() {
  const char* v = std::getenv(kIdleTimeoutEnv);
  if (!v || !*v) return kDefaultIdleTimeout;
  if (std::optional<std::chrono::milliseconds> idle = parseSetting(v)) return *idle;
  return Errorf("invalid {} {}: want a positive duration (90s, 1m30s, 500ms) or whole seconds", kIdleTimeoutEnv,
                gotext::Quote(v));
}

std::chrono::milliseconds IdleTimeout() {
  Result<std::chrono::milliseconds> idle = ReadIdleTimeout();
  return idle.ok() ? *idle : kDefaultIdleTimeout;
}

const Error& ErrNoAnswer() {
  static const Error e = NewError("no answer");
  return e;
}

const Error& ErrShortBody() {
  static const Error e = NewError("short body");
  return e;
}

std::string Seconds(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
  std::string text = fmt::format("{:.3f}", static_cast<double>(d.count()) / 1000.0);
  while (text.back() == '0') text.pop_back();
  return text + " s";
}

Error NoAnswer(std::string_view host, std::chrono::milliseconds idle) {
  return WrapText(ErrNoAnswer(), fmt::format("no answer from {} for {}", host, Seconds(idle)));
}

Error NoAnswerWithin(std::string_view host, Clock::duration waited) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited);
  if (ms >= std::chrono::seconds(1)) ms = std::chrono::round<std::chrono::seconds>(ms);
  return NoAnswer(host, ms);
}

Error ShortBody(std::string_view host, int64_t got, int64_t declared) {
  return WrapText(ErrShortBody(), fmt::format("short body from {}: {} of {} bytes", host, got, declared));
}

Error StalledBody(std::string_view host, int64_t got, int64_t declared, std::chrono::milliseconds idle) {
  // Both kinds: the body is short, and the peer went quiet.
  return WrapText(Join({ErrShortBody(), ErrNoAnswer()}),
                  fmt::format("short body from {}: {} of {} bytes, then no answer for {}", host, got, declared,
                              Seconds(idle)));
}

Error Stalled(std::string_view host, int64_t got, int64_t declared, std::chrono::milliseconds idle) {
  if (declared > 0 && got < declared) return StalledBody(host, got, declared, idle);
  return NoAnswer(host, idle);
}

std::string HostOf(std::string_view url) {
  Result<URL> u = ParseURL(url);
  if (!u.ok() || u->host.empty()) return std::string(url);
  return u->host;
}

}  // namespace zolva::netidle
