/*
 * Looks up npm package versions and version lists over HTTP and turns the JSON answers into small
 * records. Both public lookups take the same path: check the input, look in a map under mu_, then
 * let one caller per key fetch, decode and store the answer. The fetches build an authenticated
 * request, send it through regerr::DoWithRetry and sort the outcome into an empty answer for 404,
 * a status error, a malformed answer or a result. Only successes, empty ones included, reach the
 * maps, so a failed lookup is asked again by the next caller.
 */
#include "libraries/registry/npm_client.h"

#include <algorithm>
#include <iostream>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/gotext.h"
#include "base/printable.h"
#include "base/sanitize.h"
#include "base/strict_json.h"
#include "base/url.h"
#include "libraries/ecosystem_table/libraries_host.h"
#include "libraries/lockfile/helpers.h"
#include "libraries/registry/basic_auth.h"
#include "libraries/registry/status_error.h"

namespace zolva::jslockregistry {

namespace {

std::string trimSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The version becomes one path segment of the URL, so separators, "?" and "#" are refused, as are
// "." and "..", which would name another path.
Status validVersion(const std::string& version) {
  bool ok = !version.empty() && version.size() <= 1024 && version != "." && version != "..";
  for (char c : version) {
    // Compared as unsigned, bytes from 0x80 up pass; as a signed char they would be negative and
    // fall under the 0x20 test.
    auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == '?' || c == '#' || u <= 0x20 || u == 0x7F) ok = false;
  }
  if (!ok) return Errorf("invalid npm package version: {}", gotext::Quote(version));
  return OkStatus();
}

std::string errorBody(const httplog::Response& resp) { return resp.body.substr(0, regerr::kErrorBodyLimit); }

// `err`, of the malformed kind too: the lookup failed, whatever it says.
Error malformed(const Error& err) {
  if (Is(err, regerr::ErrMalformedAnswer())) return err;
  // Joining keeps the chain of `err` searchable beside the malformed kind, while the text shown
  // stays that of `err` alone.
  return WrapText(Join({regerr::ErrMalformedAnswer(), err}), err.Message());
}

Result<PackageInfo> decodeVersionDocument(std::string_view body) {
  static const strictjson::Shape dist{{{"integrity", nullptr}, {"tarball", nullptr}, {"shasum", nullptr}}};
  static const strictjson::Shape doc{{{"dist", &dist}}};
  ZOLVA_ASSIGN_OR_RETURN(strictjson::Value v, strictjson::Parse(body, &doc));
  if (!v.IsObject()) return Errorf("expected an object, got {}", strictjson::KindName(v.kind));
  PackageInfo info;
  const strictjson::Value* d = v.Find("dist");
  // A document without dist decodes to an empty record, which fetchVersion then returns just as it
  // does for a 404.
  if (!d || d->IsNull()) return info;
  if (!d->IsObject()) return Errorf("dist: expected an object, got {}", strictjson::KindName(d->kind));
  ZOLVA_RETURN_IF_ERROR(strictjson::ReadString(*d, "integrity", &info.Integrity));
  ZOLVA_RETURN_IF_ERROR(strictjson::ReadString(*d, "tarball", &info.TarballURL));
  ZOLVA_RETURN_IF_ERROR(strictjson::ReadString(*d, "shasum", &info.Shasum));
  // A URL's sha1 fragment as Yarn 1 compares it, in lower case.
  info.Shasum = encoding::CanonicalHex(info.Shasum);
  return info;
}

Result<std::vector<std::string>> decodePackument(const httplog::Response& resp) {
  // The request allows one byte more than the limit, so a body of exactly kPackumentLimit bytes
  // passes and a longer one is refused before it is parsed.
  if (resp.bodyOverflow || resp.body.size() > kPackumentLimit) {
    return Errorf("response exceeds {} bytes", kPackumentLimit);
  }
  static const strictjson::Shape nothing{};
  static const strictjson::Shape names{{}, true, &nothing};
  static const strictjson::Shape doc{{{"versions", &names}}};
  Result<strictjson::Value> v = strictjson::Parse(resp.body, &doc);
  if (!v.ok()) return Wrap(v.error(), "parse response");
  const strictjson::Value* versions = v->IsObject() ? v->Find("versions") : nullptr;
  // An absent list must be an error, since an empty one is what a 404 gives; "versions": {} still
  // decodes to an empty list.
  if (!versions || versions->IsNull()) return NewError("response is missing top-level versions object");
  if (!versions->IsObject()) return Wrap(NewError("versions is not an object"), "parse response");
  std::vector<std::string> out;
  for (const strictjson::Member& m : versions->members) out.push_back(m.name);
  // Byte order is not version order: "1.10.0" comes before "1.9.0", so the last element need not
  // be the newest.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::string DefaultRegistryURL() { return libraries::DefaultLibrariesRegistryURL(); }

HTTPClient::HTTPClient(std::shared_ptr<credentials::CredentialProvider> credentials, std::string baseURL,
                       bool verbose, bool rawBaseURL, regerr::RetryPolicy retry)
    : baseURL_(trimSlashes(baseURL.empty() ? DefaultRegistryURL() : std::move(baseURL))),
      credentials_(std::move(credentials)), verbose_(verbose), raw_(rawBaseURL), retry_(retry) {}

std::string HTTPClient::prefix() const { return raw_ ? baseURL_ : baseURL_ + "/javascript"; }

Result<httplog::Request> HTTPClient::newAuthenticatedRequest(const Context& ctx, const std::string& url) {
  // The client bounds the time; each caller sets the body's bound for
  // what it asks.
  httplog::Request req({httplog::kUntilIdle, kVersionDocumentLimit + 1});
  req.url = url;
  // Asked for on each request rather than kept here; a provider with no pair is no error and
  // leaves the request without an Authorization header.
  auto pair = credentials_->GetCredentials(ctx, "javascript");
  if (!pair.ok()) return Wrap(pair.error(), "failed to get credentials");
  regerr::AddBasicAuth(&req.headers, *pair);
  return req;
}

Result<PackageInfo> HTTPClient::GetPackageInfo(const Context& ctx, const std::string& name,
                                               const std::string& version) {
  if (!jslockfile::ValidNpmPackageName(name)) return Errorf("invalid npm package name: {}", gotext::Quote(name));
  ZOLVA_RETURN_IF_ERROR(validVersion(version));
  const std::string key = name + "@" + version;
  {
    // The lock covers the map alone and is released before the fetch, so a slow request does not
    // hold up lookups of other keys.
    std::lock_guard<std::mutex> held(mu_);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  }
  return versionGroup_.Do(key, [&]() -> Result<PackageInfo> {
    // A failure returns here, before the store, and so is never kept.
    ZOLVA_ASSIGN_OR_RETURN(PackageInfo info, fetchVersion(ctx, name, version));
    std::lock_guard<std::mutex> held(mu_);
    cache_[key] = info;
    return info;
  });
}

Result<PackageInfo> HTTPClient::fetchVersion(const Context& ctx, const std::string& name, const std::string& version) {
  // Only the version is escaped. The "/" of a scoped name stays a path separator, as in
  // "<prefix>/@scope/pkg/1.0.0", which is why the name must have been validated first.
  const std::string url = fmt::format("{}/{}/{}", prefix(), name, PathEscape(version));
  ZOLVA_ASSIGN_OR_RETURN(httplog::Request req, newAuthenticatedRequest(ctx, url));
  req.bodyLimit = static_cast<int64_t>(kVersionDocumentLimit) + 1;
  if (verbose_) printable::Stderr() << "Fetching version: " << style::SanitizeStripNewlines(url) << "\n";
  Result<httplog::Response> resp = regerr::DoWithRetry(ctx, http_, req, retry_);
  if (!resp.ok()) return Wrapf(resp.error(), "failed to fetch {}@{}", name, version);
  if (resp->statusCode == 404) return PackageInfo{};
  if (resp->statusCode != 200) return regerr::NewStatusError(resp->statusCode, name + "@" + version, errorBody(*resp));
  if (resp->bodyOverflow || resp->body.size() > kVersionDocumentLimit) {
    return Errorf("response for {}@{} exceeds {} bytes", name, version, kVersionDocumentLimit);
  }
  Result<PackageInfo> info = decodeVersionDocument(resp->body);
  if (!info.ok()) return malformed(Wrapf(info.error(), "failed to decode response for {}@{}", name, version));
  // An integrity value that is present must be well formed before callers see it; an absent one is
  // allowed, as the tarball URL may still be of use.
  if (!info->Integrity.empty() && !jslockfile::ValidSRIHash(info->Integrity)) {
    return malformed(Errorf("registry returned invalid SRI hash for {}@{}", name, version));
  }
  // A shasum alone does not count as a record: without integrity and tarball the answer is the
  // same empty one as for a 404.
  if (info->Integrity.empty() && info->TarballURL.empty()) return PackageInfo{};
  return info;
}

Result<std::vector<std::string>> HTTPClient::ListPackageVersions(const Context& ctx, const std::string& name) {
  if (!jslockfile::ValidNpmPackageName(name)) return Errorf("invalid npm package name: {}", gotext::Quote(name));
  {
    std::lock_guard<std::mutex> held(mu_);
    if (auto it = versionListCache_.find(name); it != versionListCache_.end()) return it->second;
  }
  // The NUL is appended as a char; inside the literal it would end the string early.
  return listGroup_.Do(std::string("packument") + '\0' + name, [&]() -> Result<std::vector<std::string>> {
    ZOLVA_ASSIGN_OR_RETURN(std::vector<std::string> list, fetchPackageVersions(ctx, name));
    std::lock_guard<std::mutex> held(mu_);
    versionListCache_[name] = list;
    return list;
  });
}

Result<std::vector<std::string>> HTTPClient::fetchPackageVersions(const Context& ctx, const std::string& name) {
  const std::string url = fmt::format("{}/{}", prefix(), name);
  ZOLVA_ASSIGN_OR_RETURN(httplog::Request req, newAuthenticatedRequest(ctx, url));
  // Asks for npm's abbreviated metadata, which still has the versions object but leaves out much
  // that is not read here.
  req.headers.emplace_back("Accept", "application/vnd.npm.install-v1+json");
  // Raises the bound set by newAuthenticatedRequest, 1 MiB plus one byte, to 32 MiB plus one,
  // since a packument covers every version.
  req.bodyLimit = static_cast<int64_t>(kPackumentLimit) + 1;
  if (verbose_) printable::Stderr() << "Fetching packument: " << style::SanitizeStripNewlines(url) << "\n";
  Result<httplog::Response> resp = regerr::DoWithRetry(ctx, http_, req, retry_);
  if (!resp.ok()) return Wrapf(resp.error(), "failed to fetch packument for {}", name);
  // The empty list is stored like any other, so a package published later in the run stays unseen
  // by this client.
  if (resp->statusCode == 404) return std::vector<std::string>{};
  if (resp->statusCode != 200) return regerr::NewStatusError(resp->statusCode, name, errorBody(*resp));
  Result<std::vector<std::string>> list = decodePackument(*resp);
  if (!list.ok()) return malformed(Wrapf(list.error(), "decode packument for {}", name));
  return list;
}

}  // namespace zolva::jslockregistry
