/*
 * Reads and writes images, indexes, blobs, tags and referrers of a registry over its /v2/ HTTP
 * interface. Each public call folds its options into one Settings value, opens a RegistryTransport
 * scoped to the repository and the actions it needs, and sends its requests through that.
 * Manifests are fetched whole and hashed at once, while layers and configs stay descriptors until
 * someone reads them and are verified as the bytes pass. Writing runs the other way: blobs go
 * first, and the manifest that names them goes last. Listings share one paging loop that bounds
 * the page count and keeps links on the registry.
 */
#include "base/url.h"
#include "oci/remote.h"

#include <set>

#include "base/decimal.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/json_bounded.h"
#include "oci/errors.h"

namespace zolva::oci::remote {

using json = nlohmann::json;

// Like the other options below, this returns a closure holding its own copy of the argument, so
// one Options list can be resolved many times, as remoteIndex does for each child it fetches.
Option WithContext(Context ctx) {
  return [ctx](Settings& s) { s.ctx = ctx; };
}
Option WithAuth(AuthenticatorPtr auth) {
  return [auth](Settings& s) { s.auth = auth; };
}
Option WithAuthFromKeychain(KeychainPtr keychain) {
  return [keychain](Settings& s) { s.keychain = keychain; };
}
// Matters only when Image() meets an index and has to choose a child; without it DefaultPlatform()
// is used.
Option WithPlatform(Platform platform) {
  return [platform](Settings& s) { s.platform = platform; };
}
Option WithTransport(std::shared_ptr<Transport> transport) {
  return [transport](Settings& s) { s.transport = transport; };
}
// Counts requests, not entries, and running into it is an error: a listing is never returned cut
// short.
Option WithPageCap(int pages) {
  return [pages](Settings& s) { s.page_cap = pages; };
}
// A value of zero or less leaves the n parameter out, so the registry picks its own page size.
Option WithPageSize(int n) {
  return [n](Settings& s) { s.page_size = n; };
}
// Bounds each manifest, and each page of referrers separately.
Option WithMaxManifestBytes(int64_t n) {
  return [n](Settings& s) { s.max_manifest_bytes = n; };
}
// A negative value turns the limit off; zero is a real limit, which refuses any blob known to have
// content.
Option WithMaxBlobBytes(int64_t n) {
  return [n](Settings& s) { s.max_blob_bytes = n; };
}

// Options run in list order, so a later one overrides an earlier one for the same field. The
// default transport is filled in last, which means an option that passes a null transport also
// ends up with the default.
Settings Resolve(const Options& opts) {
  Settings s;
  for (const auto& o : opts) o(s);
  if (!s.transport) s.transport = DefaultTransport();
  return s;
}

namespace {

// A response's Content-Length, or -1 when it has none that is a count.
int64_t contentLength(const HttpResponse& resp) {
  // The lower bound of 0 and Sign::kNone keep a signed value from being taken as a length, so -1
  // can only mean "unknown" to callers.
  return decimal::Parse(std::string_view(resp.Header("Content-Length")), int64_t{0}, INT64_MAX, decimal::Sign::kNone)
      .value_or(-1);
}

// The byte limit on one page of tags, 16 << 20 = 16777216; with the page cap it bounds what a
// listing can read.
constexpr int64_t kMaxTagsPage = 16 << 20;

using TransportPtr = std::shared_ptr<RegistryTransport>;

// An explicit authenticator wins over the keychain, and anonymous access is the last resort. A
// keychain that fails stops the call instead of falling back to anonymous, so a credentials
// problem is reported as such and not as a later refusal by the registry.
Result<TransportPtr> transportFor(const Settings& s, const Repository& repo, const std::vector<std::string>& actions) {
  AuthenticatorPtr auth = s.auth;
  if (!auth && s.keychain) {
    auto resolved = s.keychain->Resolve(Resource::Of(repo));
    if (!resolved.ok()) return Wrapf(resolved.error(), "resolving credentials for {}", repo.registry.host);
    auth = *resolved;
  }
  if (!auth) auth = Anonymous();
  // The actions become one scope: {"pull", "push"} is joined to "pull,push" for this repository.
  std::vector<std::string> scopes = {repo.Scope(gotext::Join(actions, ","))};
  return RegistryTransport::New(s.ctx, repo.registry, std::move(auth), std::move(scopes), s.transport);
}

// A response body that keeps its transport (and so the connection pool)
// alive while it is read.
class heldReader : public Reader {
 public:
  heldReader(ReaderPtr inner, TransportPtr t) : inner_(std::move(inner)), t_(std::move(t)) {}
  Result<size_t> Read(char* buf, size_t n) override { return inner_->Read(buf, n); }

 private:
  ReaderPtr inner_;
  TransportPtr t_;
};

// Drops parameters, so "application/json; charset=utf-8" compares equal to "application/json".
// With no semicolon find() gives npos and substr keeps the whole value.
std::string contentType(const HttpResponse& resp) {
  std::string ct = resp.Header("Content-Type");
  return gotext::TrimSpace(ct.substr(0, ct.find(';')));
}

std::string manifestPath(const Reference& ref) {
  return fmt::format("/v2/{}/manifests/{}", ref.Context().path, ref.Identifier());
}

std::string blobPath(const Repository& repo, const Hash& h) {
  return fmt::format("/v2/{}/blobs/{}", repo.path, h.String());
}

// The Accept list names every manifest type this client takes, index types or image types alike,
// so GET and HEAD of one reference ask the same question of the registry.
HttpRequest manifestRequest(const std::string& method, const Reference& ref) {
  HttpRequest req;
  req.method = method;
  req.url = manifestPath(ref);
  req.headers.push_back({"Accept", gotext::Join(AcceptedManifestTypes(), ", ")});
  return req;
}

// What a document without a Content-Type is.
std::string sniffMediaType(std::string_view raw) {
  // The document's own mediaType wins; failing that, a "manifests" key marks an index. Everything
  // else, even text that is not JSON, is called an image manifest, and ParseManifest is left to
  // reject it later.
  auto doc = boundedjson::ParseOrDiscarded(raw);
  if (doc.is_object()) {
    if (auto mt = doc.find("mediaType"); mt != doc.end() && mt->is_string()) return mt->get<std::string>();
    if (doc.contains("manifests")) return std::string(media::kOCIIndex);
  }
  return std::string(media::kOCIManifest);
}

// This is a cross-check for tag fetches, where no digest was asked for. A header that is missing,
// unparsable or of another algorithm is passed over, because it cannot be compared with the
// computed hash; only a comparable and different digest is an error.
Status checkDigestHeader(const HttpResponse& resp, const Hash& computed, const Reference& ref) {
  std::string header = resp.Header("Docker-Content-Digest");
  if (header.empty()) return OkStatus();
  auto h = NewHash(header);
  if (!h.ok() || h->algorithm != computed.algorithm) return OkStatus();
  if (*h != computed) {
    return Errorf("manifest digest: {} does not match Docker-Content-Digest {} for {}", computed.String(), h->String(),
                  ref.String());
  }
  return OkStatus();
}

// The algorithm comes from the digest being checked, so a reference by sha512 is compared with a
// sha512 of the bytes and not with the default SHA-256.
Result<Hash> hashAs(std::string_view raw, std::string_view algorithm) {
  Hasher h(algorithm);
  h.Update(raw);
  return h.Finish();
}

// --- images and layers on a registry ----------------------------------------

class remoteLayer : public oci::Layer {
 public:
  remoteLayer(Settings s, Repository repo, Descriptor desc) : s_(std::move(s)), repo_(std::move(repo)), desc_(std::move(desc)) {}
  Result<Hash> Digest() override { return desc_.digest; }
  Result<int64_t> Size() override {
    if (desc_.size >= 0) return desc_.size;
    return Errorf("size of blob {} is not known", desc_.digest.String());
  }
  Result<std::string> MediaType() override { return desc_.media_type; }
  Result<ReaderPtr> Compressed() override {
    // Refuses on the descriptor's size alone, before any credentials are resolved or requests
    // sent.
    if (s_.max_blob_bytes >= 0 && desc_.size > s_.max_blob_bytes) {
      return Errorf("blob {} of {} bytes exceeds the {}-byte limit", desc_.digest.String(), desc_.size, s_.max_blob_bytes);
    }
    ZOLVA_ASSIGN_OR_RETURN(TransportPtr t, transportFor(s_, repo_, {"pull"}));
    HttpRequest req;
    req.url = blobPath(repo_, desc_.digest);
    ZOLVA_ASSIGN_OR_RETURN(HttpResponse resp, t->Do(s_.ctx, std::move(req)));
    if (resp.status != 200) return ResponseError("GET", resp);
    int64_t size = desc_.size;
    // The descriptor's size takes precedence; Content-Length only fills in for an unknown one, and
    // the limit is then tested again. With a limit of 1000, size -1 and a Content-Length of 5000,
    // the first test passes and this second one refuses.
    if (size < 0) size = contentLength(resp);
    if (s_.max_blob_bytes >= 0 && size > s_.max_blob_bytes) {
      return Errorf("blob {} of {} bytes exceeds the {}-byte limit", desc_.digest.String(), size, s_.max_blob_bytes);
    }
    ReaderPtr body = std::make_unique<heldReader>(std::move(resp.body), t);
    // With neither a descriptor size nor a Content-Length there was nothing to test above, so the
    // limit has to be applied while reading.
    if (size < 0 && s_.max_blob_bytes >= 0) body = LimitReader(std::move(body), s_.max_blob_bytes);
    return VerifyingReader(std::move(body), desc_.digest, size);
  }

 private:
  Settings s_;
  Repository repo_;
  Descriptor desc_;
};

// Here the limit is checked twice because a descriptor of size -1 passes the first test; ReadAll
// then holds the actual bytes to the same limit.
Result<std::string> readBlob(const Settings& s, const Repository& repo, const Descriptor& d, int64_t limit) {
  if (d.size > limit) return Errorf("blob {} of {} bytes exceeds the {}-byte limit", d.digest.String(), d.size, limit);
  remoteLayer l(s, repo, d);
  ZOLVA_ASSIGN_OR_RETURN(ReaderPtr r, l.Compressed());
  return ReadAll(*r, limit);
}

// An image whose manifest is already fetched and parsed. f_ keeps the raw bytes beside the parsed
// m_, since the digest covers those exact bytes and serialising m_ again could change them.
class remoteImage : public oci::Image {
 public:
  remoteImage(Settings s, FetchedManifest f, oci::Manifest m) : s_(std::move(s)), f_(std::move(f)), m_(std::move(m)) {}
  Result<std::string> MediaType() override { return f_.descriptor.media_type; }
  Result<std::string> RawManifest() override { return f_.manifest; }
  // Qualified because inside this class the plain name Manifest means this method, not the type.
  Result<oci::Manifest> Manifest() override { return m_; }
  Result<Hash> Digest() override { return f_.descriptor.digest; }
  Result<std::string> RawConfigFile() override {
    // Only a successful read is kept, so a failed fetch is tried again on the next call. An empty
    // config is cached too, as the optional tells it apart from "not read".
    if (!config_) {
      ZOLVA_ASSIGN_OR_RETURN(std::string raw, readBlob(s_, f_.ref.Context(), m_.config, s_.max_config_bytes));
      config_ = std::move(raw);
    }
    return *config_;
  }
  Result<LayerPtr> LayerByDigest(const Hash& digest) override {
    for (const auto& d : m_.layers) {
      if (d.digest == digest) return LayerPtr(std::make_shared<remoteLayer>(s_, f_.ref.Context(), d));
    }
    // The config is a blob like any other and can be fetched by its digest, after the layers have
    // been searched.
    if (m_.config.digest == digest) return LayerPtr(std::make_shared<remoteLayer>(s_, f_.ref.Context(), m_.config));
    return Errorf("layer not found: {}", digest.String());
  }

 private:
  Settings s_;
  FetchedManifest f_;
  oci::Manifest m_;
  std::optional<std::string> config_;
};

// Keeps the Options rather than resolved Settings, because its children are fetched through the
// public functions, which resolve them again. Children are looked up by digest in the index's own
// repository.
class remoteIndex : public oci::ImageIndex {
 public:
  remoteIndex(Options opts, FetchedManifest f) : opts_(std::move(opts)), f_(std::move(f)) {}
  Result<std::string> MediaType() override { return f_.descriptor.media_type; }
  Result<std::string> RawManifest() override { return f_.manifest; }
  Result<Hash> Digest() override { return f_.descriptor.digest; }
  Result<ImagePtr> Image(const Hash& digest) override {
    ZOLVA_ASSIGN_OR_RETURN(FetchedManifest child, Get(WithDigest(f_.ref.Context(), digest.String()), opts_));
    return ImageFromFetched(child, opts_);
  }
  Result<ImageIndexPtr> Index(const Hash& digest) override {
    // The qualifier is needed: a plain Index here would find this method and not the free
    // function.
    return remote::Index(WithDigest(f_.ref.Context(), digest.String()), opts_);
  }

 private:
  Options opts_;
  FetchedManifest f_;
};

// Link: <url>; rel="next"
std::string nextLink(const HttpResponse& resp) {
  for (const std::string& link : HeaderValues(resp.headers, "Link")) {
    size_t open = link.find('<'), close = link.find('>');
    // The close < open test also protects the length computed below, an unsigned subtraction that
    // would wrap around.
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    // Only the parameters are lowered for the comparison; the URL itself is returned as sent,
    // since paths and queries are case-sensitive.
    std::string params = gotext::ToLower(link.substr(close + 1));
    if (params.find("rel=\"next\"") == std::string::npos && params.find("rel=next") == std::string::npos) continue;
    return link.substr(open + 1, close - open - 1);
  }
  return "";
}

// Follows a Link header: relative links stay on the registry; an absolute
// one must stay on it too (credentials go with it).
Result<std::string> nextPageURL(const RegistryTransport& t, const std::string& link) {
  if (link.empty()) return std::string();
  if (gotext::HasPrefix(link, "/")) return link;
  // The slash belongs to the prefix, so a host whose name merely begins with this registry's name
  // does not match. The base is then cut off, which gives absolute and relative links to one page
  // the same form for the repeat check in forEachPage.
  if (gotext::HasPrefix(link, t.BaseURL() + "/")) return link.substr(t.BaseURL().size());
  return Errorf("pagination link {} leaves the registry {}", gotext::Quote(RedactURL(link)), t.registry().host);
}

// Fetches `first` and then each next page, handing every response to onPage, which must judge the
// status itself because Do returns error answers as responses too. The first failure from either
// side ends the walk.
template <class PageFn>
Status forEachPage(const Settings& s, RegistryTransport& t, std::string first, PageFn onPage) {
  std::set<std::string> seen;
  std::string url = std::move(first);
  for (int page = 0; !url.empty(); ++page) {
    // With a cap of 2, pages 0 and 1 are fetched, and a link to a third page gives the error.
    if (page >= s.page_cap) return Errorf("listing stopped after {} pages", s.page_cap);
    // A registry whose links form a loop is caught at the first repeated URL, without spending the
    // rest of the page cap.
    if (!seen.insert(url).second) return Errorf("pagination link {} repeats", gotext::Quote(RedactURL(url)));
    HttpRequest req;
    req.url = url;
    ZOLVA_ASSIGN_OR_RETURN(HttpResponse resp, t.Do(s.ctx, std::move(req)));
    // Taken before onPage runs, as the callback gets the response by mutable reference and may
    // consume it.
    std::string link = nextLink(resp);
    ZOLVA_RETURN_IF_ERROR(onPage(resp));
    ZOLVA_ASSIGN_OR_RETURN(url, nextPageURL(t, link));
  }
  return OkStatus();
}

// An empty type means no filter. Otherwise only exact matches stay, in their original order, and
// the other fields of the index are untouched.
IndexManifest filterByArtifactType(IndexManifest index, const std::string& artifact_type) {
  if (artifact_type.empty()) return index;
  std::vector<Descriptor> kept;
  for (auto& d : index.manifests) {
    if (d.artifact_type == artifact_type) kept.push_back(std::move(d));
  }
  index.manifests = std::move(kept);
  return index;
}

// The fallback for registries without the referrers endpoint: an index stored under a tag made
// from the subject's digest. It lists referrers of all types, so filtering happens here.
Result<IndexManifest> referrersByTagSchema(const Reference& digest_ref, const Options& opts, const Hash& h,
                                           const std::string& artifact_type) {
  auto fetched = Get(DigestTag(digest_ref.Context(), h, ""), opts);
  if (!fetched.ok()) {
    // No such tag means that nothing refers to the digest, which is an empty index and not a
    // failure. Other errors, such as a refused login, are passed on so that they are not mistaken
    // for "no referrers".
    if (IsStatus(fetched.error(), 404) || HasDiagnostic(fetched.error(), "MANIFEST_UNKNOWN")) {
      IndexManifest empty;
      empty.media_type = std::string(media::kOCIIndex);
      return empty;
    }
    return fetched.error();
  }
  ZOLVA_ASSIGN_OR_RETURN(IndexManifest index, ParseIndexManifest(fetched->manifest));
  return filterByArtifactType(std::move(index), artifact_type);
}

// Asks with HEAD first and skips the upload if the repository has the blob. Any other answer leads
// to an upload, whose own status then decides the outcome.
Status uploadBlob(const Settings& s, RegistryTransport& t, const Repository& repo, oci::Layer& layer) {
  ZOLVA_ASSIGN_OR_RETURN(Hash digest, layer.Digest());
  ZOLVA_ASSIGN_OR_RETURN(int64_t size, layer.Size());
  HttpRequest head;
  head.method = "HEAD";
  head.url = blobPath(repo, digest);
  ZOLVA_ASSIGN_OR_RETURN(HttpResponse exists, t.Do(s.ctx, std::move(head)));
  exists.body.reset();
  if (exists.status == 200) return OkStatus();

  // Each upload is a session of its own, its POST and then the PUT of the
  // content, asked again whole: a session that failed (a 5xx or a reset
  // of either request, or a POST that never reached the registry) is left
  // to expire, and a new one started. So the POST, not idempotent, is never
  // sent twice on one attempt, and the content is read anew for each.
  std::string failed;  // the method of the attempt's last request
  auto uploaded = WithAttempts(s.ctx, AskAgain::kRepeatable, [&]() -> Result<HttpResponse> {
    failed = "POST";
    HttpRequest start;
    start.method = "POST";
    start.url = fmt::format("/v2/{}/blobs/uploads/", repo.path);
    // DoOnce leaves all repeating to the surrounding schedule; with Do, the POST could be sent up
    // to 3 times in each of 3 attempts.
    ZOLVA_ASSIGN_OR_RETURN(HttpResponse started, t.DoOnce(s.ctx, std::move(start)));
    // Handed back as a response and not an error, so that WithAttempts sees the status: a 429 or
    // 5xx starts a new session, anything else falls through to the check after the schedule.
    if (started.status != 202) return started;
    std::string location = started.Header("Location");
    started.body.reset();
    if (location.empty()) return Errorf("starting upload of {}: no Location in the answer", digest.String());
    // The location may be absolute, rooted or bare: "/v2/a/1" gets the base in front, "v2/a/1"
    // gets the base and a slash, and one containing "://" is used as it is.
    if (gotext::HasPrefix(location, "/")) {
      location = t.BaseURL() + location;
    } else if (location.find("://") == std::string::npos) {
      location = t.BaseURL() + "/" + location;
    }

    failed = "PUT";
    ZOLVA_ASSIGN_OR_RETURN(ReaderPtr content, layer.Compressed());
    HttpRequest put;
    put.method = "PUT";
    // The location may already carry a query holding the session's state, which must be kept:
    // "x?state=1" becomes "x?state=1&digest=...", while "x" becomes "x?digest=...".
    put.url = location + (location.find('?') == std::string::npos ? "?" : "&") + "digest=" + digest.String();
    put.headers.push_back({"Content-Type", "application/octet-stream"});
    // What we send is checked as it goes: a layer whose bytes differ from
    // its digest fails here rather than leaving a broken blob behind.
    put.body_stream = VerifyingReader(std::move(content), digest, size);
    put.body_size = size;
    return t.DoOnce(s.ctx, std::move(put));
  });
  ZOLVA_ASSIGN_OR_RETURN(HttpResponse done, std::move(uploaded));
  // `failed` still says "POST" when the last attempt never got as far as sending content. Without
  // that test, a POST answered 201 or 204 would count as a finished upload.
  if (failed == "POST" || (done.status != 201 && done.status != 204)) return ResponseError(failed, done);
  done.body.reset();
  return OkStatus();
}

// For a digest reference the bytes are hashed before anything is sent, so a mismatch never reaches
// the registry. The body is given whole, which lets Do repeat this PUT, unlike the streamed one
// for blobs.
Status putManifest(const Settings& s, RegistryTransport& t, const Reference& ref, const std::string& raw,
                   const std::string& media_type) {
  if (ref.IsDigest()) {
    ZOLVA_ASSIGN_OR_RETURN(Hash want, NewHash(ref.Digest()));
    ZOLVA_ASSIGN_OR_RETURN(Hash got, hashAs(raw, want.algorithm));
    if (got != want) return Error(std::make_shared<DigestMismatchError>(want, got));
  }
  HttpRequest put;
  put.method = "PUT";
  put.url = manifestPath(ref);
  put.headers.push_back({"Content-Type", media_type});
  put.body = raw;
  ZOLVA_ASSIGN_OR_RETURN(HttpResponse resp, t.Do(s.ctx, std::move(put)));
  if (resp.status != 201 && resp.status != 200 && resp.status != 204) return ResponseError("PUT", resp);
  resp.body.reset();
  return OkStatus();
}

}  // namespace

// Everything that reads a manifest comes through here, so the size limit and digest check hold for
// images, indexes and the referrers tag alike.
Result<FetchedManifest> Get(const Reference& ref, const Options& opts) {
  Settings s = Resolve(opts);
  ZOLVA_ASSIGN_OR_RETURN(TransportPtr t, transportFor(s, ref.Context(), {"pull"}));
  ZOLVA_ASSIGN_OR_RETURN(HttpResponse resp, t->Do(s.ctx, manifestRequest("GET", ref)));
  if (resp.status != 200) return ResponseError("GET", resp);
  // An early refusal when the length is announced. An unknown length is -1 and passes, so ReadAll
  // gets the limit as well.
  if (contentLength(resp) > s.max_manifest_bytes) {
    return Errorf("manifest {} is larger than the {}-byte limit", ref.String(), s.max_manifest_bytes);
  }
  auto raw = ReadAll(*resp.body, s.max_manifest_bytes);
  if (!raw.ok()) return Wrapf(raw.error(), "reading manifest {}", ref.String());
  FetchedManifest f;
  f.ref = ref;
  f.manifest = std::move(*raw);
  // A digest reference is checked against the digest asked for. A tag promises no content, so its
  // digest is computed from the bytes and at most compared with the registry's header.
  if (ref.IsDigest()) {
    ZOLVA_ASSIGN_OR_RETURN(Hash want, NewHash(ref.Digest()));
    ZOLVA_ASSIGN_OR_RETURN(Hash got, hashAs(f.manifest, want.algorithm));
    if (got != want) return Wrapf(Error(std::make_shared<DigestMismatchError>(want, got)), "manifest {}", ref.String());
    f.descriptor.digest = want;
  } else {
    f.descriptor.digest = SHA256(f.manifest);
    ZOLVA_RETURN_IF_ERROR(checkDigestHeader(resp, f.descriptor.digest, ref));
  }
  // The size comes from the bytes read and not from Content-Length, so it fits the digest beside
  // it.
  f.descriptor.size = static_cast<int64_t>(f.manifest.size());
  f.descriptor.media_type = contentType(resp);
  // These types say nothing about which kind of manifest this is, and later code chooses between
  // image and index by media type alone, so the document itself is consulted.
  if (f.descriptor.media_type.empty() || f.descriptor.media_type == "application/json" ||
      f.descriptor.media_type == "text/plain" || f.descriptor.media_type == "application/octet-stream") {
    f.descriptor.media_type = sniffMediaType(f.manifest);
  }
  return f;
}

// The digest here rests on the registry's word, as there is no body to hash; Get is the call that
// verifies content. The size is -1 when no usable Content-Length was sent.
Result<Descriptor> Head(const Reference& ref, const Options& opts) {
  Settings s = Resolve(opts);
  ZOLVA_ASSIGN_OR_RETURN(TransportPtr t, transportFor(s, ref.Context(), {"pull"}));
  ZOLVA_ASSIGN_OR_RETURN(HttpResponse resp, t->Do(s.ctx, manifestRequest("HEAD", ref)));
  if (resp.status != 200) return ResponseError("HEAD", resp);
  resp.body.reset();
  Descriptor d;
  d.media_type = contentType(resp);
  std::string digest = resp.Header("Docker-Content-Digest");
  if (digest.empty()) return Errorf("HEAD {}: the registry sent no Docker-Content-Digest", ref.String());
  ZOLVA_ASSIGN_OR_RETURN(d.digest, NewHash(digest));
  if (ref.IsDigest() && d.digest.String() != ref.Digest()) {
    return Errorf("HEAD {}: the registry answered digest {}", ref.String(), d.digest.String());
  }
  d.size = contentLength(resp);
  return d;
}

// A digest reference returns at once without a request. For a tag, any HEAD failure leads to the
// GET, so the error a caller sees is the one from the GET.
Result<Reference> ResolveDigest(const Reference& ref, const Options& opts) {
  if (ref.IsDigest()) return ref;
  auto head = Head(ref, opts);
  if (head.ok()) return WithDigest(ref.Context(), head->digest.String());
  // Some registries answer HEAD poorly; the GET is authoritative.
  ZOLVA_ASSIGN_OR_RETURN(FetchedManifest f, Get(ref, opts));
  return WithDigest(ref.Context(), f.descriptor.digest.String());
}

// Sends no request: it rejects by media type, parses the manifest and leaves config and layers to
// be fetched when asked for.
Result<ImagePtr> ImageFromFetched(const FetchedManifest& fetched, const Options& opts) {
  if (media::IsIndex(fetched.descriptor.media_type)) {
    return Errorf("{} is an index ({}), not an image", fetched.ref.String(), fetched.descriptor.media_type);
  }
  if (fetched.descriptor.media_type == media::kDockerManifestV1 ||
      fetched.descriptor.media_type == media::kDockerManifestV1Signed) {
    return Errorf("{}: schema 1 manifests are not supported", fetched.ref.String());
  }
  auto m = ParseManifest(fetched.manifest);
  if (!m.ok()) return Wrapf(m.error(), "{}", fetched.ref.String());
  return ImagePtr(std::make_shared<remoteImage>(Resolve(opts), fetched, std::move(*m)));
}

// Goes down one level at most. An index yields the child for the wanted platform, fetched by
// digest in the same repository; if that child is itself an index, ImageFromFetched returns an
// error.
Result<ImagePtr> Image(const Reference& ref, const Options& opts) {
  ZOLVA_ASSIGN_OR_RETURN(FetchedManifest f, Get(ref, opts));
  if (!media::IsIndex(f.descriptor.media_type)) return ImageFromFetched(f, opts);
  Settings s = Resolve(opts);
  ZOLVA_ASSIGN_OR_RETURN(IndexManifest index, ParseIndexManifest(f.manifest));
  auto child = ChoosePlatform(index, s.platform.value_or(DefaultPlatform()));
  if (!child.ok()) return Wrapf(child.error(), "{}", ref.String());
  ZOLVA_ASSIGN_OR_RETURN(FetchedManifest cf, Get(WithDigest(ref.Context(), child->digest.String()), opts));
  return ImageFromFetched(cf, opts);
}

Result<ImageIndexPtr> Index(const Reference& ref, const Options& opts) {
  ZOLVA_ASSIGN_OR_RETURN(FetchedManifest f, Get(ref, opts));
  if (!media::IsIndex(f.descriptor.media_type)) {
    return Errorf("{} is not an index ({})", ref.String(), f.descriptor.media_type);
  }
  return ImageIndexPtr(std::make_shared<remoteIndex>(opts, std::move(f)));
}

// Makes no request, so a missing blob shows up only when Compressed() is called. The size must be
// known here, unlike in descriptors used internally, and the content is verified against it along
// with the digest.
Result<LayerPtr> Layer(const Reference& digest_ref, int64_t size, const Options& opts) {
  if (!digest_ref.IsDigest()) return Errorf("{} is not a digest reference", digest_ref.String());
  if (size < 0) return Errorf("blob {} has a negative size", digest_ref.Digest());
  Descriptor d;
  ZOLVA_ASSIGN_OR_RETURN(d.digest, NewHash(digest_ref.Digest()));
  d.size = size;
  return LayerPtr(std::make_shared<remoteLayer>(Resolve(opts), digest_ref.Context(), d));
}

Result<std::vector<std::string>> List(const Repository& repo, const Options& opts) {
  Settings s = Resolve(opts);
  ZOLVA_ASSIGN_OR_RETURN(TransportPtr t, transportFor(s, repo, {"pull"}));
  std::string first = fmt::format("/v2/{}/tags/list", repo.path);
  if (s.page_size > 0) first += fmt::format("?n={}", s.page_size);
  std::vector<std::string> tags;
  Status st = forEachPage(s, *t, first, [&](HttpResponse& resp) -> Status {
    if (resp.status != 200) return ResponseError("GET", resp);
    ZOLVA_ASSIGN_OR_RETURN(std::string body, ReadAll(*resp.body, kMaxTagsPage));
    auto doc = boundedjson::ParseOrDiscarded(body);
    if (!doc.is_object()) return Errorf("listing tags of {}: the answer is not a JSON object", repo.Name());
    auto list = doc.find("tags");
    // A missing or null "tags" is a page without tags, not an error, and paging goes on if the
    // page has a next link.
    if (list == doc.end() || list->is_null()) return OkStatus();
    if (!list->is_array()) return Errorf("listing tags of {}: \"tags\" is not a list", repo.Name());
    for (const auto& tag : *list) {
      if (tag.is_string()) tags.push_back(tag.get<std::string>());
    }
    return OkStatus();
  });
  // Tags gathered before a failing page are discarded, so a caller gets the full list or an error.
  if (!st.ok()) return st.error();
  return tags;
}

Result<IndexManifest> Referrers(const Reference& digest_ref, const Options& opts, const std::string& artifact_type) {
  if (!digest_ref.IsDigest()) return Errorf("{} is not a digest reference", digest_ref.String());
  ZOLVA_ASSIGN_OR_RETURN(Hash h, NewHash(digest_ref.Digest()));
  Settings s = Resolve(opts);
  ZOLVA_ASSIGN_OR_RETURN(TransportPtr t, transportFor(s, digest_ref.Context(), {"pull"}));
  std::string first = fmt::format("/v2/{}/referrers/{}", digest_ref.Context().path, h.String());
  if (!artifact_type.empty()) first += "?artifactType=" + QueryEscape(artifact_type);
  IndexManifest merged;
  merged.media_type = std::string(media::kOCIIndex);
  bool fallback = false, filtered = false;
  Status st = forEachPage(s, *t, first, [&](HttpResponse& resp) -> Status {
    // Taken as a registry without the referrers endpoint. Returning OK keeps this from being
    // reported as an error, and the flag sends the call to the tag schema once the walk is over.
    if (resp.status == 404 || resp.status == 405) {
      resp.body.reset();
      fallback = true;
      return OkStatus();
    }
    if (resp.status != 200) return ResponseError("GET", resp);
    if (gotext::ToLower(resp.Header("OCI-Filters-Applied")).find("artifacttype") != std::string::npos) filtered = true;
    ZOLVA_ASSIGN_OR_RETURN(std::string body, ReadAll(*resp.body, s.max_manifest_bytes));
    ZOLVA_ASSIGN_OR_RETURN(IndexManifest page, ParseIndexManifest(body));
    for (auto& d : page.manifests) merged.manifests.push_back(std::move(d));
    return OkStatus();
  });
  if (!st.ok()) return st.error();
  if (fallback) return referrersByTagSchema(digest_ref, opts, h, artifact_type);
  // A registry may ignore the artifactType query, so unless it declared the filter applied, the
  // merged list is filtered here.
  return filtered ? merged : filterByArtifactType(std::move(merged), artifact_type);
}

// A tag cannot contain a colon, so the digest's separator becomes a dash: sha256:ab12 with the
// suffix ".sig" gives "sha256-ab12.sig". The empty suffix gives the tag referrersByTagSchema
// reads.
Reference DigestTag(const Repository& repo, const Hash& digest, const std::string& suffix) {
  return WithTag(repo, digest.algorithm + "-" + digest.hex + suffix);
}

// Returns the payloads in manifest order, each with its descriptor. max_payload applies to each
// layer by itself, first to the declared size and then to the bytes read, and one bad layer fails
// the whole call.
Result<std::vector<SignatureLayer>> Signatures(const Reference& tag, const Options& opts, int64_t max_payload) {
  ZOLVA_ASSIGN_OR_RETURN(ImagePtr img, Image(tag, opts));
  ZOLVA_ASSIGN_OR_RETURN(oci::Manifest m, img->Manifest());
  std::vector<SignatureLayer> out;
  for (const auto& d : m.layers) {
    if (d.size > max_payload) {
      return Errorf("signature layer {} of {} bytes exceeds the {}-byte limit", d.digest.String(), d.size, max_payload);
    }
    ZOLVA_ASSIGN_OR_RETURN(LayerPtr l, img->LayerByDigest(d.digest));
    ZOLVA_ASSIGN_OR_RETURN(ReaderPtr r, l->Compressed());
    ZOLVA_ASSIGN_OR_RETURN(std::string payload, ReadAll(*r, max_payload));
    out.push_back({d, std::move(payload)});
  }
  return out;
}

Status WriteLayer(const Repository& repo, oci::Layer& layer, const Options& opts) {
  Settings s = Resolve(opts);
  // Pushing asks for pull as well, because uploadBlob first looks for the blob with a HEAD.
  ZOLVA_ASSIGN_OR_RETURN(TransportPtr t, transportFor(s, repo, {"pull", "push"}));
  return uploadBlob(s, *t, repo, layer);
}

// The order matters: layers, config, then manifest, so the reference does not name an image whose
// blobs are still on their way. If an upload fails, the manifest is not sent and the reference
// stays as it was.
Status Write(const Reference& ref, oci::Image& image, const Options& opts) {
  Settings s = Resolve(opts);
  ZOLVA_ASSIGN_OR_RETURN(TransportPtr t, transportFor(s, ref.Context(), {"pull", "push"}));
  ZOLVA_ASSIGN_OR_RETURN(oci::Manifest m, image.Manifest());
  for (const auto& d : m.layers) {
    ZOLVA_ASSIGN_OR_RETURN(LayerPtr l, image.LayerByDigest(d.digest));
    Status st = uploadBlob(s, *t, ref.Context(), *l);
    if (!st.ok()) return Wrapf(st.error(), "uploading layer {}", d.digest.String());
  }
  ZOLVA_ASSIGN_OR_RETURN(std::string config, image.RawConfigFile());
  auto configLayer = StaticLayer(config, m.config.media_type);
  ZOLVA_ASSIGN_OR_RETURN(Hash configDigest, configLayer->Digest());
  // The manifest names its config by digest, so a config with other bytes would be stored under a
  // digest that the manifest does not mention.
  if (configDigest != m.config.digest) {
    return Wrap(Error(std::make_shared<DigestMismatchError>(m.config.digest, configDigest)), "config blob");
  }
  Status st = uploadBlob(s, *t, ref.Context(), *configLayer);
  if (!st.ok()) return Wrap(st.error(), "uploading config");
  ZOLVA_ASSIGN_OR_RETURN(std::string raw, image.RawManifest());
  ZOLVA_ASSIGN_OR_RETURN(std::string mt, image.MediaType());
  return putManifest(s, *t, ref, raw, mt);
}

Status Put(const Reference& ref, const std::string& raw, const std::string& media_type, const Options& opts) {
  Settings s = Resolve(opts);
  ZOLVA_ASSIGN_OR_RETURN(TransportPtr t, transportFor(s, ref.Context(), {"pull", "push"}));
  return putManifest(s, *t, ref, raw, media_type);
}

// Sends the fetched bytes unchanged under another name, so the digest stays the same. No blobs are
// uploaded; the target repository must already hold those the manifest names.
Status Tag(const Reference& tag, const FetchedManifest& fetched, const Options& opts) {
  return Put(tag, fetched.manifest, fetched.descriptor.media_type, opts);
}

// For callers that send requests of their own: they get the same credentials and scope handling as
// the functions above.
Result<std::shared_ptr<RegistryTransport>> NewRepositoryTransport(const Repository& repo,
                                                                  const std::vector<std::string>& actions,
                                                                  const Options& opts) {
  return transportFor(Resolve(opts), repo, actions);
}

}  // namespace zolva::oci::remote
