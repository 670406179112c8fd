/*
 * Downloads one file per call into memory through libcurl, within a size limit and under the
 * caller's context. Fetch sets up a Transfer and passes it to the callbacks: onHeader feeds the
 * watch, onData collects the body and aborts once the limit would be passed. When the transfer
 * ends, Fetch sorts the outcome into an error kind or the body, and the order of those tests
 * matters, because several causes reach it as a failed curl code.
 */
#include "sigstore/tuf_fetcher.h"

#include <curl/curl.h>

#include <mutex>

#include "base/url.h"
#include "base/idle_deadline.h"
#include "lazycurl/driver.h"
#include "lazycurl/transfer_watch.h"

namespace zolva::sigstore::tuf {

const Error& ErrNotFound() {
  static const Error e = NewError("file not found in the TUF repository");
  return e;
}

const Error& ErrTooLarge() {
  static const Error e = NewError("file exceeds its size limit");
  return e;
}

namespace {

// Lives on the stack of one Fetch call and is reached by the callbacks through their user pointer.
struct Transfer {
  std::string body;
  int64_t max_bytes = 0;
  bool too_large = false;
  lazycurl::TransferWatch watch{};
};

size_t onData(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (t->watch.Passing()) return len;  // a redirect's body
  // Tested before appending, so body never grows past max_bytes: with 90 of 100 bytes held, a
  // chunk of 10 fits and one of 11 aborts.
  if (static_cast<int64_t>(t->body.size() + len) > t->max_bytes) {
    t->too_large = true;
    return 0;  // aborts the transfer
  }
  t->body.append(data, len);
  return len;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  static_cast<Transfer*>(user)->watch.Header(std::string_view(data, size * n));
  // Any count other than the one received would make libcurl abort the transfer.
  return size * n;
}

// The error of a transfer that the peer's silence ended, or that ended
// short, naming the host it ended at; none for other ends.
Error quietEnd(CURL* curl, CURLcode rc, const Transfer& t, const std::string& url) {
  if (rc == CURLE_OK) return Error();
  char* at = nullptr;
  // After a redirect the effective URL names the host that really answered. The pointer belongs to
  // the curl handle, so it is read while the handle lives.
  std::string host = netidle::HostOf(curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &at) == CURLE_OK && at ? at : url);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // Stays -1 when the server declared no length.
  curl_off_t declared = -1;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
  return t.watch.Ended(rc, host, status, static_cast<int64_t>(t.body.size()), declared);
}

class HTTPFetcher : public Fetcher {
 public:
  Result<std::string> Fetch(const Context& ctx, const std::string& url, int64_t max_bytes) override {
    static std::once_flag init;
    // libcurl's global setup has to come before any handle is made, and the flag keeps concurrent
    // first calls from running it twice.
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (ctx.Done()) return ctx.Err();
    ZOLVA_RETURN_IF_ERROR(CheckRequestURL(url));
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return NewError("initialising the HTTP client");
    Transfer t;
    t.max_bytes = max_bytes;
    t.watch.ctx = &ctx;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    ZOLVA_ASSIGN_OR_RETURN(lazycurl::Ready ready, t.watch.Route(curl.get(), {url}));
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its timeouts, which matters in a program with several
    // threads.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    t.watch.LimitConnect(curl.get(), std::chrono::milliseconds(15000));
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &t);
    t.watch.Attach(curl.get());
    std::chrono::milliseconds total{0};
    if (auto deadline = ctx.Deadline()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      // libcurl reads a timeout of 0 as no limit, so a deadline that has just passed is raised to
      // 1 ms.
      total = std::chrono::milliseconds(std::max<int64_t>(left, 1));
      curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
    }
    // Each hop of a redirect, to https alone, routed for its own URL.
    Result<CURLcode> ended =
        t.watch.Follow(ready, {url}, {5L, "https", total}, [&ctx, &t] { return ctx.Done() || t.watch.Silent(); });
    if (!ended.ok()) return Wrapf(ended.error(), "GET {}", url);
    const CURLcode rc = *ended;
    // Comes first because the abort in onData would otherwise show up as a plain write error.
    if (t.too_large) return WrapText(ErrTooLarge(), "GET " + url + ": larger than " + std::to_string(max_bytes) + " bytes");
    if (Error quiet = quietEnd(curl.get(), rc, t, url)) return Wrapf(quiet, "GET {}", url);
    // A cancelled context also ends the transfer with a curl error; testing it before rc reports
    // the cancellation instead.
    if (ctx.Done()) return ctx.Err();
    if (rc != CURLE_OK) return Wrapf(t.watch.Failed(rc), "GET {}", url);
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    // Some storage hosts answer 403 for a missing object, so both codes count as absence, which
    // ends the loop in updateRoot.
    if (status == 404 || status == 403) return WrapText(ErrNotFound(), "GET " + url + ": " + ErrNotFound().Message());
    if (status != 200) return Errorf("GET {}: HTTP status {}", url, status);
    return std::move(t.body);
  }
};

}  // namespace

std::shared_ptr<Fetcher> NewHTTPFetcher() { return std::make_shared<HTTPFetcher>(); }

}  // namespace zolva::sigstore::tuf
