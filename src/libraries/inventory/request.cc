/*
 * Sends single HTTP requests for the generators and bounds the time of a whole run. send settles
 * the URL and the credential rule before it builds a client, so a refused request never reaches
 * the network.
 */
#include "libraries/inventory/request.h"

#include <chrono>

#include "base/gotext.h"
#include "base/url.h"
#include "base/url_origin.h"
#include "platform/http/httplog.h"
#include "libraries/inventory/inventory.h"

namespace zolva::inventory {

namespace {

// Bounds one request; it is half of the 600 seconds a GenerateDeadline allows, so one stalled
// request cannot use up a fresh run.
constexpr std::chrono::seconds kRequestLimit{300};
// Far above the 100,000 results one AQL search answers.
constexpr int64_t kBodyLimit = int64_t{1} << 30;

}  // namespace

GenerateDeadline::GenerateDeadline(const Context& parent)
    : GenerateDeadline(WithTimeout(parent, std::chrono::seconds(600))) {}

// Cancels the bounded context at the end of the scope, so `ctx` must not serve requests beyond it.
// Copying is deleted, which keeps this to one cancel per deadline.
GenerateDeadline::~GenerateDeadline() {
  if (cancel) cancel();
}

void BaseGenerator::say(const std::string& line) const {
  if (Verbose && Log) Log(line);
}

// A URL that does not parse, an https URL without a host and any scheme other than http or https
// all answer false.
bool credentialSafe(const std::string& url) {
  auto parsed = ParseURL(url);
  if (!parsed.ok()) return false;
  if (parsed->scheme == "https") return !parsed->Hostname().empty();
  return parsed->scheme == "http" && IsLoopbackHost(parsed->Hostname());
}

Result<httplog::Response> send(const Context& ctx, Exchange ex) {
  auto parsed = ParseURL(ex.url);
  if (!parsed.ok()) return Wrap(parsed.error(), "failed to create request");
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return Errorf("failed to create request: unsupported protocol scheme {}", gotext::Quote(parsed->scheme));
  }
  if (parsed->Hostname().empty()) return NewError("failed to create request: no host in request URL");
  // An empty header name means the exchange carries no credential; plain http to any host is then
  // accepted.
  if (!ex.credential.first.empty() && !credentialSafe(ex.url)) {
    return Errorf("refusing to send the {} API key to {}: keys travel only over https or to the loopback interface",
                  ex.service, RedactedURL(ex.url));
  }
  httplog::Request req({httplog::kUntilIdle, kBodyLimit});  // the client below bounds its time
  req.method = ex.method;
  req.url = ex.url;
  req.body = std::move(ex.body);
  req.headers.push_back({"User-Agent", kUserAgent});
  for (auto& h : ex.headers) req.headers.push_back(std::move(h));
  if (!ex.credential.first.empty()) req.headers.push_back(std::move(ex.credential));
  // Each request has a client of its own; it follows redirects only within
  // the first request's origin, so the credential stays with that host.
  httplog::Client client(httplog::ClientOptions{std::chrono::duration_cast<std::chrono::milliseconds>(kRequestLimit)});
  auto resp = client.Do(ctx, std::move(req));
  if (!resp.ok()) return Wrap(resp.error(), "failed to send request");
  // An oversized body is flagged on a response that is otherwise ok, so without this check it
  // would reach the caller as an ordinary answer.
  if (resp->bodyOverflow) return Errorf("failed to send request: the answer is larger than {} bytes", kBodyLimit);
  return resp;
}

}  // namespace zolva::inventory
