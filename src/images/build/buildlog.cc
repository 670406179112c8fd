#include "images/build/buildlog.h"

#include <ctime>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/json.h"
#include "base/timefmt.h"
#include "base/json_bounded.h"
#include "base/sanitize.h"
#include "frame/style.h"

namespace zolva::build {

namespace {

// RFC 3339 in the local zone with seconds and a numeric zone ("Z" at UTC).
std::string rfc3339Local(std::time_t at) {
  std::tm local{};
  localtime_r(&at, &local);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  long offset = local.tm_gmtoff;
  if (offset == 0) return std::string(text) + "Z";
  char sign = offset < 0 ? '-' : '+';
  offset = offset < 0 ? -offset : offset;
  return fmt::format("{}{}{:02}:{:02}", text, sign, offset / 3600, (offset / 60) % 60);
}

// One log line: "time [level] message", or the line itself when it is not a
// JSON log line; every value cleaned, the level's colour the program's.
style::Trusted renderLogLine(std::string_view line) {
  nlohmann::json entry = boundedjson::ParseOrDiscarded(line);
  if (!entry.is_object()) return style::Trusted::Cleaned(line);
  auto text = [&](const char* key) {
    auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string when;
  if (std::string at = text("time"); !at.empty()) {
    if (Result<Time> t = ParseRFC3339(at); t.ok()) when = rfc3339Local(static_cast<std::time_t>(t->sec));
  }
  const std::string level = style::SanitizeStripNewlines(text("level"));
  const std::string upper = gotext::ToUpper(level);
  const style::Trusted shown = upper == "WARN"    ? style::Warn(level)
                               : upper == "ERROR" ? style::Fail(level)
                                                  : style::Trusted::Cleaned(level);
  return style::Trusted::Cleaned(when) + " [" + shown + "] " + style::Trusted::Cleaned(text("msg"));
}

}  // namespace

style::Trusted RenderBuildLog(std::string_view log) {
  style::Trusted out;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    out += renderLogLine(log.substr(start, end - start)) + "\n";
    start = end + 1;
  }
  return out;
}

}  // namespace zolva::build
