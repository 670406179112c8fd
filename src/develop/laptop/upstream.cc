#include "develop/laptop/upstream.h"

#include <curl/curl.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "base/decimal.h"
#include "base/gotext.h"
#include "base/idle_deadline.h"
#include "base/header_key.h"
#include "lazycurl/driver.h"
#include "lazycurl/transfer_watch.h"

namespace zolva::laptop {

namespace {

constexpr size_t kBufferedBytes = 1 << 20;

// What the transfer thread and the reader share.
struct Transfer {
  std::mutex mu;
  std::condition_variable cv;
  bool headDone = false, finished = false, closed = false;
  int status = 0;
  forwarding::HeaderMap header;
  // Body bytes not read yet: pending[unread..]. Reads advance `unread`
  // instead of moving the rest forward; the space read is reused once it
  // is at least half of the buffer.
  std::string pending;
  size_t unread = 0;
  size_t buffered() const { return pending.size() - unread; }
  Error err;
  bool decoded = false;
  Clock::time_point sentAt{};
  bool sent = false;
  // The body callback paused the transfer on a full buffer; the reader
  // resumes it once it has taken some.
  bool paused = false;
  // The handle and what its options point at, freed by release() once the
  // transfer has ended: until then Stop and Unpause can only name it.
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  curl_slist* connectTo = nullptr;
  std::string requestBody;
};

void release(Transfer& t) {
  curl_easy_cleanup(t.easy);
  curl_slist_free_all(t.headers);
  curl_slist_free_all(t.connectTo);
  t.easy = nullptr;
  t.headers = t.connectTo = nullptr;
}

struct Exchange {
  std::shared_ptr<Transfer> t;
  Context ctx;
  std::chrono::milliseconds headTimeout;
  curl_off_t bodySize = 0;
  std::string host;
  // Touched only by the driver's thread.
  lazycurl::TransferWatch watch{};
  bool idlePaused = false;
};

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  x->watch.Header(line);
  std::lock_guard<std::mutex> held(x->t->mu);
  Transfer& t = *x->t;
  if (line.starts_with("HTTP/")) {
    t.header.clear();
    size_t sp = line.find(' ');
    std::string_view code = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1, 3);
    t.status = decimal::Parse(code, 0, 999, decimal::Sign::kNone).value_or(0);
    return size * n;
  }
  if (line == "\r\n" || line == "\n") {
    if (t.status >= 200) {
      t.headDone = true;
      t.cv.notify_all();
    }
    return size * n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  std::string value = gotext::TrimSpace(line.substr(colon + 1));
  t.header[gotext::CanonicalHeaderKey(gotext::TrimSpace(line.substr(0, colon)))].push_back(value);
  return size * n;
}

// Once the reader has resumed the transfer, the peer's silence counts
// again. Called with the transfer's lock held, on the driver's thread.
void resumeIdleWatch(Exchange& x) {
  if (!x.idlePaused || x.t->paused) return;
  x.watch.idle.Resume();
  x.idlePaused = false;
}

// Runs on the driver's thread beside every other transfer: a full buffer
// pauses this one rather than waiting for the reader.
size_t onData(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  std::lock_guard<std::mutex> held(x->t->mu);
  Transfer& t = *x->t;
  if (t.closed || x->ctx.Done()) return 0;
  resumeIdleWatch(*x);
  if (t.buffered() >= kBufferedBytes) {
    // Time spent waiting for our reader is not the peer's silence.
    t.paused = true;
    x->watch.idle.Pause();
    x->idlePaused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (t.unread > 0 && t.unread * 2 >= t.pending.size()) {
    t.pending.erase(0, t.unread);
    t.unread = 0;
  }
  t.pending.append(data, size * n);
  t.cv.notify_all();
  return size * n;
}

int onProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* x = static_cast<Exchange*>(user);
  if (x->ctx.Done()) return 1;
  std::lock_guard<std::mutex> held(x->t->mu);
  Transfer& t = *x->t;
  if (t.closed) return 1;
  resumeIdleWatch(*x);
  if (x->watch.Silent(dlnow, ulnow)) {
    t.err = netidle::NoAnswer(x->host, x->watch.idle.idle());
    return 1;
  }
  if (!t.headDone) {
    if (!t.sent && ulnow >= x->bodySize) t.sent = true, t.sentAt = Clock::now();
    if (t.sent && Clock::now() - t.sentAt > x->headTimeout) {
      t.err = NewError("timeout awaiting response headers");
      return 1;
    }
  }
  return 0;
}

// Waits for the driver's word that the transfer has ended, then frees it.
void awaitEnd(Transfer& t) {
  std::unique_lock<std::mutex> held(t.mu);
  t.cv.wait(held, [&] { return t.finished; });
  held.unlock();
  release(t);
}

class StreamedBody final : public forwarding::Body {
 public:
  explicit StreamedBody(std::shared_ptr<Transfer> t) : t_(std::move(t)) {}
  ~StreamedBody() override {
    Close();
    awaitEnd(*t_);
  }
  Result<size_t> Read(char* buf, size_t n) override {
    std::unique_lock<std::mutex> held(t_->mu);
    t_->cv.wait(held, [&] { return t_->buffered() > 0 || t_->finished || t_->closed; });
    if (t_->buffered() > 0) {
      size_t take = std::min(n, t_->buffered());
      std::memcpy(buf, t_->pending.data() + t_->unread, take);
      t_->unread += take;
      if (t_->unread == t_->pending.size()) {
        t_->pending.clear();
        t_->unread = 0;
      }
      if (t_->paused && t_->buffered() < kBufferedBytes) {
        t_->paused = false;
        lazycurl::Unpause(t_->easy);
      }
      return take;
    }
    if (t_->closed) return NewError("read on a closed response body");
    if (t_->err) return t_->err;
    return size_t{0};
  }
  void Close() override {
    std::lock_guard<std::mutex> held(t_->mu);
    if (t_->closed) return;
    t_->closed = true;
    t_->cv.notify_all();
    // A paused transfer calls nothing back that would see it closed.
    if (!t_->finished) lazycurl::Stop(t_->easy);
  }

 private:
  std::shared_ptr<Transfer> t_;
};

bool curlReady() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

}  // namespace

Result<forwarding::HttpResponse> UpstreamClient::Do(const Context& ctx, const UpstreamRequest& req) const {
  if (!curlReady()) return NewError("curl initialisation failed");
  // curl writes header lines as given: the last guard against a line of
  // the caller's (or a helper's secret) splitting one. The URL's path and
  // query were escaped when it was built.
  if (auto malformed = forwarding::MalformedRequest(req.method, "", "", req.header)) return NewError(*malformed);
  auto t = std::make_shared<Transfer>();
  auto x = std::make_shared<Exchange>(Exchange{t, ctx, options_.headTimeout,
                                               static_cast<curl_off_t>(req.body.size()), netidle::HostOf(req.url)});
  x->watch.ctx = &x->ctx;
  CURL* curl = curl_easy_init();
  if (!curl) return NewError("curl initialisation failed");
  t->easy = curl;
  curl_slist*& headers = t->headers;
  bool hasType = false, hasAccept = false;
  for (const auto& [name, values] : req.header) {
    std::string key = gotext::CanonicalHeaderKey(name);
    hasType |= key == "Content-Type";
    hasAccept |= key == "Accept";
    for (const std::string& v : values)
      headers = curl_slist_append(headers, v.empty() ? (key + ";").c_str() : (key + ": " + v).c_str());
  }
  // curl's own defaults that a guest did not ask for.
  if (!hasType) headers = curl_slist_append(headers, "Content-Type:");
  if (!hasAccept) headers = curl_slist_append(headers, "Accept:");
  headers = curl_slist_append(headers, "Expect:");
  curl_slist*& connectTo = t->connectTo;
  for (const std::string& entry : options_.connectTo) connectTo = curl_slist_append(connectTo, entry.c_str());
  t->requestBody = req.body;
  const std::string* body = &t->requestBody;
  curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (!req.body.empty() || (req.method != "GET" && req.method != "HEAD")) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
  }
  if (req.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  else curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  // A guest's POST never rides a kept connection its server may have
  // closed idle: curl would send it again, and the server may have read it.
  lazycurl::TransferWatch::SendsOn(curl, req.method, true);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (connectTo) curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connectTo);
  // No proxy: the guest's requests go on from here as they came.
  Result<lazycurl::Ready> ready = lazycurl::Prepare(curl, {req.url, true, options_.caFile});
  if (!ready.ok()) {
    release(*t);
    return ready.error();
  }
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, x.get());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, x.get());
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, x.get());
  // The run's one multi handle drives the transfer: one store of the
  // trust roots and one cache of connections for every forwarded request.
  lazycurl::Start(
      *ready,
      [x, t](CURLcode rc) {
        curl_off_t declared = -1, got = 0;
        curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
        curl_easy_getinfo(t->easy, CURLINFO_SIZE_DOWNLOAD_T, &got);
        std::lock_guard<std::mutex> held(t->mu);
        if (rc != CURLE_OK && !t->closed) {
          if (x->ctx.Done()) t->err = x->ctx.Err();
          else if (Error quiet = x->watch.Ended(rc, x->host, t->status, got, declared)) t->err = quiet;
          else if (!t->err) t->err = NewError(curl_easy_strerror(rc));
        }
        if (!t->headDone && !t->err) t->err = NewError("the connection ended before the response head");
        t->finished = true;
        t->cv.notify_all();
      },
      [x] { return x->ctx.Done(); });
  std::unique_lock<std::mutex> held(t->mu);
  t->cv.wait(held, [&] { return t->headDone || t->finished; });
  if (!t->headDone) {
    Error err = t->err;
    held.unlock();
    awaitEnd(*t);
    return err;
  }
  forwarding::HttpResponse resp;
  resp.status = t->status;
  resp.header = t->header;
  // curl decodes what it negotiated: the sizes and coding no longer hold.
  if (resp.header.count("Content-Encoding")) {
    resp.header.erase("Content-Encoding");
    resp.header.erase("Content-Length");
  }
  held.unlock();
  resp.body = std::make_shared<StreamedBody>(t);
  return resp;
}

}  // namespace zolva::laptop
