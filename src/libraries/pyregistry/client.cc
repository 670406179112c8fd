#include "libraries/pyregistry/client.h"

#include <iostream>
#include <optional>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "base/decimal.h"
#include "base/gotext.h"
#include "base/printable.h"
#include "base/sanitize.h"
#include "base/taskgroup.h"
#include "base/url.h"
#include "libraries/ecosystem_table/libraries_host.h"
#include "libraries/pylockfile/file_names.h"
#include "libraries/pylockfile/wheel_match.h"
#include "libraries/registry/basic_auth.h"
#include "libraries/registry/status_error.h"

namespace zolva::pyregistry {

namespace {

// A HEAD request's answer has no body; an error page is cut here.
constexpr int64_t kHeadAnswerLimit = 64 << 10;

std::string trimSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The server an http(s) URL reaches, by scheme and host key; "" otherwise.
// A file's URL of another scheme than its index's is another server: the
// index's credentials would go to it in clear.
std::string serverOf(const std::string& raw) {
  if (!gotext::HasPrefix(raw, "http://") && !gotext::HasPrefix(raw, "https://")) return "";
  Result<URL> u = ParseURL(raw);
  return u.ok() && !u->host.empty() ? u->scheme + "://" + u->HostKey() : "";
}

}  // namespace

// A page's files in its order and, by the version key of each
// (pylockfile::VersionKey), their positions, a local build's wheel under
// its version's key as well: each entry of a lockfile finds the files of
// its version among a few, not by a walk of the page, so a lockfile of n
// versions of one package against its page costs n, not n times the page.
struct indexedPage {
  std::vector<SimpleFile> files;
  std::unordered_map<std::string, std::vector<uint32_t>> byVersion;

  indexedPage(std::vector<SimpleFile> page, std::string_view normalizedName) : files(std::move(page)) {
    for (uint32_t i = 0; i < files.size(); ++i) {
      const std::string& name = files[i].Filename;
      std::string own = pylockfile::VersionKey(pylockfile::FileVersion(name, normalizedName).value_or(""));
      byVersion[own].push_back(i);
      std::optional<pylockfile::Pep427Wheel> wheel = pylockfile::ParseWheelFilename(name);
      const size_t plus = wheel ? wheel->Version.find('+') : std::string::npos;
      if (plus == std::string::npos) continue;
      std::string built = pylockfile::VersionKey(std::string_view(wheel->Version).substr(0, plus));
      if (built != own) byVersion[built].push_back(i);
    }
  }
  // The positions, in the page's order, of the files that may be of `version`.
  const std::vector<uint32_t>& Of(std::string_view version) const {
    static const std::vector<uint32_t> none;
    auto it = byVersion.find(pylockfile::VersionKey(version));
    return it == byVersion.end() ? none : it->second;
  }
};

bool fileMatchesVersion(std::string_view filename, std::string_view normalizedName, std::string_view version) {
  return pylockfile::FileOfVersion(filename, normalizedName, version) != pylockfile::FileKind::kOther ||
         pylockfile::IsLocalBuildWheel(filename, normalizedName, version);
}

HTTPClient::HTTPClient(std::shared_ptr<credentials::CredentialProvider> credentials, std::vector<std::string> baseURLs,
                       bool verbose, ClientOptions options)
    : credentials_(std::move(credentials)), verbose_(verbose), opts_(options) {
  if (baseURLs.empty()) baseURLs.push_back(libraries::DefaultLibrariesRegistryURL() + "/python/simple");
  for (std::string& b : baseURLs) {
    baseURLs_.push_back(trimSlashes(std::move(b)));
    if (std::string server = serverOf(baseURLs_.back()); !server.empty()) trustedServers_.insert(std::move(server));
  }
}

Result<std::vector<pylockfile::PyFile>> HTTPClient::GetFiles(const Context& ctx, const std::string& name,
                                                             const std::string& version) {
  if (!pylockfile::ValidPyPIPackageName(name)) return Errorf("invalid Python package name: {}", gotext::Quote(name));
  const std::string normalized = pylockfile::NormalizePyPIName(name);
  std::vector<pylockfile::PyFile> files;
  std::set<std::string> seen;
  for (const std::string& base : baseURLs_) {
    ZOLVA_ASSIGN_OR_RETURN(std::shared_ptr<const indexedPage> page, getSimplePage(ctx, base, normalized));
    for (uint32_t i : page->Of(version)) {
      const SimpleFile& f = page->files[i];
      if (!fileMatchesVersion(f.Filename, normalized, version) || !seen.insert(f.Filename).second) continue;
      files.push_back(pylockfile::PyFile{f.Filename, f.Hash, f.URL, f.Size, base});
    }
  }
  fetchFileSizes(ctx, &files);
  return files;
}

Result<std::shared_ptr<const indexedPage>> HTTPClient::getSimplePage(const Context& ctx, const std::string& base,
                                                                      const std::string& name) {
  const std::string key = base + "|" + name;
  {
    std::lock_guard<std::mutex> held(mu_);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  }
  return group_.Do(key, [&]() -> Result<std::shared_ptr<const indexedPage>> {
    ZOLVA_ASSIGN_OR_RETURN(std::vector<SimpleFile> files, fetchSimplePage(ctx, base, name));
    auto page = std::make_shared<const indexedPage>(std::move(files), name);
    std::lock_guard<std::mutex> held(mu_);
    cache_[key] = page;
    return page;
  });
}

Result<std::vector<SimpleFile>> HTTPClient::fetchSimplePage(const Context& ctx, const std::string& base,
                                                            const std::string& name) {
  httplog::Request req({httplog::kUntilIdle, opts_.pageLimit + 1});  // the client bounds its time
  req.url = fmt::format("{}/{}/", base, name);
  auto pair = credentials_->GetCredentials(ctx, "python");
  if (!pair.ok()) return Wrap(pair.error(), "failed to get credentials");
  regerr::AddBasicAuth(&req.headers, *pair);
  if (verbose_) printable::Stderr() << "Fetching simple page: " << style::SanitizeStripNewlines(req.url) << "\n";
  Result<httplog::Response> resp = regerr::DoWithRetry(ctx, http_, req, opts_.retry);
  if (!resp.ok()) return Wrapf(resp.error(), "failed to fetch simple page for {}", name);
  if (resp->statusCode == 404) return std::vector<SimpleFile>{};
  if (resp->statusCode != 200) {
    return regerr::NewStatusError(resp->statusCode, name, std::string_view(resp->body).substr(0, regerr::kErrorBodyLimit));
  }
  if (resp->bodyOverflow || static_cast<int64_t>(resp->body.size()) > opts_.pageLimit) {
    return Errorf("failed to read response for {}: the simple page is larger than {} bytes", name, opts_.pageLimit);
  }
  Result<std::vector<SimpleFile>> page = ParseSimpleHTML(resp->body, resp->url.empty() ? req.url : resp->url);
  if (Status html = CheckHTMLPage(resp->Header("Content-Type"), resp->body); !html.ok()) page = html.error();
  if (!page.ok()) {
    // A page that cannot be read is that lookup's failure, never a package
    // the index lacks.
    return WrapText(Join({regerr::ErrMalformedAnswer(), page.error()}),
                    fmt::format("failed to parse simple page for {}: {}", name, page.error().Message()));
  }
  return page;
}

void HTTPClient::fetchFileSizes(const Context& ctx, std::vector<pylockfile::PyFile>* files) {
  std::vector<size_t> selected;
  for (size_t i = 0; i < files->size(); ++i) {
    if (trustedServers_.count(serverOf((*files)[i].URL))) selected.push_back(i);
  }
  if (selected.empty()) return;
  std::optional<credentials::CredentialPair> pair;
  if (auto got = credentials_->GetCredentials(ctx, "python"); got.ok()) {
    pair = *got;
  } else if (verbose_) {
    printable::Stderr() << fmt::format("Warning: could not get credentials for file size requests: {}\n", got.error().Message());
  }
  TaskGroup group(ctx, kSizeLookups);
  for (size_t i : selected) {
    group.Go([this, files, i, &pair](const Context& c) -> Error {
      httplog::Request req({httplog::kUntilIdle, kHeadAnswerLimit});  // the client bounds its time
      req.method = "HEAD";
      req.url = (*files)[i].URL;
      regerr::AddBasicAuth(&req.headers, pair);
      Result<httplog::Response> resp = http_.Do(c, req);
      if (!resp.ok() || resp->statusCode != 200) return Error();
      std::optional<int64_t> size =
          decimal::Parse(std::string_view(resp->Header("Content-Length")), int64_t{1}, INT64_MAX, decimal::Sign::kNone);
      if (size) (*files)[i].Size = *size;
      return Error();
    });
  }
  (void)group.Wait();
}

}  // namespace zolva::pyregistry
