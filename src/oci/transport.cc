#include "oci/transport.h"

#include <atomic>
#include <condition_variable>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include <curl/curl.h>

#include "base/decimal.h"
#include "base/gotext.h"
#include "base/url.h"
#include "base/header_value.h"
#include "base/idle_deadline.h"
#include "lazycurl/driver.h"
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

// Easy handles kept for the next transfer: a fresh one costs its receive
// buffer and its own state on every request. Every transfer runs on the
// run's one multi handle (lazycurl/driver.h).
class handlePool {
 public:
  handlePool(CURLSH* share, long max_idle) : share_(share), maxIdle_(max_idle) {}
  ~handlePool() {
    for (CURL* h : idle_) curl_easy_cleanup(h);
  }

  CURL* acquire() {
    CURL* h = nullptr;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!idle_.empty()) {
        h = idle_.back();
        idle_.pop_back();
      }
    }
    if (!h) h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_SHARE, share_);
    return h;
  }

  // Takes back a handle that has left the multi handle.
  void release(CURL* h) {
    curl_easy_reset(h);
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (idle_.size() < static_cast<size_t>(maxIdle_)) {
        idle_.push_back(h);
        return;
      }
    }
    curl_easy_cleanup(h);
  }

 private:
  CURLSH* share_;
  long maxIdle_;
  std::mutex mu_;
  std::vector<CURL*> idle_;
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
// The upload is read from its source a chunk at a time on the caller's
// thread and handed to the driver's.
constexpr size_t kUploadChunk = 256 * 1024;
// How often a waiting caller looks at its context and the peer's silence.
constexpr auto kWaitStep = std::chrono::milliseconds(100);

// One transfer: its easy handle, the received headers and a window of body
// bytes. The response body reader owns it. curl's callbacks run on the
// driver's thread and only ever take mu_ briefly; the caller's thread waits
// on cv_, reads the upload source and consumes the window.
class call {
 public:
  call(const Context& ctx, Transport& t, handlePool& handles)
      : ctx_(ctx), transport_(t), handles_(handles), easy_(handles.acquire()) {}

  ~call() {
    std::unique_lock<std::mutex> held(mu_);
    if (started_ && !finished_) drainForReuse(held);
    if (started_ && !ended_) {
      lazycurl::Stop(easy_);
      cv_.wait(held, [this] { return ended_; });
    }
    held.unlock();
    handles_.release(easy_);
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
    // Over a Unix socket curl takes no proxy.
    ZOLVA_ASSIGN_OR_RETURN(lazycurl::Ready ready,
                           watch_.Route(easy_, {req.url, !o.unix_socket.empty(), o.ca_file}));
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
    if (!o.client_cert.empty()) curl_easy_setopt(easy_, CURLOPT_SSLCERT, o.client_cert.c_str());
    if (!o.client_key.empty()) curl_easy_setopt(easy_, CURLOPT_SSLKEY, o.client_key.c_str());
    if (!o.unix_socket.empty()) curl_easy_setopt(easy_, CURLOPT_UNIX_SOCKET_PATH, o.unix_socket.c_str());
    watch_.errors[0] = '\0';
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, watch_.errors);
    watch_.WatchConnectAnswer(easy_);
    watch_.SendsOnce(easy_);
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
        uploadWanted_ = true;
      } else {
        // Whole already: handed over at once, nothing to read, and kept
        // for curl to send again when a kept connection proved dead.
        curl_easy_setopt(easy_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
        curl_easy_setopt(easy_, CURLOPT_SEEKFUNCTION, &call::onSeek);
        curl_easy_setopt(easy_, CURLOPT_SEEKDATA, this);
        upBuf_ = std::move(req.body);
        upEnd_ = true;
        whole_ = true;
      }
      req.headers.push_back({"Expect", ""});
    } else if (req.method != "GET") {
      curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
    watch_.SendsOn(easy_, req.method, upload_ == nullptr);
    for (const auto& h : req.headers) {
      std::string line = h.value.empty() ? h.name + ":" : h.name + ": " + h.value;
      headerList_ = curl_slist_append(headerList_, line.c_str());
    }
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headerList_);

    started_at_ = std::chrono::steady_clock::now();
    watch_.began = Clock::now();
    watch_.idle.Answered();
    if (auto& obs = o.observer) obs->OnRequest({method_, RedactURL(url_), MaskHeaders(req.headers)});
    std::unique_lock<std::mutex> held(mu_);
    if (uploadWanted_) fillUpload(held);
    if (uploadError_) {
      Status failed = wrap(uploadError_);
      held.unlock();
      notifyResponse(failed, 0, {});
      return failed;
    }
    started_ = true;
    held.unlock();
    lazycurl::Start(ready, [this](CURLcode rc) { onDone(rc); });
    held.lock();
    waitUntil(held, [this] { return headersDone_; });
    Status st = finished_ ? result_ : OkStatus();
    const int status = status_;
    HttpHeaders seen = headers_;
    held.unlock();
    notifyResponse(st, status, seen);
    return st;
  }

  int status() const {
    std::lock_guard<std::mutex> held(mu_);
    return status_;
  }
  HttpHeaders takeHeaders() {
    std::lock_guard<std::mutex> held(mu_);
    return std::move(headers_);
  }

  Result<size_t> read(char* buf, size_t n) {
    std::unique_lock<std::mutex> held(mu_);
    // Only the time spent waiting here is the peer's: the caller may have
    // been busy elsewhere since the last read, and a transfer paused for a
    // full buffer waited for us.
    watch_.idle.Resume();
    waitUntil(held, [this] { return bufferedSize() > 0; });
    if (bufferedSize() == 0) {
      if (!result_.ok()) return result_.error();
      return size_t{0};
    }
    watch_.idle.Pause();
    size_t k = std::min(n, bufferedSize());
    std::memcpy(buf, buffer_.data() + offset_, k);
    offset_ += k;
    if (offset_ == buffer_.size()) {
      buffer_.clear();
      offset_ = 0;
      resume();
    }
    return k;
  }

 private:
  size_t bufferedSize() const { return buffer_.size() - offset_; }

  // A paused download goes on once its window is empty.
  void resume() {
    if (!paused_) return;
    paused_ = false;
    lazycurl::Unpause(easy_);
  }

  // Waits, holding mu_ between looks, until `ready` or the transfer's end;
  // meanwhile feeds the upload, and ends the transfer on the context's end
  // or the peer's silence.
  template <class Ready>
  void waitUntil(std::unique_lock<std::mutex>& held, Ready ready) {
    while (!ready() && !finished_) {
      if (ctx_.Done()) {
        Error quiet = watch_.Ended(CURLE_OK, netidle::HostOf(url_), status_, received_, declared_);
        failWith(quiet ? quiet : ctx_.Err());
        return;
      }
      if (uploadWanted_ && !upEnd_) {
        fillUpload(held);
        continue;
      }
      if (paused_ && bufferedSize() == 0) resume();
      if (!paused_ && watch_.Silent()) {
        failWith(watch_.Ended(CURLE_OK, netidle::HostOf(url_), status_, received_, declared_));
        return;
      }
      cv_.wait_for(held, kWaitStep);
    }
  }

  // Reads the next chunk of the upload on the caller's thread (mu_ let go
  // meanwhile); the time our own source takes is not the peer's.
  void fillUpload(std::unique_lock<std::mutex>& held) {
    watch_.idle.Pause();
    held.unlock();
    std::string chunk(kUploadChunk, '\0');
    Result<size_t> k = upload_->Read(chunk.data(), chunk.size());
    held.lock();
    watch_.idle.Resume();
    uploadWanted_ = false;
    if (!k.ok()) {
      uploadError_ = k.error();
      if (started_) failWith(uploadError_);
      upEnd_ = true;
      return;
    }
    if (*k == 0) upEnd_ = true;
    upBuf_.append(chunk.data(), *k);
    if (started_) lazycurl::Unpause(easy_);
  }

  // A transfer dropped before its end closes its connection. Callers drop
  // short bodies all the time (a 404's page, a HEAD answered before its
  // end was collected), so finish those here and keep the connection in
  // the pool; a long remainder is not worth the wait. A short one from a
  // live peer has mostly arrived already: the budget is for a busy
  // machine's driver thread to get to it, and binds only a slow peer.
  void drainForReuse(std::unique_lock<std::mutex>& held) {
    constexpr size_t kDrainLimit = 64 * 1024;
    constexpr auto kDrainBudget = std::chrono::seconds(1);
    if (!headersDone_ || ctx_.Done() || uploadWanted_) return;
    if (declared_ >= 0 && declared_ - received_ > static_cast<int64_t>(kDrainLimit)) return;
    const auto deadline = std::chrono::steady_clock::now() + kDrainBudget;
    size_t discarded = 0;
    while (!finished_ && discarded <= kDrainLimit) {
      discarded += bufferedSize();
      buffer_.clear();
      offset_ = 0;
      resume();
      if (cv_.wait_until(held, deadline) == std::cv_status::timeout) return;
    }
  }

  // The driver's word that the transfer has ended and left the multi handle.
  void onDone(CURLcode rc) {
    std::lock_guard<std::mutex> held(mu_);
    ended_ = true;
    if (!finished_) {
      finished_ = true;
      headersDone_ = true;
      if (rc == CURLE_OK) {
        result_ = OkStatus();
      } else if (rc == CURLE_ABORTED_BY_CALLBACK && uploadError_) {
        result_ = wrap(uploadError_);
      } else if (rc == CURLE_ABORTED_BY_CALLBACK && ctx_.Done()) {
        // The context's end, seen by the progress callback before the
        // caller's wait saw it: a deadline that came while the peer was
        // quiet is still named as its silence, as the wait would.
        Error quiet = watch_.Ended(CURLE_OK, netidle::HostOf(url_), status_, received_, declared_);
        result_ = wrap(quiet ? quiet : ctx_.Err());
      } else if (Error quiet = watch_.Ended(rc, netidle::HostOf(url_), status_, received_, declared_)) {
        result_ = wrap(quiet);
      } else {
        result_ = wrap(watch_.Failed(rc));
      }
    }
    cv_.notify_all();
  }

  Error wrap(Error cause) { return Wrapf(std::move(cause), "{} {}", method_, RedactURL(url_)); }

  // Ends the transfer here; the driver's onDone follows.
  void failWith(Error cause) {
    finished_ = true;
    headersDone_ = true;
    result_ = wrap(std::move(cause));
    lazycurl::Stop(easy_);
  }

  void notifyResponse(const Status& st, int status, const HttpHeaders& headers) {
    auto& obs = transport_.options().observer;
    if (!obs) return;
    HttpResponseInfo info;
    info.method = method_;
    info.url = RedactURL(url_);
    info.status = st.ok() ? status : 0;
    info.headers = MaskHeaders(headers);
    info.elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_at_);
    if (!st.ok()) info.error = st.error().Message();
    obs->OnResponse(info);
  }

  // The body's Content-Length, or -1 when the answer gave none (yet).
  void noteDeclared() {
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK) declared_ = length;
  }

  static size_t onHeader(char* data, size_t size, size_t n, void* self) {
    auto* c = static_cast<call*>(self);
    std::lock_guard<std::mutex> held(c->mu_);
    std::string_view line(data, size * n);
    c->watch_.Header(line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (gotext::HasPrefix(line, "HTTP/")) {
      // A new status line: an interim 1xx response came before.
      c->headers_.clear();
      size_t sp = line.find(' ');
      c->status_ = sp == std::string_view::npos
                       ? 0
                       : decimal::Parse<int>(line.substr(sp + 1, 3), 100, 999, decimal::Sign::kNone).value_or(0);
    } else if (line.empty()) {
      if (c->status_ >= 200) {
        c->headersDone_ = true;
        c->noteDeclared();
        c->cv_.notify_all();
      }
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
      if (c->headers_.size() < 256) {
        c->headers_.push_back({std::string(line.substr(0, colon)), gotext::TrimSpace(line.substr(colon + 1))});
      }
    }
    return size * n;
  }

  static size_t onWrite(char* data, size_t size, size_t n, void* self) {
    auto* c = static_cast<call*>(self);
    std::lock_guard<std::mutex> held(c->mu_);
    c->headersDone_ = true;
    if (c->bufferedSize() >= kBufferHigh) {
      c->paused_ = true;
      c->cv_.notify_all();
      return CURL_WRITEFUNC_PAUSE;
    }
    if (c->offset_ > 0 && c->offset_ >= c->buffer_.size() / 2) {
      c->buffer_.erase(0, c->offset_);
      c->offset_ = 0;
    }
    c->buffer_.append(data, size * n);
    c->received_ += static_cast<int64_t>(size * n);
    c->watch_.idle.Moved(static_cast<int64_t>(size * n));
    c->cv_.notify_all();
    return size * n;
  }

  // Hands curl what the caller's thread has read of the upload, or pauses
  // the upload until it has read more.
  static size_t onRead(char* buf, size_t size, size_t n, void* self) {
    auto* c = static_cast<call*>(self);
    std::lock_guard<std::mutex> held(c->mu_);
    // Asked for more, so what went before has left.
    c->watch_.idle.Moved(c->lastChunk_);
    c->lastChunk_ = 0;
    if (c->uploadError_) return CURL_READFUNC_ABORT;
    const size_t k = std::min(size * n, c->upBuf_.size() - c->upOffset_);
    if (k == 0) {
      if (c->upEnd_) return 0;
      c->uploadWanted_ = true;
      c->cv_.notify_all();
      return CURL_READFUNC_PAUSE;
    }
    std::memcpy(buf, c->upBuf_.data() + c->upOffset_, k);
    c->upOffset_ += k;
    if (c->upOffset_ == c->upBuf_.size() && !c->whole_) {
      c->upBuf_.clear();
      c->upOffset_ = 0;
      // The next chunk is read while curl sends this one.
      if (!c->upEnd_) {
        c->uploadWanted_ = true;
        c->cv_.notify_all();
      }
    }
    c->lastChunk_ = static_cast<int64_t>(k);
    return k;
  }

  // curl sends a whole body again from its start when the kept connection
  // it went on gave back nothing; a streamed one cannot be (it takes a
  // fresh connection instead).
  static int onSeek(void* self, curl_off_t offset, int origin) {
    auto* c = static_cast<call*>(self);
    std::lock_guard<std::mutex> held(c->mu_);
    if (!c->whole_ || origin != SEEK_SET || offset < 0 || offset > static_cast<curl_off_t>(c->upBuf_.size()))
      return CURL_SEEKFUNC_CANTSEEK;
    c->upOffset_ = static_cast<size_t>(offset);
    c->lastChunk_ = 0;
    return CURL_SEEKFUNC_OK;
  }

  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* c = static_cast<call*>(self);
    return c->ctx_.Done() || c->watch_.ProxyAnsweredNoHTTP() ? 1 : 0;
  }

  Context ctx_;
  Transport& transport_;
  handlePool& handles_;
  CURL* easy_ = nullptr;
  curl_slist* headerList_ = nullptr;
  std::string method_, url_;
  std::chrono::steady_clock::time_point started_at_;

  // Everything below is shared with the driver's thread, under mu_.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;  // handed to the driver
  bool ended_ = false;    // and left it
  int status_ = 0;
  HttpHeaders headers_;
  bool headersDone_ = false, finished_ = false, paused_ = false;
  Status result_;
  std::string buffer_;
  size_t offset_ = 0;
  int64_t received_ = 0;
  int64_t declared_ = -1;
  ReaderPtr upload_;
  std::string upBuf_;        // read from upload_, not yet handed to curl
  size_t upOffset_ = 0;
  bool uploadWanted_ = false;  // curl waits for the next chunk
  bool upEnd_ = false;         // upload_ has given its last byte
  bool whole_ = false;         // upBuf_ is the whole body, kept to its end
  int64_t lastChunk_ = 0;      // bytes of the last upload chunk handed to curl
  Error uploadError_;
  // The idle deadline is checked between waits: a paused transfer is our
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
