#include "lazycurl/driver.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/gotext.h"
#include "base/idle_deadline.h"
#include "base/net_proxy.h"
#include "base/trust_roots.h"

namespace zolva::lazycurl {

namespace {

// What another thread asks of the driver; applied on its thread, in order,
// so that a Stop never overtakes the Start it follows.
struct order {
  enum Kind { kStart, kStop, kUnpause } kind;
  CURL* easy;
  std::function<void(CURLcode)> done{};
  std::function<bool()> stop{};
};

struct running {
  std::function<void(CURLcode)> done;
  std::function<bool()> stop;
};

// Between steps the driver waits on the sockets at most this long, so that
// a transfer's `stop` (the command's context, the peer's silence) is asked
// that often.
constexpr int kStepMs = 100;

class driver {
 public:
  driver() {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)initialised;
    multi_ = curl_multi_init();
    if (!multi_) return;
    // libcurl's default keeps four idle connections per added handle and
    // closes the oldest as each transfer leaves: with workers coming and
    // going nearly every request would open a new one.
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 512L);
    std::thread([this] { loop(); }).detach();
  }

  bool ready() const { return multi_ != nullptr; }

  void post(order o) {
    {
      std::lock_guard<std::mutex> held(mu_);
      orders_.push_back(std::move(o));
    }
    wake_.notify_one();
    curl_multi_wakeup(multi_);
  }

 private:
  // The driver's thread: the only one that touches the multi handle (but
  // for curl_multi_wakeup) and every handle while it is added.
  void loop() {
    for (;;) {
      std::deque<order> orders;
      {
        std::unique_lock<std::mutex> held(mu_);
        if (running_.empty()) wake_.wait(held, [this] { return !orders_.empty(); });
        orders.swap(orders_);
      }
      for (order& o : orders) apply(o);
      if (running_.empty()) continue;
      int still = 0;
      curl_multi_perform(multi_, &still);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
      }
      std::vector<CURL*> stopped;
      for (auto& [easy, r] : running_) {
        if (r.stop && r.stop()) stopped.push_back(easy);
      }
      for (CURL* easy : stopped) finish(easy, CURLE_ABORTED_BY_CALLBACK);
      if (!running_.empty()) curl_multi_poll(multi_, nullptr, 0, kStepMs, nullptr);
    }
  }

  void apply(order& o) {
    switch (o.kind) {
      case order::kStart:
        if (curl_multi_add_handle(multi_, o.easy) != CURLM_OK) {
          o.done(CURLE_FAILED_INIT);
          return;
        }
        running_[o.easy] = {std::move(o.done), std::move(o.stop)};
        return;
      case order::kStop:
        if (running_.contains(o.easy)) finish(o.easy, CURLE_ABORTED_BY_CALLBACK);
        return;
      case order::kUnpause:
        if (running_.contains(o.easy)) curl_easy_pause(o.easy, CURLPAUSE_CONT);
        return;
    }
  }

  void finish(CURL* easy, CURLcode rc) {
    auto it = running_.find(easy);
    if (it == running_.end()) return;
    running r = std::move(it->second);
    running_.erase(it);
    curl_multi_remove_handle(multi_, easy);
    r.done(rc);
  }

  CURLM* multi_ = nullptr;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<order> orders_;
  std::unordered_map<CURL*, running> running_;  // the driver's thread alone
};

// Made on the first transfer and kept to the end of the process: its
// thread may still be waiting when the exit hooks run.
driver& theDriver() {
  static driver* d = new driver();
  return *d;
}

// The run's roots as a file libcurl opens by name: an in-memory file of
// their PEM, made at the first transfer. libcurl keeps the store it loads
// from one file (per multi handle: the run's one) for the whole run, so the
// roots are decoded once however many connections the run opens.
const Result<std::string>& runRootsFile() {
  static const Result<std::string>* file = [] {
    const Result<trustroots::Roots>& roots = trustroots::Run();
    if (!roots.ok()) return new Result<std::string>(roots.error());
    return new Result<std::string>(files::MemoryFile("zolva-trust-roots", roots->pem));
  }();
  return *file;
}

// The roots `easy` verifies its peer against; how an error names them.
Result<std::string> trustRoots(CURL* easy, const Way& way) {
  // No folder: libcurl caches no store loaded with one.
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  // A chain ends at a root of the file, as gRPC's does: libcurl would also
  // take an intermediate or a server's own certificate found there.
  curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_PARTIALCHAIN));
  if (!way.ca_file.empty()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, std::string(way.ca_file).c_str());
    return trustroots::Trusting(way.ca_file);
  }
  const Result<std::string>& file = runRootsFile();
  if (file.ok()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, file->c_str());
    return trustroots::Trusting();
  }
  // A plain-HTTP transfer needs none, unless a redirect leads to TLS,
  // where with no roots nothing is trusted.
  if (gotext::ToLower(way.url.substr(0, 8)) == "https://") return file.error();
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  return trustroots::Trusting();
}

// The proxy the run's reading gives `way`, set on `easy` (host:port, or ""
// direct): curl never reads the environment itself. A proxy is always
// asked for a tunnel (CONNECT), as gRPC asks it, so that its answer is
// told apart from the target's whatever the scheme.
Result<std::string> route(CURL* easy, const Way& way) {
  std::optional<netproxy::Proxy> p;
  if (!way.direct) {
    netproxy::Route chosen = netproxy::Current().ForURL(way.url);
    if (!chosen.ok()) return chosen.error();
    p = std::move(*chosen);
  }
  curl_easy_setopt(easy, CURLOPT_PROXY, p ? p->url.c_str() : "");
  curl_easy_setopt(easy, CURLOPT_NOPROXY, p ? "" : "*");
  curl_easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, p ? 1L : 0L);
  // The proxy's "200 Connection established" is no answer of the
  // target's: header callbacks see the target's head alone.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, p ? 1L : 0L);
  return p ? p->name : std::string();
}

}  // namespace

Result<Ready> Prepare(CURL* easy, const Way& way) {
  // Every read of the transfer waits by it.
  if (Result<std::chrono::milliseconds> idle = netidle::ReadIdleTimeout(); !idle.ok()) return idle.error();
  ZOLVA_ASSIGN_OR_RETURN(std::string proxy, route(easy, way));
  ZOLVA_ASSIGN_OR_RETURN(std::string trusting, trustRoots(easy, way));
  // A transfer stopped while its name is being resolved leaves the resolver
  // thread to finish alone: otherwise removing it joins that thread, and the
  // driver's one thread, every other transfer with it, waits on the lookup.
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
  return Ready(easy, std::move(proxy), std::move(trusting));
}

void Start(const Ready& transfer, std::function<void(CURLcode)> done, std::function<bool()> stop) {
  driver& d = theDriver();
  if (!d.ready()) {
    done(CURLE_FAILED_INIT);
    return;
  }
  d.post({order::kStart, transfer.easy(), std::move(done), std::move(stop)});
}

void Stop(CURL* easy) {
  if (theDriver().ready()) theDriver().post({order::kStop, easy});
}

void Unpause(CURL* easy) {
  if (theDriver().ready()) theDriver().post({order::kUnpause, easy});
}

CURLcode Perform(const Ready& transfer, std::function<bool()> stop) {
  struct ending {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    CURLcode rc = CURLE_OK;
  };
  auto e = std::make_shared<ending>();
  Start(
      transfer,
      [e](CURLcode rc) {
        std::lock_guard<std::mutex> held(e->mu);
        e->rc = rc;
        e->done = true;
        e->cv.notify_all();
      },
      std::move(stop));
  std::unique_lock<std::mutex> held(e->mu);
  e->cv.wait(held, [&] { return e->done; });
  return e->rc;
}

}  // namespace zolva::lazycurl
