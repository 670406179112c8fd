// The run's one libcurl multi handle, driven by one thread, to which every
// curl client of the program hands its transfers. One multi handle keeps
// one cache of the trust roots (libcurl keeps it per multi handle: a
// handle per worker would load and decode the whole CA bundle once per
// worker) and one cache of live connections for every request of the run.
//
// Every callback of a transfer handed here (header, body, upload, progress,
// `stop`) runs on the driver's thread, beside every other transfer's: none
// may block.
#pragma once

#include <curl/curl.h>

#include <functional>

namespace zolva::lazycurl {

// The trust roots every HTTPS handle verifies against: SSL_CERT_FILE when
// the user set it, else libcurl's own bundle; no CA folder, since libcurl
// caches (once per multi handle) a store loaded from a file alone. A caller
// with a CA file of its own sets CURLOPT_CAINFO after this.
void UseRunTrustRoots(CURL* easy);

// Starts `easy` on the run's multi handle. `done` is called once, on the
// driver's thread, with how the transfer ended, after the handle has left
// the multi handle (the caller may then read, reuse or free it). `stop`,
// when given, is asked between steps (at least every 100 ms): true ends the
// transfer with CURLE_ABORTED_BY_CALLBACK.
void Start(CURL* easy, std::function<void(CURLcode)> done, std::function<bool()> stop = {});

// Ends a started transfer early (`done` then gets CURLE_ABORTED_BY_CALLBACK);
// nothing for one that has already ended.
void Stop(CURL* easy);

// Resumes a transfer paused by one of its callbacks.
void Unpause(CURL* easy);

// Start, and wait for the end: curl_easy_perform on the run's multi handle.
CURLcode Perform(CURL* easy, std::function<bool()> stop = {});

}  // namespace zolva::lazycurl
