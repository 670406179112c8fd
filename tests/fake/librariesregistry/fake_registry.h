// A libraries registry on 127.0.0.1 and a free port, as the hash updater
// meets it: npm version documents and packuments below "/javascript",
// simple-index pages below any index path, HEAD sizes of distribution
// files, and scripted answers (a status for the next N requests, a
// redirect, an oversized body). With a credential required, a request
// without it or with another is refused with 401, as the registry does.
// Every request is recorded with its method, target and Authorization.
// Over TLS it serves a certificate chain to a test CA, so that clients that
// trust only that CA (package managers included) verify it as usual.
// It also serves the OpenVEX feed (an index and documents below
// "/openvex/v1/"), with an optional delay per answer so that tests can
// count how many requests were in flight at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zolva::fake {

struct RegistryRequest {
  std::string method;
  std::string target;
  std::string authorization;
};

class LibrariesRegistry {
 public:
  LibrariesRegistry();
  ~LibrariesRegistry();
  LibrariesRegistry(const LibrariesRegistry&) = delete;
  LibrariesRegistry& operator=(const LibrariesRegistry&) = delete;

  // "http://127.0.0.1:PORT"; empty on failure.
  std::string Start();
  // "https://127.0.0.1:PORT" with this PEM certificate (chain) and key;
  // empty on failure.
  std::string StartTLS(const std::string& certFile, const std::string& keyFile);
  std::string url() const;
  // Before Start: connections stay open for this many requests and seconds
  // of quiet (else 5 requests and 1 s), as a production registry keeps
  // them, so that a benchmark measures lookups and not handshakes.
  void KeepAlive(int requests, int seconds);

  // Requests must carry Basic `user`:`password` (401 otherwise).
  void RequireBasicAuth(const std::string& user, const std::string& password);
  // Requests must carry "Bearer `token`" (401 otherwise).
  void RequireBearer(const std::string& token);

  // GET /javascript/<name>/<version> answers the version document.
  void AddNpmVersion(const std::string& name, const std::string& version, const std::string& integrity,
                     const std::string& tarball, const std::string& shasum = "");
  // GET /javascript/<name> answers a packument listing `versions`.
  void AddNpmPackument(const std::string& name, const std::vector<std::string>& versions);
  // GET /openvex/v1/index.json and /openvex/v1/<location>.
  void SetFeedIndex(std::string json);
  void SetFeedDocument(const std::string& location, std::string json);
  // Every answer waits this long before it is sent.
  void SetDelayMillis(int millis);
  // The most requests that were being answered at one time.
  int MaxInFlight() const;
  // GET <index>/<name>/ answers `html` (index: "/python/simple" ...).
  void SetSimplePage(const std::string& index, const std::string& name, std::string html);
  // HEAD of `target` answers 200 with this Content-Length.
  void SetFileSize(const std::string& target, int64_t size);
  // Any body by exact target.
  void SetBody(const std::string& target, std::string body, std::string contentType = "application/json");
  // The next `times` requests of `target` answer `status` (-1: all).
  void SetStatus(const std::string& target, int status, int times = -1, std::string body = "{\"error\":\"scripted\"}");
  void SetRedirect(const std::string& target, const std::string& location);

  std::vector<RegistryRequest> Requests() const;
  int RequestCount(const std::string& target) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zolva::fake
