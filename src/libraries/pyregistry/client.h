// The Python simple-index client: the distribution files of one version of
// a package across the configured indexes (first index wins a file name),
// with their hashes and, where the index answers HEAD, their sizes. One
// client serves a whole run from many tasks; every page is fetched at most
// once per index and package.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/singleflight.h"
#include "platform/http/httplog.h"
#include "libraries/pyregistry/simple.h"
#include "libraries/pylockfile/model.h"
#include "libraries/registry/retry.h"
#include "signin/tokens/credential_provider.h"

namespace zolva::pyregistry {

// A page above this is refused, never cut and read in part.
inline constexpr int64_t kSimplePageLimit = 50LL << 20;
inline constexpr int kSizeLookups = 20;  // HEAD requests in flight per call

class Client {
 public:
  virtual ~Client() = default;
  virtual Result<std::vector<pylockfile::PyFile>> GetFiles(const Context& ctx, const std::string& name,
                                                           const std::string& version) = 0;
};

struct ClientOptions {
  regerr::RetryPolicy retry;
  int64_t pageLimit = kSimplePageLimit;
};

// A page as the lookups of a run share it (client.cc).
struct indexedPage;

class HTTPClient : public Client {
 public:
  // No URLs: the libraries registry's Python index.
  HTTPClient(std::shared_ptr<credentials::CredentialProvider> credentials, std::vector<std::string> baseURLs,
             bool verbose, ClientOptions options = {});

  Result<std::vector<pylockfile::PyFile>> GetFiles(const Context& ctx, const std::string& name,
                                                   const std::string& version) override;
  const std::vector<std::string>& baseURLs() const { return baseURLs_; }

 private:
  Result<std::shared_ptr<const indexedPage>> getSimplePage(const Context& ctx, const std::string& base,
                                                           const std::string& name);
  Result<std::vector<SimpleFile>> fetchSimplePage(const Context& ctx, const std::string& base, const std::string& name);
  void fetchFileSizes(const Context& ctx, std::vector<pylockfile::PyFile>* files);

  httplog::Client http_;
  std::vector<std::string> baseURLs_;
  std::set<std::string> trustedServers_;  // the indexes' scheme://host key: sizes are asked there alone
  std::shared_ptr<credentials::CredentialProvider> credentials_;
  bool verbose_;
  ClientOptions opts_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<const indexedPage>> cache_;
  SingleFlight<std::shared_ptr<const indexedPage>> group_;
};

// Whether a distribution file name belongs to the version of the
// (normalised) package: a wheel or tagged file, or a source archive, whose
// name part may hold "-" as older tools wrote it, or a local build's wheel
// of the version ("1.0+zvr" for "1.0").
bool fileMatchesVersion(std::string_view filename, std::string_view normalizedName, std::string_view version);

}  // namespace zolva::pyregistry
