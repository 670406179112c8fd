// The Vuziv analytics client: the window, the one GET with its single wait
// on a busy answer, the size caps, and the cells of top and trends.
#include "commands/checks/checks_analytics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <ostream>

#include "base/form_query.h"
#include "base/goint.h"
#include "base/gotext.h"
#include "base/sanitize.h"
#include "base/url.h"
#include "commands/checks/checks_impl.h"
#include "commands/options/sandbox_parent.h"
#include "commands/root.h"
#include "commands/sandbox/sandbox.h"
#include "frame/endpoint_check.h"
#include "frame/useragent.h"
#include "signin/engine/session_audiences.h"

namespace zolva::commands::checks {

namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// The longest window, 31 days or 744h, held against both --since and the span from --from to --to.
// A window of exactly this length passes.
constexpr Duration kMaxWindow = hours(24 * 31);

Time timeFromSystem(std::chrono::system_clock::time_point t) {
  return TimeFromSys(std::chrono::time_point_cast<std::chrono::nanoseconds>(t));
}

// Seconds and nanoseconds are subtracted separately, so the nanosecond part may be negative and
// still adds up: from 10.9 s to 12.1 s is 2 s minus 800 ms, or 1.2 s. The result is negative when
// to lies before from, which query relies on for its order and future checks.
Duration between(const Time& from, const Time& to) {
  return (seconds(to.sec - from.sec) + std::chrono::nanoseconds(to.nsec - from.nsec));
}

// Only t.sec is carried over, so a fraction is dropped rather than rounded: 08:00:00.9 prints as
// 08:00:00.
std::string utcSeconds(const Time& t) { return FormatRFC3339(TimeFromUnix(t.sec)); }

// Go's Duration.Round: halves away from zero.
Duration roundTo(Duration d, Duration m) {
  // The remainder takes the sign of d, so negative durations are handled apart. With m at 100 ms,
  // 1.25 s leaves 50 ms; twice that is not below m, so the half goes up to 1.3 s, and -1.25 s goes
  // to -1.3 s.
  Duration r = d % m;
  if (d < Duration::zero()) {
    r = -r;
    return r + r < m ? d + r : d - m + r;
  }
  return r + r < m ? d - r : d + m - r;
}

}  // namespace

void ChecksAnalyticsOptions::AddFlags(cli::Command& cmd) {
  cli::FlagSet& f = cmd.LocalFlags();
  f.StringVar(&FactsURL, "facts-url", "", endpoints::FromEnvironment("ZOLVA_FACTS_URL", signin::kVuzivAnalyticsEndpoint),
              "URL of the Vuziv analytics API. Overridden by $ZOLVA_FACTS_URL.");
  endpoints::MarkURL(f, "facts-url");
  options::addSandboxParentFlags(cmd, f, &Instance, "The organization or folder (name or ID) the checks ran in.");
  f.StringVar(&Token, "token", "", "",
              "Bearer token for the Vuziv host. Overrides $ZOLVA_AUTH_TOKEN and the zolva session. Prefer passing it "
              "via the environment to keep it out of shell history.");
  f.StringVar(&Repo, "repo", "", "", "Only checks of this repository: owner/repo for GitHub, or host/path.");
  f.StringVar(&Since, "since", "", "", "The window ending now, such as 7d or 36h; at most 31d. Defaults to 14d.");
  f.StringVar(&From, "from", "", "", "The window's start, an RFC 3339 time; needs --to.");
  f.StringVar(&To, "to", "", "", "The window's end, an RFC 3339 time, exclusive; needs --from.");
  // --since excludes each of the other two on its own, since one rule over all three would also
  // forbid --from together with --to. query checks the same combinations again on the option
  // values themselves.
  cmd.MarkFlagsMutuallyExclusive({"since", "from"});
  cmd.MarkFlagsMutuallyExclusive({"since", "to"});
  cmd.MarkFlagsRequiredTogether({"from", "to"});
}

void addChecksAnalyticsFlags(cli::Command& cmd, ChecksAnalyticsOptions& opts) {
  opts.AddFlags(cmd);
  (void)cmd.LocalFlags().SetAnnotation("token", kSensitiveAnnotation, {"true"});
}

// The clock and the sleep are members so that a caller can replace them. client stays unset here,
// and get then falls back to httplog::Do.
checksAnalyticsImpl::checksAnalyticsImpl()
    : Impl(std::cin, std::cout, std::cerr), now([] { return std::chrono::system_clock::now(); }), sleep(checksSleep) {}

void checksAnalyticsImpl::init(cli::Command& cmd, ChecksAnalyticsOptions& options,
                               const std::vector<std::string>& formats) {
  // Only the Impl part of the object is replaced, so now, sleep, client and parent keep whatever
  // was set before init. options is kept by pointer and must outlive this object.
  static_cast<Impl&>(*this) = NewImpl(cmd.GetContext(), cmd.InOrStdin(), cmd.OutOrStdout(), cmd.ErrOrStderr());
  setFormats(formats);
  opts = &options;
}

// A trailing d means a whole number of days, and other text goes to ParseDuration. 7d becomes
// 168h. 2000000d is clamped to 768h before any multiplication, which is still over the limit and
// so gets the "at most 31d" refusal.
Result<Duration> parseChecksSince(std::string_view text) {
  std::optional<Duration> d;
  if (!text.empty() && text.back() == 'd') {
    // A count past any window reads as too long or too short, not as a wrapped duration.
    if (auto days = gotext::ParseInt(text.substr(0, text.size() - 1)))
      d = *days > 1000000 ? kMaxWindow + hours(24) : *days < -1000000 ? -hours(24) : hours(24) * *days;
  } else if (auto parsed = ParseDuration(text); parsed.ok()) {
    d = *parsed;
  }
  if (!d) return zolva::Errorf("--since {}: want a duration such as 7d or 36h", gotext::Quote(text));
  // Zero and negative windows end here too: -3d parses to -72h and is refused as shorter than 1h.
  if (*d < hours(1)) return zolva::Errorf("--since {}: the window is at least 1h", text);
  if (*d > kMaxWindow) return zolva::Errorf("--since {}: the window is at most 31d", text);
  return *d;
}

// A zero duration counts as whole days and gives "0d", while 745h is not a multiple of 24h and
// falls through to the duration text.
std::string checksDays(Duration d) {
  if (d % hours(24) == Duration::zero()) return fmt::format("{}d", d / hours(24));
  return checksDurationText(d);
}

// Builds the query parameters from the options alone, so a bad window is refused before any
// request. With none of --since, --from and --to given, no time parameter is sent and the default
// window is left to the API.
Result<std::vector<std::pair<std::string, std::string>>> checksAnalyticsImpl::query() const {
  std::vector<std::pair<std::string, std::string>> params;
  if (std::string repo = checksRepository(opts->Repo); !repo.empty()) params.emplace_back("repo", repo);
  const Time current = timeFromSystem(now());
  if (!opts->Since.empty()) {
    if (!opts->From.empty() || !opts->To.empty()) return NewError("--since cannot be combined with --from and --to");
    ZOLVA_ASSIGN_OR_RETURN(Duration span, parseChecksSince(opts->Since));
    auto start = current.UTC() - span;
    // The start is rounded up to a whole minute, so the window never grows past the requested
    // span: at 12:00:30, --since 1h gives 11:00:30 and sends 11:01:00. Rounding down would stretch
    // a 31d window beyond 31 days. No end is sent in this case.
    auto truncated = std::chrono::floor<minutes>(start);
    if (truncated < start) truncated += minutes(1);
    params.emplace_back("from", utcSeconds(TimeFromSys(truncated)));
  } else if (!opts->From.empty() || !opts->To.empty()) {
    if (opts->From.empty() || opts->To.empty()) return NewError("--from and --to must be given together");
    auto from = ParseRFC3339(opts->From);
    if (!from.ok())
      return zolva::Errorf("--from {}: want an RFC 3339 time such as 2026-10-01T00:00:00Z", gotext::Quote(opts->From));
    auto to = ParseRFC3339(opts->To);
    if (!to.ok())
      return zolva::Errorf("--to {}: want an RFC 3339 time such as 2026-10-08T00:00:00Z", gotext::Quote(opts->To));
    Duration span = between(*from, *to);
    // Equal times are refused as well, because the end is exclusive and the window would be empty.
    if (span <= Duration::zero()) return zolva::Errorf("--from {} must be before --to {}", opts->From, opts->To);
    if (span > kMaxWindow)
      return zolva::Errorf("--from {} to --to {} is {}: the window is at most 31 days", opts->From, opts->To, checksDays(span));
    // An end equal to the current time is still accepted; only a later one is refused.
    if (between(current, *to) > Duration::zero()) return zolva::Errorf("--to {} is in the future", opts->To);
    params.emplace_back("from", utcSeconds(*from));
    params.emplace_back("to", utcSeconds(*to));
  }
  // Gives the order from, repo, to, whichever branch added them.
  std::sort(params.begin(), params.end());
  return params;
}

// Sends one request and is used for both tries of fetch. Only a failure to get an answer is an
// error here; a status such as 429 or 500 comes back as a response for fetch to judge. The error
// text names parent, so that must be resolved first.
Result<httplog::Response> checksAnalyticsImpl::get(const Context& ctx, const std::string& url,
                                                   const std::string& token) const {
  httplog::Request request({kAnalyticsTimeout, kAnalyticsBodyCap});
  request.url = url;
  request.headers = {{"Accept", "application/json"}, {"User-Agent", useragent::UserAgent()}};
  // An empty token means the request goes out with no Authorization header at all.
  if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
  auto answer = client ? client(ctx, request) : httplog::Do(ctx, request);
  if (!answer.ok()) return Wrapf(answer.error(), "reading {} analytics", parent);
  return answer;
}

Error checksAnalyticsImpl::statusError(const httplog::Response& response, const std::string& audience) const {
  // The body is cut to its first 512 bytes before trimming and sanitizing, so a long error page
  // cannot flood the message, and without newlines it stays on one line.
  std::string body = style::SanitizeStripNewlines(gotext::TrimSpace(response.body.substr(0, kAnalyticsErrorBody)));
  switch (response.statusCode) {
    case 401:
      return zolva::Errorf(
          "the Vuziv analytics API refused the token (401 {}): run 'zolva auth login --audience {}', or pass --token",
          body, audience.empty() ? "-" : audience);
    case 403:
      return zolva::Errorf("the Vuziv analytics API denied reading {} (403 {}): it needs sandbox.run.list on that organization",
                    parent, body);
    // fetch handles the first 429 itself, so this is reached only when the retry was answered 429
    // too.
    case 429:
      return NewError("the Vuziv analytics API is still busy (429); try again later");
    default: {
      // A response without a status line gets one built from its code, such as "502 Bad Gateway".
      std::string line = response.status.empty()
                             ? fmt::format("{} {}", response.statusCode, httplog::ReasonPhrase(response.statusCode))
                             : response.status;
      return zolva::Errorf("the Vuziv analytics API answered {}: {}", gotext::TrimSpace(line), body);
    }
  }
}

// Options and URL are checked first, then the parent and the token are resolved, and only then is
// the request sent. A mistake in the flags therefore surfaces before the steps that may need a
// session.
Result<checksAnalyticsResponse> checksAnalyticsImpl::fetch(const Context& ctx) {
  ZOLVA_ASSIGN_OR_RETURN(auto params, query());
  auto base = ParseURL(opts->FactsURL);
  std::string scheme = base.ok() ? gotext::ToLower(base->scheme) : "";
  if (!base.ok() || base->host.empty() || (scheme != "http" && scheme != "https"))
    return zolva::Errorf("--facts-url {}: must be an http(s) URL", gotext::Quote(opts->FactsURL));
  // The resolved parent is kept in the member, so one that is already set, by a caller or an
  // earlier fetch, is not looked up again.
  if (parent.empty()) {
    ZOLVA_ASSIGN_OR_RETURN(parent, checksInstanceParent(ctx, *this, opts->Instance));
  }
  ZOLVA_ASSIGN_OR_RETURN(std::string audience, checksAudience(opts->FactsURL));
  std::string token;
  // An empty audience means this host gets no token: opts->Token is not even consulted, and get
  // sends the request without credentials.
  if (!audience.empty()) {
    ZOLVA_ASSIGN_OR_RETURN(token, sandbox::resolveSandboxToken(ctx, *this, opts->Token, audience));
  }
  URL u = *base;
  std::string path = u.path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  // Trailing slashes were removed above so the join has exactly one: a base path of /api// becomes
  // /api/v1/, then the parent and /analytics.
  u.path = path + "/v1/" + parent + "/analytics";
  // raw_path still encodes the path of the base URL and would no longer match the new one.
  u.raw_path.clear();
  QueryValues values;
  for (const auto& [k, v] : params) values.values[k].push_back(v);
  // This replaces any query the base URL carried.
  u.raw_query = EncodeFormQuery(values);
  u.fragment.clear();
  u.raw_fragment.clear();
  const std::string url = u.String();

  ZOLVA_ASSIGN_OR_RETURN(httplog::Response answer, get(ctx, url, token));
  // The single retry reuses the same URL and token, so both tries ask for the same window even
  // though the clock has moved on. An unusable Retry-After, or one over 60 s, ends the command at
  // once instead of waiting.
  if (answer.statusCode == 429) {
    std::string header = answer.Header("Retry-After");
    auto [wait, usable] = checksRetryAfter(header, now());
    if (!usable || wait > kAnalyticsMaxRetryAfter)
      return zolva::Errorf("the Vuziv analytics API is busy (429, Retry-After {}); try again later",
                    gotext::Quote(style::SanitizeStripNewlines(header)));
    Infof("The Vuziv analytics API is busy; retrying in {}.\n", checksDurationText(wait));
    ZOLVA_RETURN_IF_ERROR(sleep(ctx, wait));
    ZOLVA_ASSIGN_OR_RETURN(answer, get(ctx, url, token));
  }
  // The status is judged before the size, so an oversized error page is still reported by its
  // status. An overflowing 200 answer is incomplete and must not reach the decoder.
  if (answer.statusCode != 200) return statusError(answer, audience);
  if (answer.bodyOverflow) return zolva::Errorf("the Vuziv analytics response is over {} MiB", kAnalyticsBodyCap >> 20);
  auto decoded = parseChecksAnalyticsResponse(answer.body);
  if (!decoded.ok()) return Wrapf(decoded.error(), "decoding the Vuziv analytics response");
  return decoded;
}

// The repository comes from the answer, so it passes through guestCell. An empty one means the
// window was not narrowed to a repository. The closing blank line separates this header from the
// table below it.
void writeChecksFreshness(const printable::Writer& out, const checksAnalyticsMeta& meta) {
  out.Printf("Window:     {} to {}, {}\n", checksInstant(meta.window.from), checksInstant(meta.window.to),
             meta.window.repo.empty() ? std::string("all repositories") : guestCell(meta.window.repo));
  out.Printf("Snapshot:   {}, computed {}\n",
             meta.snapshotTime ? checksInstant(*meta.snapshotTime)
                               : std::string("none (no lake snapshot for this organization yet)"),
             checksInstant(meta.generatedAt));
  if (meta.pendingSince)
    out.Printf("Pending:    records since {} are not ingested yet\n", checksInstant(*meta.pendingSince));
  else
    out << "Pending:    none\n";
  out << (meta.rewriting ? "Rewriting:  yes; a partition is read at its snapshot from before the rewrite\n"
                         : "Rewriting:  no\n");
  out << "\n";
}

std::string checksInstant(const Time& t) {
  // An unset time prints as Go's zero time instead of going through the formatter.
  if (!t.set) return "0001-01-01T00:00:00Z";
  return utcSeconds(t);
}

// Splits at the first "//" only, so "a//b//c" gives "a" and "b//c".
std::pair<std::string, std::string> checksJobRepo(std::string_view jobRef) {
  size_t at = jobRef.find("//");
  if (at == std::string_view::npos) return {"", std::string(jobRef)};
  return {std::string(jobRef.substr(0, at)), std::string(jobRef.substr(at + 2))};
}

std::string checksSeconds(double secs) {
  double ns = std::trunc(secs * 1e9);
  // Beyond what a duration holds: the hours form needs no duration.
  if (!(std::fabs(ns) < 9.2e18)) return fmt::format("{:.1f}h", secs / 3600);
  // The cast needs a value within int64_t. The negated comparison above has already sent off
  // everything from 9.2e18 up, and NaN as well, since a comparison with NaN is false.
  Duration d{static_cast<int64_t>(ns)};
  // An hour or more prints as decimal hours: 5400 s is 1.5h. Below that, 75.4 s rounds to 75 s,
  // and under a minute tenths are kept. Negative values are also less than a minute and take the
  // tenths form.
  if (d >= hours(1)) return fmt::format("{:.1f}h", static_cast<double>(d.count()) / 3.6e12);
  if (d < minutes(1)) return checksDurationText(roundTo(d, std::chrono::milliseconds(100)));
  return checksDurationText(roundTo(d, seconds(1)));
}

}  // namespace zolva::commands::checks
