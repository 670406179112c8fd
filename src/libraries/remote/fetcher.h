// Fetchers of remote artifacts: one per service, each a GET streamed into a
// destination file. Credentials (JFrog's Bearer key, Cloudsmith's
// X-Api-Key) travel only over https or to the loopback interface, and never
// past a redirect to another origin. Verbose lines go to the caller's log,
// URLs redacted and credentials shown by length only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"

namespace zolva::oci {
class Transport;
}

namespace zolva::fetcher {

inline constexpr std::string_view kUserAgent = "zolva-libraries-analyzer/1.0";
inline constexpr int kMaxRedirects = 10;

using LogFunc = std::function<void(const std::string&)>;

class ArtifactFetcher {
 public:
  virtual ~ArtifactFetcher() = default;
  virtual Status Fetch(const Context& ctx, const std::string& dest, bool verbose) = 0;
  virtual std::string GetArtifactPath() const = 0;
  virtual std::string GetServiceName() const = 0;
  virtual std::string GetServiceURL() const = 0;
};

class BaseArtifactFetcher : public ArtifactFetcher {
 public:
  std::string ServiceName;
  std::string RepoURL;
  std::string Path;
  std::chrono::milliseconds Timeout{300000};
  // Where verbose lines go (dropped when unset); the pool requests use
  // (the process-wide one when unset).
  LogFunc Log;
  std::shared_ptr<oci::Transport> Transport;

  std::string GetArtifactPath() const override { return Path; }
  std::string GetServiceName() const override { return ServiceName; }
  std::string GetServiceURL() const override { return RepoURL; }
  void SetTimeout(std::chrono::milliseconds t) { Timeout = t; }
  // A verbose line to Log.
  void say(bool verbose, const std::string& line) const;
};

class JFrogFetcher : public BaseArtifactFetcher {
 public:
  Status Fetch(const Context& ctx, const std::string& dest, bool verbose) override;
};
class CloudsmithFetcher : public BaseArtifactFetcher {
 public:
  Status Fetch(const Context& ctx, const std::string& dest, bool verbose) override;
};
class GenericFetcher : public BaseArtifactFetcher {
 public:
  Status Fetch(const Context& ctx, const std::string& dest, bool verbose) override;
};

// ARTIFACT_API_KEY for every service, else JFROG_API_KEY or
// CLOUDSMITH_API_KEY; "" for any other service.
std::string GetAPIKey(const std::string& service);

// One header the request carries besides the fixed ones: its name, value,
// and whether it is a credential (redacted in logs, dropped across origins).
struct RequestHeader {
  std::string name, value;
  bool secret = false;
};

// GETs `url` (following at most 10 redirects) and streams a 200 body into
// `dest`. `service` chooses the messages: "jfrog", "generic" or
// "cloudsmith".
Status DownloadFile(const Context& ctx, const BaseArtifactFetcher& f, const std::string& url,
                    const std::vector<RequestHeader>& headers, const std::string& dest, bool verbose,
                    const std::string& service);

// Joins a service URL and a path with exactly one "/".
std::string JoinURL(const std::string& base, const std::string& path);

}  // namespace zolva::fetcher
