/*
 * Downloads one artifact over HTTP into a file for each supported service. Each Fetch joins its
 * RepoURL and Path, collects any credential header, logs what it is about to send and hands over
 * to DownloadFile, which does the network and file work. DownloadFile follows redirects by hand so
 * that it can decide at every hop which headers go along, and it opens the destination only once a
 * 200 has arrived. Credentials are marked by RequestHeader's secret flag, which drives the
 * refusal, the dropping on redirects and the masking in the log.
 */
#include "libraries/remote/fetcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "base/files.h"
#include "base/gopath.h"
#include "base/url.h"
#include "base/url_origin.h"
#include "frame/httpclient.h"
#include "oci/transport.h"

namespace zolva::fetcher {

namespace {

// Other 3xx codes, such as 304, are treated as final answers and end up as errors in DownloadFile.
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Gives "404 Not Found" when a phrase is known and the bare number when it is not, so no trailing
// space appears.
std::string statusLine(int status) {
  const std::string phrase = httplog::ReasonPhrase(status);
  return phrase.empty() ? std::to_string(status) : fmt::format("{} {}", status, phrase);
}

// Credentials leave the machine only encrypted.
bool safeForCredentials(const std::string& url) {
  // A URL that does not parse is refused, since its scheme and host cannot be judged.
  auto parsed = ParseURL(url);
  if (!parsed.ok()) return false;
  if (parsed->scheme == "https") return true;
  return parsed->scheme == "http" && IsLoopbackHost(parsed->Hostname());
}

// The wording matters beyond display: explain() in remote.cc looks for "authentication failed" and
// passes such errors on unchanged, so the 401 texts must keep that phrase.
std::string statusMessage(int status, const std::string& service) {
  const bool cloudsmith = service == "cloudsmith";
  switch (status) {
    case 401:
      if (service == "jfrog") return "authentication failed for JFrog: Set JFROG_API_KEY environment variable";
      if (cloudsmith) return "authentication failed for Cloudsmith: Set CLOUDSMITH_API_KEY environment variable";
      return "authentication failed (401 Unauthorized): Check API credentials";
    case 403:
      return cloudsmith ? "access denied to Cloudsmith repository: Verify API key permissions"
                        : "access denied (403 Forbidden): Verify API key permissions for the repository";
    case 404:
      return cloudsmith ? "artifact not found in Cloudsmith repository: Check the URL and artifact path"
                        : "artifact not found (404): Check the URL and artifact path";
    default:
      return (cloudsmith ? "failed to download Cloudsmith artifact, status: " : "failed to download artifact, status: ") +
             statusLine(status);
  }
}

// A single write may take only part of the chunk: if 1000 of 4096 bytes go out, the view shrinks
// to the remaining 3096 and the loop goes on. EINTR means nothing was written, so the same bytes
// are tried again.
Status writeAll(int fd, std::string_view chunk) {
  while (!chunk.empty()) {
    ssize_t n = ::write(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return NewError(std::strerror(errno));
    chunk.remove_prefix(static_cast<size_t>(n));
  }
  return OkStatus();
}

}  // namespace

void BaseArtifactFetcher::say(bool verbose, const std::string& line) const {
  // Calling an empty std::function throws, so Log is tested as well as the flag.
  if (verbose && Log) Log(line);
}

std::string GetAPIKey(const std::string& service) {
  // A variable that is set but empty counts as unset here, so the lookup goes on to the service's
  // own variable.
  if (const char* k = std::getenv("ARTIFACT_API_KEY"); k && *k) return k;
  const char* name = service == "jfrog" ? "JFROG_API_KEY" : service == "cloudsmith" ? "CLOUDSMITH_API_KEY" : nullptr;
  if (name == nullptr) return "";
  const char* k = std::getenv(name);
  // Building a std::string from a null pointer is undefined, hence the test for an unset variable.
  return k ? k : "";
}

// Only the characters at the seam are looked at: "host/" and "/a" give "host/a", and so do "host"
// and "a". An empty path still adds a slash to a base that has none.
std::string JoinURL(const std::string& base, const std::string& path) {
  const bool slash_end = !base.empty() && base.back() == '/';
  const bool slash_start = !path.empty() && path.front() == '/';
  if (!slash_end && !slash_start) return base + "/" + path;
  if (slash_end && slash_start) return base.substr(0, base.size() - 1) + path;
  return base + path;
}

Status DownloadFile(const Context& parent, const BaseArtifactFetcher& f, const std::string& url,
                    const std::vector<RequestHeader>& headers, const std::string& dest, bool verbose,
                    const std::string& service) {
  const bool cloudsmith = service == "cloudsmith";
  // Checked before anything is sent, and the whole download fails instead of going on without the
  // key. With no secret header, a plain http URL is accepted.
  for (const RequestHeader& h : headers) {
    if (h.secret && !safeForCredentials(url)) {
      return Errorf("refusing to send the {} API key to {}: credentials travel only over https or to the loopback "
                    "interface",
                    service, RedactedURL(url));
    }
  }
  // One deadline spans all hops; it does not start again at each redirect.
  auto [ctx, cancel] = WithTimeout(parent, f.Timeout);
  // Cancels the context on every return path. As resp is declared later, it is destroyed before
  // the cancel runs.
  struct Release {
    CancelFunc& c;
    ~Release() { c(); }
  } release{cancel};
  std::shared_ptr<oci::Transport> transport = f.Transport ? f.Transport : oci::DefaultTransport();
  const std::string origin = OriginOf(url);
  std::string current = url;
  Result<oci::HttpResponse> resp = NewError("no request sent");
  // With kMaxRedirects at 10, hops 0 to 9 may each redirect, so at most 11 requests are sent; a
  // redirect answered at hop 10 is the error.
  for (int hop = 0;; ++hop) {
    oci::HttpRequest req;
    req.url = current;
    req.headers = {{"User-Agent", std::string(kUserAgent)}, {"Accept", "*/*"}};
    // A redirect to another origin gets no credential.
    for (const RequestHeader& h : headers) {
      // The comparison is with the first URL's origin, not the previous hop's, and is made afresh
      // for each request. Headers not marked secret go to every hop.
      if (!h.secret || (OriginOf(current) == origin && safeForCredentials(current))) {
        req.headers.push_back({h.name, h.value});
      }
    }
    resp = transport->RoundTrip(ctx, std::move(req));
    if (!resp.ok()) {
      return Wrap(resp.error(), cloudsmith ? "failed to download Cloudsmith artifact" : "failed to download artifact");
    }
    const std::string location = resp->Header("Location");
    // A redirect status without a Location also leaves the loop and is then reported as a failed
    // status.
    if (!isRedirect(resp->status) || location.empty()) break;
    if (hop + 1 > kMaxRedirects) return Errorf("failed to download artifact: stopped after {} redirects", kMaxRedirects);
    // The redirect's body is read and thrown away before the next request; a failure while doing
    // so does not stop the download.
    if (resp->body) (void)oci::Drain(*resp->body, [](std::string_view) { return OkStatus(); });
    current = RedirectHop(url, ResolveLocation(current, location));
    f.say(verbose, fmt::format("Following redirect to {}\n", RedactedURL(current)));
  }
  // Just 200 counts as success; other 2xx answers, such as 204 or 206, are errors too. Returning
  // here leaves dest untouched.
  if (resp->status != 200) {
    if (verbose) {
      f.say(true, fmt::format("HTTP response status: {}\n", statusLine(resp->status)));
      f.say(true, "Response headers:\n");
      for (const auto& h : resp->headers) f.say(true, fmt::format("  {}: {}\n", h.name, RedactedURL(h.value)));
    }
    return NewError(statusMessage(resp->status, service));
  }
  // A file the caller named in a folder it made or was given: written there.
  Result<files::UniqueFd> out =
      files::CreateConfined(dest, O_RDWR | O_TRUNC, 0666, files::Confinement::Within(gopath::Dir(dest)));
  if (!out.ok()) return Wrap(out.error(), "failed to create destination file");
  // release() ends UniqueFd's ownership, so this function must close fd itself. It does so before
  // looking at copied, which covers both outcomes. A missing body yields an empty file and
  // success.
  int fd = out->release();
  Status copied = resp->body ? oci::Drain(*resp->body, [fd](std::string_view chunk) { return writeAll(fd, chunk); })
                             : OkStatus();
  if (::close(fd) != 0) f.say(verbose, fmt::format("Warning: Failed to close destination file: {}\n", std::strerror(errno)));
  // Whatever was written before the failure stays in dest; clearing it up is left to the caller.
  if (!copied.ok()) {
    return Wrap(copied.error(), cloudsmith ? "failed to write Cloudsmith artifact to file" : "failed to write artifact to file");
  }
  f.say(verbose, (cloudsmith ? "Successfully downloaded Cloudsmith artifact to " : "Successfully downloaded artifact to ") +
                     dest + "\n");
  return OkStatus();
}

namespace {

// Only prints. The two fixed headers are written out by hand and must be kept in step with those
// DownloadFile sets.
void sayHeaders(const BaseArtifactFetcher& f, bool verbose, const std::string& title,
                const std::vector<RequestHeader>& extra) {
  if (!verbose) return;
  f.say(true, title + "\n");
  f.say(true, fmt::format("  User-Agent: {}\n", kUserAgent));
  f.say(true, "  Accept: */*\n");
  for (const RequestHeader& h : extra) {
    if (h.secret) {
      f.say(true, fmt::format("  {}: <redacted> (length: {})\n", h.name, h.value.size()));
    } else {
      f.say(true, fmt::format("  {}: {}\n", h.name, h.value));
    }
  }
}

}  // namespace

Status JFrogFetcher::Fetch(const Context& ctx, const std::string& dest, bool verbose) {
  const std::string url = JoinURL(RepoURL, Path);
  const std::string key = GetAPIKey("jfrog");
  std::vector<RequestHeader> extra;
  if (!key.empty()) {
    say(verbose, fmt::format("Using API key for JFrog authentication (length: {})\n", key.size()));
    // The third value marks the header as secret; without it the key would be logged in full and
    // sent to any redirect target.
    extra.push_back({"Authorization", "Bearer " + key, true});
    say(verbose, "Using API key for JFrog authentication with Bearer token\n");
  } else {
    say(verbose, "No API key found for JFrog authentication\n");
    say(verbose, "No authentication credentials provided for JFrog\n");
  }
  say(verbose, fmt::format("Downloading artifact from {}\n", RedactedURL(url)));
  sayHeaders(*this, verbose, "JFrog request headers:", extra);
  return DownloadFile(ctx, *this, url, extra, dest, verbose, "jfrog");
}

Status CloudsmithFetcher::Fetch(const Context& ctx, const std::string& dest, bool verbose) {
  const std::string url = JoinURL(RepoURL, Path);
  say(verbose, fmt::format("Downloading Cloudsmith artifact from: {}\n", RedactedURL(url)));
  const std::string key = GetAPIKey("cloudsmith");
  std::vector<RequestHeader> extra;
  if (!key.empty()) {
    say(verbose, fmt::format("Using API key for Cloudsmith authentication (length: {})\n", key.size()));
    extra.push_back({"X-Api-Key", key, true});
    say(verbose, "Using API key for Cloudsmith authentication with X-Api-Key header\n");
  } else {
    say(verbose, "No API key found for Cloudsmith authentication\n");
    say(verbose, "No authentication credentials provided for Cloudsmith\n");
  }
  sayHeaders(*this, verbose, "Cloudsmith request headers:", extra);
  return DownloadFile(ctx, *this, url, extra, dest, verbose, "cloudsmith");
}

Status GenericFetcher::Fetch(const Context& ctx, const std::string& dest, bool verbose) {
  // Plain concatenation is enough, as the parser gives a RepoURL ending at the host and a Path
  // taken from the same URL. No headers are passed, so no key is ever looked up here.
  const std::string url = RepoURL + Path;
  say(verbose, fmt::format("Downloading artifact from {}\n", RedactedURL(url)));
  return DownloadFile(ctx, *this, url, {}, dest, verbose, "generic");
}

}  // namespace zolva::fetcher
