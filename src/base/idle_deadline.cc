#include "base/idle_deadline.h"

#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "base/duration.h"
#include "base/url.h"

namespace zolva::netidle {

namespace {

std::chrono::milliseconds parseSetting(std::string_view text) {
  if (text.empty()) return kDefaultIdleTimeout;
  if (Result<Duration> d = ParseDuration(text); d.ok()) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*d);
    return ms.count() > 0 ? ms : kDefaultIdleTimeout;
  }
  int64_t seconds = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc() || end != text.data() + text.size() || seconds <= 0 || seconds > INT64_MAX / 1000) {
    return kDefaultIdleTimeout;
  }
  return std::chrono::seconds(seconds);
}

}  // namespace

std::chrono::milliseconds IdleTimeout() {
  const char* v = std::getenv(kIdleTimeoutEnv);
  return parseSetting(v ? v : "");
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
