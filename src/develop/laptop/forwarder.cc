#include "develop/laptop/forwarder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "base/duration.h"
#include "base/files.h"
#include "base/gotext.h"
#include "base/header_key.h"
#include "base/rfc3339.h"
#include "base/sanitize.h"
#include "base/url.h"
#include "develop/forwarding/registry_rules.h"
#include "develop/laptop/helper.h"
#include "frame/config_dir.h"
#include "frame/config_owner.h"

namespace zolva::laptop {

namespace {

using forwarding::Entry;
using forwarding::HeaderMap;
using forwarding::HttpRequest;
using forwarding::HttpResponse;
using SysClock = std::chrono::system_clock;

std::string logTime(SysClock::time_point at) {
  return rfc3339::FormatLocal(std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count());
}

// Headers that belong to one connection, never passed on.
bool hopByHop(const std::string& key, const std::set<std::string>& listed) {
  static const std::set<std::string> fixed = {"Connection", "Keep-Alive", "Te", "Trailer", "Transfer-Encoding",
                                              "Upgrade", "Host", "Content-Length", "Accept-Encoding"};
  return fixed.count(key) || gotext::HasPrefix(key, "Proxy-") || listed.count(key);
}

// The names a Connection header lists.
std::set<std::string> connectionListed(const HeaderMap& header) {
  std::set<std::string> names;
  for (const auto& [name, values] : header) {
    if (gotext::CanonicalHeaderKey(name) != "Connection") continue;
    for (const std::string& v : values)
      for (const std::string& token : gotext::Split(v, ","))
        if (std::string t = gotext::TrimSpace(token); !t.empty()) names.insert(gotext::CanonicalHeaderKey(t));
  }
  return names;
}

std::string rulesText(const Entry& entry) {
  if (entry.allows_request) return "requests admitted by the session's configured policy";
  std::vector<std::string> parts;
  for (const auto& rule : entry.rules) parts.push_back(rule.method + " " + rule.path);
  return gotext::Join(parts, ", ");
}

HttpResponse refused(int status, const Entry& entry) {
  return localResponse(status, fmt::format("{} refused the credential presented from the attached laptop (HTTP {}); "
                                           "on the laptop, {}",
                                           entry.UpstreamLabel(), status, entry.refresh));
}

void closeBody(HttpResponse& resp) {
  if (resp.body) resp.body->Close();
}

// The whole body, or 413 past the cap.
Result<std::optional<std::string>> readBody(forwarding::Body* body) {
  std::string out;
  if (!body) return std::optional<std::string>(out);
  char buf[32 << 10];
  for (;;) {
    auto n = body->Read(buf, sizeof buf);
    if (!n.ok()) return n.error();
    if (*n == 0) return std::optional<std::string>(std::move(out));
    out.append(buf, *n);
    if (out.size() > kMaxForwardedBody) return std::optional<std::string>();
  }
}

Result<int> openAppend(const std::string& path) {
  // The folder and every missing parent, owner-only, in the user's own
  // folders (the configuration's): what a run as root makes there is
  // made as the HOME owner, as the configuration beside it is.
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  if (!dir.empty()) ZOLVA_RETURN_IF_ERROR(files::EnsureUserFolder(dir.string(), 0700, config::kConfigFolder));
  ZOLVA_ASSIGN_OR_RETURN(files::UniqueFd fd, files::CreateConfined(path, O_WRONLY | O_APPEND, 0600, files::Confinement::UserOwn()));
  return fd.release();
}

}  // namespace

HttpResponse localResponse(int status, const std::string& text) {
  HttpResponse resp;
  resp.status = status;
  resp.header["Content-Type"] = {"text/plain; charset=utf-8"};
  resp.body = std::make_shared<forwarding::StringBody>(text + "\n");
  return resp;
}

std::string elapsedText(std::chrono::nanoseconds elapsed) {
  auto ms = std::chrono::round<std::chrono::milliseconds>(elapsed);
  return FormatDuration(std::chrono::duration_cast<Duration>(ms));
}

Option WithStderr(NoticeWriter writer) {
  return [writer = std::move(writer)](Forwarder& f) { f.stderr_ = writer; };
}

Option WithLogPath(std::string path) {
  return [path = std::move(path)](Forwarder& f) { f.openLog_ = [path] { return openAppend(path); }; };
}

Option WithUpstream(UpstreamOptions options) {
  return [options = std::move(options)](Forwarder& f) { f.client_ = UpstreamClient(options); };
}

Result<std::string> DefaultLogPath() {
  ZOLVA_ASSIGN_OR_RETURN(std::string dir, config::UserConfigDir());
  return dir + "/zolva/develop-forward.log";
}

Forwarder::Forwarder() : stderr_([](const std::string&) {}) {
  resolve = [](const Entry& e) { return Resolve(e); };
}

std::unique_ptr<Forwarder> Forwarder::New(const std::vector<Option>& options) {
  std::unique_ptr<Forwarder> f(new Forwarder());
  for (const Option& o : options) o(*f);
  return f;
}

Status Forwarder::Close() {
  std::lock_guard<std::mutex> held(mu_);
  logClosed_ = true;
  openLog_ = nullptr;
  if (logFd_ < 0) return OkStatus();
  int rc = ::close(logFd_);
  logFd_ = -1;
  if (rc != 0) return Errorf("closing the forwarding log: {}", std::strerror(errno));
  return OkStatus();
}

void Forwarder::logLine(const std::string& line) {
  std::lock_guard<std::mutex> held(mu_);
  if (logFd_ < 0 && openLog_) {
    auto open = std::move(openLog_);
    openLog_ = nullptr;
    auto fd = open();
    if (!fd.ok()) stderr_(fmt::format("not logging forwarded credential requests: {}\n", fd.error().Message()));
    else logFd_ = *fd;
  }
  if (logFd_ < 0) return;
  std::string text = line + "\n";
  for (size_t at = 0; at < text.size();) {
    ssize_t n = ::write(logFd_, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
}

void Forwarder::report(const Entry& entry, const std::string& cause) {
  logLine(fmt::format("{} {}: {}", logTime(now()), entry.hostname, cause));
  bool first;
  {
    std::lock_guard<std::mutex> held(mu_);
    first = told_.insert(entry.hostname).second;
  }
  if (first)
    stderr_(fmt::format("zolva: {}: {} (said once; every failure is in the forwarding log)\n", entry.hostname,
                        style::SanitizeStripNewlines(cause)));
}

Error Forwarder::diag(const Entry& entry, const Error& kind, const Error& cause) {
  report(entry, cause.Message());
  return WrapText(kind, kind.Message() + " (" + entry.helper + ")");
}

Result<HelperPtr> Forwarder::helper(const Entry& entry) {
  std::lock_guard<std::mutex> held(mu_);
  if (auto it = helpers_.find(entry.hostname); it != helpers_.end()) return it->second;
  ZOLVA_ASSIGN_OR_RETURN(HelperPtr h, resolve(entry));
  helpers_[entry.hostname] = h;
  return h;
}

std::string Forwarder::describe(const HelperPtr& h, const Entry& entry) {
  {
    std::lock_guard<std::mutex> held(mu_);
    if (auto it = descriptions_.find(entry.hostname); it != descriptions_.end()) return it->second;
  }
  std::string text = h->Describe();
  std::lock_guard<std::mutex> held(mu_);
  descriptions_[entry.hostname] = text;
  return text;
}

std::string Forwarder::Describe(const Entry& entry) {
  auto h = helper(entry);
  if (!h.ok()) return h.error().Message();
  return describe(*h, entry);
}

Result<Credential> Forwarder::credential(const Context& ctx, const HelperPtr& h, bool forced, const Entry& entry) {
  SysClock::time_point at = now();
  if (!forced) {
    std::lock_guard<std::mutex> held(mu_);
    if (auto it = cache_.find(entry.hostname); it != cache_.end()) {
      const Credential& c = it->second;
      if (!c.ExpiresAt.set || at + std::chrono::seconds(30) < c.ExpiresAt.UTC()) return c;
    }
  }
  auto [helperCtx, cancel] = WithTimeout(ctx, helperTimeout);
  auto got = h->Get(helperCtx);
  bool timedOut = helperCtx.Done() && !ctx.Done();
  cancel();
  if (!got.ok()) {
    if (timedOut)
      return WrapText(got.error(), fmt::format("credential helper {} ({}) did not answer within {}", entry.helper,
                                               describe(h, entry), FormatDuration(helperTimeout)));
    return Wrapf(got.error(), "credential for {}", entry.helper);
  }
  if (got->ExpiresAt.set && !(got->ExpiresAt.UTC() > now()))
    return Errorf("credential helper {} ({}) returned a credential that expired at {}; {}", entry.helper,
                  describe(h, entry), FormatRFC3339(got->ExpiresAt), entry.refresh);
  std::lock_guard<std::mutex> held(mu_);
  cache_[entry.hostname] = *got;
  return *got;
}

Result<HttpResponse> Forwarder::send(const Context& ctx, const HttpRequest& request, const std::string& body,
                                     const Credential* cred, const Entry& entry, const std::string& query) {
  auto upstream = ParseURL(entry.upstream);
  if (!upstream.ok()) return Wrapf(upstream.error(), "upstream {}", gotext::Quote(entry.upstream));
  URL target = *upstream;
  target.path = request.path;
  target.raw_path.clear();
  target.raw_query = query;
  target.force_query = false;
  target.fragment.clear();
  target.raw_fragment.clear();
  UpstreamRequest out;
  out.method = request.method;
  out.url = target.String();
  out.body = body;
  if (out.method.empty()) return NewError("building the upstream request: no method");
  std::set<std::string> listed = connectionListed(request.header);
  for (const auto& [name, values] : request.header) {
    std::string key = gotext::CanonicalHeaderKey(name);
    if (hopByHop(key, listed)) continue;
    auto& into = out.header[key];
    into.insert(into.end(), values.begin(), values.end());
  }
  std::optional<std::string> guestBearer = forwarding::BearerToken(out.header);
  forwarding::StripCredentials(out.header);
  if (cred) {
    ZOLVA_RETURN_IF_ERROR(forwarding::Present(entry.presentation, out.header, cred->Secret));
  } else if (guestBearer) {
    out.header["Authorization"] = {"Bearer " + *guestBearer};
  }
  auto resp = client_.Do(ctx, out);
  if (!resp.ok()) return Wrapf(resp.error(), "{} upstream", entry.hostname);
  return resp;
}

void Forwarder::Malformed(const Entry& entry, const std::string& reason) {
  logLine(fmt::format("{} {}: refused a {}", logTime(now()), entry.hostname, reason));
}

Result<HttpResponse> Forwarder::Forward(const Context& ctx, const Entry& entry, HttpRequest& request) {
  auto start = now();
  auto startSteady = Clock::now();
  // The client refuses these before the gate; checked again here because
  // this is where the laptop's secret meets the request.
  if (auto malformed = forwarding::MalformedRequest(request.method, request.path, request.raw_query, request.header)) {
    Malformed(entry, *malformed);
    return localResponse(400, *malformed);
  }
  if (entry.model)
    return localResponse(403, fmt::format("forbidden: the {} endpoint is served by the session's host with the "
                                          "credential this laptop pushes, never forwarded to it",
                                          entry.hostname));
  if (!entry.Allows(request.method, request.path, request.raw_query))
    return localResponse(403, fmt::format("forbidden: the {} endpoint permits only {}", entry.hostname,
                                          rulesText(entry)));
  auto stripped = forwarding::StripCredentialQuery(request.raw_query);
  if (!stripped.ok()) return localResponse(400, stripped.error().Message());
  auto query = entry.TokenQuery(request.path, *stripped);
  if (!query.ok()) return localResponse(403, "forbidden: " + query.error().Message());
  auto body = readBody(request.body.get());
  if (!body.ok())
    return diag(entry, forwarding::ErrRequestFailed(), Wrap(body.error(), "reading the guest request body"));
  if (!*body) return localResponse(413, fmt::format("request body exceeds {} bytes", kMaxForwardedBody));
  const std::string& bytes = **body;

  Result<HttpResponse> resp = NewError("unsent");
  if (entry.PresentsCredential(request.path)) {
    auto h = helper(entry);
    if (!h.ok()) return diag(entry, forwarding::ErrHelperFailed(), h.error());
    auto cred = credential(ctx, *h, false, entry);
    if (!cred.ok()) return diag(entry, forwarding::ErrHelperFailed(), cred.error());
    resp = send(ctx, request, bytes, &*cred, entry, *query);
    if (!resp.ok()) return diag(entry, forwarding::ErrUpstreamUnreachable(), resp.error());
    if (resp->status == 401) {
      auto fresh = credential(ctx, *h, true, entry);
      if (!fresh.ok()) {
        closeBody(*resp);
        return diag(entry, forwarding::ErrHelperFailed(), fresh.error());
      }
      if (fresh->Secret != cred->Secret) {
        closeBody(*resp);
        resp = send(ctx, request, bytes, &*fresh, entry, *query);
        if (!resp.ok()) return diag(entry, forwarding::ErrUpstreamUnreachable(), resp.error());
      }
    }
    if (resp->status == 401 || resp->status == 407) {
      int status = resp->status;
      closeBody(*resp);
      resp = refused(status, entry);
      report(entry, fmt::format("{} refused this machine's credential (HTTP {}); {}", entry.UpstreamLabel(), status,
                                entry.refresh));
    }
  } else {
    resp = send(ctx, request, bytes, nullptr, entry, *query);
    if (!resp.ok()) return diag(entry, forwarding::ErrUpstreamUnreachable(), resp.error());
  }
  logLine(fmt::format("{} {} {} {} {} {}", logTime(start), entry.hostname, request.method, request.path,
                      resp->status, elapsedText(Clock::now() - startSteady)));
  return resp;
}

}  // namespace zolva::laptop
