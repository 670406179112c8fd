// One curl transfer watched for the command's cancellation and the peer's
// silence, and the name of how a quiet one ended. Header-only: it reaches
// curl the way its includer does (libcurl, or src/lazycurl in the program).
#pragma once

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/idle_deadline.h"

namespace zolva::lazycurl {

struct TransferWatch {
  const Context* ctx;
  netidle::IdleWatch idle{};
  bool idled = false;
  Clock::time_point began = Clock::now();

  // Makes this the transfer's progress callback: the context's end or the
  // idle deadline stops it. Header callbacks call idle.Moved().
  void Attach(CURL* curl) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &TransferWatch::onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
  }

  // True, from then on, once the peer has been silent for the idle
  // deadline; a progress callback of the caller's own passes the byte
  // totals so far.
  bool Silent() { return idled = idled || idle.Expired(); }
  bool Silent(curl_off_t down, curl_off_t up) {
    idle.Progress(down, up);
    return Silent();
  }

  // curl's connect limit, `limit`, which covers the TLS handshake too: there
  // a peer that accepted and stays silent is the idle deadline's to end,
  // with its words, so the limit is never shorter than that.
  void LimitConnect(CURL* curl, std::chrono::milliseconds limit) const {
    limit = std::max(limit, idle.idle() + std::chrono::seconds(1));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limit.count()));
  }

  // A time limit of the caller's (curl's own, or the context's deadline)
  // that ended the transfer before the peer answered a word (no status line:
  // STATUS 0): the peer's silence for the time waited, naming the host;
  // none for any other end.
  Error Unanswered(CURLcode rc, std::string_view host, long status) const {
    const bool limit = rc == CURLE_OPERATION_TIMEDOUT || (ctx->Done() && Is(ctx->Err(), DeadlineExceeded()));
    if (!limit || status != 0) return Error();
    return netidle::NoAnswerWithin(host, Clock::now() - began);
  }

  // The error of a transfer found silent (stopped for it: RC is curl's
  // CURLE_ABORTED_BY_CALLBACK, or CURLE_OK when the caller stops it) or
  // that ended short, naming the host; none for any other end.
  Error QuietEnd(CURLcode rc, std::string_view host, int64_t got, int64_t declared) const {
    if (idled) return netidle::Stalled(host, got, declared, idle.idle());
    if (rc == CURLE_PARTIAL_FILE) return netidle::ShortBody(host, got, declared);
    return Error();
  }

 private:
  static int onProgress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* w = static_cast<TransferWatch*>(self);
    return w->ctx->Done() || w->Silent(dlnow, ulnow) ? 1 : 0;
  }
};

}  // namespace zolva::lazycurl
