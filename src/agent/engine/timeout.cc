/*
 * Reads a time limit from an environment variable, first as a duration and then as bare seconds.
 */
#include "agent/engine/timeout.h"

#include <charconv>
#include <cstdlib>

#include "frame/logger.h"

namespace zolva::agent::config {

Duration GetTimeout(const std::string& env, Duration fallback) {
  const char* raw = std::getenv(env.c_str());
  std::string value = raw ? raw : "";
  if (value.empty()) return fallback;
  auto d = ParseDuration(value);
  // A value that parses but is zero or negative skips the seconds attempt and goes on to the
  // warning.
  if (d.ok() && d->count() > 0) return *d;
  if (!d.ok()) {
    int64_t seconds = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // The number must use up the whole text; the upper bound keeps seconds times 1000000000 within
    // int64_t.
    if (ec == std::errc() && end == value.data() + value.size() && seconds > 0 &&
        seconds <= INT64_MAX / 1000000000) {
      return std::chrono::seconds(seconds);
    }
  }
  logging::Warn("ignoring invalid timeout env var; using default", "env", env, "value", value, "default", fallback);
  return fallback;
}

}  // namespace zolva::agent::config
