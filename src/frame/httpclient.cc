#include "frame/httpclient.h"

#include <curl/curl.h>

#include <cctype>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "base/url.h"
#include "base/header_key.h"
#include "base/header_value.h"
#include "base/http_reason.h"
#include "base/idle_deadline.h"
#include "base/url_origin.h"
#include "frame/redact.h"
#include "lazycurl/driver.h"
#include "lazycurl/transfer_watch.h"

namespace zolva::httplog {

namespace {

std::mutex& defaultMu() {
  static std::mutex mu;
  return mu;
}

RoundTrip& defaultSlot() {
  static RoundTrip transport = CurlTransport();
  return transport;
}

struct bodySink {
  const lazycurl::TransferWatch* watch;  // a redirect's body is dropped
  std::string* body;
  int64_t limit;
  const std::function<Status(std::string_view)>* writer;  // none: into body
  int64_t taken = 0;
  bool overflow = false;
  Error failure = {};  // the writer's
};

// Keeps (or hands on) the body up to the limit; past it the transfer is
// stopped and marked, so a caller never mistakes a cut body for a whole one.
size_t onData(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<bodySink*>(user);
  size_t len = size * n;
  if (sink->watch->Passing()) return len;
  size_t keep = len;
  if (sink->limit > 0 && sink->taken + static_cast<int64_t>(len) > sink->limit) {
    keep = static_cast<size_t>(sink->limit - sink->taken);
    sink->overflow = true;
  }
  if (*sink->writer) {
    if (keep > 0) {
      if (Status s = (*sink->writer)(std::string_view(data, keep)); !s.ok()) {
        sink->failure = s.error();
        return 0;
      }
    }
  } else {
    sink->body->append(data, keep);
  }
  sink->taken += static_cast<int64_t>(keep);
  return sink->overflow ? 0 : len;
}

// The command's context and the peer's silence both end a transfer.
struct watched {
  lazycurl::TransferWatch transfer;
  std::vector<std::pair<std::string, std::string>>* headers;
};

// Collects the header lines of the last response (a redirect or an interim
// answer starts a new set).
size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* w = static_cast<watched*>(user);
  std::string_view line(data, size * n);
  w->transfer.Header(line);
  auto* headers = w->headers;
  if (line.starts_with("HTTP/")) {
    headers->clear();
    return size * n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) {
      s.remove_suffix(1);
    }
    return s;
  };
  headers->emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
  return size * n;
}

// Where the transfer ended up (after redirects), for the host an error names.
std::string effectiveURL(CURL* curl, const std::string& asked) {
  char* url = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url && *url) return url;
  return asked;
}

// The body's Content-Length, or -1 when the answer gave none.
int64_t declaredLength(CURL* curl) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) return -1;
  return length;
}

}  // namespace

// Every transfer runs on the run's one multi handle (lazycurl/driver.h),
// whose cache keeps the live connections; the share adds the DNS and TLS
// session caches, and idle easy handles save their set-up: a request takes
// one handle to itself and gives it back when done.
struct ConnectionPool::State {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
  std::mutex idleMu;
  std::vector<CURL*> idle;
};

namespace {

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<ConnectionPool::State*>(user)->locks[data].lock();
}
void unlockShare(CURL*, curl_lock_data data, void* user) {
  static_cast<ConnectionPool::State*>(user)->locks[data].unlock();
}

}  // namespace

ConnectionPool::ConnectionPool(int maxIdlePerHost) : state_(std::make_unique<State>()), maxIdle_(maxIdlePerHost) {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)initialised;
  state_->share = curl_share_init();
  if (!state_->share) return;
  curl_share_setopt(state_->share, CURLSHOPT_LOCKFUNC, lockShare);
  curl_share_setopt(state_->share, CURLSHOPT_UNLOCKFUNC, unlockShare);
  curl_share_setopt(state_->share, CURLSHOPT_USERDATA, state_.get());
  curl_share_setopt(state_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(state_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

ConnectionPool::~ConnectionPool() {
  for (CURL* h : state_->idle) curl_easy_cleanup(h);
  if (state_->share) curl_share_cleanup(state_->share);
}

void* ConnectionPool::handle() const { return state_->share; }

void* ConnectionPool::takeHandle() const {
  std::lock_guard<std::mutex> held(state_->idleMu);
  if (state_->idle.empty()) return nullptr;
  CURL* h = state_->idle.back();
  state_->idle.pop_back();
  curl_easy_reset(h);  // options go; its live connections stay
  return h;
}

void ConnectionPool::giveBack(void* handle) const {
  {
    std::lock_guard<std::mutex> held(state_->idleMu);
    if (state_->idle.size() < static_cast<size_t>(maxIdle_ > 0 ? maxIdle_ : 0)) {
      state_->idle.push_back(static_cast<CURL*>(handle));
      return;
    }
  }
  curl_easy_cleanup(static_cast<CURL*>(handle));
}

std::string Response::Header(std::string_view name) const {
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  const std::string want = lower(name);
  for (const auto& [k, v] : headers)
    if (lower(k) == want) return v;
  return "";
}

std::string ReasonPhrase(int code) { return std::string(httpstatus::ReasonPhrase(code)); }

RoundTrip CurlTransport() {
  return [](const Context& ctx, const Request& req) -> Result<Response> {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)initialised;
    if (req.bodyLimit <= 0 || req.timeout.count() < 0)
      return Errorf("request to {} names no bound of its answer", redact::FlagURLCredentials(req.url));
    ZOLVA_RETURN_IF_ERROR(CheckRequestURL(req.url));
    // Checked before any handle is taken: curl would send a CR LF inside a
    // value as a header line of its own.
    std::vector<std::string> lines;
    for (const auto& [k, v] : req.headers) {
      ZOLVA_ASSIGN_OR_RETURN(CheckedHeaderValue checked, CheckedHeaderValue::Field(k, v));
      lines.push_back(k + ": " + checked.str());
    }
    const bool pooled = req.pool && req.pool->handle();
    CURL* curl = pooled ? static_cast<CURL*>(req.pool->takeHandle()) : nullptr;
    if (!curl) curl = curl_easy_init();
    if (!curl) return NewError("curl initialisation failed");
    Response resp;
    watched watch{{&ctx}, &resp.headers};
    curl_slist* headers = nullptr;
    for (const std::string& line : lines) headers = curl_slist_append(headers, line.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
    Result<lazycurl::Ready> ready = watch.transfer.Route(curl, {req.url});
    if (!ready.ok()) {
      curl_slist_free_all(headers);
      curl_easy_cleanup(curl);
      return ready.error();
    }
    if (req.method == "HEAD") {
      curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
    if (!req.body.empty()) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
    if (pooled) curl_easy_setopt(curl, CURLOPT_SHARE, req.pool->handle());
    bodySink sink{&watch.transfer, &resp.body, req.bodyLimit, &req.bodyWriter};
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &watch);
    watch.transfer.Attach(curl);
    // A POST (a token exchange, a form) takes a connection of its own: a
    // kept one its server closed idle would lose it unsent.
    lazycurl::TransferWatch::SendsOn(curl, req.method, true);
    long timeout_ms = static_cast<long>(req.timeout.count());
    if (auto deadline = ctx.Deadline()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      long bound = left > 1 ? static_cast<long>(left) : 1L;
      if (timeout_ms == 0 || bound < timeout_ms) timeout_ms = bound;
    }
    if (timeout_ms > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
    // On the run's driver thread, which asks the watch between steps too.
    // Each hop of a redirect is routed for its own URL; as curl does, a
    // credential the caller set goes to the first origin alone.
    const auto nextHop = [&](const std::string& url) {
      if (OriginOf(url) == OriginOf(req.url)) return;
      curl_slist_free_all(headers);
      headers = nullptr;
      for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& name = req.headers[i].first;
        if (!gotext::EqualFold(name, "Authorization") && !gotext::EqualFold(name, "Cookie"))
          headers = curl_slist_append(headers, lines[i].c_str());
      }
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    };
    const lazycurl::Redirects redirects{req.followRedirects ? 10L : 0L, "http,https",
                                        std::chrono::milliseconds(timeout_ms)};
    Result<CURLcode> ended = watch.transfer.Follow(
        *ready, {req.url}, redirects, [&ctx, &watch] { return ctx.Done() || watch.transfer.Silent(); }, nextHop);
    if (!ended.ok()) {
      curl_slist_free_all(headers);
      curl_easy_cleanup(curl);
      return Wrapf(ended.error(), "{} {}", req.method, redact::FlagURLCredentials(req.url));
    }
    CURLcode rc = *ended;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    char* ip = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip) resp.remoteIP = ip;
    Error quiet;
    if (rc != CURLE_OK) {
      std::string host = netidle::HostOf(effectiveURL(curl, req.url));
      quiet = watch.transfer.Ended(rc, host, status, sink.taken, declaredLength(curl));
    }
    curl_slist_free_all(headers);
    if (pooled && rc == CURLE_OK) {
      req.pool->giveBack(curl);
    } else {
      curl_easy_cleanup(curl);
    }
    if (rc == CURLE_WRITE_ERROR && sink.failure) return sink.failure;
    if (rc == CURLE_WRITE_ERROR && sink.overflow) rc = CURLE_OK;
    resp.bodyOverflow = sink.overflow;
    if (rc != CURLE_OK) {
      if (ctx.Done() && !(quiet && Is(ctx.Err(), DeadlineExceeded()))) {
        return Wrapf(ctx.Err(), "{} {}", req.method, redact::FlagURLCredentials(req.url));
      }
      if (quiet) return Wrapf(quiet, "{} {}", req.method, redact::FlagURLCredentials(req.url));
      return Wrapf(watch.transfer.Failed(rc), "{} {}", req.method, redact::FlagURLCredentials(req.url));
    }
    resp.statusCode = static_cast<int>(status);
    std::string phrase = ReasonPhrase(resp.statusCode);
    resp.status = phrase.empty() ? std::to_string(status) : fmt::format("{} {}", status, phrase);
    return resp;
  };
}

RoundTrip DefaultTransport() {
  std::lock_guard<std::mutex> held(defaultMu());
  return defaultSlot();
}

void SetDefaultTransport(RoundTrip transport) {
  std::lock_guard<std::mutex> held(defaultMu());
  defaultSlot() = std::move(transport);
}

Result<Response> Do(const Context& ctx, const Request& request) {
  RoundTrip transport;
  {
    std::lock_guard<std::mutex> held(defaultMu());
    transport = defaultSlot();
  }
  return transport(ctx, request);
}

}  // namespace zolva::httplog
