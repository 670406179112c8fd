// The Vuziv analytics answer and the one header of its busy answers: what
// reaches the client from the service, read without trusting its shape.
#include "checks/analytics/answer.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <optional>

#include "base/decimal.h"
#include "base/goint.h"
#include "base/gorune.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/json_bounded.h"

namespace zolva::analytics {

namespace {

using nlohmann::ordered_json;
using std::chrono::seconds;

// The member named `key` regardless of case, the last one when several
// are; null when absent.
const ordered_json* checksMember(const ordered_json& object, std::string_view key) {
  // A value that is not an object has no members to look at, so it reads as one with the member
  // absent.
  if (!object.is_object()) return nullptr;
  std::string want = gotext::ToLower(key);
  const ordered_json* found = nullptr;
  // There is no early exit, so a later member that matches replaces an earlier one: of "Repo"
  // followed by "repo", the second is returned.
  for (auto it = object.begin(); it != object.end(); ++it)
    if (gotext::ToLower(it.key()) == want) found = &it.value();
  return found;
}

// Typed reads of a member: absent and null leave the value; another type fails.
Status checksReadString(const ordered_json& object, std::string_view key, std::string& out) {
  const ordered_json* v = checksMember(object, key);
  if (!v || v->is_null()) return OkStatus();
  if (!v->is_string()) return Errorf("{}: want a string, got {}", key, v->type_name());
  out = v->get<std::string>();
  return OkStatus();
}

Status checksReadInt(const ordered_json& object, std::string_view key, int64_t& out) {
  const ordered_json* v = checksMember(object, key);
  if (!v || v->is_null()) return OkStatus();
  // Tests how the number was parsed, not its value: 3 passes, while 3.0 and 3e0 are stored as
  // floating point and refused.
  if (!v->is_number_integer()) return Errorf("{}: want an integer, got {}", key, v->dump());
  // The JSON library holds a non-negative integer as unsigned, so 9223372036854775808 gets this
  // far, and the signed read below would turn it negative. Once this check has passed, that read
  // cannot change the value.
  if (v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
    return Errorf("{}: {} does not fit 64 bits", key, v->dump());
  out = v->get<int64_t>();
  return OkStatus();
}

// The optional keeps a missing measurement apart from a measured zero. Whole numbers are accepted
// as well, so 3 is read as 3.0.
Status checksReadFloat(const ordered_json& object, std::string_view key, std::optional<double>& out) {
  const ordered_json* v = checksMember(object, key);
  if (!v || v->is_null()) return OkStatus();
  if (!v->is_number()) return Errorf("{}: want a number, got {}", key, v->type_name());
  out = v->get<double>();
  return OkStatus();
}

// Absent and null give an empty optional and no error, so the caller decides between keeping a
// default and recording the absence. Text that is no valid time fails, with the key in front of
// the parser's message.
Result<std::optional<Time>> readTime(const ordered_json& object, std::string_view key) {
  const ordered_json* v = checksMember(object, key);
  if (!v || v->is_null()) return std::optional<Time>();
  if (!v->is_string()) return Errorf("{}: want an RFC 3339 time", key);
  auto t = ParseRFC3339(v->get<std::string>());
  if (!t.ok()) return Wrapf(t.error(), "{}", key);
  return std::optional<Time>(*t);
}

// The text of valid JSON, walked to find where values begin and end.
class rawScan {
 public:
  // A byte order mark is dropped here so that offset 0 is where the JSON begins. All offsets taken
  // and returned by the methods count from there, not from the start of the caller's text.
  explicit rawScan(std::string_view text) : t_(text) {
    t_.remove_prefix(gorune::ByteOrderMarkLength(t_));
  }
  std::string_view text() const { return t_; }
  size_t space(size_t i) const {
    while (i < t_.size() && (t_[i] == ' ' || t_[i] == '\t' || t_[i] == '\n' || t_[i] == '\r')) ++i;
    return i;
  }
  // Takes the offset of the opening quote and returns the one just past the closing quote. A
  // backslash skips the character after it, so an escaped quote does not end the string: for
  // "a\"b" starting at 0, the quote at 3 is passed over, the one at 5 ends it, and the result is
  // 6.
  size_t string(size_t i) const {
    for (++i; i < t_.size() && t_[i] != '"'; ++i)
      if (t_[i] == '\\') ++i;
    return i + 1;
  }
  // The end of the value at i.
  size_t value(size_t i) const {
    if (t_[i] == '"') return string(i);
    // One depth count serves both kinds of bracket, since valid JSON nests them properly. It would
    // miscount on malformed text, which is why the body has to be parsed before it is scanned.
    if (t_[i] == '{' || t_[i] == '[') {
      int depth = 0;
      for (; i < t_.size(); ++i) {
        char c = t_[i];
        if (c == '"') {
          // Strings are jumped over whole so that brackets inside them are not counted. The offset
          // stops on the closing quote because the loop's own increment then steps past it: in
          // {"a":"}"} the brace at 6 is skipped and the one at 8 closes the object.
          i = string(i) - 1;
        } else if (c == '{' || c == '[') {
          ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
          return i + 1;
        }
      }
      return i;
    }
    while (i < t_.size() && std::string_view(",]} \t\r\n").find(t_[i]) == std::string_view::npos) ++i;
    return i;
  }
  // The members of the object at the start: each key decoded, with its value's span.
  std::vector<std::pair<std::string, std::string_view>> members() const {
    std::vector<std::pair<std::string, std::string_view>> out;
    size_t i = space(0);
    if (i >= t_.size() || t_[i] != '{') return out;
    // Each turn starts on a key's opening quote. For {"a":1,"b":2} the first key spans 1 to 4, its
    // value 5 to 6, and stepping over the comma lands on the quote at 7. After the last value the
    // same step passes the closing brace and the loop ends.
    for (i = space(i + 1); i < t_.size() && t_[i] == '"';) {
      size_t keyEnd = string(i);
      auto key = boundedjson::ParseOrDiscarded(t_.substr(i, keyEnd - i));
      size_t start = space(space(keyEnd) + 1);  // past the ':'
      size_t end = value(start);
      // The value is a view into the scanned text, not a copy, so that text has to outlive the
      // returned list.
      out.emplace_back(key.is_string() ? key.get<std::string>() : "", t_.substr(start, end - start));
      i = space(space(end) + 1);  // past the ',' or '}'
    }
    return out;
  }
  // The elements of the array at i.
  std::vector<std::string_view> elements(size_t i) const {
    std::vector<std::string_view> out;
    // An empty array meets its closing bracket at once and gives no elements. The elements are
    // views into the scanned text, as in members().
    for (i = space(i + 1); i < t_.size() && t_[i] != ']';) {
      size_t end = value(i);
      out.push_back(t_.substr(i, end - i));
      i = space(end);
      if (i < t_.size() && t_[i] == ',') i = space(i + 1);
    }
    return out;
  }

 private:
  std::string_view t_;
};

// JSON text without the white space between its tokens.
std::string compact(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      // A string is copied in one piece, since blanks inside it are data. The search moves two
      // characters on a backslash so that an escaped quote does not end the string early, which
      // would strip blanks from the rest of it.
      size_t end = i + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      out.append(text.substr(i, end + 1 - i));
      i = end;
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      out.push_back(c);
    }
  }
  return out;
}

// The rows under `key` (the last member of that name in any case), each
// as received.
Result<std::vector<checksRawRow>> readRows(std::string_view body, std::string_view key) {
  // Rows are cut from the received text instead of being dumped from the parsed document, because
  // a dump would write numbers and escapes its own way: 1.50 would come back as 1.5.
  rawScan scan(body);
  std::optional<std::string_view> found;
  for (const auto& [name, span] : scan.members())
    if (gotext::ToLower(name) == gotext::ToLower(key)) found = span;
  std::vector<checksRawRow> rows;
  // A missing list and a null one both mean no rows; another type is an error.
  if (!found || *found == "null") return rows;
  if (found->empty() || found->front() != '[') return Errorf("{}: want a list", key);
  rawScan list(*found);
  for (std::string_view element : list.elements(0)) {
    checksRawRow row;
    row.text = compact(element);
    // The value is parsed from the compacted text, so a row's two forms come from the same bytes.
    // It is filled in before being stored as a pointer to const, after which copies of the row
    // share it.
    auto value = std::make_shared<ordered_json>(boundedjson::ParseOrderedOrDiscarded(row.text));
    if (value->is_discarded()) return Errorf("{}: a row is not JSON", key);
    row.value = std::move(value);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

Result<checksAnalyticsResponse> parseChecksAnalyticsResponse(std::string_view body) {
  // This parse must come before the readRows calls below: it establishes that the body is valid
  // JSON, which rawScan takes for granted and does not check.
  ordered_json doc = boundedjson::ParseOrderedOrDiscarded(body);
  if (doc.is_discarded()) return NewError("the answer is not JSON");
  if (!doc.is_object()) return Errorf("want a JSON object, got {}", doc.type_name());
  checksAnalyticsResponse r;
  // Without a window, or with a null one, both times stay unset and the repo stays empty; the
  // answer is still accepted.
  if (const ordered_json* w = checksMember(doc, "window"); w && !w->is_null()) {
    if (!w->is_object()) return NewError("window: want an object");
    ZOLVA_ASSIGN_OR_RETURN(auto from, readTime(*w, "from"));
    ZOLVA_ASSIGN_OR_RETURN(auto to, readTime(*w, "to"));
    if (from) r.meta.window.from = *from;
    if (to) r.meta.window.to = *to;
    ZOLVA_RETURN_IF_ERROR(checksReadString(*w, "repo", r.meta.window.repo));
  }
  ZOLVA_ASSIGN_OR_RETURN(auto generated, readTime(doc, "generatedAt"));
  if (generated) r.meta.generatedAt = *generated;
  // These two keep their optional, unlike generatedAt above, so that checksMetaJSON can leave them
  // out when the service sent none.
  ZOLVA_ASSIGN_OR_RETURN(r.meta.snapshotTime, readTime(doc, "snapshotTime"));
  ZOLVA_ASSIGN_OR_RETURN(r.meta.pendingSince, readTime(doc, "pendingSince"));
  if (const ordered_json* v = checksMember(doc, "rewriting"); v && !v->is_null()) {
    if (!v->is_boolean()) return NewError("rewriting: want a boolean");
    r.meta.rewriting = v->get<bool>();
  }
  ZOLVA_ASSIGN_OR_RETURN(r.checks, readRows(body, "checks"));
  ZOLVA_ASSIGN_OR_RETURN(r.trends, readRows(body, "trends"));
  return r;
}

ordered_json checksMetaJSON(const checksAnalyticsMeta& meta) {
  // An unset time is written as the first instant of year 1, so from, to and generatedAt are
  // present in the output even when the answer lacked them.
  auto text = [](const Time& t) { return t.set ? FormatRFC3339Nano(t) : std::string("0001-01-01T00:00:00Z"); };
  ordered_json window = {{"from", text(meta.window.from)}, {"to", text(meta.window.to)}};
  if (!meta.window.repo.empty()) window["repo"] = meta.window.repo;
  ordered_json j = {{"window", window}, {"generatedAt", text(meta.generatedAt)}};
  if (meta.snapshotTime) j["snapshotTime"] = text(*meta.snapshotTime);
  if (meta.pendingSince) j["pendingSince"] = text(*meta.pendingSince);
  j["rewriting"] = meta.rewriting;
  return j;
}

std::string checksResultJSON(const checksAnalyticsMeta& meta, const std::string& extra, const std::string& key,
                             const std::vector<const checksRawRow*>& rows) {
  std::string out = checksMetaJSON(meta).dump();
  // Reopens the object so that more members can be appended as text. The leading commas below are
  // valid because checksMetaJSON writes window, generatedAt and rewriting whatever the meta holds,
  // so the object is never empty here.
  out.pop_back();  // the closing brace
  if (!extra.empty()) out += "," + extra;
  // The key goes through the JSON library to be quoted and escaped, while extra and the rows are
  // spliced in unchanged. With key "checks" and two rows the tail reads ,"checks":[row,row]}.
  out += "," + nlohmann::json(key).dump() + ":[";
  for (size_t i = 0; i < rows.size(); ++i) out += (i ? "," : "") + rows[i]->text;
  return out + "]}";
}

Result<checksTopRow> decodeChecksTopRow(const checksRawRow& row) {
  // Relies on the row's value being set, as readRows does before it stores a row. The first member
  // that fails ends the decoding with its error, and no partly filled row is returned.
  const ordered_json& raw = *row.value;
  if (!raw.is_object()) return Errorf("want an object, got {}", raw.type_name());
  checksTopRow r;
  ZOLVA_RETURN_IF_ERROR(checksReadString(raw, "job_ref", r.job_ref));
  ZOLVA_RETURN_IF_ERROR(checksReadString(raw, "name", r.name));
  ZOLVA_RETURN_IF_ERROR(checksReadInt(raw, "attempts", r.attempts));
  ZOLVA_RETURN_IF_ERROR(checksReadInt(raw, "failed", r.failed));
  ZOLVA_RETURN_IF_ERROR(checksReadInt(raw, "errored", r.errored));
  ZOLVA_RETURN_IF_ERROR(checksReadInt(raw, "partial_attempts", r.partial_attempts));
  ZOLVA_RETURN_IF_ERROR(checksReadInt(raw, "timed_attempts", r.timed_attempts));
  // A missing runtime or rate stays empty, whereas a missing count or rank reads as 0 and cannot
  // be told from a zero that was sent.
  ZOLVA_RETURN_IF_ERROR(checksReadFloat(raw, "runtime_seconds", r.runtime_seconds));
  ZOLVA_RETURN_IF_ERROR(checksReadFloat(raw, "failure_rate", r.failure_rate));
  ZOLVA_RETURN_IF_ERROR(checksReadInt(raw, "count_rank", r.count_rank));
  ZOLVA_RETURN_IF_ERROR(checksReadInt(raw, "runtime_rank", r.runtime_rank));
  ZOLVA_RETURN_IF_ERROR(checksReadInt(raw, "failure_rank", r.failure_rank));
  return r;
}

Result<checksTrendRow> decodeChecksTrendRow(const checksRawRow& row) {
  const ordered_json& raw = *row.value;
  if (!raw.is_object()) return Errorf("want an object, got {}", raw.type_name());
  checksTrendRow r;
  ZOLVA_RETURN_IF_ERROR(checksReadString(raw, "job_ref", r.job_ref));
  // The hour is kept as the service's text and is not checked to be a time.
  ZOLVA_RETURN_IF_ERROR(checksReadString(raw, "hour", r.hour));
  ZOLVA_RETURN_IF_ERROR(checksReadInt(raw, "samples", r.samples));
  ZOLVA_RETURN_IF_ERROR(checksReadFloat(raw, "median_seconds", r.median_seconds));
  ZOLVA_RETURN_IF_ERROR(checksReadFloat(raw, "p95_seconds", r.p95_seconds));
  ZOLVA_RETURN_IF_ERROR(checksReadFloat(raw, "p99_seconds", r.p99_seconds));
  return r;
}

std::optional<int64_t> parseHTTPDate(std::string_view s) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static constexpr std::string_view kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr std::string_view kLongDays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                   "Friday", "Saturday", "Sunday"};
  // The cursor shared by the helpers below. A failed attempt leaves it wherever matching stopped,
  // so each of the three forms sets it back to 0 first, and each requires it to reach the end of
  // the text so that trailing characters are refused.
  size_t i = 0;
  // Matches exactly, including case, and moves the cursor only on success, which lets oneOf and
  // month try one word after another from the same place.
  auto lit = [&](std::string_view w) {
    if (s.substr(i, w.size()) != w) return false;
    i += w.size();
    return true;
  };
  // From minDigits to maxDigits digits (at most four).
  auto num = [&](size_t minDigits, size_t maxDigits, int& out) {
    // The cut to maxDigits bounds the read, so a longer run of digits leaves its rest for the next
    // literal to fail on. The cursor moves even when there are too few digits, which does no harm
    // since the form is then given up.
    decimal::Leading<unsigned> read = decimal::ReadLeading(s.substr(i, maxDigits), 9999u);
    out = static_cast<int>(read.value);
    i += read.digits;
    return read.digits >= minDigits;
  };
  auto oneOf = [&](const auto& words) {
    for (std::string_view w : words)
      if (lit(w)) return true;
    return false;
  };
  auto month = [&](int& out) {
    for (int m = 0; m < 12; ++m)
      if (lit(kMonths[m])) {
        out = m + 1;
        return true;
      }
    return false;
  };
  auto clock = [&](int& h, int& mi, int& sec) {
    return num(2, 2, h) && lit(":") && num(2, 2, mi) && lit(":") && num(2, 2, sec);
  };
  auto build = [](int y, int mo, int d, int h, int mi, int sec) -> std::optional<int64_t> {
    std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(mo), std::chrono::day(d)};
    // Catches what the digit counts let through, such as 31 Feb or hour 24. A second of 60 is
    // refused too.
    if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return std::nullopt;
    auto days = std::chrono::sys_days(ymd).time_since_epoch().count();
    // Sun, 06 Nov 1994 08:49:37 is day 9075 since 1970: 9075 * 86400 + 8 * 3600 + 49 * 60 + 37 =
    // 784111777.
    return int64_t{days} * 86400 + h * 3600 + mi * 60 + sec;
  };
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
  i = 0;
  // The weekday has to be a known name but is not compared with the date, since build never
  // receives it.
  if (oneOf(kDays) && lit(", ") && num(2, 2, d) && lit(" ") && month(mo) && lit(" ") && num(4, 4, y) && lit(" ") &&
      clock(h, mi, sec) && lit(" GMT") && i == s.size())
    return build(y, mo, d, h, mi, sec);
  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"; two-digit years 69 to 99 are the 1900s.
  i = 0;
  if (oneOf(kLongDays) && lit(", ") && num(2, 2, d) && lit("-") && month(mo) && lit("-") && num(2, 2, y) &&
      lit(" ") && clock(h, mi, sec) && lit(" GMT") && i == s.size())
    return build(y >= 69 ? 1900 + y : 2000 + y, mo, d, h, mi, sec);
  // asctime: "Sun Nov  6 08:49:37 1994", the day padded with a blank.
  i = 0;
  // The comma operator drops the result of the second blank, making it optional: "Nov  6" uses it
  // as padding, "Nov 16" does without it, and num then reads one or two digits.
  if (oneOf(kDays) && lit(" ") && month(mo) && lit(" ") && (lit(" "), num(1, 2, d)) && lit(" ") &&
      clock(h, mi, sec) && lit(" ") && num(4, 4, y) && i == s.size())
    return build(y, mo, d, h, mi, sec);
  return std::nullopt;
}

// Anything past a year is refused as too long anyway; a longer wait is kept
// at this, well inside a nanosecond count.
constexpr int64_t kMaxRetryAfterSeconds = int64_t{1} << 32;

// The flag tells a usable value that asks for no wait (zero, true) from an empty or unreadable one
// (zero, false), so callers have to look at it before the duration.
std::pair<Duration, bool> checksRetryAfter(std::string_view value, std::chrono::system_clock::time_point now) {
  std::string v = gotext::TrimSpace(value);
  if (v.empty()) return {Duration::zero(), false};
  // The plain number of seconds is tried before the date forms. Zero and negative numbers count as
  // usable and ask for no wait.
  if (auto n = gotext::ParseInt(v)) {
    if (*n <= 0) return {Duration::zero(), true};
    return {seconds(std::min<int64_t>(*n, kMaxRetryAfterSeconds)), true};
  }
  auto at = parseHTTPDate(v);
  if (!at) return {Duration::zero(), false};
  // In whole seconds first: a date past 2262 has no nanosecond count.
  auto nowSeconds = std::chrono::floor<seconds>(now);
  // The current time is rounded down to its second, so a date within the present second gives 0
  // and, like a past one, asks for no wait.
  int64_t whole = *at - nowSeconds.time_since_epoch().count();
  if (whole <= 0) return {Duration::zero(), true};
  if (whole > kMaxRetryAfterSeconds) return {seconds(kMaxRetryAfterSeconds), true};
  // Takes back the part of the current second already gone: at 100.25 s, a date at 103 s gives 3 -
  // 0.25 = 2.75 s. The result stays above zero, since whole is at least 1 here and the fraction is
  // below 1.
  return {seconds(whole) - std::chrono::duration_cast<Duration>(now - nowSeconds), true};
}

}  // namespace zolva::analytics
