#include "lazycurl/driver.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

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

// libcurl's built-in bundle, as a fresh handle reports it; empty when this
// libcurl has none (a CA directory alone).
std::string builtInBundle() {
  CURL* probe = curl_easy_init();
  if (!probe) return "";
  char* path = nullptr;
  std::string out;
  if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &path) == CURLE_OK && path) out = path;
  curl_easy_cleanup(probe);
  return out;
}

// An environment variable's value, empty when unset.
std::string userSetting(const char* name) {
  const char* set = std::getenv(name);
  return set ? std::string(set) : std::string();
}

}  // namespace

void UseRunTrustRoots(CURL* easy) {
  static const std::string bundle = [] {
    std::string named = userSetting("SSL_CERT_FILE");
    return named.empty() ? builtInBundle() : named;
  }();
  // A libcurl with a folder alone keeps it.
  if (bundle.empty()) return;
  curl_easy_setopt(easy, CURLOPT_CAINFO, bundle.c_str());
  // Any folder (libcurl's own, or SSL_CERT_DIR's were it honoured) would
  // keep libcurl from caching the store: the bundle would be read and
  // decoded again for every connection.
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
}

void Start(CURL* easy, std::function<void(CURLcode)> done, std::function<bool()> stop) {
  driver& d = theDriver();
  if (!d.ready()) {
    done(CURLE_FAILED_INIT);
    return;
  }
  d.post({order::kStart, easy, std::move(done), std::move(stop)});
}

void Stop(CURL* easy) {
  if (theDriver().ready()) theDriver().post({order::kStop, easy});
}

void Unpause(CURL* easy) {
  if (theDriver().ready()) theDriver().post({order::kUnpause, easy});
}

CURLcode Perform(CURL* easy, std::function<bool()> stop) {
  struct ending {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    CURLcode rc = CURLE_OK;
  };
  auto e = std::make_shared<ending>();
  Start(
      easy,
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
