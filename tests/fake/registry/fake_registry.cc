/*
 * Serves a container registry's HTTP API from memory, with faults a test can switch on. The
 * constructor sets the options, registers the routes, binds a loopback port and runs the server on
 * its own thread. A request is recorded first, then meets an injected failure or the authorization
 * check, and then the handler that reads or changes the maps in Impl. The test's calls change
 * those same maps from outside, so both sides take Impl's one mutex. Blobs and manifests are found
 * by the digest of their bytes, manifests by tag as well.
 */
#include "fake/registry/fake_registry.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <httplib.h>
#include <openssl/evp.h>

#include "base/json.h"

namespace zolva::fake {
namespace {

using json = nlohmann::json;

// Gives the digest with its "sha256:" prefix, the form used in paths, headers and map keys, so
// digests are compared as plain strings throughout.
std::string sha256Hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    // The high half of the byte comes first: 0xaf gives "a", then "f".
    out += kDigits[md[i] >> 4];
    out += kDigits[md[i] & 15];
  }
  return "sha256:" + out;
}

std::string base64Decode(const std::string& in) {
  static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // `bits` is the number of collected bits beyond one byte, so it starts at -8 and a byte comes
  // out once it reaches 0. "TWE=" goes -2, then 4 (out comes "M"), then from -4 to 2 (out comes
  // "a"), and "=" ends the loop with the leftover bits dropped.
  int val = 0, bits = -8;
  for (char c : in) {
    size_t p = chars.find(c);
    if (p == std::string::npos) break;
    val = (val << 6) + static_cast<int>(p);
    bits += 6;
    if (bits >= 0) {
      out += static_cast<char>((val >> bits) & 0xff);
      bits -= 8;
    }
  }
  return out;
}

std::string errorBody(const std::string& code, const std::string& message) {
  return json{{"errors", json::array({json{{"code", code}, {"message", message}}})}}.dump();
}

// Deterministic filler for synthetic blobs: one 1 MiB block repeated.
const std::string& syntheticBlock() {
  // Built once, on first use, even when several server threads ask together. The seed is fixed, so
  // the digest computed when a blob is added matches the bytes served later; it must not be zero,
  // as these shifts would then yield zeros without end.
  static const std::string block = [] {
    std::string b(1 << 20, '\0');
    uint64_t x = 0x9e3779b97f4a7c15ull;
    for (auto& c : b) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<char>(x);
    }
    return b;
  }();
  return block;
}

// Hashes the blob block by block without ever holding it whole, so a huge size costs time but not
// memory. It must produce the same byte sequence as the provider in serveBlob.
std::string syntheticDigest(int64_t size) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  const std::string& b = syntheticBlock();
  for (int64_t off = 0; off < size; off += static_cast<int64_t>(b.size())) {
    // The last block is cut to what is left: a size of 1572864 hashes 1048576 bytes, then 524288.
    // A size of 0 hashes nothing and gives the digest of empty input.
    EVP_DigestUpdate(ctx, b.data(), std::min<int64_t>(b.size(), size - off));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_DigestFinal_ex(ctx, md, &n);
  EVP_MD_CTX_free(ctx);
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += kDigits[md[i] >> 4];
    out += kDigits[md[i] & 15];
  }
  return "sha256:" + out;
}

}  // namespace

// All the state behind the public class. `mu` guards what requests and the test both change;
// `opts`, `server` and `port` are set before the server thread starts and are read without it. The
// mutex is not recursive, so a method that locks it must not be called with it held.
struct FakeRegistry::Impl {
  FakeRegistryOptions opts;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mu;
  // Digest to bytes, with no repository in the key: a blob stored once is found through every
  // repository.
  std::map<std::string, std::string> blobs;
  // Digest to size; the bytes are generated while they are sent.
  std::map<std::string, int64_t> synthetic;
  std::map<std::string, std::map<std::string, std::pair<std::string, std::string>>> manifests;  // repo -> ref -> (raw, mt)
  std::map<std::string, std::string> uploads;  // id -> repo
  std::map<std::string, std::set<std::string>> tokens;  // token -> scopes
  std::set<std::string> corrupt;
  std::map<std::string, int64_t> endless;  // digest -> the Content-Length claimed, or -1
  // A failure waiting for its request. It is used once and then removed.
  struct failure {
    std::string path_part;
    int status;
    std::string retry_after;
  };
  std::vector<failure> failures;
  std::string redirectBlobs;
  bool repeatLinks = false, dropDigest = false;
  std::string answeredToken;
  std::vector<RecordedRequest> requests;
  std::map<std::string, std::pair<int, std::string>> histories;  // "repo:tag" -> status, body
  // Shared by tokens and uploads, so each kind may skip numbers: tok-1, u2, tok-3.
  int nextId = 0;

  std::string scheme() const { return opts.tls ? "https" : "http"; }
  std::string base() const { return scheme() + "://127.0.0.1:" + std::to_string(port); }

  void record(const httplib::Request& req) {
    std::string query;
    // Put together again from the parsed parameters, so order and escaping may differ from what
    // the client sent.
    for (const auto& [k, v] : req.params) query += (query.empty() ? "" : "&") + k + "=" + v;
    std::lock_guard<std::mutex> lock(mu);
    std::vector<std::string> names;
    for (const auto& [name, value] : req.headers) names.push_back(name);
    requests.push_back(
        {req.method, req.path, query, req.get_header_value("Authorization"), req.get_header_value("Host"), names});
  }

  // The key of a repository in the state: with per_host, the Host header
  // goes in front.
  std::string repoKey(const httplib::Request& req, const std::string& repo) const {
    // For "app" asked of registry.test the key is "registry.test/app". Scopes and Location headers
    // use the plain name instead, as the client knows it.
    return opts.per_host ? req.get_header_value("Host") + "/" + repo : repo;
  }

  // Answers with the first waiting failure whose text occurs anywhere in the path, and returns
  // true when it has filled the response, so the handler must stop there. Two entries with the
  // same text fail two requests, in the order they were added.
  bool injectedFailure(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu);
    for (auto it = failures.begin(); it != failures.end(); ++it) {
      if (req.path.find(it->path_part) != std::string::npos) {
        res.status = it->status;
        if (!it->retry_after.empty()) res.set_header("Retry-After", it->retry_after);
        res.set_content(errorBody("INJECTED", "injected failure"), "application/json");
        // The erase makes `it` invalid, so its fields are read before and the loop is left at
        // once.
        failures.erase(it);
        return true;
      }
    }
    return false;
  }

  bool checkUser(const std::string& header) {
    if (header.rfind("Basic ", 0) != 0) return false;
    std::string decoded = base64Decode(header.substr(6));
    // Split at the first colon, so a password may contain colons itself: "a:b:c" is user "a" with
    // password "b:c".
    size_t colon = decoded.find(':');
    if (colon == std::string::npos) return false;
    auto it = opts.users.find(decoded.substr(0, colon));
    return it != opts.users.end() && it->second == decoded.substr(colon + 1);
  }

  // Fills in the 401 that tells a client how to authenticate. For tokens it names the realm to
  // ask, this server's own /token unless the options give another, and the scope to ask for; the
  // ping has no repository and so no scope.
  void challenge(httplib::Response& res, const std::string& scope) {
    res.status = 401;
    if (opts.auth == AuthMode::kBasic) {
      res.set_header("WWW-Authenticate", "Basic realm=\"fake\"");
    } else {
      std::string realm = opts.realm.empty() ? base() + "/token" : opts.realm;
      std::string h = "Bearer realm=\"" + realm + "\",service=\"fake-registry\"";
      if (!scope.empty()) h += ",scope=\"" + scope + "\"";
      res.set_header("WWW-Authenticate", h);
    }
    res.set_content(errorBody("UNAUTHORIZED", "authentication required"), "application/json");
  }

  // Whether the request may do `action` ("pull", "push") on `repo`.
  bool authorized(const httplib::Request& req, httplib::Response& res, const std::string& repo,
                  const std::string& action) {
    // For repository "a/b" and action "pull" this is "repository:a/b:pull", the same text
    // requestedScopes puts into a token's set. Both must keep this form or no token would match.
    std::string scope = repo.empty() ? "" : "repository:" + repo + ":" + action;
    if (opts.auth == AuthMode::kNone) return true;
    std::string authz = req.get_header_value("Authorization");
    if (opts.auth == AuthMode::kBasic) {
      if (checkUser(authz)) return true;
      challenge(res, scope);
      return false;
    }
    if (authz.rfind("Bearer ", 0) == 0) {
      std::lock_guard<std::mutex> lock(mu);
      auto it = tokens.find(authz.substr(7));
      // Without a repository, as in the ping, any token issued here will do, whatever its scopes.
      if (it != tokens.end() && (repo.empty() || it->second.count(scope) || it->second.count("repository:" + repo + ":*"))) {
        return true;
      }
    }
    challenge(res, scope);
    return false;
  }

  // "repository:x:pull,push" scopes of a token request, split into the
  // single actions allowed.
  static std::set<std::string> requestedScopes(const httplib::Request& req, bool pull, bool push) {
    // A repeated `scope` parameter is handled one by one. With push false,
    // "repository:a/b:pull,push" grants just "repository:a/b:pull"; an action not allowed is left
    // out without an error.
    std::set<std::string> granted;
    auto range = req.params.equal_range("scope");
    for (auto it = range.first; it != range.second; ++it) {
      const std::string& s = it->second;
      // The last colon, as the actions follow it and the name before it may hold colons too.
      size_t last = s.rfind(':');
      if (last == std::string::npos) continue;
      std::string actions = s.substr(last + 1);
      if (pull && actions.find("pull") != std::string::npos) granted.insert(s.substr(0, last + 1) + "pull");
      if (push && actions.find("push") != std::string::npos) granted.insert(s.substr(0, last + 1) + "push");
    }
    return granted;
  }

  void handleToken(const httplib::Request& req, httplib::Response& res) {
    std::string authz = req.get_header_value("Authorization");
    bool user = checkUser(authz);
    // Wrong credentials are refused even where anonymous pulls are allowed; only a request with no
    // Authorization header counts as anonymous.
    if (!authz.empty() && !user) {
      res.status = 401;
      res.set_content(errorBody("UNAUTHORIZED", "bad credentials"), "application/json");
      return;
    }
    // An anonymous client still gets a token when it asks to push, but without the push scope, so
    // the refusal comes later, at the push itself.
    std::set<std::string> granted = requestedScopes(req, true, user);
    if (!user && !opts.anonymous_pull) {
      res.status = 401;
      res.set_content(errorBody("UNAUTHORIZED", "authentication required"), "application/json");
      return;
    }
    std::string token;
    {
      std::lock_guard<std::mutex> lock(mu);
      token = answeredToken.empty() ? "tok-" + std::to_string(++nextId) : answeredToken;
      // Replaces the scopes of a token that is already known. With a fixed answered token, the
      // latest request therefore decides what that token may do.
      tokens[token] = granted;
    }
    res.set_content(json{{"token", token}, {"expires_in", 300}}.dump(), "application/json");
  }

  // Copies what it needs under the lock and lets go before it builds the answer, so a large or
  // endless body does not block other requests. The cases are tried in order: unknown, redirected,
  // endless, synthetic, stored.
  void serveBlob(const httplib::Request& req, httplib::Response& res, const std::string& digest) {
    std::string data;
    int64_t synth = -1;
    bool bad = false;
    std::string redirect;
    std::optional<int64_t> endlessLength;
    {
      std::lock_guard<std::mutex> lock(mu);
      auto it = blobs.find(digest);
      auto st = synthetic.find(digest);
      if (it == blobs.end() && st == synthetic.end()) {
        res.status = 404;
        res.set_content(errorBody("BLOB_UNKNOWN", "blob unknown to registry"), "application/json");
        return;
      }
      // If a digest is known both ways, the stored bytes are used.
      if (it != blobs.end()) data = it->second;
      else synth = st->second;
      bad = corrupt.count(digest) > 0;
      redirect = redirectBlobs;
      if (auto e = endless.find(digest); e != endless.end()) endlessLength = e->second;
    }
    // Comes after the 404, so an unknown digest is not redirected. A HEAD, which httplib passes to
    // the GET handlers, is answered here.
    if (!redirect.empty() && req.method == "GET") {
      res.status = 307;
      res.set_header("Location", redirect + req.path);
      return;
    }
    res.set_header("Docker-Content-Digest", digest);
    if (endlessLength) {
      // Its bytes, then zeros for as long as the reader reads.
      auto provide = [data](size_t offset, size_t length, httplib::DataSink& sink) {
        static const std::string zeros(64 << 10, '\0');
        // With 10 stored bytes, the first call writes those 10 and the calls from offset 10 on
        // write zeros, at most 64 KiB each. A synthetic blob leaves `data` empty, so its stream is
        // zeros from the start.
        if (offset < data.size()) return sink.write(data.data() + offset, std::min(length, data.size() - offset));
        return sink.write(zeros.data(), std::min(length, zeros.size()));
      };
      // A claimed length makes httplib ask until that many bytes are sent, so the response is well
      // formed but longer than the blob.
      if (*endlessLength >= 0) {
        res.set_content_provider(static_cast<size_t>(*endlessLength), "application/octet-stream", provide);
      } else {
        // With no length to claim, the body is chunked. The provider never marks the end, so it
        // runs until writing to the client fails or the server stops.
        res.set_chunked_content_provider("application/octet-stream", [provide](size_t offset, httplib::DataSink& sink) {
          return provide(offset, 64 << 10, sink);
        });
      }
      return;
    }
    if (synth >= 0) {
      res.set_content_provider(static_cast<size_t>(synth), "application/octet-stream",
                               [synth](size_t offset, size_t length, httplib::DataSink& sink) {
                                 const std::string& b = syntheticBlock();
                                 size_t inBlock = offset % b.size();
                                 // The smallest of what is asked for, what is left of the block
                                 // and what is left of the blob. At offset 1048000 a block has 576
                                 // bytes left, so the next call starts again at the block's
                                 // beginning.
                                 size_t n = std::min({length, b.size() - inBlock, static_cast<size_t>(synth) - offset});
                                 return sink.write(b.data() + inBlock, n);
                               });
      return;
    }
    // Flips one bit in the middle of this copy, so the length stays right and only the digest
    // gives it away; the stored blob is unchanged. An empty blob has no byte to flip.
    if (bad && !data.empty()) data[data.size() / 2] ^= 0x01;
    res.set_content(data, "application/octet-stream");
  }

  void serveManifest(const httplib::Request& req, httplib::Response& res, const std::string& repo,
                     const std::string& ref) {
    // Held to the end, as `m` points into the map until the body is copied into the response.
    std::lock_guard<std::mutex> lock(mu);
    auto r = manifests.find(repo);
    auto m = r == manifests.end() ? decltype(r->second)::iterator() : r->second.find(ref);
    // The first test must stay first: for an unknown repository `m` is an empty iterator and must
    // not be compared.
    if (r == manifests.end() || m == r->second.end()) {
      res.status = 404;
      res.set_content(errorBody("MANIFEST_UNKNOWN", "manifest unknown"), "application/json");
      return;
    }
    // Computed from the stored bytes, so a request by tag learns the digest too.
    if (!dropDigest) res.set_header("Docker-Content-Digest", sha256Hex(m->second.first));
    res.set_content(m->second.first, m->second.second.c_str());
  }

  void putManifest(const httplib::Request& req, httplib::Response& res, const std::string& repo,
                   const std::string& ref) {
    std::string mt = req.get_header_value("Content-Type");
    std::string digest = sha256Hex(req.body);
    // A push by digest must match its body; a push by tag has nothing to compare.
    if (ref.rfind("sha256:", 0) == 0 && ref != digest) {
      res.status = 400;
      res.set_content(errorBody("DIGEST_INVALID", "provided digest did not match uploaded content"), "application/json");
      return;
    }
    // Every blob the manifest names must be present.
    auto doc = json::parse(req.body, nullptr, false);
    std::vector<std::string> needed;
    // A body that is not JSON parses to a discarded value instead of throwing; it names no blobs
    // and is stored as it is.
    if (doc.is_object()) {
      if (doc.contains("config") && doc["config"].is_object()) needed.push_back(doc["config"].value("digest", ""));
      if (doc.contains("layers") && doc["layers"].is_array()) {
        for (const auto& l : doc["layers"]) needed.push_back(l.value("digest", ""));
      }
    }
    std::lock_guard<std::mutex> lock(mu);
    for (const auto& d : needed) {
      // An entry without a digest counts as "", which no stored blob has, so the manifest is
      // refused.
      if (!blobs.count(d) && !synthetic.count(d)) {
        res.status = 400;
        res.set_content(errorBody("MANIFEST_BLOB_UNKNOWN", "blob unknown to registry"), "application/json");
        return;
      }
    }
    manifests[repo][digest] = {req.body, mt};
    // The tag gets its own copy. Pushing the tag again replaces that copy, while the earlier
    // manifest stays reachable by its digest.
    if (ref != digest) manifests[repo][ref] = {req.body, mt};
    res.status = 201;
    res.set_header("Docker-Content-Digest", digest);
    res.set_header("Location", "/v2/" + std::string(req.matches[1]) + "/manifests/" + digest);
  }

  void listTags(const httplib::Request& req, httplib::Response& res, const std::string& repo) {
    std::vector<std::string> tags;
    bool repeat = false;
    {
      std::lock_guard<std::mutex> lock(mu);
      auto r = manifests.find(repo);
      if (r == manifests.end()) {
        res.status = 404;
        res.set_content(errorBody("NAME_UNKNOWN", "repository name not known to registry"), "application/json");
        return;
      }
      for (const auto& [ref, _] : r->second) {
        // Digests and tags share one map, so the digests are left out here. The map is sorted,
        // which leaves `tags` sorted for the search below.
        if (ref.rfind("sha256:", 0) != 0) tags.push_back(ref);
      }
      repeat = repeatLinks;
    }
    int n = req.has_param("n") ? std::stoi(req.get_param_value("n")) : opts.tags_page_size;
    std::string last = req.get_param_value("last");
    // Starts at the first tag after `last`, which need not exist itself: after "b", the list a, c,
    // d goes on at c.
    auto start = last.empty() ? tags.begin() : std::upper_bound(tags.begin(), tags.end(), last);
    std::vector<std::string> page;
    for (auto it = start; it != tags.end() && static_cast<int>(page.size()) < n; ++it) page.push_back(*it);
    bool more = start + static_cast<long>(page.size()) < tags.end();
    if (more) {
      // For tags a, b, c and n=2, the first page is a, b with a link to last=b, and the second is
      // c with no link. With `repeat` the link carries this request's own `last`, so a client that
      // follows it gets the same page over and over.
      std::string next = "/v2/" + std::string(req.matches[1]) + "/tags/list?n=" + std::to_string(n) + "&last=" + (repeat ? last : page.back());
      res.set_header("Link", "<" + next + ">; rel=\"next\"");
    }
    res.set_content(json{{"name", std::string(req.matches[1])}, {"tags", page}}.dump(), "application/json");
  }

  // Finds the manifests whose `subject` is the given digest by parsing every manifest of the
  // repository on each call. An unknown repository or a digest without referrers gives an empty
  // list with 200, not a 404.
  void referrers(httplib::Response& res, const std::string& repo, const std::string& digest,
                 const std::string& artifactType) {
    if (!opts.referrers_api) {
      res.status = 404;
      res.set_content("404 page not found", "text/plain");
      return;
    }
    json list = json::array();
    std::lock_guard<std::mutex> lock(mu);
    auto r = manifests.find(repo);
    if (r != manifests.end()) {
      for (const auto& [ref, m] : r->second) {
        // A tagged manifest is stored under its digest as well, so counting tags would list it
        // twice.
        if (ref.rfind("sha256:", 0) != 0) continue;
        auto doc = json::parse(m.first, nullptr, false);
        if (!doc.is_object() || !doc.contains("subject") || doc["subject"].value("digest", "") != digest) continue;
        std::string at = doc.value("artifactType", "");
        // A manifest with no artifactType of its own is listed, and filtered, by the media type of
        // its config.
        if (at.empty() && doc.contains("config")) at = doc["config"].value("mediaType", "");
        if (!artifactType.empty() && at != artifactType) continue;
        json d = {{"mediaType", m.second}, {"digest", ref}, {"size", m.first.size()}, {"artifactType", at}};
        if (doc.contains("annotations")) d["annotations"] = doc["annotations"];
        list.push_back(d);
      }
    }
    // Tells the client that the list is already filtered, so it need not filter it again.
    if (!artifactType.empty()) res.set_header("OCI-Filters-Applied", "artifactType");
    res.set_content(json{{"schemaVersion", 2}, {"mediaType", "application/vnd.oci.image.index.v1+json"},
                         {"manifests", list}}.dump(),
                    "application/vnd.oci.image.index.v1+json");
  }

  // Registers the handlers; it must run before the server listens. Those under /v2/ try
  // injectedFailure first, so a failure is used up even by a request without credentials, and then
  // authorized. Both lock `mu` themselves, so a handler takes the lock only after them.
  void routes() {
    auto& s = *server;
    // Recorded before handling, so a test sees every request it caused.
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      record(req);
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // A TLS hello sent to the plain server is not a request line: give up on
    // it quickly, as real registries do.
    s.set_read_timeout(0, 200000);
    // One request per connection, so each further request has to connect anew.
    if (!opts.keep_alive) s.set_keep_alive_max_count(1);
    s.Get("/token", [this](const httplib::Request& req, httplib::Response& res) { handleToken(req, res); });
    s.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      if (opts.refresh_tokens.empty()) {
        res.status = 404;  // no OAuth2 POST flow: clients fall back to GET
        return;
      }
      std::string rt = req.get_param_value("refresh_token");
      bool known = std::find(opts.refresh_tokens.begin(), opts.refresh_tokens.end(), rt) != opts.refresh_tokens.end();
      if (req.get_param_value("grant_type") != "refresh_token" || !known) {
        res.status = 401;
        res.set_content(R"({"error":"invalid_grant"})", "application/json");
        return;
      }
      std::set<std::string> granted;
      // A known refresh token stands for a user, so both pull and push are granted where asked
      // for.
      granted = requestedScopes(req, true, true);
      std::lock_guard<std::mutex> lock(mu);
      // This flow numbers its tokens even when a fixed answer is set for GET, and names the field
      // "access_token" where GET says "token".
      std::string token = "tok-" + std::to_string(++nextId);
      tokens[token] = granted;
      res.set_content(json{{"access_token", token}, {"expires_in", 300}}.dump(), "application/json");
    });
    s.Get("/v2/", [this](const httplib::Request& req, httplib::Response& res) {
      if (injectedFailure(req, res)) return;
      if (!opts.open_ping && !authorized(req, res, "", "pull")) return;
      res.set_content("{}", "application/json");
    });
    // The name may contain slashes: /v2/a/b/manifests/v1 gives "a/b" and "v1".
    s.Get(R"(/v2/(.+)/manifests/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      if (injectedFailure(req, res) || !authorized(req, res, req.matches[1], "pull")) return;
      serveManifest(req, res, repoKey(req, req.matches[1]), req.matches[2]);
    });
    s.Put(R"(/v2/(.+)/manifests/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      if (injectedFailure(req, res) || !authorized(req, res, req.matches[1], "push")) return;
      putManifest(req, res, repoKey(req, req.matches[1]), req.matches[2]);
    });
    s.Get(R"(/v2/(.+)/blobs/(sha256:[0-9a-f]{64}))", [this](const httplib::Request& req, httplib::Response& res) {
      if (injectedFailure(req, res) || !authorized(req, res, req.matches[1], "pull")) return;
      serveBlob(req, res, req.matches[2]);
    });
    // Opens an upload and hands out its id; the PUT below must bring the whole blob in one body.
    s.Post(R"(/v2/(.+)/blobs/uploads/)", [this](const httplib::Request& req, httplib::Response& res) {
      if (injectedFailure(req, res) || !authorized(req, res, req.matches[1], "push")) return;
      std::lock_guard<std::mutex> lock(mu);
      std::string id = "u" + std::to_string(++nextId);
      uploads[id] = req.matches[1];
      res.status = 202;
      res.set_header("Location", "/v2/" + std::string(req.matches[1]) + "/blobs/uploads/" + id);
      res.set_header("Docker-Upload-UUID", id);
    });
    s.Put(R"(/v2/(.+)/blobs/uploads/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      if (injectedFailure(req, res) || !authorized(req, res, req.matches[1], "push")) return;
      std::string digest = req.get_param_value("digest");
      // Checked before the id is used up, so after a wrong digest the client may try again with
      // the same upload.
      if (sha256Hex(req.body) != digest) {
        res.status = 400;
        res.set_content(errorBody("DIGEST_INVALID", "provided digest did not match uploaded content"), "application/json");
        return;
      }
      std::lock_guard<std::mutex> lock(mu);
      // Removes the id as it checks it, so a finished upload cannot be used a second time.
      if (!uploads.erase(req.matches[2])) {
        res.status = 404;
        res.set_content(errorBody("BLOB_UPLOAD_UNKNOWN", "blob upload unknown to registry"), "application/json");
        return;
      }
      blobs[digest] = req.body;
      res.status = 201;
      res.set_header("Docker-Content-Digest", digest);
      res.set_header("Location", "/v2/" + std::string(req.matches[1]) + "/blobs/" + digest);
    });
    s.Get(R"(/v2/(.+)/tags/list)", [this](const httplib::Request& req, httplib::Response& res) {
      if (injectedFailure(req, res) || !authorized(req, res, req.matches[1], "pull")) return;
      listTags(req, res, repoKey(req, req.matches[1]));
    });
    s.Get(R"(/v2/(.+)/_zolvane/history/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      if (injectedFailure(req, res) || !authorized(req, res, req.matches[1], "pull")) return;
      std::lock_guard<std::mutex> lock(mu);
      auto it = histories.find(repoKey(req, req.matches[1]) + ":" + std::string(req.matches[2]));
      if (it == histories.end()) {
        res.status = 404;
        res.set_content("404 page not found", "text/plain");
        return;
      }
      res.status = it->second.first;
      res.set_content(it->second.second, "application/json");
    });
    s.Get(R"(/v2/(.+)/referrers/(sha256:[0-9a-f]{64}))", [this](const httplib::Request& req, httplib::Response& res) {
      if (injectedFailure(req, res) || !authorized(req, res, req.matches[1], "pull")) return;
      referrers(res, repoKey(req, req.matches[1]), req.matches[2], req.get_param_value("artifactType"));
    });
  }
};

// The order matters: routes() reads the options and needs the server, and the port is bound before
// the thread starts, so port() is right as soon as the constructor returns.
FakeRegistry::FakeRegistry(FakeRegistryOptions opts) : impl_(std::make_unique<Impl>()) {
  impl_->opts = std::move(opts);
  if (impl_->opts.tls) {
    impl_->server = std::make_unique<httplib::SSLServer>(impl_->opts.cert_file.c_str(), impl_->opts.key_file.c_str());
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }
  impl_->routes();
  impl_->port = impl_->server->bind_to_any_port("127.0.0.1");
  // The wait that follows lets the constructor return only once the server runs, so an early
  // request is accepted and the destructor's stop() has a running server to stop.
  impl_->thread = std::thread([this] { impl_->server->listen_after_bind(); });
  while (!impl_->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeRegistry::~FakeRegistry() {
  // The join must come before impl_ is destroyed, as the handlers use it until the server's thread
  // ends.
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeRegistry::port() const { return impl_->port; }
std::string FakeRegistry::host() const { return "127.0.0.1:" + std::to_string(impl_->port); }
std::string FakeRegistry::base_url() const { return impl_->base(); }

std::string FakeRegistry::PutBlob(const std::string& data) {
  std::string d = sha256Hex(data);
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->blobs[d] = data;
  return d;
}

// Makes a blob of any size known by its digest while storing just the size. Adding it hashes all
// its bytes once, before the lock is taken.
std::string FakeRegistry::PutSyntheticBlob(int64_t size) {
  std::string d = syntheticDigest(size);
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->synthetic[d] = size;
  return d;
}

// Stores the manifest without checking that its blobs exist, unlike a push over HTTP, so a test
// can set up a broken image. With per_host, `repo` must already carry the Host in front, as
// repoKey builds it.
std::string FakeRegistry::PutManifest(const std::string& repo, const std::string& raw, const std::string& media_type,
                                      const std::string& tag) {
  std::string d = sha256Hex(raw);
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->manifests[repo][d] = {raw, media_type};
  if (!tag.empty()) impl_->manifests[repo][tag] = {raw, media_type};
  return d;
}

// Returns a copy of a stored or uploaded blob. A synthetic one gives nullopt, as its bytes are not
// kept.
std::optional<std::string> FakeRegistry::Blob(const std::string& digest) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto it = impl_->blobs.find(digest);
  if (it == impl_->blobs.end()) return std::nullopt;
  return it->second;
}

std::optional<std::pair<std::string, std::string>> FakeRegistry::Manifest(const std::string& repo,
                                                                          const std::string& ref) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto r = impl_->manifests.find(repo);
  if (r == impl_->manifests.end()) return std::nullopt;
  auto m = r->second.find(ref);
  if (m == r->second.end()) return std::nullopt;
  return m->second;
}

void FakeRegistry::AddTags(const std::string& repo, const std::vector<std::string>& tags, const std::string& digest) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto& m = impl_->manifests[repo];
  auto src = m.find(digest);
  // An unknown digest gives the tags an empty "{}" manifest, enough for tests that just list tags.
  std::pair<std::string, std::string> value = src == m.end() ? std::make_pair(std::string("{}"), std::string("application/vnd.oci.image.manifest.v1+json")) : src->second;
  for (const auto& t : tags) m[t] = value;
}

// Only marks the digest, which may be added later; the damage is done to the copy serveBlob sends.
void FakeRegistry::CorruptBlob(const std::string& digest) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->corrupt.insert(digest);
}

// A negative length streams without a Content-Length. The blob itself must be added too, or its
// request is still a 404.
void FakeRegistry::StreamPastBlob(const std::string& digest, int64_t length) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->endless[digest] = length;
}

void FakeRegistry::FailPath(const std::string& path_part, int status, const std::string& retry_after) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->failures.push_back({path_part, status, retry_after});
}

void FakeRegistry::RedirectBlobsTo(const std::string& base_url) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->redirectBlobs = base_url;
}

void FakeRegistry::RepeatTagLinks(bool on) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->repeatLinks = on;
}

// Affects manifest downloads; the answer to a manifest push keeps its digest header.
void FakeRegistry::DropDigestHeader(bool on) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->dropDigest = on;
}

void FakeRegistry::AnswerTokensWith(std::string token) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->answeredToken = std::move(token);
}

// The key must equal the one the history route builds, so with per_host the Host belongs in front
// of `repo` here too.
void FakeRegistry::SetTagHistory(const std::string& repo, const std::string& tag, const std::string& body,
                                 int status) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->histories[repo + ":" + tag] = {status, body};
}

std::vector<RecordedRequest> FakeRegistry::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

// Empties the log alone, so a test can set up its state first and then look at just the requests
// that follow.
void FakeRegistry::ClearRequests() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->requests.clear();
}

}  // namespace zolva::fake
