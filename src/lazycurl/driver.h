// The run's one libcurl multi handle, driven by one thread, to which every
// curl client of the program hands its transfers: one cache of live
// connections for every request of the run, and one store of the trust
// roots that every connection shares (a store per worker, or per
// connection, would load and decode the whole CA bundle each time).
//
// Every callback of a transfer handed here (header, body, upload, progress,
// `stop`) runs on the driver's thread, beside every other transfer's: none
// may block.
#pragma once

#include <curl/curl.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zolva::lazycurl {

// How a transfer reaches its peer.
struct Way {
  // The URL it asks for first: the run's one reading of the proxy
  // settings (base/net_proxy.h) gives its route.
  std::string_view url;
  // No proxy whatever the settings: a transfer over a Unix socket, or the
  // forwarder, which sends a guest's requests on as they came.
  bool direct = false;
  // A CA file of the caller's own (a Docker daemon's) trusted in place of
  // the run's roots.
  std::string_view ca_file{};
};

// A transfer made ready to connect under the settings that bind every
// connection of the run. Only Prepare makes one, and only a ready transfer
// starts: none connects past a setting the run cannot use.
class Ready {
 public:
  CURL* easy() const { return easy_; }
  // host:port of the proxy the transfer goes through; "" direct.
  const std::string& proxy() const { return proxy_; }
  // How an error about the peer's certificate names the roots it was
  // checked against (trustroots::Trusting).
  const std::string& trusting() const { return trusting_; }

 private:
  friend Result<Ready> Prepare(CURL* easy, const Way& way);
  Ready(CURL* easy, std::string proxy, std::string trusting)
      : easy_(easy), proxy_(std::move(proxy)), trusting_(std::move(trusting)) {}
  CURL* easy_;
  std::string proxy_, trusting_;
};

// Sets the route and the trust roots of `easy`: the proxy of its URL, or
// none; the run's roots (base/trust_roots.h) loaded once into one store
// that every connection shares, or the caller's own CA file. The idle
// wait, the proxy setting in effect and, for an https URL, the roots are
// read here: one that cannot be used refuses the transfer, by name,
// before it connects.
Result<Ready> Prepare(CURL* easy, const Way& way);

// Starts the transfer on the run's multi handle. `done` is called once, on the
// driver's thread, with how the transfer ended, after the handle has left
// the multi handle (the caller may then read, reuse or free it). `stop`,
// when given, is asked between steps (at least every 100 ms): true ends the
// transfer with CURLE_ABORTED_BY_CALLBACK.
void Start(const Ready& transfer, std::function<void(CURLcode)> done, std::function<bool()> stop = {});

// Ends a started transfer early (`done` then gets CURLE_ABORTED_BY_CALLBACK);
// nothing for one that has already ended.
void Stop(CURL* easy);

// Resumes a transfer paused by one of its callbacks.
void Unpause(CURL* easy);

// Start, and wait for the end: curl_easy_perform on the run's multi handle.
CURLcode Perform(const Ready& transfer, std::function<bool()> stop = {});

}  // namespace zolva::lazycurl
