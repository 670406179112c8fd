// Candidate discovery: for each public-registry package of a project, the
// Zolvane rebuild of exactly its version with the greatest N the libraries
// registry publishes, above the package's own N when it is a rebuild.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "libraries/jsremediate/records.h"
#include "libraries/lockfile/package.h"
#include "libraries/registry/npm_client.h"

namespace zolva::jsremediate {

// What discovery asks of the npm registry client.
class remediationRegistry {
 public:
  virtual ~remediationRegistry() = default;
  virtual Result<jslockregistry::PackageInfo> GetPackageInfo(const Context& ctx, const std::string& name,
                                                             const std::string& version) = 0;
  virtual Result<std::vector<std::string>> ListPackageVersions(const Context& ctx, const std::string& name) = 0;
};

// The npm registry client seen through that interface.
class httpRemediationRegistry : public remediationRegistry {
 public:
  explicit httpRemediationRegistry(jslockregistry::HTTPClient* client) : client_(client) {}
  Result<jslockregistry::PackageInfo> GetPackageInfo(const Context& ctx, const std::string& name,
                                                     const std::string& version) override {
    return client_->GetPackageInfo(ctx, name, version);
  }
  Result<std::vector<std::string>> ListPackageVersions(const Context& ctx, const std::string& name) override {
    return client_->ListPackageVersions(ctx, name);
  }

 private:
  jslockregistry::HTTPClient* client_;
};

struct DiscoveryReport {
  std::vector<Candidate> Candidates;
  std::vector<jslockfile::SkippedPackage> Skipped;
  std::vector<jslockfile::Package> Public;  // input order
};

// Lookups run at most this many at a time.
inline constexpr int kDiscoveryConcurrency = 16;

Result<DiscoveryReport> DiscoverReport(const Context& ctx, remediationRegistry* registry,
                                       const std::vector<jslockfile::Package>& packages,
                                       jslockfile::RegistryProvenanceVerifier* verifier);

}  // namespace zolva::jsremediate
