// One curl transfer watched for the command's cancellation and the peer's
// silence, and the name of how a quiet one ended. Every curl client of the
// program attaches one: the idle rule of base/idle_deadline.h (no answer,
// or less than its floor of bytes, for the idle deadline) holds for all of
// them in every phase, connecting, the TLS handshake, the wait for the head
// and the body. Header-only: it reaches curl the way its includer does
// (libcurl, or src/lazycurl in the program), and the run's driver
// (lazycurl/driver.h), which every includer links.
#pragma once

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/decimal.h"
#include "base/error.h"
#include "base/idle_deadline.h"
#include "base/net_proxy.h"
#include "base/url.h"
#include "base/url_origin.h"
#include "lazycurl/driver.h"

namespace zolva::lazycurl {

// curl's words for a failed transfer, as far as they may be shown: the
// particular words of its error buffer `errors` where the failure's words
// name a host, a certificate's problem or a socket's error and nothing
// else, else the words of its code. Other particular words can hold a URL
// or a proxy setting as written (curl's "Unsupported proxy syntax in
// '…'"), and with it a password.
inline std::string FailureWords(CURLcode rc, const char* errors) {
  std::string_view particular = errors ? std::string_view(errors) : std::string_view();
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
      // The same code says "Unsupported proxy scheme for '…'".
      if (!particular.starts_with("Failed to connect to ")) particular = {};
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_BAD_CONTENT_ENCODING:
      break;
    default:
      particular = {};
  }
  return particular.empty() ? std::string(curl_easy_strerror(rc)) : std::string(particular);
}

// Whether curl's `rc` ends a transfer that may have had no response at
// all: the connection was refused, the name did not resolve, or it was
// reset or closed (in the TLS handshake too) before anything was read.
inline bool MayEndWithNoResponse(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_SSL_CONNECT_ERROR:
      return true;
    default:
      return false;
  }
}

// A transfer that failed with `rc`, in the words FailureWords gives. A
// peer whose certificate failed verification is of the untrusted kind
// (asked again, it is refused as surely, so retries can tell it from a
// passing fault), and its words name the roots it was checked against
// (`trusting`, from the transfer's Ready). One that had no response
// (`answered`: a status line came) is of the no-response kind: a service
// restarting or dropping one connection in many gives it, and a client
// that tries again may get through.
inline Error CurlFailure(CURLcode rc, const char* errors, std::string_view trusting, bool answered) {
  std::string words = FailureWords(rc, errors);
  if (!answered && (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST))
    return WrapText(Join({netidle::ErrNoResponse(), netidle::ErrNotConnected()}), std::move(words));
  if (!answered && MayEndWithNoResponse(rc)) return WrapText(netidle::ErrNoResponse(), std::move(words));
  if (rc != CURLE_PEER_FAILED_VERIFICATION) return NewError(std::move(words));
  return WrapText(netidle::ErrUntrusted(), words + std::string(trusting));
}

// How a transfer follows redirects: up to `max` of them, to the schemes
// `schemes` (curl's list form), within `total` (0: no limit) for all hops.
struct Redirects {
  long max = 0;
  const char* schemes = "http,https";
  std::chrono::milliseconds total{0};
};

// How a proxy failed a transfer before it answered CONNECT, by curl's code
// and words; none for an end that is no such failure.
inline std::optional<netproxy::Fault> ProxyFaultOf(CURLcode rc, std::string_view errors, long osErrno) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY: return netproxy::Fault::kUnresolved;
    case CURLE_COULDNT_CONNECT:
      return osErrno == ECONNREFUSED ? netproxy::Fault::kRefused : netproxy::Fault::kUnreachable;
    case CURLE_WEIRD_SERVER_REPLY: return netproxy::Fault::kNotHTTP;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
      // curl's words for a CONNECT answer it could not read as HTTP.
      return errors.starts_with("Proxy CONNECT aborted") ? netproxy::Fault::kNotHTTP : netproxy::Fault::kClosed;
    default: return std::nullopt;
  }
}

struct TransferWatch {
  const Context* ctx;
  netidle::IdleWatch idle{};
  bool idled = false;
  Clock::time_point began = Clock::now();
  char errors[CURL_ERROR_SIZE] = {};  // curl's particular words on a failure
  CURL* handle = nullptr;             // the attached transfer
  std::string proxy{};                // host:port of the proxy it goes through; "" direct
  std::string trusting{};             // how a certificate's failure names the roots
  // Of the hop under way, for Follow (set by Header):
  bool following = false;     // redirects are followed
  int hopStatus = 0;          // the status of its final answer so far
  bool hopLocation = false;   // whether that answer gave a Location
  bool answered = false;      // a status line came, not a proxy's answer to CONNECT
  // Of the proxy's answer to this transfer's CONNECT, read as curl reads it:
  bool readingConnect = false;  // the lines coming in answer a CONNECT sent
  bool connectLine = false;     // the first of them has come
  bool connectNotHTTP = false;  // and it was no HTTP status line
  // Of the requests this transfer sent (SendsOnce):
  int sends = 0;                 // sent so far
  bool sendAnswered = false;     // the last one sent got a status line
  bool resent = false;           // curl sent one again on a fresh connection
  bool resendRefused = false;    // curl would have sent one again unanswered
  std::string firstWords{};      // curl's words for the send it would repeat

  // Makes this the transfer's progress callback: the context's end or the
  // idle deadline stops it. Header callbacks pass each line to Header().
  // curl's words on a failure are kept here too, for Failed().
  void Attach(CURL* curl) {
    handle = curl;
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &TransferWatch::onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    errors[0] = '\0';
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errors);
    WatchConnectAnswer(curl);
    SendsOnce(curl);
  }

  // A client's attempts are the requests a peer read. curl sends a request
  // again when the kept connection it took gave back nothing at all (a
  // server or balancer had closed it idle, as HTTP lets it): that request
  // was never read, and its one resend goes on a fresh connection and is
  // no attempt of the client's. A second resend (curl makes up to five,
  // which would make each stated attempt several) is refused, as is one of
  // a request that is not idempotent, and the transfer ends as the send it
  // would repeat did, with no response (its words kept); the client's
  // schedule then decides whether to ask again. A send after an answer (a
  // redirect curl follows) is a new request, not a repeat.
  void SendsOnce(CURL* curl) {
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &TransferWatch::onPrereq);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, this);
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 0L);
  }

  // A request that may not be sent twice, as `method` (not idempotent) or
  // its body (`bodyAgain` false: read once, from a stream) says, goes on a
  // connection of its own making: a kept one may have been closed idle by
  // its server, as HTTP lets it, after curl saw it alive, and the request
  // lost with it could not be sent again (SendsOnce). Any other takes a
  // kept connection as before. Called after SendsOnce.
  static void SendsOn(CURL* curl, std::string_view method, bool bodyAgain) {
    const bool fresh = !Idempotent(method) || !bodyAgain;
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, fresh ? 1L : 0L);
  }

  // Whether a request of `method` may be sent twice with the effect of once
  // (RFC 9110 9.2.2).
  static bool Idempotent(std::string_view method) {
    return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" || method == "OPTIONS" ||
           method == "TRACE";
  }

  // curl waits for the end of a CONNECT answer however it begins, so a
  // proxy that answers "SSH-2.0-…" or a mail server's greeting and keeps
  // the connection open would hold the transfer to the idle deadline. The
  // lines curl reads reach the debug callback alone (nothing is printed);
  // a progress callback that is not onProgress ends the transfer once
  // ProxyAnsweredNoHTTP().
  void WatchConnectAnswer(CURL* curl) {
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &TransferWatch::onDebug);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
  }
  bool ProxyAnsweredNoHTTP() const { return connectNotHTTP; }

  // How the transfer failed, in the words CurlFailure gives (its error
  // buffer is `errors`); a proxy that failed it is named by Ended. It reads
  // nothing from the handle, which may be gone.
  Error Failed(CURLcode rc) const { return CurlFailure(code(rc), words(), trusting, answered); }

  // Prepares the transfer (lazycurl::Prepare): its route, through the
  // proxy the run's one reading of the settings gives its URL or straight
  // to its host (curl never reads the environment itself), and its trust
  // roots. A setting the program cannot use refuses the transfer.
  Result<Ready> Route(CURL* curl, const Way& way) {
    ZOLVA_ASSIGN_OR_RETURN(Ready ready, Prepare(curl, way));
    handle = curl;
    proxy = ready.proxy();
    trusting = ready.trusting();
    return ready;
  }

  // One header line as curl hands it over: its bytes move, and a final
  // status line (not an interim 1xx) is an answer. Interim answers count
  // only as bytes, so a peer cannot hold a transfer with them.
  void Header(std::string_view line, Clock::time_point now = Clock::now()) {
    idle.Moved(static_cast<int64_t>(line.size()), now);
    if (line.starts_with("HTTP/")) {
      // A proxy's answer to CONNECT reaches here too (curl passes it on).
      if (!readingConnect) answered = sendAnswered = true;
      const size_t sp = line.find(' ');
      if (sp != std::string_view::npos && sp + 1 < line.size() && line[sp + 1] != '1') idle.Answered(now);
      hopStatus = sp != std::string_view::npos
                      ? decimal::Parse<int>(line.substr(sp + 1, 3), 100, 999, decimal::Sign::kNone).value_or(0)
                      : 0;
      hopLocation = false;
    } else if (hopStatus >= 300 && hopStatus < 400 && isLocation(line)) {
      hopLocation = true;
    }
  }

  // True while the answer of this hop is a redirect that Follow takes: its
  // body is none of the caller's (curl drops it when it follows).
  bool Passing() const { return following && hopStatus >= 300 && hopStatus < 400 && hopLocation; }

  // Performs the transfer Route prepared for `first`, and follows up to
  // `redirects.max` redirects as curl -L does (any 3xx with a Location; a
  // 303, and a 301 or 302 of a POST, asked again with GET), each hop its
  // own transfer on the same handle, routed and trusted by Prepare for its
  // own URL: curl's own following would take every hop through the first
  // hop's proxy, or none. A hop carries the credentials curl -L sends
  // there (RedirectHop: a user:password in a Location goes only to the
  // first URL's scheme, host and port). `nextHop`, when given, is told
  // each further URL before it is asked (a caller drops there what may not
  // go to another origin). curl's code of the last hop; a hop whose route
  // cannot be used, its refusal.
  Result<CURLcode> Follow(const Ready& ready, const Way& first, const Redirects& redirects,
                          const std::function<bool()>& stop,
                          const std::function<void(const std::string&)>& nextHop = {}) {
    following = redirects.max > 0;
    CURLcode rc = Perform(ready, stop);
    for (long followed = 0; rc == CURLE_OK && Passing(); ++followed) {
      char* next = nullptr;
      if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || !next || !*next) break;
      if (followed == redirects.max) {
        std::snprintf(errors, sizeof errors, "Maximum (%ld) redirects followed", redirects.max);
        return CURLE_TOO_MANY_REDIRECTS;
      }
      // The hop's credentials are those curl -L would send there.
      const std::string target = RedirectHop(first.url, next);
      long status = 0;
      curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
      char* method = nullptr;
      curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_METHOD, &method);
      const std::string_view asked = method ? method : "";
      if ((status == 303 && asked != "HEAD") || ((status == 301 || status == 302) && asked == "POST")) {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, nullptr);
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
      }
      curl_easy_setopt(handle, CURLOPT_URL, target.c_str());
      curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, redirects.schemes);
      if (redirects.total.count() > 0) {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
        const int64_t left = (redirects.total - spent).count();
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(left, 1)));
      }
      if (nextHop) nextHop(target);
      ZOLVA_ASSIGN_OR_RETURN(Ready hop, Route(handle, Way{target, first.direct, first.ca_file}));
      hopStatus = 0;
      hopLocation = false;
      answered = false;
      errors[0] = '\0';
      sends = 0;
      resent = false;
      curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 0L);
      rc = Perform(hop, stop);
    }
    return rc;
  }

  // True, from then on, once the peer has been silent (or below the floor)
  // for the idle deadline; a progress callback of the caller's own passes
  // the byte totals so far.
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

  // How a transfer that did not end well ended, when the peer's silence
  // ended it, naming the host; none for any other end (the caller's own
  // words then):
  // - found silent here (curl's RC is CURLE_ABORTED_BY_CALLBACK, or CURLE_OK
  //   when the caller stopped it): no answer for the idle deadline, or a
  //   short body and then none, or less than the floor in it;
  // - closed before its Content-Length: a short body;
  // - a time limit of the caller's (curl's own, or the context's deadline)
  //   that came while the peer was quiet: before any status line (STATUS
  //   0), no answer for the time waited; after one, for the time the peer
  //   had been quiet, or, when body bytes were still coming a few at a
  //   time, less than the floor in that time. A limit that cut a transfer
  //   still moving is the limit's own end.
  // Through a proxy, a transfer whose new connection failed before the
  // proxy answered CONNECT failed at the proxy, which is named at once: it
  // refused the connection, could not be resolved or reached, closed it or
  // answered with no HTTP (ProxyFaultOf). An answer to CONNECT that is not
  // 2xx is the proxy's refusal, named with its status (a 502, 503 or 504 as
  // a target it could not reach this once, of the no-response kind: a
  // transfer waits for no target to come up, and its client's schedule
  // asks again as after a reset); a silence before the proxy answered CONNECT (or, on a tunnel kept
  // from an earlier transfer, before any status line: the two cannot be
  // told apart) is the proxy's; one after it, the target's past the proxy,
  // as is a reset or close before any answer through the tunnel (of the
  // no-response kind). The target is named with its port, as CONNECT asked
  // for it.
  Error Ended(CURLcode rc, std::string_view host, long status, int64_t got, int64_t declared) const {
    rc = code(rc);
    if (proxy.empty()) return endedAt(rc, host, status, got, declared);
    // The proxy was asked for a tunnel to the target's port too.
    const std::string target = tunnelTarget(host);
    long connect = 0;
    curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &connect);
    if (connect != 0 && (connect < 200 || connect > 299)) {
      const int code = static_cast<int>(connect);
      return netproxy::IsUnreachableStatus(code) ? netproxy::Unreachable(proxy, target, code)
                                                 : netproxy::Refused(proxy, target, code);
    }
    if (connect == 0 && status == 0) {
      if (connectNotHTTP) return netproxy::Failed(proxy, target, netproxy::Fault::kNotHTTP);
      if (Error failed = proxyFailure(rc, target)) return failed;
      if (Error silent = endedAt(rc, "proxy " + proxy, status, got, declared)) return silent;
    } else if (Error ended = endedAt(rc, netproxy::Through(target, proxy), status, got, declared)) {
      return ended;
    }
    // A tunnel that was up (or one kept from an earlier transfer: curl
    // tells their ends apart by nothing) was reset or closed before any
    // answer: the target's end, past the proxy, which is named with it.
    if (!answered && MayEndWithNoResponse(rc)) {
      return WrapText(netidle::ErrNoResponse(),
                      netproxy::Through(target, proxy) + ": " + FailureWords(rc, words()));
    }
    return Error();
  }

 private:
  // The code and words of how the transfer ended: a repeat SendsOnce
  // refused ends it as the send it would repeat did, with no response.
  CURLcode code(CURLcode rc) const {
    if (!resendRefused || rc != CURLE_ABORTED_BY_CALLBACK) return rc;
    return firstWords.empty() ? CURLE_GOT_NOTHING : CURLE_RECV_ERROR;
  }
  const char* words() const { return resendRefused ? firstWords.c_str() : errors; }

  static int onPrereq(void* self, char*, char*, int, int) {
    auto* w = static_cast<TransferWatch*>(self);
    const bool repeat = w->sends++ > 0 && !w->sendAnswered;
    w->sendAnswered = false;
    // The connection of this send is taken; a resend curl makes of it
    // takes no kept one, which may have died as this one did.
    curl_easy_setopt(w->handle, CURLOPT_FRESH_CONNECT, 1L);
    if (!repeat) return CURL_PREREQFUNC_OK;
    if (!w->resent && w->idempotent()) {
      w->resent = true;
      return CURL_PREREQFUNC_OK;
    }
    w->resendRefused = true;
    w->firstWords = w->errors;
    return CURL_PREREQFUNC_ABORT;
  }

  // Whether the request sent is idempotent: only such a request is sent
  // again unread.
  bool idempotent() const {
    char* method = nullptr;
    curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_METHOD, &method);
    return Idempotent(method ? method : "");
  }

  // A connection this transfer made (not one kept from an earlier one,
  // whose tunnel was up) that the proxy failed.
  Error proxyFailure(CURLcode rc, std::string_view host) const {
    long osErrno = 0, made = 0;
    curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &osErrno);
    curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &made);
    const std::optional<netproxy::Fault> fault = ProxyFaultOf(rc, words(), osErrno);
    const bool afterConnecting = fault == netproxy::Fault::kClosed || fault == netproxy::Fault::kNotHTTP;
    if (!fault || (afterConnecting && made == 0)) return Error();
    return netproxy::Failed(proxy, host, *fault);
  }

  // "host:port" of the transfer's URL, the port the scheme's when none is
  // written; `host` as given when the URL cannot be read.
  std::string tunnelTarget(std::string_view host) const {
    char* url = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || !url) return std::string(host);
    Result<URL> parsed = ParseURL(url);
    return parsed.ok() && parsed->Port() != 0 ? parsed->HostPort() : std::string(host);
  }

  Error endedAt(CURLcode rc, std::string_view host, long status, int64_t got, int64_t declared) const {
    if (idled && idle.Dripping()) return netidle::Dripped(host, got, declared, idle.idle());
    if (idled) return netidle::Stalled(host, got, declared, idle.idle());
    if (rc == CURLE_PARTIAL_FILE) return netidle::ShortBody(host, got, declared);
    const bool limit = rc == CURLE_OPERATION_TIMEDOUT || (ctx->Done() && Is(ctx->Err(), DeadlineExceeded()));
    if (!limit) return Error();
    if (status == 0) return netidle::NoAnswerWithin(host, Clock::now() - began);
    const Clock::duration quiet = idle.Quiet();
    if (quiet < std::chrono::seconds(1)) return Error();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::round<std::chrono::seconds>(quiet));
    if (got > 0 && idle.Dripping()) return netidle::Dripped(host, got, declared, ms);
    return netidle::Stalled(host, got, declared, ms);
  }

  // A Location field with a value (curl follows no empty one).
  static bool isLocation(std::string_view line) {
    constexpr std::string_view kName = "location:";
    if (line.size() <= kName.size()) return false;
    for (size_t i = 0; i < kName.size(); ++i) {
      const char c = line[i] >= 'A' && line[i] <= 'Z' ? static_cast<char>(line[i] - 'A' + 'a') : line[i];
      if (c != kName[i]) return false;
    }
    return line.substr(kName.size()).find_first_not_of(" \t\r\n") != std::string_view::npos;
  }

  static int onProgress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* w = static_cast<TransferWatch*>(self);
    return w->ctx->Done() || w->connectNotHTTP || w->Silent(dlnow, ulnow) ? 1 : 0;
  }

  // Header lines sent and read, as curl reports them: what a CONNECT sent
  // is answered by the lines read before the next request goes out, and
  // the first of them must be an HTTP status line.
  static int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
    auto* w = static_cast<TransferWatch*>(self);
    const std::string_view text(data, size);
    if (type == CURLINFO_HEADER_OUT) {
      w->readingConnect = text.starts_with("CONNECT ");
      w->connectLine = false;
    } else if (type == CURLINFO_HEADER_IN && w->readingConnect && !w->connectLine) {
      w->connectLine = true;
      if (!text.starts_with("HTTP/")) w->connectNotHTTP = true;
    }
    return 0;
  }
};

}  // namespace zolva::lazycurl
