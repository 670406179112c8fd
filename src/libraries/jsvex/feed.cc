#include "libraries/jsvex/feed.h"

#include <algorithm>
#include <iostream>

#include <fmt/format.h>

#include "base/gopath.h"
#include "base/gotext.h"
#include "base/idle_deadline.h"
#include "base/printable.h"
#include "base/purl.h"
#include "base/sanitize.h"
#include "base/semver.h"
#include "base/strict_json.h"
#include "base/taskgroup.h"
#include "base/url.h"
#include "libraries/lockfile/helpers.h"
#include "libraries/registry/basic_auth.h"
#include "libraries/registry/npm_client.h"
#include "libraries/registry/status_error.h"

namespace zolva::jsvex {

namespace {

// An error whose text is its cause's with one URL shown redacted; the
// cause stays in the chain for tests of its kind.
class redactedError : public ErrorNode {
 public:
  redactedError(std::string text, Error cause) : text_(std::move(text)), cause_(std::move(cause)) {}
  std::string Message() const override { return text_; }
  std::vector<Error> Causes() const override { return {cause_}; }

 private:
  std::string text_;
  Error cause_;
};

Error redactErrorURL(const Error& err, const std::string& url) {
  std::string text = err.Message();
  const std::string shown = redactURL(url);
  if (url.empty() || shown == url || text.find(url) == std::string::npos) return err;
  for (size_t at = text.find(url); at != std::string::npos; at = text.find(url, at + shown.size()))
    text.replace(at, url.size(), shown);
  return Error(std::make_shared<redactedError>(std::move(text), err));
}

enum class purlKind { kNoPackage, kOtherEcosystem, kNpm };
struct classifiedPurl {
  purlKind kind = purlKind::kNoPackage;
  std::string name, version;
};

classifiedPurl classify(std::string_view text) {
  if (text.empty()) return {};
  Result<purl::PackageURL> p = purl::Parse(text);
  if (!p.ok() || p->name.empty()) return {};
  if (p->type != "npm") return {purlKind::kOtherEcosystem, "", ""};
  std::string name = p->namespace_.empty() ? p->name : p->namespace_ + "/" + p->name;
  return {purlKind::kNpm, name, p->version};
}

Result<strictjson::Value> decodeJSON(std::string_view body, size_t limit, bool overflow) {
  if (overflow || body.size() > limit) return Errorf("response exceeds {} bytes", limit);
  Result<strictjson::Value> v = strictjson::Parse(body);
  if (!v.ok()) return Wrap(v.error(), "parse response");
  if (!v->IsObject()) return Wrap(Errorf("expected an object, got {}", strictjson::KindName(v->kind)), "parse response");
  return v;
}

Status wrongType(std::string_view what, const strictjson::Value& v) {
  return Wrap(Errorf("{}: expected another type, got {}", what, strictjson::KindName(v.kind)), "parse response");
}

// A member that must be an array (null or absent: empty).
Result<const strictjson::Value*> arrayMember(const strictjson::Value& obj, std::string_view name) {
  const strictjson::Value* v = obj.Find(name);
  if (v == nullptr || v->IsNull()) return static_cast<const strictjson::Value*>(nullptr);
  if (!v->IsArray()) return wrongType(name, *v).error();
  return v;
}

Result<std::string> stringMember(const strictjson::Value& obj, std::string_view name) {
  std::string out;
  Status st = strictjson::ReadString(obj, name, &out);
  if (!st.ok()) return Wrap(st.error(), "parse response");
  return out;
}

Status usableVersion(std::string_view version) {
  if (version.find(jslockfile::kZvrSuffix) != std::string_view::npos) {
    Result<jslockfile::ZVRVersion> z = jslockfile::ParseZVRVersion(version);
    if (!z.ok()) return z.error();
    return OkStatus();
  }
  Result<semver::Version> v = semver::ParseStrict(version);
  if (!v.ok()) return v.error();
  return OkStatus();
}

}  // namespace

bool validLocation(std::string_view location) {
  if (location.empty() || location.front() == '/' || location.back() == '/') return false;
  if (location.find('%') != std::string_view::npos || location.find('\\') != std::string_view::npos) return false;
  if (!gotext::HasPrefix(location, "npm/") || !gotext::HasSuffix(location, ".openvex.json")) return false;
  for (const std::string& part : gotext::Split(location, "/"))
    if (part.empty() || part == "." || part == "..") return false;
  // Valid UTF-8 is checked by the strict reader that produced the text.
  return true;
}

std::string redactURL(std::string_view raw) {
  Result<URL> u = ParseURL(raw);
  if (!u.ok()) return "";
  URL copy = *u;
  copy.raw_query.clear();
  copy.force_query = false;
  return copy.Redacted();
}

Result<std::string> joinURLPath(std::string_view base, std::string_view rel) {
  Result<URL> u = ParseURL(base);
  if (!u.ok()) return u.error();
  URL copy = *u;
  // The escaped form of the base's path (Go keeps a raw path only when it
  // differs from the decoded one).
  std::string escaped = copy.raw_path.empty() ? copy.path : copy.raw_path;
  std::string joined = gopath::Clean("/" + escaped + "/" + std::string(rel));
  if (gotext::HasSuffix(rel, "/") && !gotext::HasSuffix(joined, "/")) joined += "/";
  copy.path = joined;
  copy.raw_path = joined;
  return copy.String();
}

Vulnerability newVulnerability(std::string_view name, const std::vector<std::string>& aliases) {
  std::vector<std::string> names;
  auto add = [&](std::string_view n) {
    std::string t = gotext::TrimSpace(n);
    if (!t.empty()) names.push_back(std::move(t));
  };
  add(name);
  for (const std::string& a : aliases) add(a);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  Vulnerability v;
  if (names.empty()) return v;
  v.Aliases = names;
  auto first = [&](std::string_view prefix) -> const std::string* {
    for (const std::string& n : names)
      if (gotext::HasPrefix(n, prefix)) return &n;
    return nullptr;
  };
  const std::string* id = first("CVE-");
  if (!id) id = first("GHSA-");
  v.ID = id ? *id : names.front();
  return v;
}

Result<std::map<std::string, std::string>> decodeIndex(std::string_view body, bool overflow) {
  ZOLVA_ASSIGN_OR_RETURN(strictjson::Value doc, decodeJSON(body, kIndexLimit, overflow));
  int64_t version = 0;
  bool present = false;
  if (Status st = strictjson::ReadInt(doc, "version", &version, &present); !st.ok()) return Wrap(st.error(), "parse response");
  if (version != 1) return Errorf("index has version {}, want {}", version, 1);
  const strictjson::Value* packages = doc.Find("packages");
  if (packages == nullptr || packages->IsNull()) return NewError("index has no packages field");
  if (!packages->IsArray()) return wrongType("packages", *packages).error();
  std::map<std::string, std::string> out;
  for (size_t i = 0; i < packages->elements.size(); ++i) {
    const strictjson::Value& entry = packages->elements[i];
    if (entry.IsNull()) return Errorf("index entry {} identifies no package", i);
    if (!entry.IsObject()) return wrongType("packages", entry).error();
    ZOLVA_ASSIGN_OR_RETURN(std::string id, stringMember(entry, "id"));
    ZOLVA_ASSIGN_OR_RETURN(std::string location, stringMember(entry, "location"));
    classifiedPurl p = classify(id);
    if (p.kind == purlKind::kNoPackage) return Errorf("index entry {} identifies no package", i);
    if (p.kind == purlKind::kOtherEcosystem) continue;
    if (!p.version.empty()) return Errorf("index entry {} names a version", gotext::Quote(id));
    if (!validLocation(location))
      return Errorf("index entry {} has invalid location {}", gotext::Quote(id), gotext::Quote(location));
    if (!out.emplace(p.name, location).second) return Errorf("index lists {} more than once", gotext::Quote(id));
  }
  return out;
}

Result<std::vector<Fix>> decodeDocument(std::string_view body, std::string_view requestedName, bool overflow) {
  ZOLVA_ASSIGN_OR_RETURN(strictjson::Value doc, decodeJSON(body, kDocumentLimit, overflow));
  ZOLVA_ASSIGN_OR_RETURN(std::string context, stringMember(doc, "@context"));
  if (!gotext::HasPrefix(context, kOpenVEXNamespace))
    return Errorf("document has @context {}, want one under {}", gotext::Quote(context), kOpenVEXNamespace);
  ZOLVA_ASSIGN_OR_RETURN(const strictjson::Value* statements, arrayMember(doc, "statements"));
  if (statements == nullptr || statements->elements.empty()) return NewError("document has no statements");
  const std::string wanted = gotext::ToLower(requestedName);
  std::vector<Fix> fixes;
  for (size_t i = 0; i < statements->elements.size(); ++i) {
    const strictjson::Value& st = statements->elements[i];
    if (st.IsNull()) return Errorf("statement {} has unrecognized status {}", i, gotext::Quote(""));
    if (!st.IsObject()) return wrongType("statements", st).error();
    ZOLVA_ASSIGN_OR_RETURN(std::string status, stringMember(st, "status"));
    if (status != "affected" && status != "fixed" && status != "not_affected" && status != "under_investigation")
      return Errorf("statement {} has unrecognized status {}", i, gotext::Quote(status));
    if (status != "fixed") continue;
    std::string vulnName;
    std::vector<std::string> aliases;
    if (const strictjson::Value* vuln = st.Find("vulnerability"); vuln && !vuln->IsNull()) {
      if (!vuln->IsObject()) return wrongType("vulnerability", *vuln).error();
      ZOLVA_ASSIGN_OR_RETURN(vulnName, stringMember(*vuln, "name"));
      if (Status s = strictjson::ReadStringList(*vuln, "aliases", &aliases); !s.ok()) return Wrap(s.error(), "parse response");
    }
    Vulnerability v = newVulnerability(vulnName, aliases);
    if (v.ID.empty()) return Errorf("fixed statement {} names no vulnerability", i);
    ZOLVA_ASSIGN_OR_RETURN(const strictjson::Value* products, arrayMember(st, "products"));
    if (products == nullptr || products->elements.empty())
      return Errorf("fixed statement {} for {} has no products", i, gotext::Quote(v.ID));
    for (const strictjson::Value& product : products->elements) {
      std::string purlText;
      if (product.IsObject()) {
        if (const strictjson::Value* ids = product.Find("identifiers"); ids && !ids->IsNull()) {
          if (!ids->IsObject()) return wrongType("identifiers", *ids).error();
          ZOLVA_ASSIGN_OR_RETURN(purlText, stringMember(*ids, "purl"));
        }
      } else if (!product.IsNull()) {
        return wrongType("products", product).error();
      }
      classifiedPurl p = classify(purlText);
      if (p.kind == purlKind::kNoPackage)
        return Errorf("fixed statement {} for {} has a product identifying no package", i, gotext::Quote(v.ID));
      if (p.kind == purlKind::kOtherEcosystem || gotext::ToLower(p.name) != wanted) continue;
      if (p.version.empty())
        return Errorf("fixed statement {} for {} names {} with no version", i, gotext::Quote(v.ID), gotext::Quote(p.name));
      if (Status ok = usableVersion(p.version); !ok.ok())
        return Wrapf(ok.error(), "fixed statement {} for {} names {} with unusable version", i, gotext::Quote(v.ID),
                     gotext::Quote(p.name));
      fixes.push_back({p.name, p.version, v});
    }
  }
  auto key = [](const Fix& f) { return std::tie(f.PackageName, f.FixedVersion, f.Vulnerability.ID); };
  std::stable_sort(fixes.begin(), fixes.end(), [&](const Fix& a, const Fix& b) { return key(a) < key(b); });
  fixes.erase(std::unique(fixes.begin(), fixes.end(), [&](const Fix& a, const Fix& b) { return key(a) == key(b); }),
              fixes.end());
  return fixes;
}

HTTPFeed::HTTPFeed(std::shared_ptr<credentials::CredentialProvider> credentials, std::string baseURL, bool verbose,
                   regerr::RetryPolicy retry)
    : baseURL_(baseURL.empty() ? jslockregistry::DefaultRegistryURL() : std::move(baseURL)),
      credentials_(std::move(credentials)), verbose_(verbose), retry_(retry) {}

std::unique_ptr<HTTPFeed> NewHTTPFeed(std::shared_ptr<credentials::CredentialProvider> credentials,
                                      std::string baseURL, bool verbose) {
  return std::make_unique<HTTPFeed>(std::move(credentials), std::move(baseURL), verbose);
}

Result<httplog::Response> HTTPFeed::get(const Context& ctx, const std::string& path, size_t limit) {
  Result<std::string> url = joinURLPath(baseURL_, path);
  if (!url.ok()) return Wrapf(redactErrorURL(url.error(), baseURL_), "build feed URL for {}", path);
  httplog::Request req({httplog::kUntilIdle, static_cast<int64_t>(limit) + 1});  // the client bounds its time
  req.url = *url;
  Result<URL> parsed = ParseURL(*url);
  const bool hasQuery = parsed.ok() && (!parsed->raw_query.empty() || parsed->force_query);
  // Credentials never travel in clear text; a provider that fails leaves
  // the request anonymous.
  if (credentials_ && parsed.ok() && parsed->scheme == "https") {
    auto pair = credentials_->GetCredentials(ctx, "javascript");
    if (pair.ok()) regerr::AddBasicAuth(&req.headers, *pair);
  }
  if (verbose_) printable::Stderr() << "Fetching OpenVEX: " << style::SanitizeStripNewlines(redactURL(*url)) << "\n";
  Result<httplog::Response> resp = regerr::DoWithRetry(ctx, http_, req, retry_);
  if (!resp.ok()) return redactErrorURL(resp.error(), *url);
  if (resp->statusCode == 200) return resp;
  std::string body = hasQuery ? std::string(kWithheldBody) : resp->body.substr(0, regerr::kErrorBodyLimit);
  return regerr::NewStatusError(resp->statusCode, style::Sanitize(path), body);
}

Result<std::map<std::string, std::string>> HTTPFeed::fetchIndex(const Context& ctx) {
  {
    std::lock_guard<std::mutex> held(mu_);
    if (locations_) return *locations_;
  }
  Result<httplog::Response> resp = get(ctx, std::string(kIndexPath), kIndexLimit);
  if (!resp.ok()) return Wrap(resp.error(), "fetch OpenVEX feed index");
  Result<std::map<std::string, std::string>> index = decodeIndex(resp->body, resp->bodyOverflow);
  if (!index.ok()) return Wrap(index.error(), "decode OpenVEX feed index");
  std::lock_guard<std::mutex> held(mu_);
  locations_ = *index;
  return *index;
}

Result<std::vector<Fix>> HTTPFeed::fetchDocument(const Context& ctx, const std::string& name,
                                                 const std::string& location) {
  {
    std::lock_guard<std::mutex> held(mu_);
    if (auto it = documents_.find(name); it != documents_.end()) return it->second;
  }
  Result<httplog::Response> resp = get(ctx, std::string(kDocumentDir) + location, kDocumentLimit);
  if (!resp.ok()) return Wrapf(resp.error(), "fetch OpenVEX document for {}", name);
  Result<std::vector<Fix>> fixes = decodeDocument(resp->body, name, resp->bodyOverflow);
  if (!fixes.ok()) return Wrapf(fixes.error(), "decode OpenVEX document for {}", name);
  std::lock_guard<std::mutex> held(mu_);
  documents_[name] = *fixes;
  return *fixes;
}

Result<FixMap> HTTPFeed::Fixes(const Context& ctx, const std::vector<std::string>& names) {
  ZOLVA_ASSIGN_OR_RETURN(auto index, fetchIndex(ctx));
  std::vector<std::pair<std::string, std::string>> kept;  // name as requested, location
  for (const std::string& name : names)
    if (auto it = index.find(gotext::ToLower(name)); it != index.end()) kept.emplace_back(name, it->second);
  std::vector<std::vector<Fix>> slots(kept.size());
  {
    TaskGroup group = TaskGroup::CancelOnFirstError(ctx, kFeedConcurrency);
    for (size_t i = 0; i < kept.size(); ++i) {
      group.Go([&, i](const Context& g) -> Error {
        Result<std::vector<Fix>> fixes = fetchDocument(g, kept[i].first, kept[i].second);
        if (!fixes.ok()) return fixes.error();
        slots[i] = std::move(*fixes);
        return {};
      });
    }
    // One the run's verdict turned away stands for the failure that judged
    // the feed.
    if (Error err = group.Wait()) return netidle::RunStop({}, err);
  }
  FixMap out;
  for (size_t i = 0; i < kept.size(); ++i)
    if (!slots[i].empty()) out[kept[i].first] = std::move(slots[i]);
  return out;
}

}  // namespace zolva::jsvex
