// A fake OCI registry on 127.0.0.1 for tests: in-memory repositories,
// optional TLS (certificates from MakeTestCA), Basic or token (Bearer)
// authentication with a token endpoint on the same server, tags listed in
// pages with Link headers, the referrers API on or off, and fault switches.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zolva::fake {

// A test CA and a server certificate for 127.0.0.1 and localhost, written
// as PEM files into `dir`.
struct TestCA {
  std::string ca_cert;      // path of the CA certificate
  std::string server_cert;  // path of the server certificate
  std::string server_key;   // path of the server key
};
// Throws nothing; returns false (with `error` set) when OpenSSL fails.
bool MakeTestCA(const std::string& dir, TestCA& out, std::string& error);
// The same with further DNS names on the server certificate, for fakes that
// answer under real host names through a connect-to map.
bool MakeTestCA(const std::string& dir, TestCA& out, std::string& error, const std::vector<std::string>& dnsNames);
// The certificate of the PEM file `cert` as OpenSSL writes it with trust
// settings ("TRUSTED CERTIFICATE", as `openssl x509 -trustout` and
// Fedora's ca-bundle.trust.crt hold it): trusted for servers, or refused
// for them; "" when it cannot be read.
std::string TrustedForm(const std::string& cert, bool forServers);

enum class AuthMode { kNone, kBasic, kToken };

struct FakeRegistryOptions {
  bool tls = false;
  std::string cert_file{}, key_file{};  // with tls
  AuthMode auth = AuthMode::kNone;
  std::map<std::string, std::string> users{};  // user -> password
  bool anonymous_pull = false;               // tokens without credentials may pull
  // OAuth2 refresh tokens the token endpoint accepts by POST (grant_type
  // refresh_token); empty: POST is not offered (404).
  std::vector<std::string> refresh_tokens{};
  bool referrers_api = true;
  std::string realm{};        // token realm announced; empty: this server's /token
  bool open_ping = false;  // "/v2/" answers 200 even when repositories need credentials
  int tags_page_size = 100;  // the page when the client names no "n"
  // Keep connections open between requests. Off by default: an idle kept
  // connection holds the server's shutdown for its whole timeout.
  bool keep_alive = false;
  // Repositories are kept per Host header ("skills.localhost:P/acme/x"), so
  // several registry hosts served by one fake stay apart; the state
  // accessors then take the host-prefixed repository name.
  bool per_host = false;
};

struct RecordedRequest {
  std::string method, path, query, authorization, host;
  std::vector<std::string> header_names{};  // every header received, in order
};

class FakeRegistry {
 public:
  explicit FakeRegistry(FakeRegistryOptions opts = {});
  ~FakeRegistry();
  FakeRegistry(const FakeRegistry&) = delete;
  FakeRegistry& operator=(const FakeRegistry&) = delete;

  int port() const;
  std::string host() const;  // "127.0.0.1:<port>"
  std::string base_url() const;

  // State. Digests are "sha256:<hex>".
  std::string PutBlob(const std::string& data);
  // A blob of `size` pseudo-random bytes generated as it is served.
  std::string PutSyntheticBlob(int64_t size);
  // Stores a manifest under its digest and, when `tag` is set, the tag.
  std::string PutManifest(const std::string& repo, const std::string& raw, const std::string& media_type,
                          const std::string& tag = "");
  std::optional<std::string> Blob(const std::string& digest) const;
  // (raw, media type) by tag or digest.
  std::optional<std::pair<std::string, std::string>> Manifest(const std::string& repo, const std::string& ref) const;
  void AddTags(const std::string& repo, const std::vector<std::string>& tags, const std::string& digest);

  // The answer of the registry's tag-history extension
  // ("/v2/<repo>/_zolvane/history/<tag>"); a tag without one answers 404.
  void SetTagHistory(const std::string& repo, const std::string& tag, const std::string& body, int status = 200);

  // Faults.
  void CorruptBlob(const std::string& digest);           // one byte flipped when served
  // The blob's bytes, then zeros without end: chunked, or under a
  // Content-Length of `length` when it is not negative.
  void StreamPastBlob(const std::string& digest, int64_t length = -1);
  // The first request whose path holds `path_part` answers `status` (with
  // a Retry-After when one is given); each call fails one more.
  void FailPath(const std::string& path_part, int status, const std::string& retry_after = "");
  void RedirectBlobsTo(const std::string& base_url);     // 307 for blob GETs
  void RepeatTagLinks(bool on);                          // the next link points at itself
  void DropDigestHeader(bool on);
  // The token endpoint answers `token` (as a JSON string) to every request
  // it would grant: a hostile realm.
  void AnswerTokensWith(std::string token);

  std::vector<RecordedRequest> Requests() const;
  void ClearRequests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zolva::fake
