#include "oci/transport.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <vector>

#include <curl/curl.h>

#include "base/url.h"
#include "base/gotext.h"
#include "base/header_value.h"
#include "base/idle_deadline.h"
#include "lazycurl/transfer_watch.h"
#include "oci/errors.h"

namespace zolva::oci {

std::string HeaderValue(const HttpHeaders& headers, std::string_view name) {
  std::string want = gotext::ToLower(name);
  for (const auto& h : headers) {
    if (gotext::ToLower(h.name) == want) return h.value;
  }
  return "";
}

std::vector<std::string> HeaderValues(const HttpHeaders& headers, std::string_view name) {
  std::string want = gotext::ToLower(name);
  std::vector<std::string> out;
  for (const auto& h : headers) {
    if (gotext::ToLower(h.name) == want) out.push_back(h.value);
  }
  return out;
}

HttpHeaders MaskHeaders(const HttpHeaders& headers) {
  HttpHeaders out = headers;
  for (auto& h : out) {
    std::string lower = gotext::ToLower(h.name);
    if (lower == "authorization" || lower == "proxy-authorization") {
      size_t space = h.value.find(' ');
      h.value = (space == std::string::npos ? "" : h.value.substr(0, space + 1)) + "<masked>";
    } else if (lower == "cookie" || lower == "set-cookie") {
      h.value = "<masked>";
    }
  }
  return out;
}

// --- the pool --------------------------------------------------------------

// A transfer's easy handle and the multi handle that drives it, kept for
// the next transfer: a fresh pair costs a wake-up socket pair, the receive
// buffer and the handles' own state on every request.
struct Handles {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
};

class handlePool {
 public:
  handlePool(CURLSH* share, long max_idle) : share_(share), maxIdle_(max_idle) {}
  ~handlePool() {
    for (Handles& h : idle_) close(h);
  }

  Handles acquire() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!idle_.empty()) {
        Handles h = idle_.back();
        idle_.pop_back();
        curl_easy_setopt(h.easy, CURLOPT_SHARE, share_);
        return h;
      }
    }
    Handles h{curl_easy_init(), curl_multi_init()};
    // A multi handle of one transfer would otherwise keep at most four
    // connections in the shared pool and close the oldest idle one each
    // time a transfer ends: with many threads, nearly every request would
    // open a new connection.
    curl_multi_setopt(h.multi, CURLMOPT_MAXCONNECTS, maxIdle_);
    curl_easy_setopt(h.easy, CURLOPT_SHARE, share_);
    return h;
  }

  // Takes back a pair whose easy handle is out of its multi handle.
  void release(Handles h) {
    curl_easy_reset(h.easy);
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (idle_.size() < static_cast<size_t>(maxIdle_)) {
        idle_.push_back(h);
        return;
      }
    }
    close(h);
  }

 private:
  static void close(Handles& h) {
    curl_easy_cleanup(h.easy);
    curl_multi_cleanup(h.multi);
  }

  CURLSH* share_;
  long maxIdle_;
  std::mutex mu_;
  std::vector<Handles> idle_;
};

struct Transport::Pool {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
  // Idle transfers still hold the share: they go before it.
  std::unique_ptr<handlePool> handles;

  explicit Pool(long max_idle) {
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Pool::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Pool::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    handles = std::make_unique<handlePool>(share, max_idle);
  }
  ~Pool() {
    handles.reset();
    curl_share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Pool*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<Pool*>(self)->locks[data].unlock(); }
};

namespace {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Received bytes beyond this pause the transfer until the reader catches up.
constexpr size_t kBufferHigh = 1 << 20;

// One transfer: its easy and multi handles, the received headers and a
// window of body bytes. The response body reader owns it.
class call {
 public:
  call(const Context& ctx, Transport& t, handlePool& handles) : ctx_(ctx), transport_(t), handles_(handles) {
    Handles h = handles.acquire();
    easy_ = h.easy;
    multi_ = h.multi;
  }

  ~call() {
    if (added_ && !finished_) drainForReuse();
    if (added_) curl_multi_remove_handle(multi_, easy_);
    handles_.release({easy_, multi_});
    curl_slist_free_all(headerList_);
  }

  Status start(HttpRequest req) {
    method_ = req.method;
    url_ = req.url;
    const TransportOptions& o = transport_.options();
    // A registry or its token service chooses some of these values (a
    // realm's token): curl would send a CR LF inside one as a header of its
    // own, so each is checked before the transfer starts.
    for (const auto& h : req.headers) ZOLVA_RETURN_IF_ERROR(CheckedHeaderValue::Field(h.name, h.value));
    ZOLVA_RETURN_IF_ERROR(CheckRequestURL(req.url));
    if (!o.user_agent.empty()) ZOLVA_RETURN_IF_ERROR(CheckedHeaderValue::Of("User-Agent", o.user_agent));
    curl_easy_setopt(easy_, CURLOPT_URL, req.url.c_str());
    watch_.Route(easy_, req.url);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    if (req.idle.count() > 0) watch_.idle = netidle::IdleWatch(req.idle);
    watch_.LimitConnect(easy_, o.connect_timeout);
    curl_easy_setopt(easy_, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy_, CURLOPT_MAXCONNECTS, o.max_idle_connections);
    curl_easy_setopt(easy_, CURLOPT_MAXAGE_CONN, static_cast<long>(o.idle_timeout.count()));
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(easy_, CURLOPT_USERAGENT, o.user_agent.c_str());
    if (!o.ca_file.empty()) curl_easy_setopt(easy_, CURLOPT_CAINFO, o.ca_file.c_str());
    if (!o.client_cert.empty()) curl_easy_setopt(easy_, CURLOPT_SSLCERT, o.client_cert.c_str());
    if (!o.client_key.empty()) curl_easy_setopt(easy_, CURLOPT_SSLKEY, o.client_key.c_str());
    if (!o.unix_socket.empty()) curl_easy_setopt(easy_, CURLOPT_UNIX_SOCKET_PATH, o.unix_socket.c_str());
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &call::onHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &call::onWrite);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &call::onProgress);
    curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);

    bool hasBody = !req.body.empty() || req.body_stream != nullptr;
    if (req.method == "HEAD") {
      curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
    } else if (hasBody || req.method == "PUT" || req.method == "POST" || req.method == "PATCH") {
      curl_easy_setopt(easy_, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, req.method.c_str());
      curl_easy_setopt(easy_, CURLOPT_READFUNCTION, &call::onRead);
      curl_easy_setopt(easy_, CURLOPT_READDATA, this);
      if (req.body_stream) {
        upload_ = std::move(req.body_stream);
        if (req.body_size >= 0) {
          curl_easy_setopt(easy_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(req.body_size));
        }
      } else {
        upload_ = StringReader(req.body);
        curl_easy_setopt(easy_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      }
      req.headers.push_back({"Expect", ""});
    } else if (req.method != "GET") {
      curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
    for (const auto& h : req.headers) {
      std::string line = h.value.empty() ? h.name + ":" : h.name + ": " + h.value;
      headerList_ = curl_slist_append(headerList_, line.c_str());
    }
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headerList_);

    started_ = std::chrono::steady_clock::now();
    watch_.began = Clock::now();
    watch_.idle.Answered();
    if (auto& obs = o.observer) obs->OnRequest({method_, RedactURL(url_), MaskHeaders(req.headers)});
    curl_multi_add_handle(multi_, easy_);
    added_ = true;
    while (!headersDone_ && !finished_) ZOLVA_RETURN_IF_ERROR(step());
    Status st = finished_ ? result_ : OkStatus();
    notifyResponse(st);
    return st;
  }

  int status() const { return status_; }
  HttpHeaders takeHeaders() { return std::move(headers_); }

  Result<size_t> read(char* buf, size_t n) {
    // Only the time spent waiting here is the peer's: the caller may have
    // been busy elsewhere since the last read, and a transfer paused for a
    // full buffer waited for us.
    watch_.idle.Resume();
    while (bufferedSize() == 0) {
      if (finished_) {
        if (!result_.ok()) return result_.error();
        return size_t{0};
      }
      if (paused_) {
        paused_ = false;
        curl_easy_pause(easy_, CURLPAUSE_CONT);
        continue;
      }
      ZOLVA_RETURN_IF_ERROR(step());
    }
    watch_.idle.Pause();
    size_t k = std::min(n, bufferedSize());
    std::memcpy(buf, buffer_.data() + offset_, k);
    offset_ += k;
    if (offset_ == buffer_.size()) {
      buffer_.clear();
      offset_ = 0;
    }
    return k;
  }

 private:
  size_t bufferedSize() const { return buffer_.size() - offset_; }

  // A transfer dropped before its end closes its connection. Callers drop
  // short bodies all the time (a 404's page, a HEAD answered before its
  // end was collected), so finish those here and keep the connection in
  // the pool; a long or slow remainder is not worth the wait.
  void drainForReuse() {
    constexpr size_t kDrainLimit = 64 * 1024;
    constexpr auto kDrainBudget = std::chrono::milliseconds(50);
    if (!headersDone_ || ctx_.Done()) return;
    const auto deadline = std::chrono::steady_clock::now() + kDrainBudget;
    size_t discarded = 0;
    while (!finished_ && discarded <= kDrainLimit && std::chrono::steady_clock::now() < deadline) {
      discarded += bufferedSize();
      buffer_.clear();
      offset_ = 0;
      if (paused_) {
        paused_ = false;
        curl_easy_pause(easy_, CURLPAUSE_CONT);
      }
      if (!step(10).ok()) return;
    }
  }

  // Drives the transfer once: perform, collect a finished message, wait
  // for the socket at most 100 ms so that cancellation is seen promptly.
  Status step(int waitMs = 100) {
    if (ctx_.Done()) {
      Error quiet = watch_.Ended(CURLE_OK, netidle::HostOf(url_), status_, received(), declaredLength());
      return failWith(quiet ? quiet : ctx_.Err());
    }
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi_, &running);
    if (mc != CURLM_OK) return failWith(Errorf("{}", curl_multi_strerror(mc)));
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      finished_ = true;
      headersDone_ = true;
      CURLcode rc = msg->data.result;
      if (rc == CURLE_OK) {
        result_ = OkStatus();
      } else if (rc == CURLE_ABORTED_BY_CALLBACK && uploadError_) {
        result_ = wrap(uploadError_);
      } else if (rc == CURLE_ABORTED_BY_CALLBACK && ctx_.Done()) {
        result_ = wrap(ctx_.Err());
      } else if (Error quiet = watch_.Ended(rc, netidle::HostOf(url_), status_, received(), declaredLength())) {
        result_ = wrap(quiet);
      } else {
        std::string detail = errbuf_[0] ? errbuf_ : curl_easy_strerror(rc);
        result_ = wrap(NewError(detail));
      }
      return OkStatus();
    }
    if (running == 0 || finished_ || (headersDone_ && bufferedSize() > 0)) return OkStatus();
    if (paused_) return OkStatus();
    if (watch_.Silent()) {
      return failWith(watch_.Ended(CURLE_OK, netidle::HostOf(url_), status_, received(), declaredLength()));
    }
    curl_multi_poll(multi_, nullptr, 0, waitMs, nullptr);
    return OkStatus();
  }

  int64_t received() const {
    curl_off_t got = 0;
    curl_easy_getinfo(easy_, CURLINFO_SIZE_DOWNLOAD_T, &got);
    return got;
  }

  // The body's Content-Length, or -1 when the answer gave none (yet).
  int64_t declaredLength() const {
    curl_off_t length = -1;
    if (!headersDone_ || curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) return -1;
    return length;
  }

  Error wrap(Error cause) { return Wrapf(std::move(cause), "{} {}", method_, RedactURL(url_)); }

  Status failWith(Error cause) {
    finished_ = true;
    headersDone_ = true;
    result_ = wrap(std::move(cause));
    return result_;
  }

  void notifyResponse(const Status& st) {
    auto& obs = transport_.options().observer;
    if (!obs) return;
    HttpResponseInfo info;
    info.method = method_;
    info.url = RedactURL(url_);
    info.status = st.ok() ? status_ : 0;
    info.headers = MaskHeaders(headers_);
    info.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
    if (!st.ok()) info.error = st.error().Message();
    obs->OnResponse(info);
  }

  static size_t onHeader(char* data, size_t size, size_t n, void* self) {
    auto* c = static_cast<call*>(self);
    std::string_view line(data, size * n);
    c->watch_.Header(line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (gotext::HasPrefix(line, "HTTP/")) {
      // A new status line: an interim 1xx response came before.
      c->headers_.clear();
      size_t sp = line.find(' ');
      c->status_ = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    } else if (line.empty()) {
      if (c->status_ >= 200) c->headersDone_ = true;
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
      if (c->headers_.size() < 256) {
        c->headers_.push_back({std::string(line.substr(0, colon)), gotext::TrimSpace(line.substr(colon + 1))});
      }
    }
    return size * n;
  }

  static size_t onWrite(char* data, size_t size, size_t n, void* self) {
    auto* c = static_cast<call*>(self);
    c->headersDone_ = true;
    if (c->bufferedSize() >= kBufferHigh) {
      c->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (c->offset_ > 0 && c->offset_ >= c->buffer_.size() / 2) {
      c->buffer_.erase(0, c->offset_);
      c->offset_ = 0;
    }
    c->buffer_.append(data, size * n);
    c->watch_.idle.Moved(static_cast<int64_t>(size * n));
    return size * n;
  }

  static size_t onRead(char* buf, size_t size, size_t n, void* self) {
    auto* c = static_cast<call*>(self);
    // Asked for more, so what went before has left; and the time our own
    // source takes to fill the chunk is not the peer's.
    c->watch_.idle.Moved(c->lastChunk_);
    c->watch_.idle.Pause();
    auto k = c->upload_->Read(buf, size * n);
    c->watch_.idle.Resume();
    if (!k.ok()) {
      c->uploadError_ = k.error();
      return CURL_READFUNC_ABORT;
    }
    c->lastChunk_ = static_cast<int64_t>(*k);
    return *k;
  }

  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<call*>(self)->ctx_.Done() ? 1 : 0;
  }

  Context ctx_;
  Transport& transport_;
  handlePool& handles_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* headerList_ = nullptr;
  bool added_ = false;
  std::string method_, url_;
  char errbuf_[CURL_ERROR_SIZE] = {0};
  int status_ = 0;
  HttpHeaders headers_;
  bool headersDone_ = false, finished_ = false, paused_ = false;
  Status result_;
  std::string buffer_;
  size_t offset_ = 0;
  ReaderPtr upload_;
  int64_t lastChunk_ = 0;  // bytes of the last upload chunk handed to curl
  Error uploadError_;
  std::chrono::steady_clock::time_point started_;
  // The idle deadline is checked between steps: a paused transfer is our
  // reader's wait, not the peer's silence.
  lazycurl::TransferWatch watch_{&ctx_};
};

class bodyReader : public Reader {
 public:
  explicit bodyReader(std::unique_ptr<call> c) : call_(std::move(c)) {}
  Result<size_t> Read(char* buf, size_t n) override { return call_->read(buf, n); }

 private:
  std::unique_ptr<call> call_;
};

}  // namespace

Transport::Transport(TransportOptions opts) : opts_(std::move(opts)) {
  static std::atomic<uint64_t> next{1};
  id_ = next++;
  globalInit();
  pool_ = std::make_unique<Pool>(opts_.max_idle_connections);
}

Transport::~Transport() = default;

Result<HttpResponse> Transport::RoundTrip(const Context& ctx, HttpRequest req) {
  if (ctx.Done()) return Wrapf(ctx.Err(), "{} {}", req.method, RedactURL(req.url));
  auto c = std::make_unique<call>(ctx, *this, *pool_->handles);
  std::string url = req.url;
  ZOLVA_RETURN_IF_ERROR(c->start(std::move(req)));
  HttpResponse resp;
  resp.status = c->status();
  resp.headers = c->takeHeaders();
  resp.url = url;
  resp.body = std::make_unique<bodyReader>(std::move(c));
  return resp;
}

std::shared_ptr<Transport> DefaultTransport() {
  static std::shared_ptr<Transport> t = std::make_shared<Transport>();
  return t;
}

}  // namespace zolva::oci
