#include "base/url.h"
#include "base/url_origin.h"
#include "oci/registry_transport.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

#include <curl/curl.h>

#include "base/base64.h"
#include "base/decimal.h"
#include "base/gotext.h"
#include "base/header_value.h"
#include "base/idle_deadline.h"
#include "base/net_proxy.h"
#include "base/json.h"
#include "base/json_bounded.h"
#include "oci/digest.h"
#include "oci/errors.h"

namespace zolva::oci {
namespace {

constexpr int kMaxRedirects = 10;
constexpr int64_t kMaxTokenResponse = 1 << 20;

struct pingResult {
  std::string base;
  Challenge challenge;
};

struct cachedToken {
  std::string token;
  std::chrono::steady_clock::time_point expiry;
};

// Pings and tokens live as long as the process, keyed by the transport
// they were learnt on, the registry, the credentials and the scopes.
struct authCache {
  std::mutex mu;
  std::map<std::tuple<uint64_t, std::string, bool>, pingResult> pings;
  std::map<std::string, cachedToken> tokens;
};

authCache& cache() {
  static authCache* c = new authCache();
  return *c;
}

std::string fingerprint(const AuthConfig& a) {
  return SHA256(a.username + '\0' + a.password + '\0' + a.identity_token + '\0' + a.registry_token).hex;
}

std::string originOf(std::string_view url) { return OriginOf(url); }

std::string hostOf(std::string_view url) {
  std::string origin = originOf(url);
  size_t p = origin.find("://");
  return p == std::string::npos ? "" : origin.substr(p + 3);
}

std::string resolveLocation(const std::string& base, const std::string& loc) { return ResolveLocation(base, loc); }

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Reads the rest of an answer whose body is not wanted, so its connection
// can be reused. A peer that went quiet in the body is the error: the
// request that would follow would only wait for it again.
Status drain(HttpResponse& resp) {
  if (!resp.body) return OkStatus();
  auto read = ReadAll(*resp.body, kErrorBodyReadCap);
  resp.body.reset();
  if (!read.ok() && Is(read.error(), netidle::ErrNoAnswer())) return read.error();
  return OkStatus();
}

bool allowsPlainHost(const std::string& host, bool insecure) {
  Registry r;
  r.host = host;
  r.insecure = insecure;
  return r.AllowsPlainHTTP();
}

constexpr std::chrono::milliseconds kFirstWait{500};  // doubles for each further attempt

// What a token fetch's failure is, once its own attempts were made: the
// request it was fetched for is not asked again for it, so a token
// server's failure takes three attempts, not three for each of three.
const Error& errTokenAskedEnough() {
  static const Error e = NewError("the token was asked for in every attempt");
  return e;
}

// Whether a request that failed with `why` is asked again under `again`.
bool failedAgain(const Error& why, AskAgain again) {
  if (netidle::IsFinal(why) || Is(why, errTokenAskedEnough())) return false;
  if (Is(why, netproxy::ErrProxyUnreachable())) return true;
  if (again == AskAgain::kUntunnelled) return false;
  if (Is(why, netidle::ErrNotConnected())) return true;
  return again == AskAgain::kRepeatable && Is(why, netidle::ErrNoResponse());
}

// The wait an answer's Retry-After asks for in whole seconds; none when it
// has none this client reads (an HTTP date among them: the schedule's own
// wait then).
std::optional<std::chrono::seconds> retryAfter(const HttpResponse& resp) {
  const std::string value = gotext::TrimSpace(resp.Header("Retry-After"));
  std::optional<int64_t> n = decimal::Parse(std::string_view(value), int64_t{0}, INT64_MAX, decimal::Sign::kNone);
  if (!n) return std::nullopt;
  return std::chrono::seconds(std::min<int64_t>(*n, kMaxRetryAfter.count() + 1));
}

// How long to wait before asking again after `got`, `step` being the
// schedule's wait; none when it is not asked again.
std::optional<std::chrono::milliseconds> waitBeforeAgain(const Context& ctx, const Result<HttpResponse>& got,
                                                         AskAgain again, std::chrono::milliseconds step) {
  if (ctx.Done()) return std::nullopt;
  if (!got.ok()) return failedAgain(got.error(), again) ? std::optional(step) : std::nullopt;
  if (again != AskAgain::kRepeatable || (got->status != 429 && got->status < 500)) return std::nullopt;
  const std::optional<std::chrono::seconds> asked = retryAfter(*got);
  if (!asked) return step;
  if (*asked > kMaxRetryAfter) return std::nullopt;
  return std::max<std::chrono::milliseconds>(step, *asked);
}

// A token fetch's answer, its failure marked as asked enough.
Result<HttpResponse> askedForToken(Result<HttpResponse> got) {
  if (got.ok()) return got;
  return WrapText(Join({errTokenAskedEnough(), got.error()}), got.error().Message());
}

HttpRequest copyOf(const HttpRequest& req) {
  HttpRequest copy;
  copy.method = req.method;
  copy.url = req.url;
  copy.headers = req.headers;
  copy.body = req.body;
  copy.idle = req.idle;
  return copy;
}

}  // namespace

AskAgain AskAgainFor(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "PUT" ? AskAgain::kRepeatable : AskAgain::kUnsent;
}

Result<HttpResponse> WithAttempts(const Context& ctx, AskAgain again,
                                  const std::function<Result<HttpResponse>()>& attempt) {
  std::chrono::milliseconds step = kFirstWait;
  for (int n = 1;; ++n, step *= 2) {
    Result<HttpResponse> got = attempt();
    if (n >= kAttempts) return got;
    const std::optional<std::chrono::milliseconds> wait = waitBeforeAgain(ctx, got, again, step);
    if (!wait) return got;
    // Cancelled while waiting, the attempt's own end tells more than the
    // context's.
    if (ctx.WaitFor(*wait)) return got;
    if (got.ok()) (void)drain(*got);
  }
}

Challenge ParseChallenge(std::string_view header) {
  Challenge c;
  std::string_view h = header;
  size_t sp = h.find(' ');
  c.scheme = gotext::ToLower(gotext::TrimSpace(h.substr(0, sp)));
  if (sp == std::string_view::npos) return c;
  h = h.substr(sp + 1);
  while (!h.empty()) {
    while (!h.empty() && (h.front() == ' ' || h.front() == ',')) h.remove_prefix(1);
    size_t eq = h.find('=');
    if (eq == std::string_view::npos) break;
    std::string key = gotext::ToLower(gotext::TrimSpace(h.substr(0, eq)));
    h.remove_prefix(eq + 1);
    std::string value;
    if (!h.empty() && h.front() == '"') {
      h.remove_prefix(1);
      while (!h.empty() && h.front() != '"') {
        if (h.front() == '\\' && h.size() > 1) h.remove_prefix(1);
        value += h.front();
        h.remove_prefix(1);
      }
      if (!h.empty()) h.remove_prefix(1);
    } else {
      size_t end = h.find(',');
      value = gotext::TrimSpace(h.substr(0, end));
      h = end == std::string_view::npos ? std::string_view() : h.substr(end);
    }
    if (key == "realm") c.realm = value;
    else if (key == "service") c.service = value;
    else if (key == "scope") {
      for (const std::string& s : gotext::Split(value, " ")) {
        if (!s.empty()) c.scopes.push_back(s);
      }
    }
  }
  return c;
}

Error ResponseError(const std::string& method, HttpResponse& resp) {
  std::string body;
  if (resp.body && method != "HEAD") {
    // The error body is capped: a hostile server cannot make us read more.
    std::string chunk(kErrorBodyReadCap, '\0');
    size_t got = 0;
    while (got < chunk.size()) {
      auto n = resp.body->Read(chunk.data() + got, chunk.size() - got);
      if (!n.ok() || *n == 0) break;
      got += *n;
    }
    body = chunk.substr(0, got);
  }
  resp.body.reset();
  return NewRegistryError(method, resp.url, resp.status, body);
}

Result<std::shared_ptr<RegistryTransport>> RegistryTransport::New(const Context& ctx, const Registry& registry,
                                                                  AuthenticatorPtr auth,
                                                                  std::vector<std::string> scopes,
                                                                  std::shared_ptr<Transport> transport) {
  std::shared_ptr<RegistryTransport> rt(new RegistryTransport());
  rt->registry_ = registry;
  rt->auth_ = auth ? std::move(auth) : Anonymous();
  rt->scopes_ = std::move(scopes);
  std::sort(rt->scopes_.begin(), rt->scopes_.end());
  rt->transport_ = transport ? std::move(transport) : DefaultTransport();

  auto key = std::make_tuple(rt->transport_->id(), registry.host, registry.insecure);
  {
    std::lock_guard<std::mutex> lock(cache().mu);
    auto it = cache().pings.find(key);
    if (it != cache().pings.end()) {
      rt->base_ = it->second.base;
      rt->challenge_ = it->second.challenge;
      return rt;
    }
  }
  std::vector<std::string> schemes = {"https"};
  if (registry.AllowsPlainHTTP()) schemes.push_back("http");
  // The schemes share the idle deadline: HTTPS takes half of it when plain
  // HTTP follows (a plain registry may hold a TLS greeting unanswered), and
  // plain HTTP what a silent HTTPS attempt left. A registry silent to both
  // ends at the deadline as set.
  const std::chrono::milliseconds idle = netidle::IdleTimeout();
  std::chrono::milliseconds left = idle;
  bool silent = true;  // every attempt so far went unanswered
  Error lastErr;
  for (size_t i = 0; i < schemes.size(); ++i) {
    std::string base = schemes[i] + "://" + registry.host;
    const bool followed = i + 1 < schemes.size();
    const std::chrono::milliseconds pingIdle = std::max(std::chrono::milliseconds(1), followed ? left / 2 : left);
    const auto began = std::chrono::steady_clock::now();
    // HTTPS followed by plain HTTP is asked again only where no tunnel was
    // made: a plain registry fails every TLS greeting, and its port refuses
    // either scheme alike.
    auto resp = WithAttempts(ctx, followed ? AskAgain::kUntunnelled : AskAgain::kRepeatable, [&] {
      HttpRequest ping;
      ping.url = base + "/v2/";
      ping.idle = pingIdle;
      return rt->transport_->RoundTrip(ctx, std::move(ping));
    });
    if (!resp.ok()) {
      // An interrupt is the news, not what the scheme before it met; a
      // deadline of the caller's that a silent registry met, that silence.
      if (ctx.Done()) {
        return Wrapf(Is(resp.error(), netidle::ErrNoAnswer()) ? resp.error() : ctx.Err(), "pinging registry {}",
                     registry.host);
      }
      // The proxy refuses the other scheme's way as surely; a setting the
      // scheme's request cannot use is the answer, not plain HTTP.
      if (Is(resp.error(), netproxy::ErrProxyRefused()) || Is(resp.error(), netidle::ErrUnusableSetting()))
        return Wrapf(resp.error(), "pinging registry {}", registry.host);
      if (Is(resp.error(), netidle::ErrNoAnswer())) {
        left -= std::min(left, std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - began));
      } else {
        silent = false;
        left = idle;
      }
      // When both schemes fail, the HTTPS failure is the one worth telling.
      if (!lastErr) lastErr = resp.error();
      continue;
    }
    if (resp->status == 200) {
      if (Status st = drain(*resp); !st.ok()) return Wrapf(st.error(), "pinging registry {}", registry.host);
    } else if (resp->status == 401) {
      rt->challenge_ = ParseChallenge(resp->Header("WWW-Authenticate"));
      if (Status st = drain(*resp); !st.ok()) return Wrapf(st.error(), "pinging registry {}", registry.host);
    } else {
      // Not a registry on this scheme (a TLS port answering plain HTTP
      // with 400, say): try the next one.
      silent = false;
      left = idle;
      if (!lastErr) lastErr = ResponseError("GET", *resp);
      else (void)drain(*resp);
      continue;
    }
    rt->base_ = base;
    std::lock_guard<std::mutex> lock(cache().mu);
    cache().pings[key] = {rt->base_, rt->challenge_};
    return rt;
  }
  // Through a proxy the attempts' own words name the party that was silent
  // (the proxy, or the registry past it).
  const netproxy::Route route = netproxy::Current().ForURL("https://" + registry.host + "/v2/");
  const bool proxied = !route.ok() || route->has_value();
  if (silent && lastErr && !proxied) lastErr = netidle::NoAnswer(registry.host, idle);
  return Wrapf(lastErr, "pinging registry {}", registry.host);
}

Result<std::string> RegistryTransport::fetchToken(const Context& ctx, const Challenge& challenge,
                                                  const std::vector<std::string>& wanted,
                                                  std::chrono::seconds& lifetime) {
  ZOLVA_ASSIGN_OR_RETURN(AuthConfig a, auth_->Authorization());
  if (!a.registry_token.empty()) return a.registry_token;
  const std::string& realm = challenge.realm;
  if (realm.empty()) return NewError("bearer challenge without a realm");
  std::string realmScheme = gotext::ToLower(realm.substr(0, realm.find("://")));
  if (realmScheme != "https" && realmScheme != "http") return Errorf("token realm {} is not an HTTP URL", gotext::Quote(realm));
  bool hasSecret = !a.username.empty() || !a.password.empty() || !a.identity_token.empty();
  // Credentials go over plain HTTP only where the registry itself may.
  if (realmScheme == "http" && hasSecret && !allowsPlainHost(hostOf(realm), registry_.insecure)) {
    return Errorf("refusing to send credentials to the plain-HTTP token realm {}", RedactURL(realm));
  }
  std::vector<std::string> scopes = wanted;
  for (const auto& s : challenge.scopes) {
    if (std::find(scopes.begin(), scopes.end(), s) == scopes.end()) scopes.push_back(s);
  }

  std::string query = "service=" + QueryEscape(challenge.service);
  for (const auto& s : scopes) query += "&scope=" + QueryEscape(s);

  auto parseToken = [&](const char* method, HttpResponse& resp) -> Result<std::string> {
    if (resp.status != 200) return ResponseError(method, resp);
    ZOLVA_ASSIGN_OR_RETURN(std::string body, ReadAll(*resp.body, kMaxTokenResponse));
    auto doc = boundedjson::ParseOrDiscarded(body);
    if (!doc.is_object()) return NewError("token response is not a JSON object");
    std::string token;
    if (auto t = doc.find("token"); t != doc.end() && t->is_string()) token = t->get<std::string>();
    if (token.empty()) {
      if (auto t = doc.find("access_token"); t != doc.end() && t->is_string()) token = t->get<std::string>();
    }
    if (token.empty()) return NewError("token response holds no token");
    // The token goes back to the registry as a header: a realm's CR LF would
    // add headers of its own choosing to every later request.
    if (size_t at = FirstUnsafeHeaderByte(token); at != std::string::npos) {
      return WrapText(ErrHeaderValue(), fmt::format("token response holds a token no header may carry (byte 0x{:02x} "
                                                    "at offset {})",
                                                    static_cast<unsigned char>(token[at]), at));
    }
    if (auto e = doc.find("expires_in"); e != doc.end() && e->is_number_integer()) {
      lifetime = std::chrono::seconds(e->get<int64_t>());
    }
    return token;
  };

  if (!a.identity_token.empty()) {
    HttpRequest post;
    post.method = "POST";
    post.url = realm;
    post.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    post.body = "grant_type=refresh_token&client_id=zolva&" + query + "&refresh_token=" + QueryEscape(a.identity_token);
    ZOLVA_ASSIGN_OR_RETURN(HttpResponse resp, askedForToken(WithAttempts(ctx, AskAgainFor(post.method), [&] {
                             return transport_->RoundTrip(ctx, copyOf(post));
                           })));
    if (resp.status != 404 && resp.status != 405) {
      auto tok = parseToken("POST", resp);
      if (!tok.ok()) return Wrap(tok.error(), "fetching registry token");
      return tok;
    }
    ZOLVA_RETURN_IF_ERROR(drain(resp));
  }
  HttpRequest get;
  get.url = realm + (realm.find('?') == std::string::npos ? "?" : "&") + query;
  if (!a.username.empty() || !a.password.empty()) {
    get.headers.push_back({"Authorization", "Basic " + base64::Encode(a.username + ":" + a.password)});
  }
  ZOLVA_ASSIGN_OR_RETURN(HttpResponse resp, askedForToken(WithAttempts(ctx, AskAgainFor(get.method), [&] {
                           return transport_->RoundTrip(ctx, copyOf(get));
                         })));
  auto tok = parseToken("GET", resp);
  if (!tok.ok()) return Wrap(tok.error(), "fetching registry token");
  return tok;
}

Result<std::string> RegistryTransport::authorization(const Context& ctx, bool refresh) {
  Challenge challenge;
  std::vector<std::string> scopes;
  {
    std::lock_guard<std::mutex> lock(mu_);
    challenge = challenge_;
    scopes = scopes_;
  }
  // No challenge, no credentials: a registry that did not ask gets none.
  if (challenge.scheme.empty()) return std::string();
  if (auth_->IsAnonymous() && challenge.scheme != "bearer") return std::string();
  ZOLVA_ASSIGN_OR_RETURN(AuthConfig a, auth_->Authorization());
  if (challenge.scheme == "basic") {
    if (a.username.empty() && a.password.empty()) return std::string();
    return "Basic " + base64::Encode(a.username + ":" + a.password);
  }
  if (challenge.scheme != "bearer") return std::string();
  std::string key = fmt::format("{}|{}|{}|{}|{}", transport_->id(), registry_.host, fingerprint(a),
                                gotext::Join(scopes, " "), gotext::Join(challenge.scopes, " "));
  auto now = std::chrono::steady_clock::now();
  if (!refresh) {
    std::lock_guard<std::mutex> lock(cache().mu);
    auto it = cache().tokens.find(key);
    if (it != cache().tokens.end() && it->second.expiry > now) return "Bearer " + it->second.token;
  }
  // Registry tokens live at least 60 s unless they say otherwise.
  std::chrono::seconds lifetime(60);
  ZOLVA_ASSIGN_OR_RETURN(std::string token, fetchToken(ctx, challenge, scopes, lifetime));
  std::lock_guard<std::mutex> lock(cache().mu);
  cache().tokens[key] = {token, now + std::max(std::chrono::seconds(0), lifetime - std::chrono::seconds(10))};
  return "Bearer " + token;
}

Result<HttpResponse> RegistryTransport::send(const Context& ctx, HttpRequest req, bool withAuth) {
  const std::string first = req.url;
  std::string origin = originOf(req.url);
  bool streamed = req.body_stream != nullptr;
  for (int hop = 0;; ++hop) {
    HttpRequest attempt;
    attempt.method = req.method;
    attempt.url = req.url;
    attempt.headers = req.headers;
    bool sameOrigin = originOf(req.url) == origin;
    if (withAuth && sameOrigin) {
      ZOLVA_ASSIGN_OR_RETURN(std::string authz, authorization(ctx, false));
      if (!authz.empty()) attempt.headers.push_back({"Authorization", authz});
    }
    if (req.body_stream) {
      attempt.body_stream = std::move(req.body_stream);
      attempt.body_size = req.body_size;
    } else {
      attempt.body = req.body;
    }
    ZOLVA_ASSIGN_OR_RETURN(HttpResponse resp, transport_->RoundTrip(ctx, std::move(attempt)));
    if (!isRedirect(resp.status)) return resp;
    std::string loc = resp.Header("Location");
    if (loc.empty()) return resp;
    if (hop + 1 >= kMaxRedirects) {
      (void)drain(resp);
      return Errorf("{} {}: stopped after {} redirects", req.method, RedactURL(req.url), kMaxRedirects);
    }
    ZOLVA_RETURN_IF_ERROR(drain(resp));
    std::string next = RedirectHop(first, resolveLocation(req.url, loc));
    if (resp.status == 303 || ((resp.status == 301 || resp.status == 302) && req.method == "POST")) {
      if (req.method != "HEAD") req.method = "GET";
      req.body.clear();
      streamed = false;
    } else if (streamed) {
      return Errorf("{} {}: cannot follow a redirect with a streamed body", req.method, RedactURL(req.url));
    }
    req.url = next;
  }
}

Result<HttpResponse> RegistryTransport::Do(const Context& ctx, HttpRequest req) {
  // A streamed body is read once: its caller sends it anew.
  if (req.body_stream) return DoOnce(ctx, std::move(req));
  return WithAttempts(ctx, AskAgainFor(req.method), [&] { return DoOnce(ctx, copyOf(req)); });
}

Result<HttpResponse> RegistryTransport::DoOnce(const Context& ctx, HttpRequest req) {
  if (gotext::HasPrefix(req.url, "/")) req.url = base_ + req.url;
  // The registry's credentials go to the registry only: an absolute URL
  // elsewhere is fetched without them.
  std::string origin = originOf(req.url);
  bool ours = origin == originOf(base_) || origin == "https://" + gotext::ToLower(registry_.host);
  if (!ours) return send(ctx, std::move(req), false);
  bool replayable = !req.body_stream;
  HttpRequest copy;
  if (replayable) copy = copyOf(req);
  ZOLVA_ASSIGN_OR_RETURN(HttpResponse resp, send(ctx, std::move(req), true));
  if (resp.status != 401 || !replayable) return resp;
  Challenge again = ParseChallenge(resp.Header("WWW-Authenticate"));
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (challenge_.scheme.empty() && !again.scheme.empty()) {
      // The ping was open but this resource is not: authenticate from now on.
      challenge_ = again;
      challenge_.scopes.clear();
      std::lock_guard<std::mutex> cacheLock(cache().mu);
      cache().pings[std::make_tuple(transport_->id(), registry_.host, registry_.insecure)] = {base_, challenge_};
    } else if (challenge_.scheme != "bearer") {
      return resp;
    }
    // The token may lack a scope the registry wants (or have expired on the
    // registry's side): learn the scopes it names and try once more.
    for (const auto& s : again.scopes) {
      if (std::find(scopes_.begin(), scopes_.end(), s) == scopes_.end()) scopes_.push_back(s);
    }
    std::sort(scopes_.begin(), scopes_.end());
  }
  ZOLVA_RETURN_IF_ERROR(drain(resp));
  ZOLVA_ASSIGN_OR_RETURN(std::string fresh, authorization(ctx, true));
  (void)fresh;
  return send(ctx, std::move(copy), true);
}

}  // namespace zolva::oci
