// The run's small tests and texts: remote status classes, what a writer
// is, the attached header, and the hold and detach texts.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <ctime>

#include <fmt/format.h>
#include <google/protobuf/util/time_util.h>

#include "base/gotext.h"
#include "base/rpc_status.h"
#include "base/sanitize.h"
#include "develop/attach/attach.h"
#include "develop/client/summary.h"
#include "develop/session/git.h"
#include "develop/session/phrases.h"
#include "frame/style.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach {

namespace {

zolva::Time baseTime(Time t) { return TimeFromSys(std::chrono::time_point_cast<std::chrono::nanoseconds>(t)); }

// An unset time is not after anything, and a time equal to `now` is not either.
bool after(const std::optional<Time>& t, Time now) { return t && *t > now; }

}  // namespace

// True when the automatic hold would keep the session running beyond `t`; ending exactly at `t`
// does not count. DetachLine uses it to add "then while busy".
bool busyPastAt(const sv1::Session& s, Time t) {
  auto kru = tsTime(s.keep_running_until(), s.has_keep_running_until());
  return s.idle() == sv1::AUTO_HOLD && kru && *kru > t;
}

std::string clockAt(Time t, Time now) { return develop::clockTime(baseTime(t), baseTime(now)); }
std::string dateAt(Time t, Time now) { return develop::shortDate(baseTime(t), baseTime(now)); }

// The caller passes the has_ flag because an unset protobuf timestamp reads as zero and would
// otherwise look like 1970. Seconds 5 and nanos 500000000 give 5.5 s after the epoch.
std::optional<Time> tsTime(const google::protobuf::Timestamp& ts, bool set) {
  if (!set) return std::nullopt;
  return Time(std::chrono::duration_cast<Time::duration>(std::chrono::seconds(ts.seconds()) +
                                                         std::chrono::nanoseconds(ts.nanos())));
}

// Returns -1 when there is no status in the error; RPC codes start at 0, so comparisons with a
// code then fail.
int statusCode(const Error& err) {
  auto st = FindRpcStatus(err);
  return st ? st->code : -1;
}

std::string statusMessage(const Error& err) {
  auto st = FindRpcStatus(err);
  return st ? st->message : err.Message();
}

// An error without an RPC status has code -1 and lands in the default, so local failures are not
// retried on this ground.
bool reconnectable(const Error& err) {
  switch (statusCode(err)) {
    case rpccode::kUnknown:
    case rpccode::kDeadlineExceeded:
    case rpccode::kAborted:
    case rpccode::kInternal:
    case rpccode::kUnavailable:
      return true;
    default:
      return false;
  }
}

// Just a regular file is ruled out: a pipe counts as reaching the terminal, and so does a writer
// with no descriptor or one that cannot be examined.
bool reachesTerminal(const Writer& w) {
  struct stat st;
  if (w.Fd() < 0 || ::fstat(w.Fd(), &st) != 0) return true;
  return !S_ISREG(st.st_mode);
}

bool redirected(const Writer& w) {
  if (w.Fd() < 0) return false;
  return !term::Current(w.Fd()).has_value();
}

// A redirect to a regular file gives false, but a descriptor that fstat cannot examine is taken
// for a pipe.
bool isPipe(const Writer& w) {
  if (!redirected(w)) return false;
  struct stat st;
  if (::fstat(w.Fd(), &st) != 0) return true;
  return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

std::string attachHeader(const sv1::Session& s, Time now, char escape, bool screen, const Look& look) {
  std::string name = Name(look, style::SanitizeStripNewlines(develop::Label(s)));
  std::string state = Detail(look, "[" + develop::StateLine(s, baseTime(now)) + "]");
  std::vector<std::string> parts{fmt::format("Attached to {} {}", name, state)};
  // Labels and endpoints come from the session, so they are sanitized before they are printed.
  if (s.endpoints_size() > 0) {
    std::string eps;
    for (const auto& e : s.endpoints()) eps += (eps.empty() ? "" : ", ") + e;
    parts.push_back(style::SanitizeStripNewlines(eps));
  }
  // An escape of 0 leaves the key hints out. Without the screen, an escape of "~" gives "~?" as
  // the help key.
  if (escape) {
    if (screen) {
      parts.push_back(fmt::format("{} menu · {} help", Key(look, "Ctrl+]"), Key(look, "h")));
    } else {
      parts.push_back(
          fmt::format("{} detach  {} help", Key(look, "Ctrl+]"), Key(look, std::string(1, escape) + "?")));
    }
  }
  std::string line;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) line += Detail(look, " · ");
    line += parts[i];
  }
  if (look.On) line = (look.Colour ? style::Pass("✓").str() + " " : std::string("✓ ")) + line;
  return line + "\n";
}

// Limits from above alone: 30 h becomes 24 h, while zero and negative values pass through for the
// caller to handle.
Duration clampHold(Duration d) { return std::min<Duration>(d, std::chrono::hours(24)); }

std::string spanLabel(Duration d) {
  using namespace std::chrono;
  int64_t ns = d.count();
  int64_t minute = duration_cast<nanoseconds>(minutes(1)).count();
  int64_t mins = ns / minute;
  int64_t rest = ns % minute;
  // Rounds to the nearest minute, halves away from zero: 90 s has 1 minute and a rest of 30 s, so
  // it becomes 2. Anything under 30 s becomes 0 and gives an empty label.
  if (std::llabs(rest) * 2 >= minute) mins += ns < 0 ? -1 : 1;
  if (mins == 0) return "";
  std::string text = FormatDuration(minutes(mins));
  // Strips zero units from the end, in this order: 60 minutes go from "1h0m0s" to "1h0m" to "1h",
  // and 10 minutes from "10m0s" to "10m".
  if (text.size() >= 3 && text.compare(text.size() - 3, 3, "m0s") == 0) text.erase(text.size() - 2);
  if (text.size() >= 3 && text.compare(text.size() - 3, 3, "h0m") == 0) text.erase(text.size() - 2);
  return text;
}

Result<Duration> untilClock(std::string_view textIn, Time now) {
  std::string text = gotext::TrimSpace(textIn);
  size_t colon = text.find(':');
  auto digitsOnly = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // Accepts one or two digits, a colon and exactly two digits: "7:05" passes, "17:5" and
  // "17:30:00" do not. The digit checks also keep std::stoi below from throwing.
  if (colon == std::string::npos || colon < 1 || colon > 2 || text.size() - colon - 1 != 2 ||
      !digitsOnly(text.substr(0, colon)) || !digitsOnly(text.substr(colon + 1)))
    return Errorf("{} is not a time of day such as 17:30", gotext::Quote(text));
  int hour = std::stoi(text.substr(0, colon)), minute = std::stoi(text.substr(colon + 1));
  if (hour > 23 || minute > 59) return Errorf("{} is not a time of day such as 17:30", gotext::Quote(text));
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&t, &local);
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = 0;
  // Lets mktime work out whether daylight saving time applies. It is set again below because
  // mktime writes its answer into the field.
  local.tm_isdst = -1;
  Time target = std::chrono::system_clock::from_time_t(std::mktime(&local));
  // A time that has passed, or is exactly now, means tomorrow: at 18:00, "17:30" gives 23 h 30 min
  // on a day without a clock change. mktime turns a day such as 32 January into 1 February.
  if (target <= now) {
    local.tm_mday += 1;
    local.tm_isdst = -1;
    target = std::chrono::system_clock::from_time_t(std::mktime(&local));
  }
  return std::chrono::duration_cast<Duration>(target - now);
}

Result<HoldAnswer> parseHoldAnswer(std::string_view textIn, Time now) {
  std::string text = gotext::TrimSpace(textIn);
  std::string lower = gotext::ToLower(text);
  // An empty answer and a no both succeed with a default HoldAnswer, so callers must not take
  // success for a hold. A zero or negative duration ends the same way.
  if (text.empty() || lower == "n" || lower == "no") return HoldAnswer{};
  Duration d{};
  if (lower.rfind("until ", 0) == 0) {
    auto until = untilClock(text.substr(6), now);
    if (!until.ok()) return until.error();
    d = *until;
  } else {
    auto parsed = ParseDuration(text);
    if (!parsed.ok()) return parsed.error();
    d = *parsed;
  }
  if (d.count() <= 0) return HoldAnswer{};
  // The second value records that the limit was applied: "30h" gives 24 h and true, "24h" gives 24
  // h and false.
  return HoldAnswer{clampHold(d), d > std::chrono::hours(24)};
}

// Checks what was typed and returns it as text, with "17:30" turned into "until 17:30". Unlike
// parseHoldAnswer it refuses an empty answer, but "no" passes.
std::optional<std::string> typedHoldAnswer(std::string_view textIn, Time now) {
  std::string text = gotext::TrimSpace(textIn);
  if (text.empty()) return std::nullopt;
  if (gotext::ToLower(text).rfind("until ", 0) != 0 && text.find(':') != std::string::npos) text = "until " + text;
  if (!parseHoldAnswer(text, now).ok()) return std::nullopt;
  return text;
}

// Falls back to the first 8 characters after the last slash: "sessions/0123456789ab" gives
// "01234567".
std::string shortID(const sv1::Session& s) {
  if (!s.short_id().empty()) return s.short_id();
  std::string_view name = s.name();
  size_t slash = name.rfind('/');
  std::string_view tail = slash == std::string_view::npos ? name : name.substr(slash + 1);
  return std::string(tail.substr(0, 8));
}

Detach::Detach() = default;
Detach::~Detach() = default;

// The first matching branch wins, so what was chosen at the detach comes before what the session's
// record says about holding and parking.
std::string DetachLine(const Detach& d, Time now) {
  const sv1::Session& s = d.Session;
  std::string label = style::SanitizeStripNewlines(develop::Label(s));
  std::string back = "Return with: zolva develop " + style::SanitizeStripNewlines(shortID(s));
  if (d.Displaced) return "Detached from " + label + ": another client attached.\n" + back;
  auto kru = tsTime(s.keep_running_until(), s.has_keep_running_until());
  auto parkAfter = tsTime(s.park_after(), s.has_park_after());
  bool autoKept = s.idle() == sv1::AUTO_HOLD && kru.has_value();
  std::string st;
  if (d.KeepRunning && d.Until) {
    st = "it keeps running until " + develop::shortDate(baseTime(*d.Until), baseTime(now));
  } else if (d.KeepRunning) {
    st = "it keeps running until you attach";
  } else if (d.Until && busyPastAt(s, *d.Until)) {
    st = "it keeps running until " + develop::clockTime(baseTime(*d.Until), baseTime(now)) + ", then while busy";
  } else if (d.Until) {
    st = "it keeps running until " + develop::clockTime(baseTime(*d.Until), baseTime(now));
  } else if (d.ParkNow) {
    st = "it is parking now";
  } else if (autoKept) {
    std::string hint = "parks after " + spanLabel(std::chrono::minutes(10)) + " quiet";
    // A limit that has already passed is left out of the hint.
    if (*kru > now) hint += ", at most until " + develop::clockTime(baseTime(*kru), baseTime(now));
    st = "it keeps running while busy and " + hint;
  } else if (after(parkAfter, now)) {
    st = "it parks in " + develop::human(std::chrono::duration_cast<Duration>(*parkAfter - now));
  } else {
    st = "it parks";
  }
  if (d.Serve) st += " and keeps serving from this terminal; Ctrl-C stops";
  std::string line = "Detached from " + label + "; " + st + ".";
  // The extra lines make sense just while the session keeps running, and parking now overrides an
  // automatic hold.
  bool running = d.KeepRunning || d.Until.has_value() || (!d.ParkNow && autoKept);
  if (!d.Claude.empty() && !d.Serve && running) line += "\n" + d.Claude;
  if (!d.GCP.empty() && running) line += "\n" + d.GCP;
  line += "\n" + back;
  if (d.Clamped) {
    return "keep running is capped at " + spanLabel(std::chrono::hours(24)) + "; keeping it running that long\n" +
           line;
  }
  return line;
}

}  // namespace zolva::develop::attach
