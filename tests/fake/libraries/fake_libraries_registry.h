// A fake libraries registry on 127.0.0.1 and a free port: files served by
// exact request path (as sent, escapes included), answers by status per
// path for a number of requests, redirects, a latency, and Basic
// authorisation refused when missing or wrong. Every request is recorded
// with its Authorization header, and connections are counted.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zolva::fake {

struct LibrariesRequest {
  std::string method;
  std::string target;  // the raw request target
  std::string authorization;
};

class FakeLibrariesRegistry {
 public:
  FakeLibrariesRegistry();
  ~FakeLibrariesRegistry();
  FakeLibrariesRegistry(const FakeLibrariesRegistry&) = delete;
  FakeLibrariesRegistry& operator=(const FakeLibrariesRegistry&) = delete;

  // "http://127.0.0.1:PORT"; empty on failure.
  std::string Start();
  std::string url() const;

  // Every request must carry these (401 otherwise); unset: none needed.
  void RequireBasicAuth(const std::string& user, const std::string& password);
  void SetFile(const std::string& target, std::string body);
  // The next `times` requests of `target` answer `status` (-1: all of them).
  void SetStatus(const std::string& target, int status, int times = -1);
  void SetRedirect(const std::string& target, const std::string& location);
  void SetLatencyMillis(int millis);

  std::vector<LibrariesRequest> Requests() const;
  int RequestCount(const std::string& target) const;
  int ConnectionCount() const;
  void ClearRequests();

  // The npm attestations answer holding `bundle` under `predicate_type`.
  static std::string NpmAttestations(const std::vector<std::pair<std::string, std::string>>& typed_bundles);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zolva::fake
