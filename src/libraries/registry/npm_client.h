// The npm registry client of the libraries commands: the dist record of one
// package version and a package's version list, from the libraries
// registry's JavaScript layout (below "/javascript") or, raw, from any
// registry with npm's own paths. One client serves a whole run: answers
// are kept for its life and concurrent identical lookups share one request.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/singleflight.h"
#include "platform/http/httplog.h"
#include "libraries/registry/retry.h"
#include "signin/tokens/credential_provider.h"

namespace zolva::jslockregistry {

struct PackageInfo {
  std::string Integrity;
  std::string TarballURL;
  std::string Shasum;
  friend bool operator==(const PackageInfo&, const PackageInfo&) = default;
};

inline constexpr size_t kVersionDocumentLimit = 1 << 20;
inline constexpr size_t kPackumentLimit = 32u << 20;

// What the hash updater and remediation hold the client by. A version the
// registry does not serve is the empty answer, not an error.
class Client {
 public:
  virtual ~Client() = default;
  virtual Result<PackageInfo> GetPackageInfo(const Context& ctx, const std::string& name,
                                             const std::string& version) = 0;
};

class HTTPClient : public Client {
 public:
  // An empty base is the libraries registry; trailing "/" are dropped.
  HTTPClient(std::shared_ptr<credentials::CredentialProvider> credentials, std::string baseURL, bool verbose,
             bool rawBaseURL, regerr::RetryPolicy retry = {});

  Result<PackageInfo> GetPackageInfo(const Context& ctx, const std::string& name, const std::string& version) override;
  // Every published version, in ascending byte order.
  Result<std::vector<std::string>> ListPackageVersions(const Context& ctx, const std::string& name);

  const std::string& baseURL() const { return baseURL_; }

 private:
  Result<httplog::Request> newAuthenticatedRequest(const Context& ctx, const std::string& url);
  Result<PackageInfo> fetchVersion(const Context& ctx, const std::string& name, const std::string& version);
  Result<std::vector<std::string>> fetchPackageVersions(const Context& ctx, const std::string& name);
  std::string prefix() const;

  httplog::Client http_;
  std::string baseURL_;
  std::shared_ptr<credentials::CredentialProvider> credentials_;
  bool verbose_;
  bool raw_;
  regerr::RetryPolicy retry_;
  std::mutex mu_;
  std::map<std::string, PackageInfo> cache_;
  std::map<std::string, std::vector<std::string>> versionListCache_;
  SingleFlight<PackageInfo> versionGroup_;
  SingleFlight<std::vector<std::string>> listGroup_;
};

// "https://" and the production libraries registry host.
std::string DefaultRegistryURL();

}  // namespace zolva::jslockregistry
