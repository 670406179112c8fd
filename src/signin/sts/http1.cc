// The HTTP/1.1 exchanger: the service's operations as URL-encoded form posts
// to their HTTP paths, over libcurl with HTTP/2 off and redirects refused.
#include <curl/curl.h>

#include <algorithm>
#include <map>
#include <mutex>

#include <google/protobuf/util/json_util.h>

#include "base/gotext.h"
#include "primitives/auth/claims.h"
#include "base/header_value.h"
#include "base/idle_deadline.h"
#include "base/json.h"
#include "base/rpc_status.h"
#include "base/url.h"
#include "base/json_bounded.h"
#include "frame/logger.h"
#include "lazycurl/driver.h"
#include "lazycurl/transfer_watch.h"
#include "base/sanitize.h"
#include "signin/sts/sts.h"
#include "signin/sts/sts_internal.h"
#include "zolvane/platform/oidc/v1/oidc.platform.pb.h"
#include "protoreg/deferred.h"

namespace zolva::sts {

namespace pb = ::zolvane::platform::oidc;

// Whatever is not a plain integer code gives 0: {"code": 14} yields 14, while {"code": "14"},
// {"code": 17}, an array or a body that is not JSON yield 0. In gRPC 0 means OK, so it cannot be
// mistaken for a failure code.
int codeFromGatewayStatusBody(std::string_view body) {
  nlohmann::json j = boundedjson::ParseOrDiscarded(body);
  if (!j.is_object()) return 0;
  auto it = j.find("code");
  if (it == j.end() || !it->is_number_integer()) return 0;
  int64_t code = it->get<int64_t>();
  return code >= 1 && code <= 16 ? static_cast<int>(code) : 0;
}

namespace {

constexpr size_t kSuccessBodyLimit = 1 << 20;
// Applied in errorOf after the transfer, not while receiving, since the status is judged only once
// the answer is complete.
constexpr size_t kErrorBodyLimit = 4096;

// Form values by key; keys come out sorted, values in the order added.
using Form = std::map<std::string, std::vector<std::string>>;

// A key with several values is repeated, not joined: audiences a and b become "aud=a&aud=b". An
// empty form gives an empty body.
std::string encodeForm(const Form& form) {
  std::string out;
  for (const auto& [key, values] : form) {
    for (const auto& v : values) {
      if (!out.empty()) out += '&';
      out += QueryEscape(key) + "=" + QueryEscape(v);
    }
  }
  return out;
}

// Exactly one "/" between the issuer's own path and `path`.
Result<std::string> joinPath(std::string_view issuer, std::string_view path) {
  // An issuer path of "/base//" with "/sts/exchange" gives "/base/sts/exchange". `path` needs at
  // least one character other than "/", because substr throws when the search finds none.
  Result<URL> u = ParseURL(issuer);
  if (!u.ok()) return u.error();
  std::string base = u->path;
  while (!base.empty() && base.back() == '/') base.pop_back();
  u->path = base + "/" + std::string(path.substr(path.find_first_not_of('/')));
  // raw_path was parsed from the issuer alone and no longer matches the lengthened path.
  u->raw_path.clear();
  return u->String();
}

// curl_global_init is not thread-safe in every libcurl build, and curl_easy_init would run it
// implicitly, so concurrent posts pass through this flag before they create a handle.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State of one request, shared by post and its two callbacks through libcurl's user pointer. It
// lives on post's stack, so the handle must be finished with before post returns.
struct Transfer {
  lazycurl::TransferWatch watch;
  std::string body{};
  size_t limit = kSuccessBodyLimit;  // the larger of the two; trimmed by status later
  bool cut = false;                   // the answer held more than `limit` bytes
  std::string statusText{};           // "403 Forbidden"
};

// Returns the full length even when bytes were dropped, because libcurl treats a smaller count as
// a write error and would abort the transfer. The status of an oversized answer can thus still be
// reported.
size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  // Tested before the append, which changes the room left. With 1,048,570 bytes held and 10
  // arriving, 6 are kept and `cut` is set. The body never grows past the limit, so the subtraction
  // cannot wrap below zero.
  if (len > t->limit - t->body.size()) t->cut = true;
  t->body.append(data, std::min(len, t->limit - t->body.size()));
  return len;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  t->watch.Header(line);
  // libcurl also passes status lines here, and each one replaces the last, so the final answer's
  // text wins over that of an interim 1xx answer. "HTTP/1.1 403 Forbidden" leaves "403 Forbidden";
  // a line without a space leaves nothing, and post then falls back to the number.
  if (line.substr(0, 5) == "HTTP/") {
    size_t sp = line.find(' ');
    t->statusText = sp == std::string_view::npos ? std::string() : gotext::TrimSpace(line.substr(sp + 1));
  }
  return size * n;
}

// What the server said, whatever its status: post counts a 403 or 503 as a completed exchange and
// leaves the judgement to doHTTP1.
struct Answer {
  long status = 0;
  std::string statusText;
  std::string body;
  bool cut = false;  // `body` is the start of a longer answer
};

// One POST. A transport failure carries no status code.
Result<Answer> post(const Context& ctx, const std::string& url, const std::string& body, const Options& o,
                    const std::string& token) {
  // The checks that can return early come before the handle and header list exist, so they have
  // nothing to free. Once both exist, each way out has to release them, as the Route failure below
  // does.
  ZOLVA_ASSIGN_OR_RETURN(CheckedHeaderValue bearer, CheckedHeaderValue::Bearer(token, "Authorization"));
  ZOLVA_ASSIGN_OR_RETURN(CheckedHeaderValue userAgent, CheckedHeaderValue::Of("User-Agent", o.userAgent));
  ZOLVA_RETURN_IF_ERROR(CheckRequestURL(url));
  initCurlOnce();
  CURL* curl = curl_easy_init();
  if (!curl) return NewError("creating the HTTP/1.1 transport failed");
  Transfer t{{&ctx}};
  struct curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
  if (!o.userAgent.empty()) headers = curl_slist_append(headers, ("User-Agent: " + userAgent.str()).c_str());
  headers = curl_slist_append(headers, ("Authorization: " + bearer.str()).c_str());
  // A header name with nothing after the colon removes that header. libcurl would otherwise add
  // "Expect: 100-continue" to larger posts and pause for an interim answer.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  Result<lazycurl::Ready> ready = t.watch.Route(curl, {url});
  if (!ready.ok()) {
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return ready.error();
  }
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl keeps this pointer without copying the data, so `body` must outlive the transfer; the
  // caller's temporary lives until post returns. The explicit size spares libcurl from measuring
  // the string.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // HTTP/1.1 only: no HTTP/2 attempt, no upgrade, ALPN offers http/1.1 alone.
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // A 3xx answer comes back as it is and becomes an error in doHTTP1, so neither the bearer token
  // nor the form follows a Location header.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  t.watch.LimitConnect(curl, std::chrono::milliseconds(30000));
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, 30L);
  // Keeps libcurl from using signals for its timeouts, which is unsafe in a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  t.watch.Attach(curl);
  // The exchange may not be sent twice, so never on a kept connection its
  // server may have closed idle.
  lazycurl::TransferWatch::SendsOn(curl, "POST", true);
  if (auto deadline = ctx.Deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    // libcurl reads 0 as no time limit, so a deadline that has passed or is under a millisecond
    // away is raised to 1 ms instead of removing the limit.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(left, 1)));
  }
  CURLcode rc = lazycurl::Perform(*ready, [&ctx, &t] { return ctx.Done() || t.watch.Silent(); });
  Answer a;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &a.status);
  // libcurl also reports -1 when the server declared no length, so -1 means unknown here, not an
  // empty answer.
  curl_off_t declared = -1, got = 0;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
  curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &got);
  // How it ended is read from the handle, before it goes.
  const Error quiet = rc == CURLE_OK ? Error() : t.watch.Ended(rc, netidle::HostOf(url), a.status, got, declared);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // The most specific cause wins: the watch's own verdict, then the context's error, then
  // libcurl's failure. The transfer timeout is derived from the context's deadline, so testing the
  // context before the libcurl code lets a caller see its own deadline, not a generic transport
  // error.
  if (rc != CURLE_OK) {
    if (quiet) return Wrapf(quiet, "Post {}", gotext::Quote(url));
    if (ctx.Done()) return ctx.Err();
    return Wrapf(t.watch.Failed(rc), "Post {}", gotext::Quote(url));
  }
  a.statusText = t.statusText.empty() ? std::to_string(a.status) : t.statusText;
  a.body = std::move(t.body);
  a.cut = t.cut;
  return a;
}

Error errorOf(const Answer& a) {
  // Cut to 4096 bytes before parsing, so a longer JSON body normally no longer parses and the HTTP
  // status decides the code. The code is also read before the text is cleaned for display.
  std::string body = gotext::TrimSpace(std::string_view(a.body).substr(0, kErrorBodyLimit));
  int code = codeFromGatewayStatusBody(body);
  // A gateway's page or the service's words reach the terminal: cleaned to
  // one line, as the gRPC path cleans a status text, so no answer places
  // lines of its own under the program's.
  body = style::SanitizeStripNewlines(body);
  std::string statusText = style::SanitizeStripNewlines(a.statusText);
  std::string message = body.empty() ? statusText : statusText + ": " + body;
  // A code named in the body takes precedence over the HTTP status. A 503 with an empty body
  // becomes kUnavailable with the message "503 Service Unavailable", while a 500 holding {"code":
  // 14} is also unavailable and so retried.
  if (code == 0) {
    if (a.status == 502 || a.status == 503) code = rpccode::kUnavailable;
    else if (a.status == 504) code = rpccode::kDeadlineExceeded;
    else code = rpccode::kUnknown;
  }
  // A plain error holds no RPC status, so CodeOf reports kOK for it and neither retry rule
  // matches: a 404 page ends the exchange at the first attempt.
  if (code == rpccode::kUnknown) return NewError(message);
  return NewRpcError(RpcStatus{code, message, {}});
}

// One attempt from form to message. The status is judged before `cut`, so an oversized error page
// is still reported by its status and not as an answer that was too long.
template <class Resp>
Result<Resp> doHTTP1(const Context& ctx, const Options& o, std::string_view path, const Form& form,
                     const std::string& token) {
  Result<std::string> url = joinPath(o.issuer, path);
  if (!url.ok()) return url.error();
  Result<Answer> a = post(ctx, *url, encodeForm(form), o, token);
  if (!a.ok()) return a.error();
  if (a->status != 200) return errorOf(*a);
  // A cut answer would fail as broken JSON somewhere in the middle; the
  // bound is what stopped it.
  if (a->cut) return Errorf("decoding the STS answer: it holds more than {} bytes", kSuccessBodyLimit);
  Resp out;
  google::protobuf::util::JsonParseOptions parse;
  // A member the message type does not know fails the decode instead of being dropped silently.
  parse.ignore_unknown_fields = false;
  protoreg::RegisterAll();  // Any members resolve their types by name
  auto st = google::protobuf::util::JsonStringToMessage(a->body, &out, parse);
  // The parser's words quote the answer's member names: cleaned as above.
  if (!st.ok()) return Errorf("decoding the STS answer: {}", style::SanitizeStripNewlines(std::string(st.message())));
  return out;
}

// Both operations fill a form, go through retryHTTP1 and pass the result to CheckedAnswer; they
// differ in path, fields and retryable codes. The methods are const and work on a copy of opts_,
// which keeps concurrent calls apart.
class HTTP1DowngradeExchanger final : public Exchanger {
 public:
  HTTP1DowngradeExchanger(Options opts, Backoff backoffTimer)
      : opts_(std::move(opts)), backoffTimer_(std::move(backoffTimer)) {}

  Result<TokenPair> Exchange(const Context& ctx, const std::string& token,
                             const std::vector<ExchangerOption>& options) const override {
    Options o = internal::Apply(opts_, options);
    Form form;
    // Unset options leave their key out of the form entirely, so the service sees a missing field
    // and not an empty one.
    for (const auto& a : o.audiences) form["aud"].push_back(a);
    // The single field travels beside the list: scopes a and b are sent as
    // "scope=a&scopes=a&scopes=b".
    if (!o.firstScope.empty()) form["scope"].push_back(o.firstScope);
    for (const auto& s : o.scope) form["scopes"].push_back(s);
    if (!o.identity.empty()) form["identity"].push_back(o.identity);
    for (const auto& c : o.capabilities) form["cap"].push_back(c);
    if (!o.identityProvider.empty()) form["identity_provider"].push_back(o.identityProvider);
    if (o.delegated) form["delegated"].push_back("true");
    if (!o.task.empty()) form["task"].push_back(o.task);
    auto raw = retryHTTP1<pb::RawToken>(ctx, o, "/sts/exchange", form, token,
                                        [](int code) { return code == rpccode::kUnavailable; });
    if (!raw.ok()) return raw.error();
    TokenPair out{raw->token(), raw->refresh_token(), {}};
    // Seconds and nanoseconds are converted separately because the system clock may tick more
    // coarsely than a nanosecond; the excess is truncated. Without an expiry the zero instant
    // stays.
    if (raw->has_expiry()) {
      out.Expiry = std::chrono::system_clock::time_point(std::chrono::seconds(raw->expiry().seconds())) +
                   std::chrono::duration_cast<std::chrono::system_clock::duration>(
                       std::chrono::nanoseconds(raw->expiry().nanos()));
    }
    return internal::CheckedAnswer(std::move(out));
  }

  // The refresh token travels as the bearer, not as a form field. Identity, identity provider,
  // delegation and task are not sent, even when the options set them.
  Result<TokenPair> Refresh(const Context& ctx, const std::string& refreshToken,
                            const std::vector<ExchangerOption>& options) const override {
    Options o = internal::Apply(opts_, options);
    internal::WarnIfRefreshTokenUnencrypted(ctx, o.issuer);
    Form form;
    for (const auto& a : o.audiences) form["aud"].push_back(a);
    if (!o.firstScope.empty()) form["scope"].push_back(o.firstScope);
    for (const auto& s : o.scope) form["scopes"].push_back(s);
    for (const auto& c : o.capabilities) form["cap"].push_back(c);
    // Retries more codes than Exchange does, adding deadline and internal failures to
    // unavailability.
    auto pair = retryHTTP1<pb::TokenPair>(ctx, o, "/sts/exchange_refresh_token", form, refreshToken, [](int code) {
      return code == rpccode::kDeadlineExceeded || code == rpccode::kInternal || code == rpccode::kUnavailable;
    });
    if (!pair.ok()) return pair.error();
    // Protobuf returns a default message for an absent submessage, so a missing token reads as an
    // empty string here.
    return internal::CheckedAnswer(TokenPair{pair->token().token(), pair->refresh_token().token(), {}});
  }

 private:
  // Waits only between attempts, never after the last. Transport failures carry no code, so
  // `retryable` sees kOK and they return at once; what gets repeated are answers whose body or
  // status named a retryable code.
  template <class Resp, class Retryable>
  Result<Resp> retryHTTP1(const Context& ctx, const Options& o, std::string_view path, const Form& form,
                          const std::string& token, Retryable retryable) const {
    Error last;
    for (int attempt = 1; attempt <= internal::kMaxAttempts; ++attempt) {
      Result<Resp> got = doHTTP1<Resp>(ctx, o, path, form, token);
      if (got.ok()) return got;
      last = got.error();
      int code = internal::CodeOf(last);
      if (!retryable(code) || attempt == internal::kMaxAttempts) return last;
      logging::WarnContextf(ctx, "STS HTTP/1 exchange attempt {} failed ({}); retrying", attempt, RpcCodeName(code));
      std::chrono::nanoseconds d = internal::AttemptWait();
      Status w = backoffTimer_ ? backoffTimer_(ctx, d) : SleepContext(ctx, d);
      // Keeps the wait's error as the cause, so callers can still recognise a cancelled context,
      // and adds the last attempt's message to show why it was waiting.
      if (!w.ok()) return WrapText(w.error(), w.error().Message() + " (last STS attempt: " + last.Message() + ")");
    }
    return last;
  }

  Options opts_;
  Backoff backoffTimer_;
};

}  // namespace

ExchangerPtr NewHTTP1DowngradeExchanger(std::string issuer, std::string_view audiences,
                                        const std::vector<ExchangerOption>& options, Backoff backoffTimer) {
  Options o;
  o.issuer = std::move(issuer);
  o.audiences = auth::SplitAudiences(audiences);
  o.http1Downgrade = true;
  // Runs last, so an option may override the values set above. Options given to a single call are
  // applied later still and win over these.
  o = internal::Apply(o, options);
  return std::make_shared<HTTP1DowngradeExchanger>(std::move(o), std::move(backoffTimer));
}

}  // namespace zolva::sts
