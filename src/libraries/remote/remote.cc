/*
 * Turns a prefixed reference into a service URL and an artifact path, picks the fetcher for it and
 * downloads into a fresh temporary file. FetchArtifact runs the whole sequence: CreateFetcher
 * parses the reference first, so a malformed one fails before a file exists, then the temporary
 * file is made and the fetcher fills it by name. A failed download goes through explain(), which
 * turns low-level errors into advice. The Cloudsmith host is process-wide state guarded by a mutex
 * and is read while a reference is parsed.
 */
#include "libraries/remote/remote.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

#include <fmt/format.h>

#include "base/files.h"
#include "base/gotext.h"
#include "base/url.h"

namespace zolva::remote {

namespace {

constexpr std::string_view kExampleHost = "artifacts.example.com";

// Function-local statics are built on first use, and thread-safely, so the host can be read or set
// even while other globals are still being initialised.
std::mutex& hostMu() {
  static std::mutex mu;
  return mu;
}
// Hands out a bare reference, so hostMu must be held for as long as it is used.
std::string& hostSlot() {
  static std::string host = "dl.cloudsmith.io";
  return host;
}

// Lets users write just "host/path": https is assumed unless the reference itself says http.
std::string withScheme(const std::string& rest) {
  if (gotext::HasPrefix(rest, "http://") || gotext::HasPrefix(rest, "https://")) return rest;
  return "https://" + rest;
}

Result<ParsedReference> parseJFrogURL(const std::string& rest) {
  auto url = ParseURL(withScheme(rest));
  if (!url.ok()) return Wrap(url.error(), "invalid JFrog URL");
  std::string path = url->path;
  // A bare host names no artifact, so it is rejected here instead of being requested.
  if (path.empty() || path == "/") return NewError("JFrog URL must include repository and artifact path");
  if (path.find("/ui/repos/tree/") != std::string::npos) {
    // An address copied from the web interface is turned into a download path:
    // "/ui/repos/tree/General/libs/a.jar" splits into "/ui/repos/tree" and "libs/a.jar" and
    // becomes "/artifactory/libs/a.jar". A path with no "/General/", or with two of them, does not
    // give two pieces and is refused.
    std::vector<std::string> pieces = gotext::Split(path, "/General/");
    if (pieces.size() != 2) {
      return NewError("invalid JFrog UI URL format, expected /ui/repos/tree/General/<repo>/<path>");
    }
    path = "/artifactory/" + pieces[1];
  }
  return ParsedReference{"jfrog", url->scheme + "://" + url->host, path};
}

// Split as plain text, not parsed as a URL: "acme/libs/com/a.jar" gives org "acme", repo "libs"
// and path "com/a.jar". With just org and repo the path stays empty, which is accepted.
Result<ParsedReference> parseCloudsmithURL(const std::string& rest) {
  std::vector<std::string> pieces = gotext::Split(rest, "/");
  if (pieces.size() < 2) return NewError("cloudsmith reference must be at least cloudsmith:<org>/<repo>");
  const std::string& org = pieces[0];
  const std::string& repo = pieces[1];
  std::string path;
  for (size_t i = 2; i < pieces.size(); ++i) path += (i > 2 ? "/" : "") + pieces[i];
  const std::string base = "https://" + CloudsmithDownloadHost() + "/public/" + org + "/" + repo;
  // Maven artifacts live under an extra "/maven" in the base. Either the path starts with "maven/"
  // or the repository name contains "maven"; in the first case those 6 characters are cut off so
  // that the segment does not appear twice.
  if (pieces.size() > 2 && (gotext::HasPrefix(path, "maven/") || repo.find("maven") != std::string::npos)) {
    if (gotext::HasPrefix(path, "maven/")) path = path.substr(6);
    return ParsedReference{"cloudsmith", base + "/maven", path};
  }
  return ParsedReference{"cloudsmith", base, path};
}

// Unlike the JFrog form, a URL without a path is accepted.
Result<ParsedReference> parseGenericURL(const std::string& rest) {
  auto url = ParseURL(withScheme(rest));
  if (!url.ok()) return Wrap(url.error(), "invalid remote URL");
  return ParsedReference{"generic", url->scheme + "://" + url->host, url->path};
}

// What the user can do about a failed download, from the failure's words
// (libcurl's and ours).
Error explain(const Error& err, const std::string& service_url) {
  // Tests run in order and the first match wins. The DNS, refusal and timeout branches replace the
  // original text entirely; FetchArtifact logs that text beforehand in verbose mode.
  const std::string m = err.Message();
  auto has = [&](std::string_view s) { return m.find(s) != std::string::npos; };
  if (has("no such host") || has("Could not resolve host") || has("Couldn't resolve host")) {
    return Errorf("DNS lookup failed for {}: Check URL and network connection", service_url);
  }
  if (has("connection refused") || has("Connection refused") || has("Couldn't connect to server")) {
    return Errorf("connection refused to {}: Service may be down or URL incorrect", service_url);
  }
  // The Is() test catches an expired deadline whose message contains neither phrase.
  if (has("timeout") || has("timed out") || Is(err, DeadlineExceeded())) {
    return Errorf("connection timed out downloading from {}", service_url);
  }
  // This message already says which key to set, so it gets no further prefix.
  if (has("authentication failed")) return err;
  return Wrap(err, "failed to download artifact");
}

// Only the path is returned. The empty file stays in place to hold the name, and DownloadFile
// later opens and truncates it.
Result<std::string> makeTempFile(const std::string& dir) {
  // The program's own temporary folder, whatever folder the command runs
  // from, or a file it names in the folder it was given.
  Result<files::TempFile> made = dir.empty() ? files::MakeTempFile("remote-artifact-")
                                             : files::MakeTempFileIn(dir, "remote-artifact-", "",
                                                                     files::Confinement::Within(dir));
  if (!made.ok()) return Wrap(made.error(), "failed to create temp file for remote artifact");
  // Closed by hand rather than by UniqueFd's destructor so that a failure can be reported.
  if (::close(made->fd.release()) != 0) {
    // Saved first, because the removal below may overwrite errno.
    int err = errno;
    (void)files::RemoveConfined(made->path, files::Confinement::OwnTemporary());
    return Errorf("failed to close temp file: {}", std::strerror(err));
  }
  return made->path;
}

// The reference with the whole user information of its URL masked (a
// token may stand in the user name as well as in the password).
std::string redactReference(const std::string& reference) {
  // The service prefix is set aside so that the rest parses as a URL: "jfrog:host/a" gives
  // "jfrog:" and "host/a".
  const size_t colon = reference.find(':');
  const std::string prefix = colon == std::string::npos ? "" : reference.substr(0, colon + 1);
  auto url = ParseURL(withScheme(reference.substr(prefix.size())));
  // When the rest does not parse, there is no telling where a token stands, so all of it is
  // masked.
  if (!url.ok()) return prefix + "xxxxx";
  if (!url->has_user) return prefix + url->String();
  // With both flags off, String() prints no user part; the mask is then inserted just after "://",
  // so "tok@host" shows as "xxxxx@host".
  url->has_user = url->has_password = false;
  url->username.clear();
  url->password.clear();
  std::string text = url->String();
  const size_t sep = text.find("://");
  return prefix + (sep == std::string::npos ? text : text.insert(sep + 3, "xxxxx@"));
}

}  // namespace

// Returns a copy made under the lock, so a later change cannot touch a string already in use.
std::string CloudsmithDownloadHost() {
  std::lock_guard<std::mutex> lock(hostMu());
  return hostSlot();
}

// Affects references parsed from now on; fetchers already created keep the host in their RepoURL.
void SetCloudsmithDownloadHost(std::string host) {
  std::lock_guard<std::mutex> lock(hostMu());
  hostSlot() = std::move(host);
}

// The numbers passed to substr are the lengths of the prefixes, colon included, and must change
// along with them.
Result<ParsedReference> ParseRemoteArtifactURL(const std::string& reference) {
  if (gotext::HasPrefix(reference, "jfrog:")) return parseJFrogURL(reference.substr(6));
  if (gotext::HasPrefix(reference, "cloudsmith:")) return parseCloudsmithURL(reference.substr(11));
  if (gotext::HasPrefix(reference, "remote:")) return parseGenericURL(reference.substr(7));
  return Errorf("invalid remote URL format. Expected: remote:{0}/path/to/artifact.jar, jfrog:{0}/artifactory/repo/path.jar, "
                "or cloudsmith:org/repo/path.jar",
                kExampleHost);
}

Result<std::unique_ptr<fetcher::ArtifactFetcher>> CreateFetcher(const std::string& reference,
                                                                const FetchOptions& options) {
  auto parsed = ParseRemoteArtifactURL(reference);
  if (!parsed.ok()) return Wrap(parsed.error(), "failed to parse remote artifact reference");
  // Held as the base class because the fields set below are not part of the ArtifactFetcher
  // interface that is returned.
  std::unique_ptr<fetcher::BaseArtifactFetcher> f;
  if (parsed->ServiceType == "jfrog") {
    f = std::make_unique<fetcher::JFrogFetcher>();
  } else if (parsed->ServiceType == "cloudsmith") {
    f = std::make_unique<fetcher::CloudsmithFetcher>();
  } else if (parsed->ServiceType == "generic") {
    f = std::make_unique<fetcher::GenericFetcher>();
  } else {
    // The parser yields just the three types above; this catches one added there without a fetcher
    // here.
    return Errorf("unsupported service type: {}", parsed->ServiceType);
  }
  f->ServiceName = parsed->ServiceType;
  f->RepoURL = parsed->ServiceURL;
  f->Path = parsed->ArtifactPath;
  f->Timeout = options.timeout;
  f->Log = options.log;
  f->Transport = options.transport;
  return std::unique_ptr<fetcher::ArtifactFetcher>(std::move(f));
}

Result<Fetched> FetchArtifact(const Context& ctx, const std::string& reference, const FetchOptions& options) {
  auto f = CreateFetcher(reference, options);
  if (!f.ok()) return Wrap(f.error(), "failed to create artifact fetcher");
  auto say = [&](const std::string& line) {
    if (options.verbose && options.log) options.log(line);
  };
  // The reference is masked since its URL may carry a token.
  say(fmt::format("Analyzing remote artifact from {}, reference: {}\n", (*f)->GetServiceName(), redactReference(reference)));
  say(fmt::format("Service URL: {}\n", (*f)->GetServiceURL()));
  say(fmt::format("Artifact path: {}\n", (*f)->GetArtifactPath()));
  // Returns early on failure, when there is no file to remove yet.
  ZOLVA_ASSIGN_OR_RETURN(std::string path, makeTempFile(options.temp_dir));
  Status got = (*f)->Fetch(ctx, path, options.verbose);
  if (!got.ok()) {
    (void)files::RemoveConfined(path, files::Confinement::OwnTemporary());
    say(fmt::format("Download failed with error: {}\n", got.error().Message()));
    return explain(got.error(), (*f)->GetServiceURL());
  }
  say(fmt::format("Successfully downloaded artifact to {}\n", path));
  return Fetched{path, reference};
}

}  // namespace zolva::remote
