// One curl transfer watched for the command's cancellation and the peer's
// silence, and the name of how a quiet one ended. Header-only: it reaches
// curl the way its includer does (libcurl, or src/lazycurl in the program).
#pragma once

#include <curl/curl.h>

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
