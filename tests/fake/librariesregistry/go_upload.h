// The Go module upload of the libraries registry on 127.0.0.1 and a free
// port: PUT /go/<escaped module>/@v/<escaped version>.zip with
// "Authorization: Bearer <token>" (401 without it or with another) and
// "Content-Type: application/zip" (415 otherwise). A version is accepted
// once (409 after, as uploads are immutable); a scripted status answers
// in place of all that. Every request is recorded with its body.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zolva::fake {

struct GoUploadRequest {
  std::string method, target, authorization, contentType, contentLength, body;
};

class GoUploadRegistry {
 public:
  explicit GoUploadRegistry(std::string token);
  ~GoUploadRegistry();
  GoUploadRegistry(const GoUploadRegistry&) = delete;
  GoUploadRegistry& operator=(const GoUploadRegistry&) = delete;

  // "http://127.0.0.1:PORT"; empty on failure.
  std::string Start();
  std::string url() const;

  // Every upload answers `status` with `body` (0: the registry's own rules).
  void SetStatus(int status, std::string body = "");
  // A redirect of every upload to `location`.
  void SetRedirect(std::string location);

  std::vector<GoUploadRequest> Requests() const;
  // The zips accepted, by target.
  std::map<std::string, std::string> Stored() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zolva::fake
